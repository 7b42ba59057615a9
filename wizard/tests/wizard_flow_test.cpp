// The wizard as its users meet it: NSGWizardHost run on a member with a
// scripted user (QK_UI_SCRIPT), the pages it shows read back from the
// member's journal, and what Finish or OK leaves in the settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CNSGWizard.h"
#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "platform/ui/journal.h"
#include "wizard_member.h"

namespace wizardtest {
namespace {

namespace fs = std::filesystem;
using qk::ui::JournalRecord;

constexpr const char* kLogonKey = "HKLM\\Network\\logon";
// The sheet's result after Finish. In these tests Escape gives 2, and OK in sheet mode gives 1.
constexpr int kWizFinish = 0x3025;

// A test prepares the member's files and registry, then RunHost starts NSGWizardHost in a process
// of its own with a script as the user. The two share the member's directory and the environment,
// so everything must be set up before RunHost; afterwards the journal, the settings file and the
// registry show what happened.
class WizardFlow : public WizardMemberTest {
 protected:
  void SetUp() override {
    WizardMemberTest::SetUp();
    m_root = UseMember("office1");
    m_host = Dir() / "host";
    fs::create_directories(m_host);
    // The programs are taken from the directory of the running test binary, so the test does not
    // depend on the current directory.
    const fs::path tests = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(tests / "NSGWizardHost", m_host / "NSGWizardHost");
    // The dummy is copied under the real resolver's name, so the wizard starts it without knowing
    // the difference.
    fs::copy_file(tests / "nsgwizard_dummy_resolver", m_host / "QKProxyResolver");
    m_standIn = tests.parent_path() / "bin" / "rnawizard";
    // A result of 1 counts as a good start of the services; the test of the failed start writes 0
    // instead.
    ResolverExits(1);
    // Left empty when the variable was not set, so TearDown can tell "restore" from "remove".
    if (const char* old = std::getenv("QK_BIN_DIR")) m_oldBinDir = old;
    ::setenv("QK_BIN_DIR", m_host.c_str(), 1);
    ::setenv("QK_CLOCK_SCALE", "200", 1);
    // With user profiles on, the Welcome page does not ask about them. Tests of that question
    // switch them off themselves.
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
  // Overwrites an existing copy, so a test may call it more than once.
  void WithStandIn() { fs::copy_file(m_standIn, m_host / "rnawizard", fs::copy_options::overwrite_existing); }
  static void ProfilesOn(bool on) {
    ASSERT_EQ(Qkreg(std::string("set ") + kLogonKey + " UserProfiles dword " + (on ? "1" : "0")), 0);
  }
  // Replaces the whole phone book, so a later call in a test drops the entries SetUp wrote. Binary
  // mode keeps the line ends given in the text.
  void PhoneBook(const std::string& text) {
    fs::create_directories(m_root / "ras");
    std::ofstream(m_root / "ras" / "rasphone.pbk", std::ios::binary) << text;
  }
  // Also replaces the whole file: a section missing from the new text loses its earlier settings.
  void Lines(const std::string& text) {
    fs::create_directories(m_root / "ras");
    std::ofstream(m_root / "ras" / "line.ini", std::ios::binary) << text;
  }

  struct Run {
    // Stays -1 when the host could not be started at all.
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
    // The counter gives each run of a test its own script file.
    const fs::path path = Dir() / ("script" + std::to_string(++m_runs) + ".txt");
    std::ofstream(path) << script;
    ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
    // Without this, the records of an earlier run in the same test would be counted again.
    fs::remove(qk::ui::JournalPath());
    Run run;
    auto p = qk::process::StartProcess(nullptr, ("NSGWizardHost " + args).c_str());
    // Comes back with the empty defaults, so the caller's own expectations report the failure.
    if (!p) return run;
    // The wait is counted in clock time, which runs faster by the scale. Multiplying keeps the
    // limit at ten real minutes: at scale 200 it is 120,000,000 clock milliseconds.
    EXPECT_EQ(p->Wait(static_cast<qk::DWORD>(600000 * qk::sync::Clock::Scale())), 0u) << "the wizard did not end";
    run.exitCode = static_cast<int>(p->ExitCode());
    run.journal = qk::ui::ReadJournal();
    std::ifstream in(qk::ui::JournalPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    run.journalText = s.str();
    for (const auto& r : run.journal) {
      // Other dialogs take turns too; the range lets through the wizard's own pages, so the list
      // is the user's path, with a page repeated when it was visited again.
      if (r.kind == "turn" && r.type >= 307 && r.type <= 314) run.pages.push_back(static_cast<int>(r.type));
      if (r.kind == "box") run.boxes.emplace_back(r.text, r.type);
      // The Welcome page, 312, carries the same caption as the sheet. Type 0 marks the sheet's own
      // record, since a page's record has its template id there.
      if (r.kind == "dialog" && r.caption == "Pelmor98 Pooled Internet Access" && r.type == 0)
        run.sheetResult = r.answer;
    }
    return run;
  }

  // The final control lines of a page's dialog record, by control id.
  static std::map<int, std::string> Controls(const Run& run, int page) {
    // A page visited twice has two records, and the later one overwrites the earlier, so the map
    // holds the last state shown.
    std::map<int, std::string> out;
    for (const auto& r : run.journal) {
      if (r.kind != "dialog" || static_cast<int>(r.type) != page) continue;
      std::istringstream lines(r.text);
      for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed and leaves the carriage return, which would otherwise
        // end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        // Keeps lines that are all digits up to the first colon. "7002:Other sel=1" gives key 7002
        // and value "Other sel=1"; other lines are passed over.
        if (colon == std::string::npos || colon == 0 ||
            line.find_first_not_of("0123456789") != colon)
          continue;
        out[std::stoi(line.substr(0, colon))] = line.substr(colon + 1);
      }
    }
    return out;
  }
  static bool Hidden(const std::string& line) { return line.find(" hidden") != std::string::npos; }
  // Gives the first record of the page, unlike Controls, and an empty text when the page was never
  // shown.
  static std::string PageText(const Run& run, int page) {
    for (const auto& r : run.journal)
      if (r.kind == "dialog" && static_cast<int>(r.type) == page) return r.text;
    return "";
  }
  static std::vector<std::string> BoxTexts(const Run& run) {
    std::vector<std::string> texts;
    for (const auto& [text, type] : run.boxes) texts.push_back(text);
    return texts;
  }

  fs::path m_root, m_host, m_standIn;
  std::optional<std::string> m_oldBinDir;
  int m_runs = 0;
};

// A modem provider's whole wizard: the connection test on a busy line and a
// good one, then mail, news, file locations and Finish.
TEST_F(WizardFlow, ModemProviderTestsItsLineAndFinishSavesThePoolSettings) {
  // The two entries have different users and passwords, so the stored settings show which entry's
  // credentials were taken.
  PhoneBook("[Net-Server]\r\nPhoneNumber=5551234\r\nUserName=pelmor\r\nPassword=st0red\r\n"
            "[Busy]\r\nPhoneNumber=5550000\r\nUserName=pooluser\r\nPassword=s3cret\r\n");
  // 676 is the RAS error for a busy line, so the first test fails after dialling and the second
  // goes through authentication to success.
  Lines("[Busy]\r\nResult=676\r\nDialTime=2000\r\n[Net-Server]\r\nResult=0\r\nDialTime=2000\r\nAuthTime=1000\r\n");
  // The user types the credentials of Busy, tests it, then selects Net-Server and tests again
  // without typing. The file locations page gets a click on 7041 before Finish.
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
  // Asserted, not just expected, because the lines below index both boxes.
  ASSERT_EQ(run.boxes.size(), 2u) << run.journalText;
  EXPECT_EQ(run.boxes[0].first, "Connection failed");
  // These bits of a message box type select the icon: 0x10 is the stop sign, 0x30 the exclamation
  // mark.
  EXPECT_EQ(run.boxes[0].second & 0xF0, 0x10u);
  EXPECT_EQ(run.boxes[1].first, "Connection succeeded");
  EXPECT_EQ(run.boxes[1].second & 0xF0, 0x30u);
  EXPECT_EQ(run.sheetResult, kWizFinish);

  // The entry selected last is stored, not the one tested first.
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
  // The count starts at 9 so that a zero afterwards must have been written by the call.
  qk::DWORD bytes = sizeof connections, count = 9;
  ASSERT_EQ(qk::ras::RasEnumConnections(connections, &bytes, &count), 0u);
  EXPECT_EQ(count, 0u);
  // One dial for each click on the test button: the busy line was not tried again behind the
  // user's back.
  EXPECT_EQ(qk::ras::DialCount("Busy"), 1);
  EXPECT_EQ(qk::ras::DialCount("Net-Server"), 1);
  // Both the typed and the stored password must stay out of the journal, the settings file and the
  // trace.
  for (const char* secret : {"s3cret", "st0red"}) {
    EXPECT_EQ(run.journalText.find(secret), std::string::npos) << secret;
    EXPECT_EQ(SettingsFile().find(secret), std::string::npos) << secret;
    EXPECT_EQ(TraceText().find(secret), std::string::npos) << secret;
  }
}

// The Welcome page by the sheet's flags, the router box and whether a
// provider is recorded: its text, the choices left to the user and where
// Next leads (the type it set).
TEST_F(WizardFlow, WelcomeShowsTheChoicesTheFlagsAllow) {
  struct Case {
    // The last two of the host's four arguments; the run puts "1 0 " in front, so "1 1" becomes "1
    // 0 1 1".
    const char* flags;  // use provide
    bool ntt, recorded;
    const char* text;   // a part of 7049's text
    std::set<int> visible;
    int next;
  };
  const char* kOwn = "Choose how this computer";
  const char* kUse = "configure Outlook Express";
  // The expected next page tells which role was preset: 311 for use, 307 for modem, 308 for
  // router. With "1 1" on an NTT member the router role is taken without a choice, but once a
  // provider is recorded the page offers use alone and leads to 311.
  const Case cases[] = {
      {"1 0", false, false, kUse, {}, 311},
      {"1 1", false, false, kOwn, {7028, 7030, 7033}, 311},
      {"0 1", false, false, "via a modem on this system, or a previously configured router", {7030, 7033}, 307},
      {"1 1", true, true, kUse, {}, 311},
      {"1 1", true, false, "via an NTT MN128 SOHO router", {}, 308},
      {"0 0", false, false, kUse, {}, 311},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.flags) + (c.ntt ? " ntt" : "") + (c.recorded ? " recorded" : "");
    SeedText(kProxyServerKey, "NetworkType", c.ntt ? std::optional<std::string>("NTT") : std::nullopt);
    WriteSettings(c.recorded ? std::vector<std::string>{"PSName=OFFICE9"} : std::vector<std::string>{});
    // The user presses Next without touching a choice, so the page reached is the default one. The
    // unnamed dialog block then closes whatever page follows.
    const Run run = RunHost(std::string("1 0 ") + c.flags, "dialog id 312\n  next\n  wait\nend\ndialog\n  escape\n  wait\nend\n");
    const std::string text = PageText(run, 312);
    EXPECT_NE(text.find(c.text), std::string::npos) << what << "\n" << text;
    const auto controls = Controls(run, 312);
    std::set<int> visible;
    // 7032 is looked at although no case expects it, so its appearance would fail the test.
    for (int id : {7028, 7030, 7032, 7033})
      if (controls.count(id) && !Hidden(controls.at(id))) visible.insert(id);
    EXPECT_EQ(visible, c.visible) << what;
    // Guards the access to the second page below when Next did not lead anywhere.
    ASSERT_GE(run.pages.size(), 2u) << what << "\n" << run.journalText;
    EXPECT_EQ(run.pages[1], c.next) << what;
  }
}

// Welcome's Next: the provider question, the profiles question and the
// switch, and where each answer leaves the user.
TEST_F(WizardFlow, WelcomeNextAsksAboutTheProviderAndTheProfiles) {
  struct Case {
    const char* name;
    bool recorded, profiles;
    const char* answers;
    std::vector<std::string> boxes;
    std::vector<int> pages;
    int result;
  };
  const std::string other = "Another computer is providing the Internet connection for the pool.*";
  // Refusing the other provider's question closes the wizard at once; refusing the profiles brings
  // a second question before it closes. A yes in either case leads on to 307 for the modem choice.
  const Case cases[] = {
      {"no to another provider closes", true, true, "answer no text \"Another computer*\"\n", {"Another"}, {312}, 2},
      {"yes to another provider goes on", true, true, "answer yes text \"Another computer*\"\n", {"Another"},
       {312, 307}, 2},
      {"profiles refused, then exit", false, false, "answer no text \"This system*\"\nanswer yes text \"Exit*\"\n",
       {"This system", "Exit"}, {312}, 2},
      {"profiles switched on", false, false, "answer yes text \"This system*\"\n", {"This system"}, {312, 307}, 2},
  };
  for (const auto& c : cases) {
    WriteSettings(c.recorded ? std::vector<std::string>{"PSName=OFFICE9"} : std::vector<std::string>{});
    ProfilesOn(c.profiles);
    // The 312 block counts for one turn. Any dialog after that falls to the last block and is
    // escaped, which is why even the cases that go on end with 2.
    const Run run = RunHost("1 0 1 1", std::string(c.answers) +
                                           "dialog id 312 times 1\n  click 7030\n  next\n  wait\nend\n"
                                           "dialog\n  escape\n  wait\nend\n");
    const auto texts = BoxTexts(run);
    ASSERT_EQ(texts.size(), c.boxes.size()) << c.name << "\n" << run.journalText;
    // The expected texts are beginnings: rfind from position 0 matches at the start of the box's
    // text and nowhere else.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.boxes[i], 0), 0u) << c.name;
    EXPECT_EQ(run.pages, c.pages) << c.name;
    EXPECT_EQ(run.sheetResult, c.result) << c.name;
    if (std::string(c.name) == "profiles switched on") {
      // A yes does more than let the user pass: the wizard has written the switch to the registry.
      EXPECT_EQ(RegDword(kLogonKey, "UserProfiles"), 1u);
    }
  }
}

// A user who only uses the pool's access: a bad address is refused, the
// good one saved with the folder choice; with the profiles just switched on
// Finish asks to restart instead of starting the resolver.
TEST_F(WizardFlow, UseOnlyPathSavesTheAddressAndAsksToRestartAfterTheSwitch) {
  // Has to be off for Welcome to ask, and it is this switch during the run that turns Finish into
  // a request to restart.
  ProfilesOn(false);
  // "anna" has no "@", so the first Next stays on 311 and the second, with the full address,
  // leaves it. The restart is refused so that the run simply ends.
  const Run run = RunHost("1 0 1 0", R"(
answer yes text "This system*"
answer no text "You must restart*"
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
)");
  EXPECT_EQ(run.pages, (std::vector<int>{312, 311, 313, 314}));
  const auto texts = BoxTexts(run);
  // In order: the profiles question, the refused address and the restart request.
  ASSERT_EQ(texts.size(), 3u) << run.journalText;
  EXPECT_EQ(texts[1], "The e-mail address must be in the format user@company, for example: jsmith@example.com");
  EXPECT_EQ(run.boxes[1].second & 0xF0, 0x30u);
  EXPECT_EQ(texts[2].rfind("You must restart", 0), 0u);
  EXPECT_EQ(run.sheetResult, kWizFinish);
  EXPECT_EQ(Setting("Anna EMail"), "anna@example.org");
  // The click on 7041 in the script chose against moving the folders; without it the flag would
  // keep its default, TRUE.
  EXPECT_EQ(Setting("Anna,OEFoldersOnPelmor"), "FALSE");
  // The resolver is registered although it was not started now, so the Run key starts it at the
  // next logon.
  EXPECT_TRUE(RegText(kRunKey, "ProxyFinder").has_value());
  EXPECT_FALSE(fs::exists(m_root / "resolver.log")) << "the resolver waits for the next logon";
}

// A resolver that ends with 0 failed to start the services: 10010, the Run
// value goes again and the wizard stays on Finish.
TEST_F(WizardFlow, FailedResolverStartKeepsTheWizardOpenAndUnregistersIt) {
  ResolverExits(0);
  // Escape after Finish is needed because the sheet stays open; without it the wizard would go on
  // waiting for its user.
  const Run run = RunHost("1 0 1 0", R"(
dialog id 312
  next
  wait
end
dialog id 311
  type 7026 anna@example.org
  next
  wait
end
dialog id 313
  next
  wait
end
dialog id 314
  finish
  escape
  wait
end
)");
  const auto texts = BoxTexts(run);
  ASSERT_EQ(texts.size(), 1u) << run.journalText;
  EXPECT_EQ(texts[0], "An error occured while starting Pelmor98 Pooled Internet Access services.");
  EXPECT_EQ(run.boxes[0].second & 0xF0, 0x10u);
  EXPECT_FALSE(RegText(kRunKey, "ProxyFinder").has_value());
  // The log shows that the resolver did run and answered with 0, so the message is not about a
  // program that could not be found.
  EXPECT_TRUE(fs::exists(m_root / "resolver.log"));
  EXPECT_EQ(run.sheetResult, 2);
}

// Back from every page of the modem and the use paths.
TEST_F(WizardFlow, BackLeadsToThePageBefore) {
  struct Case {
    const char* flags;
    const char* script;
    std::vector<int> pages;
  };
  const std::string mail = "  type 7004 pop\n  type 7005 smtp\n  type 7010 a@b\n";
  // The forward blocks are good for one turn each, so a second visit to a page meets the block
  // that goes back. In the last case 312 leads to 308 by the router choice, Back returns to 312
  // and Escape ends there.
  const Case cases[] = {
      {"1 1 1 1",
       "dialog id 312 times 1\n  click 7030\n  next\n  wait\nend\n"
       "dialog id 307 times 1\n  next\n  wait\nend\n"
       "dialog id 308 times 1\n  type 7004 pop\n  type 7005 smtp\n  type 7010 a@b\n  next\n  wait\nend\n"
       "dialog id 309 times 1\n  next\n  wait\nend\n"
       "dialog id 313 times 1\n  next\n  wait\nend\n"
       "dialog id 314\n  back\n  wait\nend\n"
       "dialog id 313\n  back\n  wait\nend\n"
       "dialog id 309\n  back\n  wait\nend\n"
       "dialog id 308\n  back\n  wait\nend\n"
       "dialog id 307\n  back\n  wait\nend\n"
       "dialog id 312\n  escape\n  wait\nend\n",
       {312, 307, 308, 309, 313, 314, 313, 309, 308, 307, 312}},
      {"1 0 1 0",
       "dialog id 312 times 1\n  next\n  wait\nend\n"
       "dialog id 311 times 1\n  type 7026 a@b\n  next\n  wait\nend\n"
       "dialog id 313 times 1\n  next\n  wait\nend\n"
       "dialog id 314\n  back\n  wait\nend\n"
       "dialog id 313\n  back\n  wait\nend\n"
       "dialog id 311\n  back\n  wait\nend\n"
       "dialog id 312\n  escape\n  wait\nend\n",
       {312, 311, 313, 314, 313, 311, 312}},
      {"1 0 1 1",
       "dialog id 312 times 1\n  click 7033\n  next\n  wait\nend\n"
       "dialog id 308\n  back\n  wait\nend\n"
       "dialog id 312\n  escape\n  wait\nend\n",
       {312, 308, 312}},
  };
  for (const auto& c : cases) {
    const Run run = RunHost(c.flags, c.script);
    EXPECT_EQ(run.pages, c.pages) << c.flags << "\n" << run.journalText;
    EXPECT_EQ(run.sheetResult, 2) << c.flags;
  }
}

// The router path: the realm is everything after the first "@".
TEST_F(WizardFlow, RouterPathTakesTheRealmAfterTheFirstAt) {
  const Run run = RunHost("1 0 1 1", R"(
dialog id 312
  click 7033
  next
  wait
end
dialog id 308
  type 7004 pop.example.org
  type 7005 smtp.example.org
  type 7010 a@b@c
  next
  wait
end
dialog id 309
  next
  wait
end
dialog id 313
  next
  wait
end
dialog id 314
  finish
  wait
end
)");
  EXPECT_EQ(run.pages, (std::vector<int>{312, 308, 309, 313, 314})) << run.journalText;
  EXPECT_EQ(run.sheetResult, kWizFinish);
  // "a@b@c" splits at the first "@" into "a" and "b@c"; splitting at the last one would have
  // stored "c".
  EXPECT_EQ(Setting("Realm"), "b@c");
  // No NetworkType is seeded, so the router counts as an ordinary one and not as NotProxyNTT.
  EXPECT_EQ(Setting("Internet Connection Type"), "NotProxyLAN");
}

// The control panel's sheet: Mail without the address, OK saves through the
// pages' Apply.
TEST_F(WizardFlow, SheetModeOkSavesThroughApply) {
  // In sheet mode no page is turned: Enter presses OK on the first page, and the result is 1
  // instead of the Finish code.
  const Run run = RunHost("0 0 0 0", R"(
dialog id 308
  type 7004 pop.example.org
  type 7005 smtp.example.org
  type 7010 a@b
  enter
  wait
end
)");
  EXPECT_EQ(run.sheetResult, 1) << run.journalText;
  const auto controls = Controls(run, 308);
  // The lookups below would throw if the page had no such control.
  ASSERT_TRUE(controls.count(7010));
  EXPECT_TRUE(Hidden(controls.at(7010)));
  EXPECT_TRUE(Hidden(controls.at(7050)));
  // The hidden field is disabled: the user could not type there.
  EXPECT_NE(run.journalText.find("text=\"type 7010 a@b\""), std::string::npos);
  // A stored server shows that OK went through although the address was left empty, so the hidden
  // field is not required here.
  EXPECT_EQ(Setting("Pop3Server"), "pop.example.org");
  EXPECT_EQ(Setting("SmtpServer"), "smtp.example.org");
}

// The Advanced page of the control panel's sheet, in this process: the first
// empty port is the only one refused, the Use Default buttons and the
// secure-port dialog fill in the rest.
TEST_F(WizardFlow, AdvancedRefusesTheFirstEmptyPortAndTheDefaultsFillThemIn) {
  const fs::path script = Dir() / "advanced.txt";
  // Two ports are emptied before the first Enter. The three clicks after the refusal then fill
  // them in and open dialog 2036, where one secure port is typed over.
  std::ofstream(script) << R"(
dialog id 310
  type 7021 ""
  type 7027 ""
  enter
  click 7024
  click 7034
  click 7025
  enter
  wait
end
dialog id 2036
  click 7041
  click 7046
  type 7044 9563
  click ok
end
)";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  CNSGWizard sheet(0, 0, 0, 0);
  // Values unlike the defaults, so that 8443 and 8465 below must come from a Use Default button.
  sheet.SetHTTPSPort("1");
  sheet.SetSMTPSSPort("2");
  // Chosen before DoModal, so the sheet opens on this page and the script need not look for it.
  ASSERT_TRUE(sheet.SetAdvancedPage());
  EXPECT_EQ(sheet.DoModal(), 1);
  std::vector<std::string> boxes;
  for (const auto& r : qk::ui::ReadJournal())
    if (r.kind == "box") boxes.push_back(r.text);
  // One box although the FTP port was empty as well: the check stops at the first empty port and
  // keeps the sheet open.
  EXPECT_EQ(boxes, std::vector<std::string>{"HTTP port number is required.\nPlease enter a value, or click Use Default."});
  EXPECT_EQ(sheet.GetHTTPPort(), "8080");
  EXPECT_EQ(sheet.GetFTPPort(), "8021");
  EXPECT_EQ(sheet.GetHTTPSPort(), "8443");
  EXPECT_EQ(sheet.GetSMTPSSPort(), "8465");
  EXPECT_EQ(sheet.GetPOP3SPort(), "8995");
  // Typed after the defaults were put in, so it replaces 8563.
  EXPECT_EQ(sheet.GetNNTPSSPort(), "9563");
}

// The connection test and Add Connection on the Connection page, each from
// a state of the member's lines and phone book.
class ConnectionPage : public WizardFlow {
 protected:
  void SetUp() override {
    WizardFlow::SetUp();
    // The variable set by the base fixture reaches the host process. This call speeds up the clock
    // of the test's own process, which dials in Connect.
    qk::sync::Clock::SetScale(200);
    PhoneBook("[Net-Server]\r\nPhoneNumber=5551234\r\nUserName=pelmor\r\nPassword=st0red\r\n"
              "[Other]\r\nPhoneNumber=5559999\r\n");
    Lines("[Net-Server]\r\nDialTime=500\r\nAuthTime=500\r\n[Other]\r\nDialTime=500\r\nAuthTime=500\r\n");
  }
  void TearDown() override {
    // Lines opened by the test belong to it and are hung up while the member still exists.
    for (qk::ras::HRASCONN c : m_up) qk::ras::RasHangUp(c);
    WizardFlow::TearDown();
  }
  void Connect(const char* entry) {
    qk::ras::RASDIALPARAMS params;
    std::strncpy(params.szEntryName, entry, qk::ras::RAS_MaxEntryName);
    qk::ras::HRASCONN connection = nullptr;
    // Without a notifier RasDial returns once the connection is made or has failed, so the line is
    // up when the wizard starts.
    ASSERT_EQ(qk::ras::RasDial(nullptr, nullptr, &params, 0, nullptr, &connection), 0u) << entry;
    m_up.push_back(connection);
  }
  static qk::DWORD Connections() {
    qk::ras::RASCONN list[4];
    qk::DWORD bytes = sizeof list, count = 0;
    EXPECT_EQ(qk::ras::RasEnumConnections(list, &bytes, &count), 0u);
    return count;
  }
  void WithoutDialUpNetworking() {
    // Appended, so the rest of the member's machine settings stays. Use is called again because
    // the machine was already in use when the file changed.
    std::ofstream(m_root / "machine.ini", std::ios::app) << "\r\n[absent]\r\nrasapi32.dll=1\r\n";
    qk::machine::Machine::Use(m_root);
  }
  // Walks from Welcome to the Connection page with the modem choice, runs the given actions there
  // and escapes. The second argument carries script blocks for dialogs other than these two pages.
  Run OnConnectionPage(const std::string& actions, const std::string& more = "") {
    return RunHost("1 1 1 1", more + "dialog id 312\n  click 7030\n  next\n  wait\nend\n"
                                      "dialog id 307\n" + actions + "  escape\n  wait\nend\n");
  }
  std::vector<qk::ras::HRASCONN> m_up;
};

TEST_F(ConnectionPage, AnEntryAlreadyConnectedSucceedsWithoutDiallingAndStaysUp) {
  Connect("Net-Server");
  // The name is given in lower case and still has to find Net-Server.
  const Run run = OnConnectionPage("  select 7002 net-server\n  click 7052\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"Connection succeeded"}) << run.journalText;
  // The one dial is the test's own in Connect; the wizard found the line up and added none. It
  // also left the line connected, as it had not opened it.
  EXPECT_EQ(qk::ras::DialCount("Net-Server"), 1);
  EXPECT_EQ(Connections(), 1u);
}

TEST_F(ConnectionPage, AnotherEntrysLineFailsWithoutDialling) {
  Connect("Other");
  const Run run = OnConnectionPage("  select 7002 Net-Server\n  click 7052\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"Connection failed"}) << run.journalText;
  // Zero dials: the wizard saw the line in use by Other and gave up before trying, and Other
  // stayed connected.
  EXPECT_EQ(qk::ras::DialCount("Net-Server"), 0);
  EXPECT_EQ(Connections(), 1u);
}

// A dial that never reaches a final state is given up after two minutes of
// clock time and the line hung up.
TEST_F(ConnectionPage, ADialWithoutAnEndIsGivenUpAndHungUp) {
  // The dial time is far beyond the two minutes allowed. At scale 200 those two minutes pass in
  // 0.6 seconds.
  Lines("[Other]\r\nDialTime=100000000\r\n");
  const Run run = OnConnectionPage("  select 7002 Other\n  click 7052\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"Connection failed"}) << run.journalText;
  EXPECT_EQ(qk::ras::DialCount("Other"), 1);
  EXPECT_EQ(Connections(), 0u);
}

// A name longer than an entry name can be is listed cut to size, and the
// cut name is no entry of the phone book.
TEST_F(ConnectionPage, AnUnknownEntryGivesItsMessageBeforeTheFailure) {
  PhoneBook("[" + std::string(300, 'L') + "]\r\nPhoneNumber=1\r\n");
  // Selected by position, because the name in the list is no longer the one in the phone book.
  const Run run = OnConnectionPage("  select 7002 #0\n  click 7052\n");
  EXPECT_EQ(BoxTexts(run), (std::vector<std::string>{"Unknown dialup connection name.", "Connection failed"}))
      << run.journalText;
  EXPECT_EQ(run.boxes[0].second & 0xF0, 0x10u);
  EXPECT_EQ(qk::ras::DialCount(std::string(300, 'L')), 0);
}

TEST_F(ConnectionPage, StoredCredentialsThatDifferReplaceTheTypedOnes) {
  const Run run = OnConnectionPage("  select 7002 Net-Server\n  type 7012 typed\n  type 7011 typedpw\n  click 7052\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"Connection succeeded"}) << run.journalText;
  const auto controls = Controls(run, 307);
  EXPECT_EQ(controls.at(7012), "pelmor");
  // Six stars match the six characters of the stored password; the typed one has seven.
  EXPECT_EQ(controls.at(7011), "******");
  EXPECT_EQ(Connections(), 0u);
  EXPECT_EQ(run.journalText.find("st0red"), std::string::npos);
  EXPECT_EQ(run.journalText.find("typedpw"), std::string::npos);
}

TEST_F(ConnectionPage, AddConnectionWithTheStandInAddsAndSelectsTheNewEntry) {
  WithStandIn();
  const Run run = OnConnectionPage("  click 7003\n",
                                   "dialog caption \"Make New Connection\"\n  type 101 \"Office ISP\"\n"
                                   "  type 102 5550100\n  click ok\nend\n");
  EXPECT_TRUE(BoxTexts(run).empty()) << run.journalText;
  // The index counts from 0: Net-Server, Other and then the new entry, which the page selects by
  // itself.
  EXPECT_EQ(Controls(run, 307).at(7002), "Office ISP sel=2");
  std::vector<std::string> entries;
  ASSERT_EQ(qk::ras::ListPhonebookEntries(nullptr, entries), 0u);
  // Read from the phone book itself, so the entry was really added and not just put in the list.
  EXPECT_EQ(entries, (std::vector<std::string>{"Net-Server", "Other", "Office ISP"}));
}

TEST_F(ConnectionPage, OnAJapaneseSystemTheWizardWaitsForTheJapaneseTitle) {
  std::ofstream(m_root / "machine.ini", std::ios::app) << "\r\n[machine]\r\nSystemLanguage=0411\r\n";
  qk::machine::Machine::Use(m_root);
  WithStandIn();
  // The script finds the dialog by its id, since on this system the title is not the English one.
  const Run run = OnConnectionPage("  click 7003\n", "dialog id 1\n  type 101 Tokyo\n  click ok\nend\n");
  std::string title;
  for (const auto& r : run.journal)
    if (r.kind == "dialog" && r.program == "rnawizard.exe") title = r.caption;
  EXPECT_EQ(title, "\x90\x56\x82\xb5\x82\xa2\x90\xda\x91\xb1");
  EXPECT_EQ(Controls(run, 307).at(7002), "Tokyo sel=2");
}

TEST_F(ConnectionPage, AddConnectionWithoutTheStandInReportsItNotStarted) {
  const Run run = OnConnectionPage("  select 7002 Other\n  click 7003\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"DialUp Wizard was not successfully Started."});
  EXPECT_EQ(run.boxes[0].second & 0xF0, 0x10u);
  // The selection from before the click survives the failed start.
  EXPECT_EQ(Controls(run, 307).at(7002), "Other sel=1");
}

TEST_F(ConnectionPage, WithoutDialUpNetworkingTheListIsEmptyAndTestOpensMakeNewConnection) {
  WithoutDialUpNetworking();
  WithStandIn();
  const Run run = OnConnectionPage("  click 7052\n", "dialog caption \"Make New Connection\"\n  type 101 Fresh\n"
                                                     "  type 102 5550100\n  click ok\nend\n");
  EXPECT_EQ(BoxTexts(run), std::vector<std::string>{"Connection failed"}) << run.journalText;
  // Empty text and index -1: without the library there is nothing to list and nothing selected.
  EXPECT_EQ(Controls(run, 307).at(7002), " sel=-1");
  // The answer 1 shows that the dialog was completed with OK. The test still reports a failed
  // connection afterwards.
  bool standInShown = false;
  for (const auto& r : run.journal)
    standInShown = standInShown || (r.kind == "dialog" && r.caption == "Make New Connection" && r.answer == 1);
  EXPECT_TRUE(standInShown);
}

}  // namespace
}  // namespace wizardtest
