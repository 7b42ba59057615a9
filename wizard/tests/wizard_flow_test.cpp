// The wizard as its users meet it: NSGWizardHost run on a member with a
// scripted user (QK_UI_SCRIPT), the pages it shows read back from the
// member's journal, and what Finish or OK leaves in the settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "platform/ui/journal.h"
#include "wizard_member.h"

namespace wizardtest {
namespace {

namespace fs = std::filesystem;
using qk::ui::JournalRecord;

constexpr const char* kLogonKey = "HKLM\\Network\\logon";
constexpr int kWizFinish = 0x3025;

class WizardFlow : public WizardMemberTest {
 protected:
  void SetUp() override {
    WizardMemberTest::SetUp();
    m_root = UseMember("office1");
    m_host = Dir() / "host";
    fs::create_directories(m_host);
    const fs::path tests = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(tests / "NSGWizardHost", m_host / "NSGWizardHost");
    fs::copy_file(tests / "nsgwizard_dummy_resolver", m_host / "QKProxyResolver");
    m_standIn = tests.parent_path() / "bin" / "rnawizard";
    ResolverExits(1);
    if (const char* old = std::getenv("QK_BIN_DIR")) m_oldBinDir = old;
    ::setenv("QK_BIN_DIR", m_host.c_str(), 1);
    ::setenv("QK_CLOCK_SCALE", "200", 1);
    ProfilesOn(true);
  }
  void TearDown() override {
    if (m_oldBinDir)
      ::setenv("QK_BIN_DIR", m_oldBinDir->c_str(), 1);
    else
      ::unsetenv("QK_BIN_DIR");
    ::unsetenv("QK_UI_SCRIPT");
    ::unsetenv("QK_CLOCK_SCALE");
    WizardMemberTest::TearDown();
  }

  void ResolverExits(int code) { std::ofstream(m_root / "resolver.ini") << code << " 0"; }
  void WithStandIn() { fs::copy_file(m_standIn, m_host / "rnawizard", fs::copy_options::overwrite_existing); }
  static void ProfilesOn(bool on) {
    ASSERT_EQ(Qkreg(std::string("set ") + kLogonKey + " UserProfiles dword " + (on ? "1" : "0")), 0);
  }
  void PhoneBook(const std::string& text) {
    fs::create_directories(m_root / "ras");
    std::ofstream(m_root / "ras" / "rasphone.pbk", std::ios::binary) << text;
  }
  void Lines(const std::string& text) {
    fs::create_directories(m_root / "ras");
    std::ofstream(m_root / "ras" / "line.ini", std::ios::binary) << text;
  }

  struct Run {
    int exitCode = -1;
    std::vector<JournalRecord> journal;
    std::string journalText;
    // The template ids of the pages in the order they took their turns.
    std::vector<int> pages;
    // The boxes shown: text and type.
    std::vector<std::pair<std::string, qk::UINT>> boxes;
    int sheetResult = 0;
  };

  Run RunHost(const std::string& args, const std::string& script) {
    const fs::path path = Dir() / ("script" + std::to_string(++m_runs) + ".txt");
    std::ofstream(path) << script;
    ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
    fs::remove(qk::ui::JournalPath());
    Run run;
    auto p = qk::process::StartProcess(nullptr, ("NSGWizardHost " + args).c_str());
    if (!p) return run;
    EXPECT_EQ(p->Wait(600000), 0u) << "the wizard did not end";
    run.exitCode = static_cast<int>(p->ExitCode());
    run.journal = qk::ui::ReadJournal();
    std::ifstream in(qk::ui::JournalPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    run.journalText = s.str();
    for (const auto& r : run.journal) {
      if (r.kind == "turn" && r.type >= 307 && r.type <= 314) run.pages.push_back(static_cast<int>(r.type));
      if (r.kind == "box") run.boxes.emplace_back(r.text, r.type);
      if (r.kind == "dialog" && r.caption == "Pelmor98 Pooled Internet Access" && r.type == 0)
        run.sheetResult = r.answer;
    }
    return run;
  }

  // The final control lines of a page's dialog record, by control id.
  static std::map<int, std::string> Controls(const Run& run, int page) {
    std::map<int, std::string> out;
    for (const auto& r : run.journal) {
      if (r.kind != "dialog" || static_cast<int>(r.type) != page) continue;
      std::istringstream lines(r.text);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        out[std::stoi(line.substr(0, colon))] = line.substr(colon + 1);
      }
    }
    return out;
  }
  static bool Hidden(const std::string& line) { return line.find(" hidden") != std::string::npos; }

  fs::path m_root, m_host, m_standIn;
  std::optional<std::string> m_oldBinDir;
  int m_runs = 0;
};

// A modem provider's whole wizard: the connection test on a busy line and a
// good one, then mail, news, file locations and Finish.
TEST_F(WizardFlow, ModemProviderTestsItsLineAndFinishSavesThePoolSettings) {
  PhoneBook("[Net-Server]\r\nPhoneNumber=5551234\r\nUserName=pelmor\r\nPassword=st0red\r\n"
            "[Busy]\r\nPhoneNumber=5550000\r\nUserName=pooluser\r\nPassword=s3cret\r\n");
  Lines("[Busy]\r\nResult=676\r\nDialTime=2000\r\n[Net-Server]\r\nResult=0\r\nDialTime=2000\r\nAuthTime=1000\r\n");
  const Run run = RunHost("1 1 1 1", R"(
dialog id 312
  click 7030
  next
  wait
end
dialog id 307
  select 7002 Busy
  type 7012 pooluser
  type 7011 s3cret
  click 7052
  select 7002 Net-Server
  click 7052
  next
  wait
end
answer ok text "Connection failed"
answer ok text "Connection succeeded"
dialog id 308
  type 7004 pop.example.org
  type 7005 smtp.example.org
  type 7010 anna@example.org
  next
  wait
end
dialog id 309
  type 7006 news.example.org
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
)");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.pages, (std::vector<int>{312, 307, 308, 309, 313, 314})) << run.journalText;
  ASSERT_EQ(run.boxes.size(), 2u) << run.journalText;
  EXPECT_EQ(run.boxes[0].first, "Connection failed");
  EXPECT_EQ(run.boxes[0].second & 0xF0, 0x10u);
  EXPECT_EQ(run.boxes[1].first, "Connection succeeded");
  EXPECT_EQ(run.boxes[1].second & 0xF0, 0x30u);
  EXPECT_EQ(run.sheetResult, kWizFinish);

  EXPECT_EQ(Setting("DialupConnectionName"), "Net-Server");
  EXPECT_EQ(Setting("Internet Connection Type"), "Proxy");
  EXPECT_EQ(Setting("PSName"), "OFFICE1");
  EXPECT_EQ(Setting("Pop3Server"), "pop.example.org");
  EXPECT_EQ(Setting("NntpServer"), "news.example.org");
  // The entry's stored credentials replaced the typed ones.
  EXPECT_EQ(Setting("DialupUserName"), "pelmor");
  EXPECT_EQ(Setting("Anna EMail"), "anna@example.org");
  // Both lines are down again.
  qk::ras::RASCONN connections[2];
  qk::DWORD bytes = sizeof connections, count = 9;
  ASSERT_EQ(qk::ras::RasEnumConnections(connections, &bytes, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(qk::ras::DialCount("Busy"), 1);
  EXPECT_EQ(qk::ras::DialCount("Net-Server"), 1);
  for (const char* secret : {"s3cret", "st0red"}) {
    EXPECT_EQ(run.journalText.find(secret), std::string::npos) << secret;
    EXPECT_EQ(SettingsFile().find(secret), std::string::npos) << secret;
    EXPECT_EQ(TraceText().find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace wizardtest
