// Leaving the pool and restoring each user's own settings with the real
// QKProxyResolver: members PELMOR1 (the provider) and PELMOR2 whose P: is one
// folder, the users' records in the pooled file as their passes left them,
// the logon user switched in machine.ini.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/process.h"
#include "platform/files/files.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

constexpr DWORD kAll = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kClient = "Software\\Microsoft\\Outlook Express";
constexpr const char* kAccountManager = "Software\\Microsoft\\Internet Account Manager";
constexpr const char* kAccounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
constexpr const char* kUninstallCommand = "\"C:\\Program Files\\Uninstall information\\Varko\\QKProxyResolver.exe\" -r";
constexpr const char* kOwnProxy = "http=corp.example:3128";
// The members' clocks run fast through the retries on an unmapped pooled
// drive; waits on them are given in their clock.
constexpr double kClockScale = 100;
constexpr DWORD kProgramWait = static_cast<DWORD>(90000 * kClockScale);

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Local(const std::string& user, const std::string& kind) {
  if (kind == "Store Root") return "C:\\WINDOWS\\Profiles\\" + user + "\\application data\\microsoft\\outlook express";
  return "C:\\WINDOWS\\Profiles\\" + user + "\\" + kind;
}
std::string Pooled(const std::string& user, const std::string& kind) {
  if (kind == "Store Root") return "P:\\varko system\\Mail\\" + user;
  return "P:\\varko system\\Profiles\\" + user + "\\" + kind;
}

struct Box {
  UINT type;
  std::string text;
};

class LeaveAndRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
    ::unsetenv("QK_UI_SCRIPT");
    fs::create_directories(Pool());
    for (const char* name : {"PELMOR1", "PELMOR2"}) {
      machine::MachineSettings s;
      s.computerName = name;
      s.drives = {{'C', "drives/C"}, {'P', Pool().string()}};
      s.clockScale = kClockScale;
      machine::CreateMachineRoot(Root(name), s);
      Use(name, "anna");
      QKRegKey("Network\\Logon", QK_ROOT_KEY, kAll).SetDword("UserProfiles", 1);
      QKRegKey("\\Configuration", QK_PRODUCT_KEY, kAll).SetString("RootDirectory", "C:\\Pelmor");
      fs::create_directories(Root(name) / "drives" / "C" / "Pelmor" / "Proxy");  // the trace goes there
      QKRegKey(kRun, QK_ROOT_KEY, kAll).SetString("ProxyFinder", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe");
      QKRegKey proxy("\\Components\\ProxyServer", QK_PRODUCT_KEY, kAll);
      proxy.SetDword("Tracing", 100);
      proxy.SetString("Internet Connection Type", "Proxy");
      QKRegKey("\\Components\\ProxyServer\\Users\\anna", QK_PRODUCT_KEY, kAll).SetDword("Favorites", 1);
    }
    Use("PELMOR1", "anna");
    QKRegKey(kRunServices, QK_ROOT_KEY, kAll).SetString("ProxyServer", "C:\\Pelmor\\Proxy\\QKProxyServer.exe");
    m_file = {"PSAddress=10.0.0.1", "PSName=PELMOR1", "Internet Connection Type=Proxy", "HttpPort=8080"};
  }
  void TearDown() override { ::unsetenv("QK_UI_SCRIPT"); }

  // Everything of the previous case gone: a new pool of two members.
  void Fresh() {
    fs::remove_all(Root("PELMOR1"));
    fs::remove_all(Root("PELMOR2"));
    fs::remove_all(Pool());
    m_file.clear();
    m_users.clear();
    LeaveAndRestore::SetUp();
  }
  fs::path Root(const std::string& member) const { return m_dir.Path() / member; }
  fs::path Pool() const { return m_dir.Path() / "pool"; }
  fs::path PooledFile() const { return Pool() / "Varko System" / "proxyfile.txt"; }
  fs::path C() const { return Root(m_member) / "drives" / "C"; }
  fs::path UninstallFolder() const { return C() / "Program Files" / "Uninstall information" / "Varko"; }

  // The member and its logon user for this process and the programs it starts.
  void Use(const std::string& member, const std::string& user) {
    m_member = member;
    const fs::path ini = Root(member) / "machine.ini";
    std::string text = ReadHost(ini);
    const size_t at = text.find("UserName=");
    text.replace(at, text.find('\n', at) - at, "UserName=" + user);
    std::ofstream(ini, std::ios::binary) << text;
    machine::Machine::Use(Root(member));
    ::setenv("QK_MACHINE", Root(member).c_str(), 1);
  }
  // The removal takes P: out of the drive map; the pooled drives key stays.
  void UnmapPool() {
    const fs::path ini = Root(m_member) / "machine.ini";
    std::string text = ReadHost(ini);
    const size_t at = text.find("\nP=");
    text.erase(at + 1, text.find('\n', at + 1) - at);
    std::ofstream(ini, std::ios::binary) << text;
    machine::Machine::Use(Root(m_member));
  }

  // A user registered on the current member as her passes leave her: her
  // own values backed up, the pool's in the registry, the pooled accounts.
  void Register(const std::string& user, bool foldersOnPool, const std::string& home) {
    Use(m_member, user);
    m_users[m_member].insert(m_users[m_member].begin(), user);
    const std::string backup = user + "," + m_member + ",";
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ProxyServer", kOwnProxy},
             {"ProxyEnable", "1"},
             {"EnableAutoDial", "0"},
             {"ProxyHttp1.1", "0"},
             {"Cookies", Local(user, "Cookies")},
             {"Favorites", Local(user, "Favorites")},
             {"Connection Type", "2"},
             {"Store Root", Local(user, "Store Root")}})
      m_file.push_back(backup + name + "=" + value);
    if (std::find(m_file.begin(), m_file.end(), user + ",Home=" + home) == m_file.end()) {
      m_file.push_back(user + ",Home=" + home);
      m_file.push_back(user + ",OEFoldersOnPelmor=" + (foldersOnPool ? "TRUE" : "FALSE"));
      m_file.push_back(user + " EMail=" + user + "@example.org");
    }
    QKRegKey settings(kInternetSettings, QK_CURRENT_USER_KEY, kAll);
    settings.SetString("ProxyServer", "http=10.0.0.1:8080");
    settings.SetBinary("ProxyEnable", "\x01\0\0\0", 4);
    settings.SetBinary("EnableAutoDial", "\0\0\0\0", 4);
    settings.SetDword("ProxyHttp1.1", 1);
    QKRegKey(kClient, QK_CURRENT_USER_KEY, kAll).SetDword("Connection Type", 2);
    QKRegKey(kClient, QK_CURRENT_USER_KEY, kAll).SetString("Store Root", Local(user, "Store Root").c_str());
    QKRegKey(kShellFolders, QK_CURRENT_USER_KEY, kAll).SetString("Cookies", Local(user, "Cookies").c_str());
    QKRegKey(kShellFolders, QK_CURRENT_USER_KEY, kAll)
        .SetString("Favorites", (foldersOnPool ? Pooled(user, "Favorites") : Local(user, "Favorites")).c_str());
    QKRegKey(kAccountManager, QK_CURRENT_USER_KEY, kAll).SetString("Default Mail Account", "00000001");
    for (const auto& [number, server] : {std::pair{"00000001", "POP3 Server"}, std::pair{"00000002", "NNTP Server"}}) {
      QKRegKey account((std::string(kAccounts) + "\\" + number).c_str(), QK_CURRENT_USER_KEY, kAll);
      account.SetString("PoolUserName", user.c_str());
      account.SetString(server, "10.0.0.1");
    }
  }
  void WriteFile() {
    std::vector<std::string> lines = m_file;
    for (const auto& [member, users] : m_users) {
      std::string list;
      for (const auto& u : users) list += u + ",";
      lines.push_back(member + "=" + list);
    }
    fs::create_directories(PooledFile().parent_path());
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    std::ofstream(PooledFile(), std::ios::binary) << text;
  }
  static std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.insert(line);
    }
    return lines;
  }
  static bool HasLine(const std::string& text, const std::string& line) { return Lines(text).count(line) > 0; }

  int Resolver(const std::string& command) {
    auto p = process::StartProcess(nullptr, command.c_str());
    if (!p) return -2;
    return static_cast<int>(p->Wait(kProgramWait) == WAIT_OBJECT_0 ? p->ExitCode() : -1);
  }
  int Resolver(const char* options, const std::string& script) {
    const fs::path file = Root(m_member) / "answers.txt";
    std::ofstream(file) << script;
    ::setenv("QK_UI_SCRIPT", file.c_str(), 1);
    const int code = Resolver(std::string("C:\\Pelmor\\Proxy\\QKProxyResolver.exe ") + options);
    ::unsetenv("QK_UI_SCRIPT");
    return code;
  }
  process::ProcessHandle StartResolver(const char* options, const std::string& script) {
    const fs::path file = Root(m_member) / "answers.txt";
    std::ofstream(file) << script;
    ::setenv("QK_UI_SCRIPT", file.c_str(), 1);
    auto p = process::StartProcess(nullptr, (std::string("C:\\Pelmor\\Proxy\\QKProxyResolver.exe ") + options).c_str());
    ::unsetenv("QK_UI_SCRIPT");
    return p;
  }
  std::vector<Box> Boxes() const {
    std::vector<Box> boxes;
    for (const auto& r : ui::ReadJournal(Root(m_member) / "ui-journal.txt"))
      if (r.kind == "box") boxes.push_back({r.type, r.text});
    return boxes;
  }
  // Every trace file of the resolver on this member.
  std::string Trace() const {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(C()))
      if (e.path().filename() == "QKProxyResolver.trc") text += ReadHost(e.path());
    return text;
  }
  static std::string Text(const char* key, const char* name, DWORD kind = QK_ROOT_KEY) {
    QKRegKey k(key, kind, QK_REG_READ);
    return k.GetString(name, "(none)");
  }
  static std::string Bytes(const char* name) {
    QKRegKey k(kInternetSettings, QK_CURRENT_USER_KEY, QK_REG_READ);
    if (!k.ReadValue(name)) return "(none)";
    return std::string(reinterpret_cast<const char*>(k.GetValueData()), k.GetValueSize());
  }
  static DWORD Dword(const char* key, const char* name) {
    QKRegKey k(key, QK_CURRENT_USER_KEY, QK_REG_READ);
    return k.GetDword(name, 0xDEAD);
  }
  static bool HasPoolAccount(const std::string& user) {
    QKRegKey accounts(kAccounts, QK_CURRENT_USER_KEY, QK_REG_READ);
    std::vector<std::string> numbers;
    while (const char* n = accounts.EnumSubkey()) numbers.emplace_back(n);
    for (const auto& n : numbers)
      if (Text((std::string(kAccounts) + "\\" + n).c_str(), "PoolUserName", QK_CURRENT_USER_KEY) == user) return true;
    return false;
  }
  static std::vector<std::string> Subkeys(const char* key) {
    QKRegKey k(key, QK_PRODUCT_KEY, QK_REG_READ);
    std::vector<std::string> names;
    while (const char* n = k.EnumSubkey()) names.emplace_back(n);
    return names;
  }
  // The user's own settings are back.
  void ExpectOwnValues() {
    EXPECT_EQ(Text(kInternetSettings, "ProxyServer", QK_CURRENT_USER_KEY), kOwnProxy);
    EXPECT_EQ(Bytes("ProxyEnable"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(Dword(kInternetSettings, "ProxyHttp1.1"), 0u);
    EXPECT_EQ(Dword(kClient, "Connection Type"), 2u);
  }
  static fs::path Host(const std::string& windows) {
    fs::path host = *machine::Machine::Current().DriveFolder(windows[0]);
    std::string rest = windows.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return host / rest;
  }
  // The pooled folder in the spelling the pool settings' folder has.
  fs::path PooledFavorites(const std::string& user) const {
    return Pool() / "Varko System" / "Profiles" / user / "Favorites";
  }
  void WritePooledFavorite(const std::string& user) const {
    fs::create_directories(PooledFavorites(user));
    std::ofstream(PooledFavorites(user) / "Pooled.url") << "x";
  }

  testkit::TempDir m_dir{"qk-leave-e2e"};
  std::string m_member;
  std::vector<std::string> m_file;
  std::map<std::string, std::vector<std::string>> m_users;
};

// anna and bert on PELMOR1, anna and carl on PELMOR2; only carl keeps his
// folders on the pool.
class TwoMembers : public LeaveAndRestore {
 protected:
  void SetUp() override {
    LeaveAndRestore::SetUp();
    Use("PELMOR1", "anna");
    Register("anna", false, "PELMOR1");
    Register("bert", false, "PELMOR1");
    Use("PELMOR2", "anna");
    Register("anna", false, "PELMOR1");
    Register("carl", true, "PELMOR2");
    WriteFile();
  }
};

}  // namespace

TEST_F(TwoMembers, LeavingThenEachUsersLogonRestoresHimAndTheLastCleansUp) {
  Use("PELMOR1", "anna");
  const std::string before = ReadHost(PooledFile());
  EXPECT_EQ(Resolver("-a", "answer yes text \"The following users still*\"\n"), 1);

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type & 0xFFFu, 0x124u);  // the display adds its modality bits
  EXPECT_EQ(boxes[0].text.rfind("The following users still have their mail and Internet settings stored in the "
                                "Pelmor drive: carl. To allow",
                                0),
            0u);
  const std::set<std::string> after = Lines(ReadHost(PooledFile()));
  for (const auto& line : Lines(before)) {
    SCOPED_TRACE(line);
    const bool gone = line.rfind("PSName=", 0) == 0 || line.rfind("PSAddress=", 0) == 0 ||
                      line.rfind("PELMOR1=", 0) == 0 || line.rfind("anna,PELMOR1,", 0) == 0 ||
                      line.rfind("bert,PELMOR1,", 0) == 0 || line.rfind("anna,Home=", 0) == 0 ||
                      line.rfind("bert,Home=", 0) == 0;
    EXPECT_EQ(after.count(line), gone ? 0u : 1u);
  }
  EXPECT_TRUE(HasLine(ReadHost(PooledFile()), "carl,OEFoldersOnPelmor=TRUE"));
  EXPECT_EQ(Text(kRun, "ProxyFinder"), "(none)");
  EXPECT_EQ(Text(kRunServices, "ProxyServer"), "(none)");
  EXPECT_TRUE(Subkeys("\\Components\\ProxyServer").empty());
  EXPECT_EQ(Text("\\Components\\ProxyServer", "Internet Connection Type", QK_PRODUCT_KEY), "Proxy");
  EXPECT_EQ(ReadHost(UninstallFolder() / "proxyfile.txt"), before);
  EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), kUninstallCommand);

  // The product's removal: P: goes, the program files are put aside, the
  // start-up file already has entries; the client's own value changes.
  WritePooledFavorite("anna");
  UnmapPool();
  for (const char* f : {"QKProxyResolver.exe", "NSGWizard.dll", "QKTrace.dll"}) std::ofstream(UninstallFolder() / f) << f;
  const fs::path wininit = C() / "WINDOWS" / "WININIT.INI";
  std::ofstream(wininit, std::ios::binary) << "[boot]\r\nshell=Explorer.exe\r\n[rename]\r\nNUL=C:\\WINDOWS\\OLD.TMP\r\n";
  QKRegKey(kClient, QK_CURRENT_USER_KEY, kAll).SetDword("Connection Type", 1);
  // Since her last pass anna's favorites lie on the pool.
  QKRegKey(kShellFolders, QK_CURRENT_USER_KEY, kAll).SetString("Favorites", Pooled("anna", "Favorites").c_str());

  {
    SCOPED_TRACE("anna's logon");
    EXPECT_EQ(Resolver(Text(kRun, "ProxyFinderUninstall")), 1);
    ExpectOwnValues();
    EXPECT_FALSE(HasPoolAccount("anna"));
    EXPECT_EQ(Text(kShellFolders, "Favorites", QK_CURRENT_USER_KEY), Local("anna", "Favorites"));
    EXPECT_FALSE(fs::exists(Host(Local("anna", "Favorites")) / "Pooled.url"));
    EXPECT_TRUE(fs::exists(PooledFavorites("anna") / "Pooled.url"));
    const std::string copy = ReadHost(UninstallFolder() / "proxyfile.txt");
    EXPECT_TRUE(HasLine(copy, "PELMOR1=bert,"));
    EXPECT_EQ(copy.find("anna,PELMOR1,"), std::string::npos);
    EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), kUninstallCommand);
  }
  {
    SCOPED_TRACE("bert's logon");
    Use("PELMOR1", "bert");
    QKRegKey(kClient, QK_CURRENT_USER_KEY, kAll).SetDword("Connection Type", 1);
    EXPECT_EQ(Resolver(Text(kRun, "ProxyFinderUninstall")), 1);
    ExpectOwnValues();
    EXPECT_FALSE(HasPoolAccount("bert"));
    EXPECT_FALSE(fs::exists(UninstallFolder() / "proxyfile.txt"));
    EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), "(none)");
    EXPECT_EQ(ReadHost(wininit),
              "[boot]\r\nshell=Explorer.exe\r\n[rename]\r\n"
              "NUL=C:\\PROGRA~1\\UNINST~1\\VARKO\r\n"
              "NUL=C:\\PROGRA~1\\UNINST~1\\VARKO\\QKTRACE.DLL\r\n"
              "NUL=C:\\PROGRA~1\\UNINST~1\\VARKO\\NSGWIZ~1.DLL\r\n"
              "NUL=C:\\PROGRA~1\\UNINST~1\\VARKO\\QKPROX~1.EXE\r\n"
              "NUL=C:\\WINDOWS\\OLD.TMP\r\n");
  }
  // The pooled file is the other members' still.
  EXPECT_TRUE(fs::exists(PooledFile()));
}

TEST_F(TwoMembers, AMemberThatDidNotProvideAccessLeavesTheProviderNamed) {
  Use("PELMOR2", "anna");
  // carl's home is here and his folders lie on the pool.
  EXPECT_EQ(Resolver("-l", "answer yes text \"The following users were*\"\n"), 1);
  const std::string file = ReadHost(PooledFile());
  EXPECT_TRUE(HasLine(file, "PSName=PELMOR1"));
  EXPECT_TRUE(HasLine(file, "PSAddress=10.0.0.1"));
  EXPECT_FALSE(HasLine(file, "PELMOR2=carl,anna,"));
  EXPECT_TRUE(HasLine(file, "PELMOR1=bert,anna,"));
  // anna's home is PELMOR1: her record there stays.
  EXPECT_TRUE(HasLine(file, "anna,Home=PELMOR1"));
  EXPECT_TRUE(HasLine(file, "anna,PELMOR1,Connection Type=2"));
  EXPECT_EQ(file.find("anna,PELMOR2,"), std::string::npos);
  // -l never asks about the pool's other users.
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("the Pelmor drive: carl. To allow"), std::string::npos);
}

TEST_F(LeaveAndRestore, TheQuestionsOfLeaving) {
  const std::string k57645 = "Do you wish to move anna's e-mail messages";
  const std::string k57646 = "Unable to move the Mail, Favorites, and Cookies folders";
  const std::string k57639 = "The following users were logged into this computer when they initially chose to have "
                             "their mail and Internet settings stored in the Pelmor drive: anna,bert. To allow";
  const std::string k57647 = "The following users still have their mail and Internet settings stored in the Pelmor "
                             "drive: carl. To allow";
  const struct {
    const char* name;
    const char* options;
    bool anna, bert, carl;  // folders on the pool
    const char* script;
    std::vector<std::string> boxes;  // each box's text starts so
    bool leaves;
    bool annaHome;  // her favorites and values back on this member
    const char* trace;
  } cases[] = {
      {"57645 yes", "-l", true, false, false, "answer yes text \"Do you wish*\"\n", {k57645}, true, true, nullptr},
      {"57645 no", "-l", true, false, false, "answer no\n", {k57645}, true, false, nullptr},
      {"57639 no", "-l", true, true, false, "answer no\n", {k57645, k57639}, false, false,
       "Not leaving: users homed here keep folders on the pooled drive\n"},
      {"57647 no", "-a", false, false, true, "answer no\n", {k57647}, false, false,
       "Not leaving: users of the pool keep folders on the pooled drive\n"},
      {"-l never asks 57647", "-l", false, false, true, "answer no\n", {}, true, false, nullptr},
      {"no folder users", "-a", false, false, false, "answer no\n", {}, true, false,
       "No users left who use the pelmor drive"},
      {"unreadable settings file", "-a", false, false, false, "answer yes\n", {}, false, false,
       "Can't leave now! If we leave we won't be able to restore ANY settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Use("PELMOR1", "anna");
    Register("anna", c.anna, "PELMOR1");
    Register("bert", c.bert, "PELMOR1");
    Use("PELMOR2", "carl");
    Register("carl", c.carl, "PELMOR2");
    WriteFile();
    Use("PELMOR1", "anna");
    WritePooledFavorite("anna");
    const std::string before = ReadHost(PooledFile());
    if (std::string(c.name) == "unreadable settings file") UnmapPool();

    EXPECT_EQ(Resolver(c.options, c.script), 1);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].text.rfind(c.boxes[i], 0), 0u) << boxes[i].text;
    const std::string after = ReadHost(PooledFile());
    EXPECT_EQ(!HasLine(after, "PELMOR1=bert,anna,") && !HasLine(after, "PELMOR1=bert,"), c.leaves);
    EXPECT_EQ(Text(kRun, "ProxyFinder") == "(none)", c.leaves);
    EXPECT_EQ(Text(kRun, "ProxyFinderUninstall") == kUninstallCommand, c.leaves);
    if (!c.leaves && !c.annaHome) { EXPECT_EQ(after, before); }
    EXPECT_EQ(Text(kShellFolders, "Favorites", QK_CURRENT_USER_KEY),
              c.annaHome || !c.anna ? Local("anna", "Favorites") : Pooled("anna", "Favorites"));
    if (c.anna) { EXPECT_EQ(fs::exists(Host(Local("anna", "Favorites")) / "Pooled.url"), c.annaHome); }
    EXPECT_EQ(Text(kInternetSettings, "ProxyServer", QK_CURRENT_USER_KEY), c.annaHome ? kOwnProxy : "http=10.0.0.1:8080");
    if (c.anna) { EXPECT_EQ(HasLine(after, "anna,OEFoldersOnPelmor=FALSE"), c.annaHome); }
    if (c.trace) { EXPECT_NE(Trace().find(c.trace), std::string::npos); }
  }
}

TEST_F(LeaveAndRestore, AFailedMoveHomeThenNoLeavesNothingDone) {
  Use("PELMOR1", "anna");
  Register("anna", true, "PELMOR1");
  WriteFile();
  const std::string before = ReadHost(PooledFile());
  // The first box stays up while the test holds the settings file, so the
  // restore behind Yes cannot open it.
  auto p = StartResolver("-l", "answer yes text \"Do you wish*\" after 500\nanswer no text \"Unable*\"\n");
  ASSERT_TRUE(p);
  bool up = false;
  for (int i = 0; i < 4000 && !up; ++i) {
    up = windows::FindWindow("QkBoxWait", nullptr) != nullptr;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(up);
  files::HANDLE held = files::CreateFileA("P:\\Varko System\\proxyfile.txt", files::GENERIC_READ, 0, nullptr,
                                          files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(files::IsValid(held));
  ASSERT_EQ(p->Wait(kProgramWait), WAIT_OBJECT_0);
  files::CloseHandle(held);
  EXPECT_EQ(p->ExitCode(), 1u);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text.rfind("Unable to move the Mail, Favorites, and Cookies folders to the local drive.", 0), 0u);
  EXPECT_EQ(ReadHost(PooledFile()), before);
  EXPECT_EQ(Text(kRun, "ProxyFinder"), "C:\\Pelmor\\Proxy\\QKProxyResolver.exe");
  EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), "(none)");
  EXPECT_NE(Trace().find("Failed to open file for restore information!\n"), std::string::npos);
  EXPECT_NE(Trace().find("Not leaving: the folders could not be moved home\n"), std::string::npos);
}

// anna alone on PELMOR1, her favorites on the pool; an uninstall copy of an
// earlier leave lies in the uninstall folder.
class AnnaAlone : public LeaveAndRestore {
 protected:
  void SetUp() override {
    LeaveAndRestore::SetUp();
    Seed();
  }
  void Seed() {
    Use("PELMOR1", "anna");
    Register("anna", true, "PELMOR1");
    WriteFile();
    WritePooledFavorite("anna");
    fs::create_directories(UninstallFolder());
    std::ofstream(UninstallFolder() / "proxyfile.txt") << "PELMOR1=anna,\r\n";
    QKRegKey(kRun, QK_ROOT_KEY, kAll).SetString("ProxyFinderUninstall", kUninstallCommand);
  }
  void ExpectFavoritesHome() {
    EXPECT_EQ(Text(kShellFolders, "Favorites", QK_CURRENT_USER_KEY), Local("anna", "Favorites"));
    EXPECT_TRUE(fs::exists(Host(Local("anna", "Favorites")) / "Pooled.url"));
  }
};

TEST_F(AnnaAlone, EverythingBackFromThePooledFile) {
  EXPECT_EQ(Resolver("-u", ""), 1);
  ExpectOwnValues();
  EXPECT_FALSE(HasPoolAccount("anna"));
  ExpectFavoritesHome();
  const std::string file = ReadHost(PooledFile());
  EXPECT_EQ(file.find("anna,PELMOR1,"), std::string::npos);
  EXPECT_EQ(file.find("anna,Home="), std::string::npos);
  EXPECT_EQ(file.find("PELMOR1=anna"), std::string::npos);
  EXPECT_TRUE(HasLine(file, "anna,OEFoldersOnPelmor=FALSE"));
  // The last user of the member: the start-up value and the notes go; the
  // copy this restore did not read stays.
  EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), "(none)");
  EXPECT_TRUE(Subkeys("\\Components\\ProxyServer").empty());
  EXPECT_EQ(ReadHost(UninstallFolder() / "proxyfile.txt"), "PELMOR1=anna,\r\n");
  // Nothing of the uninstall folder is listed but what is there.
  EXPECT_EQ(ReadHost(C() / "WINDOWS" / "WININIT.INI"), "[Rename]\r\nNUL=C:\\PROGRA~1\\UNINST~1\\VARKO\r\n");
  EXPECT_NE(Trace().find("Failed to create short name, error = 2.\n"), std::string::npos);
}

TEST_F(AnnaAlone, TheFolderOptionsBringOnlyTheFoldersHome) {
  for (const char* option : {"-m", "-f", "-c"}) {
    SCOPED_TRACE(option);
    Fresh();
    Seed();
    EXPECT_EQ(Resolver(option, ""), 1);
    ExpectFavoritesHome();
    EXPECT_EQ(Text(kInternetSettings, "ProxyServer", QK_CURRENT_USER_KEY), "http=10.0.0.1:8080");
    EXPECT_EQ(Dword(kClient, "Connection Type"), 2u);
    EXPECT_TRUE(HasPoolAccount("anna"));
    const std::string file = ReadHost(PooledFile());
    EXPECT_TRUE(HasLine(file, std::string("anna,PELMOR1,ProxyServer=") + kOwnProxy));
    EXPECT_TRUE(HasLine(file, "anna,Home=PELMOR1"));
    EXPECT_TRUE(HasLine(file, "PELMOR1=anna,"));
    EXPECT_TRUE(HasLine(file, "anna,OEFoldersOnPelmor=FALSE"));
    EXPECT_EQ(ReadHost(UninstallFolder() / "proxyfile.txt"), "PELMOR1=anna,\r\n");
  }
}

TEST_F(AnnaAlone, AnUnregisteredUserOnlyLosesHerFolderFlag) {
  m_file.push_back("dave,OEFoldersOnPelmor=TRUE");
  WriteFile();
  Use("PELMOR1", "dave");
  QKRegKey(kInternetSettings, QK_CURRENT_USER_KEY, kAll).SetString("ProxyServer", "dave:1");
  QKRegKey(kShellFolders, QK_CURRENT_USER_KEY, kAll).SetString("Favorites", Pooled("dave", "Favorites").c_str());
  const std::string before = ReadHost(PooledFile());
  EXPECT_EQ(Resolver("-u", ""), 1);
  EXPECT_EQ(Text(kInternetSettings, "ProxyServer", QK_CURRENT_USER_KEY), "dave:1");
  EXPECT_EQ(Text(kShellFolders, "Favorites", QK_CURRENT_USER_KEY), Pooled("dave", "Favorites"));
  std::string expected = before;
  expected.replace(expected.find("dave,OEFoldersOnPelmor=TRUE"), 27, "dave,OEFoldersOnPelmor=FALSE");
  EXPECT_EQ(Lines(ReadHost(PooledFile())), Lines(expected));
  // anna is still registered: nothing of the member's clean-up runs.
  EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), kUninstallCommand);
  EXPECT_FALSE(Subkeys("\\Components\\ProxyServer").empty());
}

TEST_F(AnnaAlone, ARestoreThatCannotOpenItsFileChangesNothing) {
  UnmapPool();
  const std::string before = ReadHost(PooledFile());
  EXPECT_EQ(Resolver("-u", ""), 0);
  EXPECT_EQ(Text(kInternetSettings, "ProxyServer", QK_CURRENT_USER_KEY), "http=10.0.0.1:8080");
  EXPECT_TRUE(HasPoolAccount("anna"));
  EXPECT_EQ(Text(kShellFolders, "Favorites", QK_CURRENT_USER_KEY), Pooled("anna", "Favorites"));
  EXPECT_EQ(ReadHost(PooledFile()), before);
  EXPECT_EQ(Text(kRun, "ProxyFinderUninstall"), kUninstallCommand);
  EXPECT_NE(Trace().find("Failed to open file for restore information!\n"), std::string::npos);
}

TEST_F(AnnaAlone, TheNormalPassWithTheFlagClearBringsPooledFoldersHome) {
  // She cleared her choice on another member; her favorites still lie on the pool.
  m_file = {"PSAddress=10.0.0.1", "PSName=PELMOR1", "Internet Connection Type=NotProxyLAN",
            "Supported Internet Explorer Versions=4"};
  m_users.clear();
  Register("anna", false, "PELMOR1");
  WriteFile();
  QKRegKey(kShellFolders, QK_CURRENT_USER_KEY, kAll).SetString("Favorites", Pooled("anna", "Favorites").c_str());
  QKRegKey("Software\\Microsoft\\Internet Explorer", QK_ROOT_KEY, kAll).SetString("Version", "4.72.3110.8");
  QKRegKey(kRun, QK_ROOT_KEY, kAll).DeleteValue("ProxyFinderUninstall");
  EXPECT_EQ(Resolver("", ""), 1);
  ExpectFavoritesHome();
  // Only the folders: the pass's own values stay and her backups are kept.
  EXPECT_EQ(Bytes("ProxyEnable"), std::string("\0\0\0\0", 4));
  EXPECT_TRUE(HasLine(ReadHost(PooledFile()), std::string("anna,PELMOR1,ProxyServer=") + kOwnProxy));
}
