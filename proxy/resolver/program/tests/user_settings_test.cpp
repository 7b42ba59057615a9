// The user's folders, browser settings and pooled accounts in process, on a
// fresh member PELMOR1 (user Anna, pooled drive P) made for each test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CQKProxyResolver.h"
#include "CQKResolverUtil.h"
#include "QKTrace.h"
#include "browser_settings.h"
#include "foundation/QKRegKey.h"
#include "mail_news_account.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "proxy/resolver/security/QKSecurityDsc.h"
#include "user_folders.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;
using ::resolver::CBrowserSettings;
using ::resolver::CMailNewsAccount;

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The pooled accounts are subkeys here, named by their number in eight hexadecimal digits.
constexpr const char* kAccounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
constexpr const char* kClient = "Software\\Microsoft\\Outlook Express";
constexpr DWORD kAll = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UserSettings : public ::testing::Test {
 protected:
  void SetUp() override { UseMember(m_dir.Path() / "a", {}); }
  void TearDown() override { QKTracefile::Close(); }

  // Makes the member at this root the current one, whatever user name the caller passed. The name
  // is "Anna" while the expected paths say "anna", so the tests also cover the change to lower
  // case. ReadUserSettings comes after the switch because it has to read this member's values. The
  // trace is reopened last, in the new member's root, so that Trace finds the file there.
  void UseMember(const fs::path& root, machine::MachineSettings s) {
    s.userName = "Anna";
    testkit::UseFreshMachine(root, s);
    ::setenv("QK_MACHINE", root.c_str(), 1);
    ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
    ::resolver::ReadUserSettings();
    QKTracefile::Close();
    QKTracefile::Init((root / "test.trc").c_str(), 0, 1);
  }
  std::string Trace() {
    // The trace is closed before it is read, so that its lines are in the file, and opened again
    // so that later steps of the test can still write to it.
    QKTracefile::Close();
    std::string text = ReadHost(machine::Machine::Current().Root() / "test.trc");
    QKTracefile::Init((machine::Machine::Current().Root() / "test.trc").c_str(), 0, 1);
    return text;
  }
  // The host path of a Windows path on this member.
  static fs::path Host(const std::string& windows) {
    fs::path host = *machine::Machine::Current().DriveFolder(windows[0]);
    // A path needs its backslash after the colon: "C:\" leaves an empty rest and gives the drive's
    // folder itself, but a bare "C:" is too short for substr(3), which would throw.
    std::string rest = windows.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return rest.empty() ? host : host / rest;
  }
  static void Write(const std::string& windows, const std::string& text) {
    fs::create_directories(Host(windows).parent_path());
    std::ofstream(Host(windows), std::ios::binary) << text;
  }
  static std::string UserText(const char* key, const char* name) {
    QKRegKey k(key, QK_CURRENT_USER_KEY, QK_REG_READ);
    return k.GetString(name, "(none)");
  }
  static void SetUserText(const char* key, const char* name, const std::string& value) {
    QKRegKey(key, QK_CURRENT_USER_KEY, kAll).SetString(name, value.c_str());
  }
  // The names come in the order the registry lists them, so a comparison with an expected vector
  // checks the order as well as the set.
  static std::vector<std::string> ValueNames(const std::string& key) {
    QKRegKey k(key.c_str(), QK_CURRENT_USER_KEY, QK_REG_READ);
    std::vector<std::string> names;
    while (const char* name = k.EnumValue()) names.push_back(name);
    return names;
  }
  // The trustees of an object's access list as texts ("" for a nameless one).
  static std::vector<std::string> Trustees(const std::string& path) {
    qk::resolver::security::QKSecurityDsc sd;
    // A list that cannot be opened yields a text that is no trustee's name, so OnlyAnna fails on
    // it and the failure can be told from an empty list.
    if (!sd.Open(path.c_str())) return {"(unreadable)"};
    std::vector<std::string> out;
    for (int i = 0; i < sd.GetAceCount(); ++i) {
      auto info = sd.GetAceInfo(i);
      std::string name;
      // Takes the first byte of each pair: 61 00 6E 00 6E 00 61 00 reads "anna". That suffices for
      // the ASCII names used here. When there is no entry information the loop does not run and
      // the name stays empty.
      for (size_t b = 0; info && b + 1 < info->trustee.size(); b += 2) name += static_cast<char>(info->trustee[b]);
      out.push_back(name);
    }
    return out;
  }
  static bool OnlyAnna(const std::vector<std::string>& trustees) {
    // An object with no entries must not pass as anna's alone, which the loop by itself would
    // allow.
    if (trustees.empty()) return false;
    for (const auto& t : trustees)
      if (t != "anna") return false;
    return true;
  }
  // Lines of outside/programs.log that start with the text (bounded wait
  // for at least count of them).
  static int LogLines(const std::string& start, int count = 0) {
    // With the default count of 0 the first reading is returned at once, which suits a check that
    // nothing new was started. With a higher count the log is read again every 25 ms, for about 10
    // seconds at most, and the last count is returned even if it is too low.
    for (int i = 0;; ++i) {
      std::istringstream log(ReadHost(machine::Machine::Current().Root() / "outside" / "programs.log"));
      int n = 0;
      for (std::string line; std::getline(log, line);)
        if (line.rfind(start, 0) == 0) ++n;
      if (n >= count || i >= 400) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  testkit::TempDir m_dir{"qk-usersettings"};
};

}  // namespace

// The kind is matched exactly, so "cookies" gives an empty path where "Cookies" gives a folder,
// and so does a kind that is not known. The user's name is put in lower case. The cache is the
// exception among the four kinds: its paths carry no user name.
TEST_F(UserSettings, FolderPathsOfEachKindOnThePooledDriveAndAtHome) {
  struct Case {
    const char* kind;
    const char* pooled;
    const char* local;
  } cases[] = {
      {"Favorites", "P:\\varko system\\Profiles\\anna\\Favorites", "C:\\WINDOWS\\Profiles\\anna\\Favorites"},
      {"Cookies", "P:\\varko system\\Profiles\\anna\\Cookies", "C:\\WINDOWS\\Profiles\\anna\\Cookies"},
      {"Store Root", "P:\\varko system\\Mail\\anna",
       "C:\\WINDOWS\\Profiles\\anna\\application data\\microsoft\\outlook express"},
      {"Cache", "P:\\varko system\\Internet Cache", "C:\\WINDOWS\\Temporary Internet Files"},
      {"cookies", "", ""},
      {"History", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(::resolver::PooledFolderPath(c.kind, "Anna"), c.pooled) << c.kind;
    EXPECT_EQ(::resolver::LocalFolderPath(c.kind, "Anna"), c.local) << c.kind;
  }
  // The pooled drive's letter is looked up in the registry. With its key gone there is no letter
  // to build on, so the result is an empty path, which callers have to expect, and the trace gives
  // the cause.
  registry::Key::OpenRoot(registry::Root::LocalMachine)
      .DeleteTree("Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\P");
  EXPECT_EQ(::resolver::PooledFolderPath("Favorites", "anna"), "");
  EXPECT_NE(Trace().find("GetPelmorDriveLetter()->QK_FILESYS_PELMORDRIVES_KEY has no subkeys"), std::string::npos);
}

// The rows build on one another. The second finds the first row's folder in spite of the different
// case and fails with 183, already exists; the third needs just the last folder, as its parents
// are there. An unmapped drive gives 3, path not found, and the bar in a name gives 123, invalid
// name. False therefore does not mean that the folder is missing.
TEST_F(UserSettings, CreateDirectoryPathMakesEveryMissingFolderOnce) {
  struct Case {
    const char* path;
    bool created;
    DWORD errorWhenNot;
  } cases[] = {
      {"P:\\varko system\\Profiles\\anna\\Favorites", true, 0},
      {"P:\\VARKO SYSTEM\\profiles\\anna\\favorites", false, 183},
      {"P:\\varko system\\Profiles\\anna\\Cookies", true, 0},
      {"Q:\\unmapped\\folder", false, 3},
      {"P:\\varko system\\bad|name\\x", false, 123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateDirectoryPath(c.path), c.created) << c.path;
    if (!c.created) {
      // The error code has to be read before another call can replace it, so it is checked
      // directly after the result.
      EXPECT_EQ(GetLastError(), c.errorWhenNot) << c.path;
    }
  }
  EXPECT_TRUE(fs::is_directory(Host("P:\\varko system\\Profiles\\anna\\Cookies")));
  EXPECT_NE(Trace().find("CQKResolverUtil::MoveDirectory()->P:\\VARKO SYSTEM\\profiles\\anna\\favorites already exists.\n"),
            std::string::npos);
}

TEST_F(UserSettings, TreeWalksKeepAttributesAndRefuseWhatTheyCannotDo) {
  // Attributes are set last, since a read-only file could not be written afterwards. For the same
  // reason the tree may be seeded again only once the old one is gone, as it is after the full
  // move below.
  auto seed = [] {
    Write("C:\\old\\a.txt", "a");
    Write("C:\\old\\ro.txt", "read-only");
    Write("C:\\old\\hidden.txt", "hidden");
    Write("C:\\old\\sub\\deep\\deeper\\d.txt", "deep");
    fs::create_directories(Host("C:\\old\\sub\\empty"));
    files::SetFileAttributesA("C:\\old\\ro.txt", files::FILE_ATTRIBUTE_READONLY);
    files::SetFileAttributesA("C:\\old\\hidden.txt", files::FILE_ATTRIBUTE_HIDDEN);
  };
  // Checks what copy and move have in common: depth, an empty folder, and both attributes. The
  // file a.txt is left to the caller because its text depends on what the target held before.
  auto expectTree = [](const std::string& root) {
    EXPECT_EQ(ReadHost(Host(root + "\\sub\\deep\\deeper\\d.txt")), "deep") << root;
    EXPECT_TRUE(fs::is_directory(Host(root + "\\sub\\empty"))) << root;
    EXPECT_EQ(files::GetFileAttributesA((root + "\\ro.txt").c_str()) & files::FILE_ATTRIBUTE_READONLY,
              files::FILE_ATTRIBUTE_READONLY)
        << root;
    EXPECT_EQ(files::GetFileAttributesA((root + "\\hidden.txt").c_str()) & files::FILE_ATTRIBUTE_HIDDEN,
              files::FILE_ATTRIBUTE_HIDDEN)
        << root;
  };

  // A copy keeps what the target holds and leaves the old tree.
  seed();
  Write("P:\\copy\\a.txt", "kept");
  EXPECT_EQ(CQKResolverUtil::CopyDirectory("C:\\old", "P:\\copy"), 1);
  expectTree("P:\\copy");
  EXPECT_EQ(ReadHost(Host("P:\\copy\\a.txt")), "kept");
  expectTree("C:\\old");

  // A move takes everything, read-only files too, and removes the old tree.
  EXPECT_EQ(CQKResolverUtil::MoveDirectory("C:\\old", "P:\\moved\\into\\here"), 1);
  expectTree("P:\\moved\\into\\here");
  EXPECT_EQ(ReadHost(Host("P:\\moved\\into\\here\\a.txt")), "a");
  EXPECT_FALSE(fs::exists(Host("C:\\old")));

  // A file that cannot go stays, with the folders that hold it.
  seed();
  // Share mode 0 keeps others from opening the file while the handle is open, so the move can
  // neither take nor delete it.
  files::HANDLE held = files::CreateFileA("C:\\old\\sub\\deep\\deeper\\d.txt", files::GENERIC_READ, 0, nullptr,
                                          files::OPEN_EXISTING, 0);
  ASSERT_TRUE(files::IsValid(held));
  // The result is still 1 although a file stayed behind. A caller that must know whether
  // everything moved has to look at the old folder; here its free files and the empty folder are
  // gone, and the four folders down to d.txt remain.
  EXPECT_EQ(CQKResolverUtil::MoveDirectory("C:\\old", "P:\\partly"), 1);
  files::CloseHandle(held);
  EXPECT_EQ(ReadHost(Host("C:\\old\\sub\\deep\\deeper\\d.txt")), "deep");
  EXPECT_FALSE(fs::exists(Host("C:\\old\\a.txt")));
  EXPECT_FALSE(fs::exists(Host("C:\\old\\sub\\empty")));
  EXPECT_EQ(ReadHost(Host("P:\\partly\\ro.txt")), "read-only");
  EXPECT_NE(Trace().find("in RemoveDirectory(C:\\old\\sub\\deep\\deeper)"), std::string::npos);

  struct Refused {
    const char* from;
    // The first pair is one folder in two spellings. Moving it onto itself and then removing the
    // old tree would destroy the files, so paths are compared without regard to case. Empty paths
    // and an unmapped target are refused before the source is touched.
    const char* to;
  } refused[] = {{"C:\\old", "c:\\OLD"}, {"", "P:\\x"}, {"C:\\old", ""}, {"C:\\old", "Q:\\unmapped"}};
  for (const auto& r : refused) {
    EXPECT_EQ(CQKResolverUtil::MoveDirectory(r.from, r.to), 0) << r.from << " -> " << r.to;
    EXPECT_EQ(CQKResolverUtil::CopyDirectory(r.from, r.to), 0) << r.from << " -> " << r.to;
  }
  EXPECT_EQ(ReadHost(Host("C:\\old\\sub\\deep\\deeper\\d.txt")), "deep");
  EXPECT_NE(Trace().find("CQKResolverUtil::MoveDirectory()->OldDir = C:\\old\tNewDir = c:\\OLD\n"), std::string::npos);

  // Deleting takes read-only files and deep folders; an empty path is refused.
  files::SetFileAttributesA("C:\\old\\sub\\deep\\deeper\\d.txt", files::FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(CQKResolverUtil::DeleteDirectory("C:\\old"));
  EXPECT_FALSE(fs::exists(Host("C:\\old")));
  EXPECT_FALSE(CQKResolverUtil::DeleteDirectory(""));
  EXPECT_NE(Trace().find("DirToDelete is an empty string!"), std::string::npos);
}

TEST_F(UserSettings, RelocationsGiveNewPooledFoldersToTheUserAloneAndNoteWhatIsInPlace) {
  CBrowserSettings browser;
  const std::string localCookies = ::resolver::LocalFolderPath("Cookies", "anna");
  Write(localCookies + "\\anna@site.txt", "cookie");
  SetUserText(kShellFolders, "Cookies", localCookies);
  // An empty target stands for the pooled folder of this kind, and the second argument asks for
  // the files to be moved. The source is the folder the registry names at the time, which is why
  // it is set just before.
  EXPECT_EQ(browser.MoveCookies("", 1), 1);
  const std::string pooledCookies = "P:\\varko system\\Profiles\\anna\\Cookies";
  EXPECT_EQ(ReadHost(Host(pooledCookies + "\\anna@site.txt")), "cookie");
  EXPECT_FALSE(fs::exists(Host(localCookies)));
  EXPECT_EQ(UserText(kShellFolders, "Cookies"), pooledCookies);
  EXPECT_EQ(UserText(kUserShellFolders, "Cookies"), pooledCookies);
  EXPECT_TRUE(::resolver::IsUserFolderNoted("Cookies", "anna"));
  EXPECT_TRUE(OnlyAnna(Trustees(pooledCookies)));
  EXPECT_TRUE(OnlyAnna(Trustees(pooledCookies + "\\anna@site.txt")));

  // Someone else made the mail folder first: it becomes anna's alone before
  // her store moves in.
  const std::string pooledMail = "P:\\varko system\\Mail\\anna";
  fs::create_directories(Host(pooledMail));
  // Confirms the starting point: without it, the later check would also pass if new folders were
  // anna's alone by default.
  EXPECT_FALSE(OnlyAnna(Trustees(pooledMail)));
  CMailNewsAccount mail(1);
  SetUserText(kClient, "Store Root", "C:\\store");
  Write("C:\\store\\Inbox.mbx", "mail");
  EXPECT_EQ(mail.MoveStoreRoot("", 1), 1);
  EXPECT_TRUE(OnlyAnna(Trustees(pooledMail)));
  EXPECT_TRUE(OnlyAnna(Trustees(pooledMail + "\\Inbox.mbx")));
  EXPECT_EQ(UserText(kClient, "Store Root"), pooledMail);

  // Once noted, an existing folder keeps the rights it has.
  {
    // Rights granted after the first move, here to bert, must outlast later passes. The note made
    // for the user marks that the folder was already handed over, so its access list is not
    // rewritten a second time.
    qk::resolver::security::QKSecurityDsc sd(pooledMail.c_str());
    sd.AddAllowingAce(qk::resolver::security::QKSecurityDsc::NameTrustee(u"bert"), 0);
    sd.WriteDacl();
  }
  EXPECT_EQ(mail.MoveStoreRoot("", 1), 1);  // the store is in place: nothing moves
  const auto trustees = Trustees(pooledMail);
  EXPECT_NE(std::find(trustees.begin(), trustees.end(), "bert"), trustees.end());
  EXPECT_EQ(UserText(kClient, "Store Root"), pooledMail);

  // A target equal to the current folder moves nothing but is noted and
  // written; without the move flag the target is written at once.
  SetUserText(kClient, "Store Root", "C:\\elsewhere");
  // The comparison ignores case, but the registry receives the target exactly as the caller
  // spelled it.
  EXPECT_EQ(mail.MoveStoreRoot("c:\\ELSEWHERE", 1), 1);
  EXPECT_EQ(UserText(kClient, "Store Root"), "c:\\ELSEWHERE");
  EXPECT_EQ(mail.MoveStoreRoot("C:\\nowhere\\yet", 0), 1);
  EXPECT_EQ(UserText(kClient, "Store Root"), "C:\\nowhere\\yet");
  // Even without the move flag the missing folder is created, parents included, so the registry
  // does not point to a path that is not there.
  EXPECT_TRUE(fs::is_directory(Host("C:\\nowhere\\yet")));
}

TEST_F(UserSettings, FavoritesAreCopiedKeepingPooledFilesAndTheBrowserIsRestarted) {
  CBrowserSettings browser;
  const std::string local = ::resolver::LocalFolderPath("Favorites", "anna");
  const std::string pooled = "P:\\varko system\\Profiles\\anna\\Favorites";
  Write(local + "\\Shared.url", "local");
  Write(local + "\\Links\\Mine.url", "mine");
  Write(pooled + "\\Shared.url", "pooled");
  SetUserText(kShellFolders, "Favorites", local);

  // The two are started by different names, one by full path and one without an extension, and
  // both must be recognised as the browser and ended.
  auto mine = process::StartProcess(nullptr, "C:\\Program Files\\Plus!\\Microsoft Internet\\IEXPLORE.EXE");
  auto mineToo = process::StartProcess(nullptr, "iexplore");
  ASSERT_TRUE(mine && mineToo);
  ASSERT_EQ(LogLines("start IEXPLORE.exe", 2), 2);
  const fs::path ours = machine::Machine::Current().Root();
  // A second member gets a browser of its own. The process search is bound to the current member,
  // so this one has to survive what happens on the first.
  UseMember(m_dir.Path() / "b", {});
  auto theirs = process::StartProcess(nullptr, "IEXPLORE.EXE");
  ASSERT_TRUE(theirs);
  ASSERT_EQ(LogLines("start IEXPLORE.exe", 1), 1);
  UseMember(ours, {});  // the same member again: its files and registry stay
  Write(local + "\\Links\\Mine.url", "mine");

  // Favorites are copied, not moved: the local Shared.url is still there afterwards, and the
  // pooled one keeps its text while the missing link is added in its subfolder.
  EXPECT_EQ(browser.MoveFavorites("", 1), 1);
  EXPECT_EQ(ReadHost(Host(pooled + "\\Shared.url")), "pooled");
  EXPECT_EQ(ReadHost(Host(pooled + "\\Links\\Mine.url")), "mine");
  EXPECT_EQ(ReadHost(Host(local + "\\Shared.url")), "local");
  EXPECT_EQ(UserText(kShellFolders, "Favorites"), pooled);
  EXPECT_EQ(UserText(kUserShellFolders, "Favorites"), pooled);

  // A wait of 0 does not wait at all, so this shows that the browser had ended before
  // MoveFavorites returned.
  EXPECT_EQ(mine->Wait(0), WAIT_OBJECT_0);
  // A process left out (one that could not be ended) is not found again.
  DWORD found = 0;
  EXPECT_FALSE(CBrowserSettings::FindProcess("IEXPLORE.EXE", found));
  UseMember(m_dir.Path() / "b", {});
  // The name is matched without regard to case, and the id found is the other member's browser.
  // The same search failed a moment ago on the first member, where both browsers were gone.
  EXPECT_TRUE(CBrowserSettings::FindProcess("iexplore.exe", found));
  EXPECT_EQ(found, theirs->Id());
  // The third argument lists ids to pass over. A loop that ends browsers one by one needs it: a
  // process it cannot end would otherwise be found again and again.
  EXPECT_FALSE(CBrowserSettings::FindProcess("IEXPLORE.EXE", found, {theirs->Id()}));
  // The first member must be current again for the log check at the end, as LogLines reads the
  // current member's log.
  UseMember(ours, {});
  EXPECT_EQ(mineToo->Wait(0), WAIT_OBJECT_0);
  // This exit code, -1 as an unsigned number, shows that the browser was ended by force and did
  // not close by itself.
  EXPECT_EQ(mine->ExitCode(), 0xFFFFFFFFu);
  EXPECT_FALSE(theirs->HasEnded());
  theirs->Terminate(1);
  EXPECT_EQ(LogLines("start loadwc.exe", 1), 1);
}

TEST_F(UserSettings, SwitchesAreReadAsNumbersWhetherBinaryOrDword) {
  CBrowserSettings browser;
  QKRegKey settings(kInternetSettings, QK_CURRENT_USER_KEY, kAll);
  // Four bytes are read with the lowest first, so 0, 1, 0, 0 gives 256. A reader that looked at
  // just the first byte would report 0 here.
  const BYTE on[4] = {1, 0, 0, 0}, wide[4] = {0, 1, 0, 0}, shortOne[1] = {1};
  settings.SetBinary("ProxyEnable", on, sizeof on);
  settings.SetBinary("EnableAutoDial", wide, sizeof wide);
  settings.SetDword("ProxyHttp1.1", 1);
  EXPECT_EQ(browser.GetFlag("ProxyEnable"), 1);
  EXPECT_EQ(browser.GetFlag("EnableAutoDial"), 256);
  EXPECT_EQ(browser.GetFlag("ProxyHttp1.1"), 1);
  settings.SetBinary("ProxyEnable", shortOne, sizeof shortOne);
  settings.SetString("EnableAutoDial", "1");
  settings.DeleteValue("ProxyHttp1.1");
  // Zero covers a binary of the wrong length, a text and a missing value alike, so it cannot be
  // told from a switch that is off. A name that is not one of the known switches, compared with
  // its case, gives -1 instead.
  EXPECT_EQ(browser.GetFlag("ProxyEnable"), 0);
  EXPECT_EQ(browser.GetFlag("EnableAutoDial"), 0);
  EXPECT_EQ(browser.GetFlag("ProxyHttp1.1"), 0);
  EXPECT_EQ(browser.GetFlag("proxyenable"), -1);
  EXPECT_EQ(browser.GetValue("proxyserver"), "");

  // What the browser is given: 4-byte switches, and default ports for
  // empty ones.
  browser.SetProxyEnable(1);
  browser.SetEnableAutoDial(0);
  ASSERT_TRUE(settings.ReadValue("ProxyEnable"));
  // The setter must write binary and not a number, even though GetFlag would accept either; the
  // type and all four bytes are checked for that reason.
  EXPECT_EQ(settings.GetValueType(), registry::REG_BINARY);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.GetValueData()), settings.GetValueSize()),
            std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(browser.GetFlag("EnableAutoDial"), 0);
  browser.SetProxyServer("192.168.0.1", "8080", "8021", "8443");
  EXPECT_EQ(browser.GetValue("ProxyServer"), "http=192.168.0.1:8080;ftp=192.168.0.1:8021;https=192.168.0.1:8443");
  // An empty port becomes the standard one of its protocol: 80, 21 and 443. The text so never ends
  // up with a colon and no port.
  browser.SetProxyServer("10.0.0.1", "", "", "");
  EXPECT_EQ(browser.GetValue("ProxyServer"), "http=10.0.0.1:80;ftp=10.0.0.1:21;https=10.0.0.1:443");
}

// The major version is the text before the first dot, so "5.00.2014.216" gives "5". A text without
// a dot gives nothing, even if it is a plain "4", and so does a missing value; an empty result
// means that the version is unknown.
TEST_F(UserSettings, TheBrowsersMajorVersion) {
  struct Case {
    const char* version;
    const char* major;
  } cases[] = {{"4.72.3110.8", "4"}, {"5.00.2014.216", "5"}, {"4", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    QKRegKey ie("Software\\Microsoft\\Internet Explorer", QK_ROOT_KEY, kAll);
    if (c.version)
      ie.SetString("Version", c.version);
    else
      ie.DeleteValue("Version");
    EXPECT_EQ(CBrowserSettings().GetVersion(), c.major) << (c.version ? c.version : "(none)");
  }
}

// With user profiles on, the cache path is the user's own value; with them off, it is a value for
// the whole machine. In both cases the replaced folder is deleted with its contents. That must not
// happen when the old path is the pooled folder in another spelling, or when it is a drive root
// with or without its backslash, as the whole drive would go.
TEST_F(UserSettings, ACacheFolderReplacedByAnotherIsDeletedButNeverADriveRoot) {
  struct Case {
    DWORD profiles;
    const char* old;
    bool deleted;
  } cases[] = {
      {1, "C:\\Old Cache", true},  {0, "C:\\Old Cache", true}, {1, "p:\\VARKO SYSTEM\\internet cache", false},
      {0, "C:\\", false},          {1, "C:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old);
    // The setting takes effect through ReadUserSettings, so the call below has to follow each
    // change; otherwise the row would run with the profile mode of the row before.
    QKRegKey("Network\\Logon", QK_ROOT_KEY, kAll).SetDword("UserProfiles", c.profiles);
    ::resolver::ReadUserSettings();
    // Both files are written again in each row because earlier rows delete the old cache. In the
    // drive root rows this folder is the witness: it would vanish along with the rest of C.
    Write("C:\\Old Cache\\page.htm", "x");
    Write("P:\\varko system\\Internet Cache\\kept.htm", "x");
    if (c.profiles)
      SetUserText(kShellFolders, "Cache", c.old);
    else
      QKRegKey("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings_\\Cache\\Content", QK_ROOT_KEY, kAll)
          .SetString("CachePath", c.old);
    EXPECT_EQ(CBrowserSettings().SetCacheFolder(""), 1);
    if (c.profiles) {
      EXPECT_EQ(UserText(kShellFolders, "Cache"), "P:\\varko system\\Internet Cache");
    } else {
      QKRegKey content("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings_\\Cache\\Content",
                       QK_ROOT_KEY, QK_REG_READ);
      EXPECT_STREQ(content.GetString("CachePath", ""), "P:\\varko system\\Internet Cache");
    }
    EXPECT_EQ(!fs::exists(Host("C:\\Old Cache")), c.deleted);
    EXPECT_TRUE(fs::exists(Host("P:\\varko system\\Internet Cache\\kept.htm")));
  }
}

TEST_F(UserSettings, PooledAccountsAreNumberedInHexAndFoundAgainByTheirUser) {
  QKRegKey manager("Software\\Microsoft\\Internet Account Manager", QK_CURRENT_USER_KEY, kAll);
  // The counter holds the next free number. Mail takes 26, written 0000001a, news takes 27,
  // written 0000001b, and 28 is left for the next account.
  manager.SetDword("Account Name", 26);
  {
    CMailNewsAccount mail(1), news(4);
    EXPECT_FALSE(mail.HasAccount());
    EXPECT_EQ(mail.CreateAccount("anna", 1), 1);
    EXPECT_EQ(news.CreateAccount("anna", 4), 1);
    EXPECT_EQ(mail.AccountKey(), std::string(kAccounts) + "\\0000001a");
    EXPECT_EQ(news.AccountKey(), std::string(kAccounts) + "\\0000001b");
    // The second argument picks the protocol whose values are written: 2 for SMTP, 1 for POP3 and
    // 4 for NNTP. A mail account needs two servers and two ports, so it is called once for each.
    mail.SetEmailAddress("anna@example.org", 2);
    mail.SetServer("127.0.0.1", 2);
    mail.SetServer("127.0.0.1", 1);
    mail.SetPort("8025", 2);
    // An empty port is not left out but becomes the standard one, 110 for POP3, as checked below.
    mail.SetPort("", 1);
    // An address without an at sign is still stored, but it yields no display name.
    news.SetEmailAddress("no-at-sign", 4);
    news.SetServer("news.example", 4);
    news.SetPort("8119", 4);
  }
  EXPECT_EQ(manager.GetDword("Account Name", 0), 28u);
  EXPECT_STREQ(manager.GetString("Default Mail Account", ""), "0000001a");
  EXPECT_STREQ(manager.GetString("Default News Account", ""), "0000001b");

  const std::vector<std::string> mailValues = {
      "PoolUserName",       "Connection Type",        "Leave Mail On Server",   "POP3 Password2",
      "POP3 Secure Connection", "POP3 Skip Account",  "POP3 Timeout",           "POP3 Use Sicily",
      "SMTP Secure Connection", "SMTP Split Messages", "SMTP Timeout",          "Account Name",
      "POP3 User Name",     "SMTP Display Name",      "SMTP Email Address",     "SMTP Server",
      "POP3 Server",        "SMTP Port",              "POP3 Port"};
  // The whole list is compared, so a value too many, one missing or one out of order fails the
  // test. Changing the order of the setter calls above changes the expected list too.
  EXPECT_EQ(ValueNames(std::string(kAccounts) + "\\0000001a"), mailValues);
  const std::vector<std::string> newsValues = {
      "PoolUserName",        "Last Updated",           "Connection Flags",   "NNTP Polling",
      "NNTP Secure Connection", "NNTP Split Messages", "Use Group Descriptions", "NNTP Timeout",
      "Account Name",        "NNTP Email Address",     "NNTP Server",
      "NNTP Data Directory", "NNTP Port"};
  EXPECT_EQ(ValueNames(std::string(kAccounts) + "\\0000001b"), newsValues);

  QKRegKey mailKey((std::string(kAccounts) + "\\0000001a").c_str(), QK_CURRENT_USER_KEY, QK_REG_READ);
  EXPECT_STREQ(mailKey.GetString("Account Name", ""), "Varko Shared Mail Account");
  EXPECT_STREQ(mailKey.GetString("POP3 User Name", ""), "anna");
  EXPECT_EQ(mailKey.GetDword("POP3 Timeout", 0), 60u);
  EXPECT_EQ(mailKey.GetDword("SMTP Port", 0), 8025u);
  EXPECT_EQ(mailKey.GetDword("POP3 Port", 0), 110u);
  QKRegKey newsKey((std::string(kAccounts) + "\\0000001b").c_str(), QK_CURRENT_USER_KEY, QK_REG_READ);
  EXPECT_STREQ(newsKey.GetString("Account Name", ""), "Varko Shared News Account");
  EXPECT_STREQ(newsKey.GetString("NNTP Display Name", "none"), "none");  // an empty text is no value
  EXPECT_STREQ(newsKey.GetString("NNTP Data Directory", ""), "news.example");

  // Found again by the user name in any case; a match without the kind's
  // server is not taken.
  QKRegKey(kAccounts, QK_CURRENT_USER_KEY, kAll);
  {
    // This account carries the right user but no server of either kind, so neither search below
    // may settle for it.
    QKRegKey bare((std::string(kAccounts) + "\\00000001").c_str(), QK_CURRENT_USER_KEY, kAll);
    bare.SetString("PoolUserName", "anna");
  }
  {
    QKRegKey upper((std::string(kAccounts) + "\\0000001a").c_str(), QK_CURRENT_USER_KEY, kAll);
    upper.SetString("PoolUserName", "ANNA");
  }
  // The constructors search the accounts again, so these two objects find what the earlier pair
  // created without being told a number.
  CMailNewsAccount mail(1), news(4);
  EXPECT_EQ(mail.AccountKey(), std::string(kAccounts) + "\\0000001a");
  EXPECT_EQ(news.AccountKey(), std::string(kAccounts) + "\\0000001b");
  // Deleting the news account must not touch the mail account of the same user; the new objects
  // below search the registry afresh to show it.
  EXPECT_EQ(news.DeleteAccount(), 1);
  EXPECT_EQ(CMailNewsAccount(4).HasAccount(), 0);
  EXPECT_EQ(CMailNewsAccount(1).HasAccount(), 1);
}

TEST_F(UserSettings, TheClientsFirstRunIsClosedAndItsVersionReadInTheUsersLanguage) {
  UseMember(m_dir.Path() / "c", [] {
    machine::MachineSettings s;
    s.clockScale = 20;
    return s;
  }());
  // The install folder and the program must be in place before the first CMailNewsAccount is made,
  // since its constructor starts the client when there is no accounts key yet.
  QKRegKey(kClient, QK_ROOT_KEY, kAll).SetString("InstallRoot", "C:\\Program Files\\Outlook Express");
  Write("C:\\Program Files\\Outlook Express\\msimn.exe", "VERSIONINFO\r\n[040904B0]\r\nFileVersion=4.72.3110.1\r\n");
  CMailNewsAccount mail(1);
  EXPECT_EQ(LogLines("end msimn.exe", 1), 1);
  // Exit code 0 shows that the client was closed in an orderly way and not ended by force. Its
  // first run also left the store folder in the registry, which the next check reads.
  EXPECT_NE(ReadHost(machine::Machine::Current().Root() / "outside" / "programs.log").find("code=0"),
            std::string::npos);
  EXPECT_EQ(UserText(kClient, "Store Root"), "C:\\WINDOWS\\Profiles\\anna\\application data\\microsoft\\outlook express");
  EXPECT_EQ(mail.GetVersion(), "4");
  CMailNewsAccount news(4);  // the accounts key is there now: no second run
  // No wait is asked for here: the count must still be 1, so there is no further line to wait for.
  EXPECT_EQ(LogLines("start msimn.exe"), 1);

  Write("C:\\Program Files\\Outlook Express\\msimn.exe", "VERSIONINFO\n[041104B0]\nFileVersion=4.72.3110.1\n");
  // The program is there and has a version, but in a block for language 0411. A user with language
  // 0409 gets an empty version, which then counts as not supported.
  EXPECT_EQ(mail.GetVersion(), "");
  EXPECT_NE(Trace().find("Can't retrive version information for C:\\Program Files\\Outlook Express\\msimn.exe\n"),
            std::string::npos);
  machine::MachineSettings japanese;
  japanese.extra["machine"] = {{"UserLanguage", "0411"}};
  UseMember(m_dir.Path() / "d", japanese);
  QKRegKey(kClient, QK_ROOT_KEY, kAll).SetString("InstallRoot", "C:\\OE");
  Write("C:\\OE\\msimn.exe", "VERSIONINFO\n[041104B0]\nFileVersion=5.00.2014.216\n");
  // The object was made on the earlier member, yet it reports the new member's program: GetVersion
  // reads the install folder at the time of the call. With the user language set to 0411, the same
  // kind of block that failed before is now the right one.
  EXPECT_EQ(mail.GetVersion(), "5");
  fs::remove(Host("C:\\OE\\msimn.exe"));
  EXPECT_EQ(mail.GetVersion(), "");
  EXPECT_NE(Trace().find("GetFileVersionInfo call failed!\n"), std::string::npos);
}

// Two adapters are given, and the first one's entry also carries a mask and a hardware address.
// The result must be the bare address of the first, in place of the old text.
TEST_F(UserSettings, TheLocalAddressIsTheMembersFirstAdapterAddress) {
  machine::MachineSettings s;
  s.extra["adapters"] = {{"lan0", "192.168.77.5/255.255.255.0 00-11-22-33-44-55"}, {"lan1", "10.1.2.3"}};
  UseMember(m_dir.Path() / "net", s);
  std::string address = "old";
  EXPECT_EQ(CQKResolverUtil::GetLocalHostAddress(address), 1);
  EXPECT_EQ(address, "192.168.77.5");
}

TEST_F(UserSettings, WithoutTheProcessListNoBrowserIsEndedButThePreloaderStarts) {
  machine::MachineSettings s;
  // This member lacks what the process search relies on, so FindProcess reports nothing although a
  // browser is running.
  s.extra["absent"] = {{"KERNEL32.DLL", "1"}};
  UseMember(m_dir.Path() / "nolist", s);
  auto browser = process::StartProcess(nullptr, "IEXPLORE.EXE");
  ASSERT_TRUE(browser);
  ASSERT_EQ(LogLines("start IEXPLORE.exe", 1), 1);
  DWORD id = 0;
  EXPECT_FALSE(CBrowserSettings::FindProcess("IEXPLORE.EXE", id));
  // Finding no browser must not stop the second half of the work: the preloader is started in any
  // case.
  CBrowserSettings::CloseBrowser();
  EXPECT_EQ(LogLines("start loadwc.exe", 1), 1);
  EXPECT_FALSE(browser->HasEnded());
  // Nothing else ends this browser, so the test has to do it before its member goes away.
  browser->Terminate(1);
}
