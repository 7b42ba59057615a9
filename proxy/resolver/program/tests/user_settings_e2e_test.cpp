// The browser, the pooled accounts and the user's folders end to end: the
// real QKProxyResolver for anna on members PELMOR1 (the provider) and
// PELMOR2 sharing one pooled folder, the real QKProxyServer, nginx and an
// SMTP server on loopback, in the test's own network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/process/process.h"
#include "proxy/resolver/security/QKSecurityDsc.h"
#include "proxy_e2e_support.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const char* kAccountManager = "Software\\Microsoft\\Internet Account Manager";
constexpr const char* kClient = "Software\\Microsoft\\Outlook Express";
// The right to create is included so that the seeding helpers can write to keys a fresh member may
// not have yet.
constexpr DWORD kAll = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;
// Event codes that Count looks for when a version is outside the settings file's list or could not
// be read.
constexpr std::uint32_t kBrowserNotSupported = 0x800403F1, kMailNotSupported = 0x800403F2;
constexpr const char* kLocalFavorites = "C:\\WINDOWS\\Profiles\\anna\\Favorites";
constexpr const char* kLocalCookies = "C:\\WINDOWS\\Profiles\\anna\\Cookies";
constexpr const char* kLocalStore = "C:\\WINDOWS\\Profiles\\anna\\application data\\microsoft\\outlook express";

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order of these lines matters: the second test replaces lines[12], the browser versions, by
// index, so a line added above it would send that change to another entry. The ports differ from
// the standard ones, which lets a test see that an account's port came from this file.
std::vector<std::string> SettingsFile(const std::string& type) {
  return {"PSAddress=127.0.0.1",
          "PSName=PELMOR1",
          "Internet Connection Type=" + type,
          "HttpPort=18080",
          "FtpPort=18021",
          "HttpSPort=18443",
          "SmtpPort=18025",
          "Pop3Port=18110",
          "NntpPort=18119",
          "SmtpServer=127.0.0.1",
          "Pop3Server=127.0.0.1",
          "NntpServer=127.0.0.1",
          "Supported Internet Explorer Versions=4",
          "Supported Outlook Express Versions=4",
          "anna Email=anna@example.org"};
}

class UserSettingsPass : public ::testing::Test {
 protected:
  // B is seeded first and A last because Seed leaves its member current, so a test body starts on
  // PELMOR1. Both members must exist before the first Seed, since Pool() asks for A's root even
  // while B is set up. Without the namespace the test is skipped and both pointers stay null.
  void SetUp() override {
    if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
    m_a = std::make_unique<proxytest::Member>();
    m_b = std::make_unique<proxytest::Member>();
    Seed(*m_b, "PELMOR2");
    Seed(*m_a, "PELMOR1");
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, hence the null check. Use comes before the listing
    // because processes belong to a member, and each member may still have a proxy server or a
    // browser running.
    for (auto* m : {m_a.get(), m_b.get()}) {
      if (!m) continue;
      Use(*m);
      for (const auto& e : process::ListProcesses())
        if (e.exeFile.find("QKProxyServer") != std::string::npos || e.exeFile.find("IEXPLORE") != std::string::npos)
          if (auto p = process::OpenProcess(e.processId)) p->Terminate(1);
    }
    // The trace file is closed before the members go, and B goes before A because B's drive P is a
    // folder under A's root.
    QKTracefile::Close();
    m_b.reset();
    m_a.reset();
  }

  // The shared drive is a folder inside A's root. Seed maps it as P on both members, so what one
  // of them writes there the other finds.
  fs::path Pool() const { return m_a->Root() / "drives" / "P"; }
  void Use(proxytest::Member& m) {
    // This switches the test process itself; the environment variable below passes the same root
    // on to the programs it starts, such as the resolver in Pass. The registry helpers and Host
    // act on whichever member was chosen last.
    machine::Machine::Use(m.Root());
    ::setenv("QK_MACHINE", m.Root().c_str(), 1);
  }
  // anna's member: her browser and client installed, her folders at home.
  void Seed(proxytest::Member& m, const char* computer) {
    machine::MachineSettings s;
    s.computerName = computer;
    s.userName = "anna";
    s.drives['P'] = Pool().string();
    fs::create_directories(Pool());
    machine::CreateMachineRoot(m.Root(), s);
    // The root has to be created before it is used, and everything below depends on this call: the
    // registry writes and Write go to the current member, so without it B's seed would not land on
    // B.
    Use(m);
    QKRegKey("Network\\Logon", QK_ROOT_KEY, kAll).SetDword("UserProfiles", 1);
    QKRegKey("Software\\Microsoft\\Internet Explorer", QK_ROOT_KEY, kAll).SetString("Version", "4.72.3110.8");
    QKRegKey(kClient, QK_ROOT_KEY, kAll).SetString("InstallRoot", "C:\\Program Files\\Outlook Express");
    Write("C:\\Program Files\\Outlook Express\\msimn.exe", "VERSIONINFO\r\n[040904B0]\r\nFileVersion=4.72.3110.1\r\n");
    SetUserText(kShellFolders, "Favorites", kLocalFavorites);
    SetUserText(kShellFolders, "Cookies", kLocalCookies);
    SetUserText(kInternetSettings, "ProxyServer", "own-proxy:3128");
    Write(std::string(kLocalFavorites) + "\\" + computer + ".url", computer);
    // Both members have a file of this name with their own computer name as its text, so a test
    // can tell whose copy, if any, reached the pooled folder.
    Write(std::string(kLocalFavorites) + "\\Shared.url", computer);
    Write(std::string(kLocalCookies) + "\\anna@" + computer + ".txt", "cookie");
    Write(std::string(kLocalStore) + "\\Inbox " + computer + ".mbx", computer);
  }
  void WriteSettings(const std::vector<std::string>& lines) {
    fs::create_directories(Pool() / "Varko System");
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    std::ofstream(Pool() / "Varko System" / "proxyfile.txt", std::ios::binary) << text;
  }
  // Turns a Windows path into the host path on the current member: the letter selects the drive's
  // folder, and substr(3) skips the letter, colon and backslash. "P:\varko system\Mail\anna"
  // becomes "varko system/Mail/anna" under the pool. The drive must be mapped, since the result of
  // DriveFolder is dereferenced unchecked.
  static fs::path Host(const std::string& windows) {
    fs::path host = *machine::Machine::Current().DriveFolder(windows[0]);
    std::string rest = windows.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return host / rest;
  }
  static void Write(const std::string& windows, const std::string& text) {
    fs::create_directories(Host(windows).parent_path());
    std::ofstream(Host(windows), std::ios::binary) << text;
  }
  static void SetUserText(const char* key, const char* name, const char* value) {
    QKRegKey(key, QK_CURRENT_USER_KEY, kAll).SetString(name, value);
  }
  static std::string UserText(const std::string& key, const char* name) {
    QKRegKey k(key.c_str(), QK_CURRENT_USER_KEY, QK_REG_READ);
    return k.GetString(name, "(none)");
  }
  // 0xDEAD comes back when the value is missing, so "not written" can be told from a written zero.
  static DWORD UserDword(const std::string& key, const char* name) {
    QKRegKey k(key.c_str(), QK_CURRENT_USER_KEY, QK_REG_READ);
    return k.GetDword(name, 0xDEAD);
  }
  // Returns the raw bytes with their full length, zero bytes included. That is why the expected
  // texts in the tests are built with an explicit length of 4; from a plain literal,
  // "\x01\x00\x00\x00" would end after its first byte.
  static std::string UserBytes(const char* name) {
    QKRegKey k(kInternetSettings, QK_CURRENT_USER_KEY, QK_REG_READ);
    if (!k.ReadValue(name)) return "(none)";
    return std::string(reinterpret_cast<const char*>(k.GetValueData()), k.GetValueSize());
  }
  // Runs the resolver on the current member and waits up to 90 seconds. The result is its exit
  // code, which the tests expect to be 1; -2 means it could not be started and -1 that it did not
  // end in time.
  int Pass() {
    auto p = process::StartProcess(nullptr, "C:\\Pelmor\\Proxy\\QKProxyResolver.exe");
    if (!p) return -2;
    return static_cast<int>(p->Wait(90000) == WAIT_OBJECT_0 ? p->ExitCode() : -1);
  }
  int Count(proxytest::Member& m, std::uint32_t code) {
    int n = 0;
    for (const auto& e : m.Events()) n += e.code == code;
    return n;
  }
  // Programs write this log on their own time, so the count is repeated until enough lines are
  // there or 400 pauses of 25 ms, about 10 seconds, have passed. The last count is returned either
  // way, so a caller that compares for equality also notices a line too many.
  static int LogLines(const std::string& start, int atLeast) {
    for (int i = 0;; ++i) {
      std::istringstream log(ReadHost(machine::Machine::Current().Root() / "outside" / "programs.log"));
      int n = 0;
      for (std::string line; std::getline(log, line);) n += line.rfind(start, 0) == 0;
      if (n >= atLeast || i >= 400) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  static bool OnlyAnna(const std::string& path) {
    qk::resolver::security::QKSecurityDsc sd;
    // An empty access list counts as a failure; otherwise the loop below would accept it without
    // having seen anna at all.
    if (!sd.Open(path.c_str()) || sd.GetAceCount() == 0) return false;
    const auto anna = qk::resolver::security::QKSecurityDsc::NameTrustee(u"anna");
    for (int i = 0; i < sd.GetAceCount(); ++i)
      if (auto info = sd.GetAceInfo(i); !info || info->trustee != anna) return false;
    return true;
  }
  // The pooled account of the kind ("Mail" or "News") on this member.
  static std::string Account(const char* kind) {
    // Without a default account the number reads "(none)", which leads to a key that does not
    // exist, and the checks that follow then fail on their fallback values.
    const std::string number = UserText(kAccountManager, (std::string("Default ") + kind + " Account").c_str());
    return std::string(kAccountManager) + "\\Accounts\\" + number;
  }

  std::unique_ptr<proxytest::Member> m_a, m_b;
};

}  // namespace

TEST_F(UserSettingsPass, BothMembersPointAnnaAtTheProviderAndKeepHerFoldersOnThePool) {
  WriteSettings([] {
    auto lines = SettingsFile("Proxy");
    lines.push_back("anna,OEFoldersOnPelmor=TRUE");
    return lines;
  }());
  // SetUp left PELMOR1 current, so this goes through its drive P. The file clashes with the local
  // Shared.url of both members and has to survive both passes.
  Write("P:\\varko system\\Profiles\\anna\\Favorites\\Shared.url", "pooled");
  fs::create_directories(Host("P:\\varko system\\Mail\\anna"));  // someone made it before anna
  // The counter for the next account is decimal here and hexadecimal in the key name: 26 gives
  // account 0000001a. PELMOR2 gets no counter, so its numbers begin at 00000000.
  QKRegKey(kAccountManager, QK_CURRENT_USER_KEY, kAll).SetDword("Account Name", 26);

  const std::string proxyServer = "http=127.0.0.1:18080;ftp=127.0.0.1:18021;https=127.0.0.1:18443";
  for (proxytest::Member* m : {m_a.get(), m_b.get()}) {
    Use(*m);
    const bool provider = m == m_a.get();
    SCOPED_TRACE(provider ? "PELMOR1" : "PELMOR2");
    auto browser = process::StartProcess(nullptr, "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
    ASSERT_TRUE(browser);
    // The start must be in the log before the pass begins, or the resolver might look for browsers
    // before this one is running and the check that it was ended would prove nothing.
    ASSERT_EQ(LogLines("start IEXPLORE.exe", 1), 1);
    const BYTE on[4] = {1, 0, 0, 0};
    // Written before the pass because the pass turns the proxy on too: afterwards the value is 1
    // in any case, and just the line in the settings file shows that the earlier state was saved.
    QKRegKey(kInternetSettings, QK_CURRENT_USER_KEY, kAll).SetBinary("ProxyEnable", on, sizeof on);
    ASSERT_EQ(Pass(), 1);
    // anna's own switch, a 4-byte binary, is backed up as its number.
    const std::string settings = ReadHost(Pool() / "Varko System" / "proxyfile.txt");
    // The line breaks on both sides make this match a whole line. The computer name in it keeps
    // the backups of the two members apart in the one shared file.
    EXPECT_NE(settings.find("\r\nanna," + std::string(provider ? "PELMOR1" : "PELMOR2") + ",ProxyEnable=1\r\n"),
              std::string::npos)
        << settings;

    // The seeded "own-proxy:3128" has been replaced, and the three ports are those of HttpPort,
    // FtpPort and HttpSPort.
    EXPECT_EQ(UserText(kInternetSettings, "ProxyServer"), proxyServer);
    EXPECT_EQ(UserBytes("ProxyEnable"), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(UserBytes("EnableAutoDial"), std::string("\x00\x00\x00\x00", 4));
    EXPECT_EQ(UserDword(kInternetSettings, "ProxyHttp1.1"), 1u);

    // The accounts: the first run of the client closed it; numbers go on.
    EXPECT_EQ(LogLines("end msimn.exe", 1), 1);
    EXPECT_NE(ReadHost(m->Root() / "outside" / "programs.log").find("end msimn.exe pid="), std::string::npos);
    EXPECT_EQ(UserText(kAccountManager, "Default Mail Account"), provider ? "0000001a" : "00000000");
    const std::string mail = Account("Mail"), news = Account("News");
    EXPECT_EQ(UserText(mail, "PoolUserName"), "anna");
    EXPECT_EQ(UserText(mail, "POP3 User Name"), "anna");
    EXPECT_EQ(UserText(mail, "SMTP Server"), "127.0.0.1");
    // Both members get the ports from the shared settings file, so PELMOR2's client is sent to the
    // provider as well, not to the standard ports.
    EXPECT_EQ(UserDword(mail, "SMTP Port"), 18025u);
    EXPECT_EQ(UserDword(mail, "POP3 Port"), 18110u);
    EXPECT_EQ(UserText(news, "NNTP Server"), "127.0.0.1");
    EXPECT_EQ(UserDword(news, "NNTP Port"), 18119u);

    // The folders live on the pool, anna's alone.
    const std::string favorites = "P:\\varko system\\Profiles\\anna\\Favorites";
    const std::string cookies = "P:\\varko system\\Profiles\\anna\\Cookies";
    const std::string store = "P:\\varko system\\Mail\\anna";
    // Each shell folder is recorded under two keys, and both have to name the pooled path. The
    // mail store has a single value under the client's own key.
    EXPECT_EQ(UserText(kShellFolders, "Favorites"), favorites);
    EXPECT_EQ(UserText(kUserShellFolders, "Favorites"), favorites);
    EXPECT_EQ(UserText(kShellFolders, "Cookies"), cookies);
    EXPECT_EQ(UserText(kUserShellFolders, "Cookies"), cookies);
    EXPECT_EQ(UserText(kClient, "Store Root"), store);
    for (const char* kind : {"Favorites", "Cookies", "Store Root"})
      EXPECT_EQ(QKRegKey("Components\\ProxyServer\\Users\\anna", QK_PRODUCT_KEY, QK_REG_READ).GetDword(kind, 0), 1u)
          << kind;
    // Favorites are copied: the local file stays and the pooled one is not overwritten. Cookies
    // and the mail store are moved, so their local folders must be gone.
    EXPECT_EQ(ReadHost(Host(favorites + "\\Shared.url")), "pooled");
    EXPECT_TRUE(fs::exists(Host(std::string(kLocalFavorites) + "\\Shared.url")));
    EXPECT_FALSE(fs::exists(Host(kLocalCookies)));
    EXPECT_FALSE(fs::exists(Host(kLocalStore)));
    const std::string computer = provider ? "PELMOR1" : "PELMOR2";
    EXPECT_EQ(ReadHost(Host(cookies + "\\anna@" + computer + ".txt")), "cookie");
    EXPECT_EQ(ReadHost(Host(store + "\\Inbox " + computer + ".mbx")), computer);
    // Folders and the files brought into them are checked alike. The store is the telling case,
    // since its folder was already on the pool before anna's first pass.
    for (const std::string& path : {favorites, cookies, store, favorites + "\\" + computer + ".url",
                                    cookies + "\\anna@" + computer + ".txt", store + "\\Inbox " + computer + ".mbx"})
      EXPECT_TRUE(OnlyAnna(path)) << path;

    // The member's browser was ended and its preloader started.
    EXPECT_EQ(browser->Wait(20000), WAIT_OBJECT_0);
    EXPECT_EQ(LogLines("start loadwc.exe", 1), 1);
  }
  // After both passes the pooled favorites hold both members' files; a
  // second pass adds no account.
  EXPECT_EQ(ReadHost(Host("P:\\varko system\\Profiles\\anna\\Favorites\\PELMOR1.url")), "PELMOR1");
  EXPECT_EQ(ReadHost(Host("P:\\varko system\\Profiles\\anna\\Favorites\\PELMOR2.url")), "PELMOR2");
  // PELMOR2 is still current after the loop. Its first pass used numbers 0 and 1 for mail and
  // news, so a counter of 2 after this second pass shows that the existing accounts were found and
  // kept.
  ASSERT_EQ(Pass(), 1);
  EXPECT_EQ(UserDword(kAccountManager, "Account Name"), 2u);

  // B's browser reaches nginx through A's proxy server, and B's mail account
  // delivers through A's relay.
  if (proxytest::Have("nginx") && proxytest::Have("curl")) {
    const fs::path www = m_a->Root() / "nginx";
    ASSERT_TRUE(proxytest::StartNginx(www));
    const std::string http = proxyServer.substr(5, proxyServer.find(';') - 5);
    const auto page = proxytest::Shell("curl -s --max-time 20 -x http://" + http + " http://127.0.0.1:18082/");
    proxytest::StopNginx(www);
    EXPECT_NE(page.output.find("Pool page through the proxy"), std::string::npos) << page.output;
  }
  const std::string mail = Account("Mail");
  const fs::path script = m_a->Root() / "deliver.py";
  // The script receives on port 25 what it sends to the relay and compares the bytes exactly. The
  // body is 34,907 bytes long, 2000 lines with a dot near each end, so a lost, changed or added
  // byte shows up as "differs" with the lengths.
  std::ofstream(script) << "import smtplib, sys\n"
                           "from aiosmtpd.controller import Controller\n"
                           "got = []\n"
                           "class Keep:\n"
                           "    async def handle_DATA(self, server, session, envelope):\n"
                           "        got.append(envelope.original_content)\n"
                           "        return '250 OK'\n"
                           "body = b'Subject: pool\\r\\n\\r\\n' + b''.join(b'line %d .dots.\\r\\n' % i for i in range(2000))\n"
                           "c = Controller(Keep(), hostname='127.0.0.1', port=25)\n"
                           "c.start()\n"
                           "try:\n"
                           "    with smtplib.SMTP(sys.argv[1], int(sys.argv[2]), timeout=20) as s:\n"
                           "        s.sendmail('anna@example.org', ['bert@example.org'], body)\n"
                           "finally:\n"
                           "    c.stop()\n"
                           "print('delivered' if got == [body] else 'differs %r' % [len(g) for g in got])\n";
  // Server and port are taken from PELMOR2's registry, so the delivery tests the account as the
  // pass wrote it and not constants of the test.
  const auto sent = proxytest::Shell("/usr/bin/python3 " + script.string() + " " + UserText(mail, "SMTP Server") + " " +
                                     std::to_string(UserDword(mail, "SMTP Port")));
  EXPECT_NE(sent.output.find("delivered"), std::string::npos) << sent.output;
}

// Row two fails twice: browser 5 is not in "4", and the client's version block is for language
// 0411 while this user's is 0409. In row three "4,5" admits browser 5, but the client's own list
// is still "4". In the last row the client's version cannot be read at all, which counts as
// unsupported.
TEST_F(UserSettingsPass, VersionsChooseWhatIsConfiguredAndARouterTurnsTheProxyOff) {
  struct Case {
    const char* browser;
    const char* browserVersions;
    const char* client;
    bool browserConfigured, clientConfigured;
  } cases[] = {
      {"4.72.3110.8", "4", "VERSIONINFO\n[040904B0]\nFileVersion=4.72.3110.1\n", true, true},
      {"5.00.2014.216", "4", "VERSIONINFO\n[041104B0]\nFileVersion=4.72.3110.1\n", false, false},
      {"5.00.2014.216", "4,5", "VERSIONINFO\n[040904B0]\nFileVersion=5.0\n", true, false},
      {"4.72.3110.8", "4,5", "not a version text", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " in " + c.browserVersions);
    // Each row needs a PELMOR2 without accounts or settings from the row before. Seed makes it
    // current again, so the version and client written next replace the seeded ones on this
    // member.
    m_b = std::make_unique<proxytest::Member>();
    Seed(*m_b, "PELMOR2");
    QKRegKey("Software\\Microsoft\\Internet Explorer", QK_ROOT_KEY, kAll).SetString("Version", c.browser);
    Write("C:\\Program Files\\Outlook Express\\msimn.exe", c.client);
    auto lines = SettingsFile("NotProxyNTT");
    lines[12] = std::string("Supported Internet Explorer Versions=") + c.browserVersions;
    WriteSettings(lines);
    ASSERT_EQ(Pass(), 1);

    EXPECT_EQ(Count(*m_b, kBrowserNotSupported), c.browserConfigured ? 0 : 1);
    // Seed writes no ProxyEnable, so "(none)" shows that an unsupported browser was left alone. A
    // supported one gets four zero bytes, while the user's own proxy text stays in both cases.
    EXPECT_EQ(UserBytes("ProxyEnable"), c.browserConfigured ? std::string("\x00\x00\x00\x00", 4) : "(none)");
    EXPECT_EQ(UserText(kInternetSettings, "ProxyServer"), "own-proxy:3128");
    // One pass reports an unsupported client twice, where the browser is reported once.
    EXPECT_EQ(Count(*m_b, kMailNotSupported), c.clientConfigured ? 0 : 2);
    const std::string number = UserText(kAccountManager, "Default Mail Account");
    EXPECT_EQ(number != "(none)", c.clientConfigured);
    if (c.clientConfigured) {
      // Behind a router the accounts name the file's servers and keep the
      // client's ports.
      const std::string mail = Account("Mail");
      EXPECT_EQ(UserText(mail, "SMTP Server"), "127.0.0.1");
      EXPECT_EQ(UserText(mail, "POP3 Server"), "127.0.0.1");
      // This is UserDword's fallback: no port value was written, although the settings file does
      // name one.
      EXPECT_EQ(UserDword(mail, "SMTP Port"), 0xDEADu);
      EXPECT_EQ(UserText(Account("News"), "NNTP Server"), "127.0.0.1");
    }
    EXPECT_EQ(UserText(kShellFolders, "Favorites"), kLocalFavorites);  // the folder flag is clear
  }
}
