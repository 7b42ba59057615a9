// The resolver's pass end to end: the real QKProxyResolver and QKProxyServer
// on a member OFFICE1 (user Carl, per-user profiles on) whose pooled folder
// holds a written proxyfile.txt, in the test's own network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CNSGUtil.h"
#include "CQKProxyResolver.h"
#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/process/process.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"
#include "proxy_e2e_support.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

constexpr const char* kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kProxyKey = "Software\\Varko\\Pelmor\\Components\\ProxyServer";
// A normal pass logs both events. The tests of passes that stop early check that kEnded is
// missing, because exit code 0 alone would not tell how far the pass got.
constexpr std::uint32_t kStarts = 0x400403E9, kEnded = 0x400403E8;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The provider's file: OFFICE1 at 127.0.0.1, the four timing keys, Carl's
// address and a machine that has seen anna and bert.
std::vector<std::string> ProviderFile() {
  // The order matters to the tests that edit this list by index: entry 1 is PSName and entries 3
  // to 6 are the four timing keys. Carl's address line is also looked up by its exact text.
  return {"PSAddress=127.0.0.1",
          "PSName=OFFICE1",
          "Internet Connection Type=Proxy",
          "ConnectionRetryTimer=4",
          "ConnectionRetryLimit=2",
          "SocketInactivityTimeout=90",
          "DialupInactivityTimeout=15",
          "HttpPort=18080",
          "SmtpServer=smtp.office.example",
          "DialupPassword=Qx7-stored-scrambled",
          "Carl EMail=carl@office.example",
          "OFFICE1=anna,bert,"};
}

// Runs the real programs against a simulated machine. A test prepares the pooled file and the
// registry, starts the resolver with Pass, and then judges it from outside by exit code, events,
// registry, file, trace and running processes.
class ResolverPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before m_member is set. TearDown still runs after a skip, which
    // is why it checks for null first.
    if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
    m_member = std::make_unique<proxytest::Member>();
    UseMember("OFFICE1", "Carl");
    SetDword("Network\\Logon", "UserProfiles", 1);
    WriteFile(ProviderFile());
    QKTracefile::Init((Root() / "test.trc").c_str(), 0, 1);
  }
  void TearDown() override {
    if (!m_member) return;
    // A proxy server outlives the pass that started it, so any still running is ended before the
    // member is released.
    for (const auto& pid : ProxyServers())
      if (auto p = process::OpenProcess(pid)) p->Terminate(1);
    QKTracefile::Close();
    m_member.reset();
  }

  const fs::path& Root() const { return m_member->Root(); }
  // Rewrites the settings of the same root and makes it current for the test process. Tests call
  // it again to change the user or the clock in the middle of a run.
  void UseMember(const std::string& computer, const std::string& user, double clockScale = 1.0) {
    machine::MachineSettings s;
    s.computerName = computer;
    s.userName = user;
    s.clockScale = clockScale;
    machine::CreateMachineRoot(Root(), s);
    machine::Machine::Use(Root());
  }
  fs::path SettingsPath() const { return Root() / "drives" / "P" / "Varko System" / "proxyfile.txt"; }
  // Replaces the whole file and ends each line with CR LF, the last one included. Tests rely on
  // this when they search for a record between two line ends.
  void WriteFile(const std::vector<std::string>& lines) {
    fs::create_directories(SettingsPath().parent_path());
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    std::ofstream(SettingsPath(), std::ios::binary) << text;
  }
  std::string File() const { return ReadFile(SettingsPath()); }

  static void SetDword(const char* path, const char* name, DWORD value) {
    QKRegKey(path, QK_ROOT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE).SetDword(name, value);
  }
  static void SetText(const char* path, const char* name, const char* value) {
    QKRegKey(path, QK_ROOT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE).SetString(name, value);
  }
  // An absent value gives nullopt, which keeps it apart from one that is present but empty. The
  // text is copied before the key object goes away.
  static std::optional<std::string> Text(const char* path, const char* name) {
    QKRegKey key(path, QK_ROOT_KEY, QK_REG_READ);
    const char* text = key.GetString(name, nullptr);
    if (!text) return std::nullopt;
    return std::string(text);
  }

  // The pass's exit code (-1: it did not end in time).
  int Pass(const std::string& arguments = "") {
    // A program that could not be started gives -2, so it is not mistaken for a pass that ran too
    // long or for the resolver's own 0 or 1.
    auto p = process::StartProcess(nullptr, ("C:\\Pelmor\\Proxy\\QKProxyResolver.exe " + arguments).c_str());
    if (!p) return -2;
    return m_member->WaitExit(p);
  }
  std::vector<std::uint32_t> EventCodes() const {
    std::vector<std::uint32_t> codes;
    for (const auto& e : m_member->Events()) codes.push_back(e.code);
    return codes;
  }
  static bool Has(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  std::string ResolverTrace() const { return ReadFile(Root() / "drives" / "C" / "Pelmor" / "Proxy" / "QKProxyResolver.trc"); }

  // The member's running proxy servers.
  static std::vector<DWORD> ProxyServers() {
    // The name is matched as a substring, so an entry counts with or without a path in front of
    // it.
    std::vector<DWORD> pids;
    for (const auto& e : process::ListProcesses())
      if (e.exeFile.find("QKProxyServer") != std::string::npos) pids.push_back(e.processId);
    return pids;
  }
  // The command line a program of the member was started with.
  static std::string CommandLineOf(DWORD pid) {
    // The entries in /proc/<pid>/environ are separated by NUL bytes, hence the '\0' delimiter. The
    // rfind at position 0 is a prefix test, and the result is empty if the process is gone or
    // lacks the variable.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string name = "QK_START_CMDLINE=";
    for (std::string entry; std::getline(in, entry, '\0');)
      if (entry.rfind(name, 0) == 0) return entry.substr(name.size());
    return {};
  }
  // Waits until the proxy's loop answers (bounded).
  static bool ProxyReady() {
    // A window can exist before its loop runs, so finding it is not enough. WM_NULL asks for no
    // work, and a reply shows that messages are being handled. The sleeps add up to 400 x 25 ms =
    // 10 s, and each send may take up to 5 s more.
    for (int i = 0; i < 400; ++i) {
      if (windows::HWND w = windows::FindWindow("ProxyServerClass", nullptr)) {
        windows::LRESULT r = 0;
        if (windows::SendMessageTimeout(w, windows::WM_NULL, 0, 0, 5000, &r)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Looks for this one pid, so a newly started server does not hide that the old one ended. Gives
  // up after about 10 s of sleeping.
  static bool Gone(DWORD pid) {
    for (int i = 0; i < 400; ++i) {
      auto list = ProxyServers();
      if (std::find(list.begin(), list.end(), pid) == list.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::unique_ptr<proxytest::Member> m_member;
};

TEST_F(ResolverPass, NormalPassCopiesTheSettingsRegistersTheUserAndRunsTheProxy) {
  SetText(kProxyKey, "SsmtpServer", "stale.example");  // the file lacks it
  ASSERT_EQ(Pass(), 1);
  const auto events = EventCodes();
  EXPECT_TRUE(Has(events, kStarts));
  EXPECT_TRUE(Has(events, kEnded));

  const std::vector<std::pair<const char*, const char*>> copied = {
      {"PSAddress", "127.0.0.1"},          {"PSName", "OFFICE1"},
      {"Internet Connection Type", "Proxy"}, {"ConnectionRetryTimer", "4"},
      {"ConnectionRetryLimit", "2"},       {"SocketInactivityTimeout", "90"},
      {"DialupInactivityTimeout", "15"},   {"HttpPort", "18080"},
      {"SmtpServer", "smtp.office.example"}, {"carl Email", "carl@office.example"},
      {"DialupPassword", "Qx7-stored-scrambled"}};
  for (const auto& [name, value] : copied) EXPECT_EQ(Text(kProxyKey, name), value) << name;
  // The value planted above must be deleted and not merely left alone, since the file has no such
  // key.
  EXPECT_EQ(Text(kProxyKey, "SsmtpServer"), std::nullopt);
  // The password is copied to the registry, but its stored text must not reach the trace. Qx7 is
  // how that text begins.
  EXPECT_EQ(ResolverTrace().find("Qx7"), std::string::npos);
  EXPECT_EQ(Text(kRunServices, "ProxyServer"), "C:\\Pelmor\\Proxy\\QKProxyServer.exe");
  {
    QKRegKey wizard("Software\\Microsoft\\Internet Connection Wizard", QK_CURRENT_USER_KEY, QK_REG_READ);
    EXPECT_EQ(wizard.GetDword("Completed", 0), 1u);
  }

  const std::string file = File();
  // The list was anna,bert, and becomes carl,bert,anna, so the new user comes first and the
  // earlier ones follow in reverse order. The leading line end in the search pins the key to the
  // start of a line.
  EXPECT_NE(file.find("\r\nOFFICE1=carl,bert,anna,\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\r\ncarl,Home=OFFICE1\r\n"), std::string::npos);
  // Only the presence of each backup record is checked; the values depend on the member's registry
  // and are left open.
  for (const char* name : {"ProxyServer", "ProxyEnable", "EnableAutoDial", "ProxyHttp1.1", "Cookies", "Favorites",
                           "Connection Type", "Store Root"})
    EXPECT_NE(file.find(std::string("\r\ncarl,OFFICE1,") + name + "="), std::string::npos) << name;

  // The pass may end before the server it started is ready, so the port is looked at only after
  // the loop has answered.
  ASSERT_TRUE(ProxyReady());
  EXPECT_TRUE(proxytest::Listening(18080));
  // The fetch through the proxy needs both tools. Without them the test still covers the listening
  // port and the rest of the pass.
  if (proxytest::Have("nginx") && proxytest::Have("curl")) {
    const fs::path www = Root() / "nginx";
    ASSERT_TRUE(proxytest::StartNginx(www));
    const auto page = proxytest::Shell("curl -s --max-time 20 -x http://127.0.0.1:18080 http://127.0.0.1:18082/");
    proxytest::StopNginx(www);
    EXPECT_NE(page.output.find("Pool page through the proxy"), std::string::npos) << page.output;
  }
  const auto first = ProxyServers();
  ASSERT_EQ(first.size(), 1u);

  // Another pass, also with -s: the same single proxy server.
  for (const char* arguments : {"", "-s"}) {
    ASSERT_EQ(Pass(arguments), 1) << arguments;
    // Gives a wrongly started second server time to appear. The comparison after it is by pid, so
    // a server that was replaced fails as well as one that was added.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ProxyServers(), first) << arguments;
  }
}

TEST_F(ResolverPass, AnotherProviderNameEndsTheRunningProxy) {
  // The name is compared with regard to case: office1 counts as another provider just as OFFICE2
  // does. Each round first writes the original file and runs a pass, so that there is a proxy to
  // end.
  for (const char* other : {"office1", "OFFICE2"}) {
    WriteFile(ProviderFile());
    ASSERT_EQ(Pass(), 1);
    ASSERT_TRUE(ProxyReady());
    const auto running = ProxyServers();
    ASSERT_EQ(running.size(), 1u);
    auto lines = ProviderFile();
    lines[1] = std::string("PSName=") + other;
    WriteFile(lines);
    // Finding another provider is a normal outcome: the pass still exits with 1, although it stops
    // the proxy and removes its RunServices entry.
    EXPECT_EQ(Pass(), 1) << other;
    EXPECT_TRUE(Gone(running[0])) << other;
    EXPECT_NE(m_member->Trace().find("Request Message Cache-Related Header Statistics"), std::string::npos);
    EXPECT_EQ(Text(kRunServices, "ProxyServer"), std::nullopt) << other;
  }
}

TEST_F(ResolverPass, TheCommandNamesTheDialupEntryAndIsQuotedForABlank) {
  m_member->AddPhonebookEntry("Net Server");
  auto lines = ProviderFile();
  lines.push_back("DialupConnectionName=Net Server");
  WriteFile(lines);
  ASSERT_EQ(Pass(), 1);
  EXPECT_EQ(Text(kRunServices, "ProxyServer"), "C:\\Pelmor\\Proxy\\QKProxyServer.exe -d\"Net Server\"");
  ASSERT_TRUE(ProxyReady());
  const auto started = ProxyServers();
  ASSERT_EQ(started.size(), 1u);
  // The registered command and the command actually started are checked separately, because the
  // registry value alone would not show what the running server was given.
  EXPECT_EQ(CommandLineOf(started[0]), "C:\\Pelmor\\Proxy\\QKProxyServer.exe -d\"Net Server\"");

  // A running server is kept by later passes, so it has to go before a pass from the other
  // directory can start its own.
  for (const auto& pid : ProxyServers())
    if (auto p = process::OpenProcess(pid)) p->Terminate(1);
  SetText("Software\\Varko\\Pelmor\\Configuration", "RootDirectory", "C:\\Program Files\\Pelmor");
  WriteFile(ProviderFile());
  // Started directly because Pass has a fixed path. The program path contains a blank and so needs
  // quotes here, just as the registered command below does. The file written above no longer names
  // a dial-up entry, so no -d follows.
  auto p = process::StartProcess(nullptr, "\"C:\\Program Files\\Pelmor\\Proxy\\QKProxyResolver.exe\"");
  ASSERT_TRUE(p);
  EXPECT_EQ(m_member->WaitExit(p), 1);
  EXPECT_EQ(Text(kRunServices, "ProxyServer"), "\"C:\\Program Files\\Pelmor\\Proxy\\QKProxyServer.exe\"");
  EXPECT_TRUE(ProxyReady());
}

TEST_F(ResolverPass, IncompleteSettingsOrAnUnknownUserEndThePass) {
  // The first two cases, a missing connection type and a proxy type without PSAddress, share one
  // event code. Profiles switched off and an empty user name each have their own.
  struct Case {
    const char* name;
    std::vector<std::string> file;
    DWORD profiles;
    const char* user;
    std::uint32_t event;
  } cases[] = {
      {"no connection type", {"PSAddress=127.0.0.1", "PSName=OFFICE1", "Carl EMail=c@o.example"}, 1, "Carl",
       0x800403F4},
      {"Proxy without an address", {"PSName=OFFICE1", "Internet Connection Type=proxy", "Carl EMail=c@o.example"}, 1,
       "Carl", 0x800403F4},
      {"profiles off", ProviderFile(), 0, "Carl", 0x800403EE},
      {"no logon user", ProviderFile(), 1, "", 0x800403EB},
  };
  for (const auto& c : cases) {
    UseMember("OFFICE1", c.user);
    SetDword("Network\\Logon", "UserProfiles", c.profiles);
    // The event log is removed so that a code logged by an earlier case cannot satisfy this one.
    fs::remove(Root() / "drives" / "C" / "Pelmor" / "QKUSO.evt");
    WriteFile(c.file);
    EXPECT_EQ(Pass(), 0) << c.name;
    const auto events = EventCodes();
    EXPECT_TRUE(Has(events, c.event)) << c.name;
    EXPECT_FALSE(Has(events, kEnded)) << c.name;
    EXPECT_TRUE(ProxyServers().empty()) << c.name;
    if (!*c.user) {
      // Nobody to register: no records for an empty name.
      EXPECT_NE(File().find("\r\nOFFICE1=anna,bert,\r\n"), std::string::npos);
      EXPECT_EQ(File().find(",Home="), std::string::npos);
    }
  }
  // The resolver's trace is read after the loop, whose last case is the one with the empty user
  // name.
  EXPECT_NE(ResolverTrace().find("User Name not obtained. Exiting..."), std::string::npos);
}

TEST_F(ResolverPass, LeaveTogetherWithRestoreIsAUsageError) {
  // The usage error goes to the resolver's trace, and exit 0 without the end event shows that the
  // pass did not run to its end.
  EXPECT_EQ(Pass("-L -r"), 0);
  EXPECT_NE(ResolverTrace().find("usage: qkproxyresolver [-r/-l]"), std::string::npos);
  EXPECT_FALSE(Has(EventCodes(), kEnded));
}

TEST_F(ResolverPass, AUserWithoutAnAddressGetsTheWizard) {
  auto lines = ProviderFile();
  // The text must match the entry in ProviderFile exactly, because erasing at end() is undefined
  // behaviour.
  lines.erase(std::find(lines.begin(), lines.end(), "Carl EMail=carl@office.example"));
  WriteFile(lines);
  const fs::path script = Root() / "cancel.txt";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the resolver starts. The variable naming it is set for this one pass only.
  std::ofstream(script) << "dialog caption \"Pelmor98 Pooled Internet Access\"\n  escape\nend\n";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  EXPECT_EQ(Pass(), 0);
  ::unsetenv("QK_UI_SCRIPT");
  // Cancelled: neither the address nor the folder choice is stored.
  EXPECT_EQ(File().find("EMail="), std::string::npos);
  EXPECT_EQ(File().find("OEFoldersOnPelmor"), std::string::npos);
  bool shown = false;
  // Exit 0 also follows from other early ends, so the journal has to prove that a dialog really
  // came up.
  for (const auto& r : ui::ReadJournal(Root() / "ui-journal.txt")) shown = shown || r.kind == "dialog";
  EXPECT_TRUE(shown);
  EXPECT_FALSE(Has(EventCodes(), kEnded));
}

TEST_F(ResolverPass, AnUnreadableFileFallsBackOnThePreviousPassesCopy) {
  // This pass fills the registry copy that the later passes fall back on. Its servers are then
  // ended, so that the fallback pass has one to start.
  ASSERT_EQ(Pass(), 1);
  ASSERT_TRUE(ProxyReady());
  for (const auto& pid : ProxyServers())
    if (auto p = process::OpenProcess(pid)) p->Terminate(1);
  UseMember("OFFICE1", "Carl", 5000);
  // With the file system marked as not mounted, the pooled file cannot be read. The pass then logs
  // 0x800403F5 but still exits with 1 and runs the proxy from the copied settings.
  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  fs::remove(Root() / "drives" / "C" / "Pelmor" / "QKUSO.evt");
  EXPECT_EQ(Pass(), 1);
  EXPECT_TRUE(Has(EventCodes(), 0x800403F5));
  EXPECT_TRUE(ProxyReady());

  // The fallback compares names with regard to case.
  QKRegKey(kProxyKey, QK_ROOT_KEY, QK_REG_WRITE).DeleteValue("PSAddress");
  // The address is the same and only the case of its name differs. The fallback does not find it
  // and ends like a pass with incomplete settings, with exit 0 and 0x800403F4.
  SetText(kProxyKey, "psaddress", "127.0.0.1");
  fs::remove(Root() / "drives" / "C" / "Pelmor" / "QKUSO.evt");
  EXPECT_EQ(Pass(), 0);
  EXPECT_TRUE(Has(EventCodes(), 0x800403F4));
  // The checks since the unmount are EXPECTs, which do not leave the test, so the state is put
  // back even when one of them fails.
  devices::SetStateValue("QKFSIFS", "Mounted", "1");
}

TEST_F(ResolverPass, ARegisteredUserInOtherCaseIsNotBackedUpAgain) {
  UseMember("OFFICE1", "Bert");
  auto lines = ProviderFile();
  // Bert needs an address of his own, since a user without one gets the wizard and the pass would
  // exit with 0.
  lines.push_back("bert Email=bert@office.example");
  WriteFile(lines);
  ASSERT_EQ(Pass(), 1);
  const std::string file = File();
  // Bert matches the listed bert regardless of case, so the list keeps its order and no Home or
  // backup records are written. A user who is new to the list would be put in front, as carl is in
  // the normal pass.
  EXPECT_NE(file.find("\r\nOFFICE1=anna,bert,\r\n"), std::string::npos);
  EXPECT_EQ(file.find("bert,OFFICE1,"), std::string::npos);
  EXPECT_EQ(file.find("bert,Home"), std::string::npos);
}

TEST_F(ResolverPass, WithoutTheTimingKeysTheirRegistryValuesGo) {
  ASSERT_EQ(Pass(), 1);
  // Shows that the value was there after the first pass; otherwise its absence at the end would
  // prove nothing.
  EXPECT_EQ(Text(kProxyKey, "ConnectionRetryTimer"), "4");
  auto lines = ProviderFile();
  // The range covers indexes 3 to 6, the four timing keys, and stops before HttpPort at index 7.
  lines.erase(lines.begin() + 3, lines.begin() + 7);
  WriteFile(lines);
  ASSERT_EQ(Pass(), 1);
  for (const char* name :
       {"ConnectionRetryTimer", "ConnectionRetryLimit", "SocketInactivityTimeout", "DialupInactivityTimeout"})
    EXPECT_EQ(Text(kProxyKey, name), std::nullopt) << name;
}

TEST_F(ResolverPass, AFolderFlagInOtherCaseIsReplacedFromTheRegistryCopy) {
  resolver::ReadUserSettings();
  for (DWORD copy : {0u, 1u}) {
    auto lines = ProviderFile();
    // The lower-case true is not taken as the flag's value. With the registry copy at 0 the flag
    // comes out as 0 and the line is rewritten as FALSE; with the copy at 1 it becomes TRUE.
    lines.push_back("carl,OEFoldersOnPelmor=true");
    WriteFile(lines);
    SetDword(kProxyKey, "carl,OEFoldersOnPelmor", copy);
    // 7 is neither expected result, so a call that leaves the flag untouched fails the check.
    BOOL flag = 7;
    resolver::ReadFolderFlag(flag);
    EXPECT_EQ(flag, static_cast<BOOL>(copy));
    EXPECT_NE(File().find(std::string("\r\ncarl,OEFoldersOnPelmor=") + (copy ? "TRUE" : "FALSE") + "\r\n"),
              std::string::npos);
  }
}

// A user without an address answers the wizard: the address and the folder
// choice are saved, the wizard's own resolver pass copies them on.
TEST_F(ResolverPass, AUserAnsweringTheWizardIsSavedAndTheNextPassCopiesTheAddress) {
  // anna is already in the machine's user list, but the file has an address for Carl only, and the
  // missing address is what brings up the wizard.
  UseMember("OFFICE1", "anna");
  SetDword("Network\\Logon", "UserProfiles", 1);
  const fs::path script = Root() / "answers.txt";
  // The first entry on page 311 has no domain, so Next brings up a message box and the page stays.
  // The second entry is accepted. The click on 7041 leads to the FALSE stored for the folder
  // choice.
  std::ofstream(script) << R"(
dialog id 312
  next
  wait
end
dialog id 311
  type 7026 anna
  next
  type 7026 anna@example.org
  next
  wait
end
dialog id 313
  click 7041
  next
  wait
end
dialog id 314
  finish
  wait
end
)";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  // The pass that shows the wizard exits with 0 even when the user completes it.
  EXPECT_EQ(Pass(), 0);
  ::unsetenv("QK_UI_SCRIPT");
  EXPECT_NE(File().find("anna EMail=anna@example.org\r\n"), std::string::npos) << File();
  EXPECT_NE(File().find("anna,OEFoldersOnPelmor=FALSE\r\n"), std::string::npos);
  EXPECT_TRUE(Text("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "ProxyFinder").has_value());
  EXPECT_EQ(Text(kProxyKey, "anna EMail"), "anna@example.org");

  std::vector<int> pages;
  std::vector<std::string> boxes;
  std::string welcome, finish;
  for (const auto& r : ui::ReadJournal(Root() / "ui-journal.txt")) {
    if (r.kind == "turn") pages.push_back(static_cast<int>(r.type));
    if (r.kind == "box") boxes.push_back(r.text);
    if (r.kind == "dialog" && r.type == 312) welcome = r.text;
    if (r.kind == "dialog" && r.type == 314) finish = r.text;
  }
  // Page 311 appears once although Next is pressed twice on it, because the refused address does
  // not turn the page.
  EXPECT_EQ(pages, (std::vector<int>{312, 311, 313, 314}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The e-mail address must be in the format user@company", 0), 0u);
  EXPECT_NE(welcome.find("7049:Welcome to Pelmor98 Pooled Internet Access wizard.\n\nClick Next to configure Outlook Express"),
            std::string::npos)
      << welcome;
  // Each control has its own line in the recorded text, starting with its id and a colon. The
  // substring runs from the id to the end of that line, so a hidden mark on another control does
  // not count. The ASSERT is needed because substr throws when given npos as its start.
  for (const char* choice : {"7028:", "7030:", "7032:", "7033:"}) {
    const auto at = welcome.find(choice);
    ASSERT_NE(at, std::string::npos) << choice;
    EXPECT_NE(welcome.substr(at, welcome.find('\n', at) - at).find(" hidden"), std::string::npos) << choice;
  }
  EXPECT_NE(finish.find("7037:You are now ready to configure Outlook Express"), std::string::npos) << finish;
}

TEST_F(ResolverPass, TheWizardsStartCountsANormalPassOnly) {
  EXPECT_TRUE(CNSGUtil::StartProxyResolver());
  // With profiles off the resolver still starts but its pass exits with 0, so the result reflects
  // how the pass ended and not merely that a process was launched.
  SetDword("Network\\Logon", "UserProfiles", 0);
  EXPECT_FALSE(CNSGUtil::StartProxyResolver());
}

}  // namespace
