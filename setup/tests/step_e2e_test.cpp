// The interactive setup under a scripted user, the clock run fast.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/base/testing/run_program.h"
#include "QKInstall.h"
#include "setup_member.h"

namespace {

using namespace setup::testing;

const std::string kSetup = std::string(QK_BIN_DIR) + "/setup";

// The product state that Prepare sets up before setup runs. The image has version 1.3; Older
// stands for 1.2 and Newer for 2.0.
enum class Before { Nothing, Installed, InstalledNoPool, Older, Newer };

// One scripted run and what must come of it: the pages and boxes in order, the installation call
// and whether the product's version value is in the registry afterwards.
struct StepCase {
  const char* name;
  const char* scenario;
  Before before;
  std::vector<std::string> args;
  // Blocks of answers, each from a dialog line to its end line; a box is answered by a single
  // answer line.
  std::string script;
  std::vector<std::string> shown;
  const char* installation;  // a part of the DoInstallation line, or nullptr for none
  bool productKeyAfter;
  const char* alsoLogged = nullptr;  // another call line expected
};

class Steps : public SetupMember {
 protected:
  void Customize(qk::machine::MachineSettings& s) override { s.clockScale = 200; }
  // Runs setup with the script; the result and the journal's pages and boxes
  // in order ("page 129", "box <text's first line>").
  qk::testkit::ProgramResult Run(const std::string& script, const std::vector<std::string>& args = {}) {
    WriteFile(Root() / "script.txt", script);
    ::setenv("QK_UI_SCRIPT", (Root() / "script.txt").c_str(), 1);
    // The script reaches setup through the environment, which the child process inherits. It is
    // unset after the run so that no program started later plays it.
    auto result = qk::testkit::RunProgram(kSetup, args, Root());
    ::unsetenv("QK_UI_SCRIPT");
    return result;
  }
  // A fresh member in that state.
  void Prepare(const char* scenario, Before before) {
    MakeMember();
    // The scenario comes after the installation, which it might fail.
    struct Later {
      Steps* self;
      const char* text;
      // A destructor runs on every way out, so the scenario is written after the early return for
      // Nothing, after a failed ASSERT, which returns too, and at the normal end.
      ~Later() { self->Scenario(text); }
    } later{this, scenario};
    if (before == Before::Nothing) return;
    qkinstall::CSetupInfo info(nullptr, qkinstall::INSTALL_BATCH);
    info.SetUserName("Ann");
    info.SetPoolName("Office");
    ASSERT_TRUE(qkinstall::CSetupEngine(&info).DoInstallation());
    // The call log must start empty, as the cases expect at most one DoInstallation line and this
    // installation wrote one.
    std::filesystem::remove(Root() / "devices/QKInstall.log");
    qk::registry::Key key;
    auto hklm = qk::registry::Key::OpenRoot(qk::registry::Root::LocalMachine);
    if (before == Before::InstalledNoPool) {
      ASSERT_EQ(hklm.Open("Software\\Varko\\Pelmor\\Components\\Engine\\Parameters", key, qk::registry::KEY_ALL_ACCESS), 0u);
      // Leaves the product installed but in no pool, the state in which reinstalling asks whether
      // to join one now.
      key.DeleteValue("PoolName");
    }
    if (before == Before::Older || before == Before::Newer) {
      ASSERT_EQ(hklm.Open("Software\\Varko\\Pelmor\\Configuration", key, qk::registry::KEY_ALL_ACCESS), 0u);
      // Against the image's 1.3, 1.2 leads to the upgrade question and 2.0 to the notice that a
      // newer version is there.
      key.SetString("Version", before == Before::Older ? "1.2" : "2.0");
    }
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    for (const auto& r : qk::ui::ReadJournal(Root() / "ui-journal.txt")) {
      // For a dialog the record's type is its id. Id 2000 is left out, so the lists of the cases
      // do not name it.
      if (r.kind == "dialog" && r.type != 2000) shown.push_back("page " + std::to_string(r.type));
      if (r.kind == "box") shown.push_back("box " + r.text.substr(0, r.text.find('\n')));
      // No case lists a stuck entry, so one of them makes the comparison fail and shows its
      // number.
      if (r.kind == "stuck") shown.push_back("stuck " + std::to_string(r.type));
    }
    return shown;
  }
};

// Pages and boxes of the fresh installation's first steps.
const char* const kToSetupType =
    "dialog id 129\n click 1\nend\n"
    "dialog id 143\n type 1015 Ann\n click 1\nend\n";
// Page 165 comes before these two but has no block, as it goes on without an answer.
const char* const kRestartLater =
    "dialog id 155\n click 2\nend\n"
    "dialog id 156\n click 1\nend\n";

TEST_F(Steps, TheStepMachine) {
  // Page 133 chooses the kind of setup, where 1020 is typical and 1021 custom. After typical,
  // hearing no pool creates "Pelmor Pool", one usable pool is joined, and two pools, or one that
  // cannot be joined, bring up the choice on page 130. The words "times 1" let a block serve once,
  // so a later block with the same id answers the next showing. With the pool heard at 35 s, the
  // first page 138 stands for a created pool; the script sleeps 10 and goes back, and by the
  // second page 138 Office is known, so the call has create=0.
  const StepCase cases[] = {
      {"typical, no pool: the default pool is created", "", Before::Nothing, {},
       std::string(kToSetupType) + "dialog id 133\n click 1020\nend\ndialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 138", "page 165", "page 155", "page 156"},
       "type=0 folder=\"C:\\\\Pelmor\" user=\"Ann\" org=\"\" pool=\"Pelmor Pool\" create=1 join=0", true},
      {"typical, one usable pool is joined", "Pool.Office=1\n", Before::Nothing, {},
       std::string(kToSetupType) + "dialog id 133\n click 1020\nend\ndialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 138", "page 165", "page 155", "page 156"},
       "pool=\"Office\" create=0", true},
      {"typical, a pool that cannot be joined: the choice", "Pool.Lab=1,3,2\n", Before::Nothing, {},
       std::string(kToSetupType) +
           "dialog id 133\n click 1020\nend\ndialog id 130\n select 1301 Lab\n click 1\nend\n"
           "dialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 130", "page 138", "page 165", "page 155", "page 156"},
       "pool=\"Lab\" create=0", true},
      {"typical, two pools: the choice", "Pool.A=1\nPool.B=2\n", Before::Nothing, {},
       std::string(kToSetupType) +
           "dialog id 133\n click 1020\nend\ndialog id 130\n select 1301 B\n click 1\nend\n"
           "dialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 130", "page 138", "page 165", "page 155", "page 156"},
       "pool=\"B\" create=0", true, "\nCCONCloudsDialog result=1 chosen=\"B\"\n"},
      {"typical, back from the choice", "Pool.A=1\nPool.B=2\n", Before::Nothing, {},
       std::string(kToSetupType) +
           "dialog id 133 times 1\n click 1020\nend\ndialog id 130\n click 1302\nend\n"
           "dialog id 133\n click 2\nend\ndialog id 148\n click 1\nend\n",
       {"page 129", "page 143", "page 133", "page 130", "page 133", "page 148"}, nullptr, false},
      {"custom, two pools heard at 5 s", "Pool.A=5\nPool.B=5\n", Before::Nothing, {},
       std::string(kToSetupType) +
           "dialog id 133\n click 1021\nend\n"
           "dialog caption Pool\n click 6012\n select 6014 B\n next\nend\n"
           "dialog caption \"Disk Space\"\n next\nend\n"
           "dialog caption Ready\n finish\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 601", "page 602", "page 603", "page 0", "page 165", "page 155",
        "page 156"},
       "pool=\"B\" create=0 join=0 letter=P drives=C:104857600,D:104857600,I:104857600",
       true, "\nCCONWizard result=1\n"},
      {"back from a created pool, then a pool is heard: it is joined", "Pool.Office=35\n", Before::Nothing, {},
       std::string(kToSetupType) +
           "dialog id 133\n click 1020\nend\ndialog id 138 times 1\n sleep 10\n click 2\nend\n"
           "dialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 138", "page 133", "page 138", "page 165", "page 155", "page 156"},
       "pool=\"Office\" create=0", true},
      {"exit from the name page cancels", "", Before::Nothing, {},
       "dialog id 129\n click 1\nend\ndialog id 143\n click 2\nend\ndialog id 148\n click 1\nend\n",
       {"page 129", "page 143", "page 148"}, nullptr, false},
      {"reinstall, Remove All", "", Before::Installed, {},
       "dialog id 139\n click 1010\nend\n" + std::string(kRestartLater),
       {"page 139", "page 165", "page 155", "page 156"}, "type=1 ", false},
      {"reinstall of a member", "", Before::Installed, {},
       "dialog id 139\n click 1011\nend\n" + std::string(kRestartLater),
       {"page 139", "page 165", "page 155", "page 156"}, "type=3 ", true},
      {"reinstall, join now, Back from the wizard: setup ends", "Pool.A=1\nPool.B=1\n", Before::InstalledNoPool, {},
       "answer yes text \"You are not currently*\"\n"
       "dialog id 139\n click 1011\nend\ndialog caption Pool\n back\n wait\nend\n",
       {"page 139", "box You are not currently a member of a Pelmor pool.", "page 601", "page 0"}, nullptr, true},
      {"reinstall, exit leaves the product", "", Before::Installed, {}, "dialog id 139\n click 2\nend\n",
       {"page 139"}, nullptr, true},
      {"upgrade, No", "", Before::Older, {}, "answer no text \"Setup found an earlier*\"\n",
       {"box Setup found an earlier version of Pelmor98 on your system."}, nullptr, true},
      {"a newer version", "", Before::Newer, {}, "",
       {"box You currently have a newer version of Pelmor98 installed on your system."}, nullptr, true},
      {"/U, No to the removal question", "", Before::Installed, {"/U"}, "answer no text \"Setup will remove*\"\n",
       {"box Setup will remove Pelmor98 from this computer."}, nullptr, true},
      {"/U, Yes", "", Before::Installed, {"/U"}, "answer yes text \"Setup will remove*\"\n" + std::string(kRestartLater),
       {"box Setup will remove Pelmor98 from this computer.", "page 165", "page 155", "page 156"}, "type=1 ", false},
      {"SP with pre-install needed goes on", "SystemCheck=preinstall\n", Before::Nothing, {"/SP"},
       "dialog id 129\n click 1\nend\ndialog id 143\n click 2\nend\ndialog id 148\n click 1\nend\n",
       {"page 129", "page 143", "page 148"}, nullptr, false},
      {"pre-install needed: its page", "SystemCheck=preinstall\n", Before::Nothing, {},
       "dialog id 129\n click 1\nend\ndialog id 141\n click 2\nend\n", {"page 129", "page 141"}, nullptr, false},
      {"BACKFROMPREINSTALL starts at the name page", "", Before::Nothing, {"/BACKFROMPREINSTALL"},
       "dialog id 143\n click 2\nend\ndialog id 148\n click 1\nend\n", {"page 143", "page 148"}, nullptr, false},
      {"a failed installation", "InstallResult=fail\n", Before::Nothing, {},
       std::string(kToSetupType) + "dialog id 133\n click 1020\nend\ndialog id 138\n click 1\nend\n",
       {"page 129", "page 143", "page 133", "page 138",
        "box Unable to install Pelmor98. You need to restart your system before you can run the Pelmor98 setup program again.",
        "page 165"},
       "result=0", false},
      {"a failed removal", "InstallResult=fail\n", Before::Installed, {}, "dialog id 139\n click 1010\nend\n",
       {"page 139", "box Unable to uninstall Pelmor98.", "page 165"}, "result=0", true},
      {"a failed reinstallation", "InstallResult=fail\n", Before::Installed, {}, "dialog id 139\n click 1011\nend\n",
       {"page 139",
        "box Unable to reinstall Pelmor98. You need to restart your system before you can run the Pelmor98 setup program again.",
        "page 165"},
       "result=0", true},
      {"joining a pool with domain security", "Pool.Office=1\nDomainSecurity=1\n", Before::Nothing, {},
       std::string(kToSetupType) + "dialog id 133\n click 1020\nend\ndialog id 138\n click 1\nend\n" + kRestartLater,
       {"page 129", "page 143", "page 133", "page 138", "box The pool you are joining uses Windows NT domain security.",
        "page 165", "page 155", "page 156"},
       "pool=\"Office\" create=0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps registry, journal and call log apart; Prepare builds the
    // member there because m_root is moved first.
    qk::testkit::TempDir dir("qk-steps");
    m_root = dir.Path();
    Prepare(c.scenario, c.before);
    auto run = Run(c.script, c.args);
    // Leaving early, a refused version and a failed installation all end with 0 too. The
    // interactive setup reports them by its pages and boxes.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Shown(), c.shown);
    const std::string log = CallLog();
    // Earlier lines of the log also have type= and result= fields, so the search for the expected
    // part starts at the DoInstallation line.
    const size_t at = log.find("DoInstallation ");
    if (c.installation) {
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_NE(log.find(c.installation, at), std::string::npos) << log;
      EXPECT_EQ(log.find("DoInstallation ", at + 1), std::string::npos) << "once only:\n" << log;
    } else {
      EXPECT_EQ(at, std::string::npos) << log;
    }
    if (c.alsoLogged) {
      EXPECT_NE(log.find(c.alsoLogged), std::string::npos) << log;
    }
    qk::machine::Machine::Use(Root());
    // A failed removal or a cancelled reinstallation keeps the version value; a failed first
    // installation must not leave one.
    EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Configuration", "Version") != "<none>", c.productKeyAfter);
  }
}

TEST_F(Steps, ASecondSetupLeavesTheFirstAlone) {
  // The first setup waits on its welcome page while the second starts.
  WriteFile(Root() / "script.txt", "dialog id 129\n sleep 20\n click 2\nend\ndialog id 148\n click 1\nend\n");
  ::setenv("QK_UI_SCRIPT", (Root() / "script.txt").c_str(), 1);
  qk::testkit::TempDir io("qk-first");
  const pid_t first = qk::testkit::StartProgram(kSetup, {}, Root(), io.Path() / "out", io.Path() / "err");
  ::unsetenv("QK_UI_SCRIPT");
  ASSERT_GT(first, 0);
  // The second one runs once the first has its window.
  for (int i = 0; i < 2000 && qk::ui::ReadJournal(Root() / "ui-journal.txt").empty(); ++i) ::usleep(5000);
  // The script variable is unset by now, so the second setup has no answers to give. It needs
  // none: it finds the first one's window, shows it and ends with 0 before it makes a window.
  auto second = qk::testkit::RunProgram(kSetup, {}, Root());
  EXPECT_EQ(second.status, 0);
  int status = 0;
  // Waiting for the first setup here makes the journal complete before the pages are counted.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Both programs write to the same journal, so a second welcome page from the later one would be
  // counted as well.
  int welcomes = 0;
  for (const auto& r : qk::ui::ReadJournal(Root() / "ui-journal.txt"))
    if (r.kind == "dialog" && r.type == 129) ++welcomes;
  EXPECT_EQ(welcomes, 1);
}

}  // namespace

namespace {

// Two runs that hand over through the answer file. The first collects the choices, writes
// CreatedSetupBFile.inf and starts QKPreInstall.exe instead of installing; the second, with
// /DOREGULARINSTALL, installs from that file without asking again.
TEST_F(Steps, PreinstallHandsOverAndTheRegularInstallFollowsTheAnswers) {
  // The system check goes on asking for the pre-installation in both runs, yet the second one
  // installs.
  Scenario("SystemCheck=preinstall\nPool.Office=1\n");
  auto run = Run(std::string("dialog id 143\n type 1015 Ann\n type 1016 \"Varko, Inc.\"\n click 1\nend\n"
                             "dialog id 133\n click 1020\nend\ndialog id 138\n click 1\nend\n"),
                 {"/BACKFROMPREINSTALL"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"page 143", "page 133", "page 138"}));
  EXPECT_EQ(CallLog().find("DoInstallation"), std::string::npos);
  const std::string answers = ReadFile(Root() / "drives/C/WINDOWS/CreatedSetupBFile.inf");
  EXPECT_NE(answers.find("\r\nCompany=\"Varko, Inc.\"\r\nPoolName=Office\r\n"), std::string::npos) << answers;
  std::string programs;
  // The started program may outlive setup, so its log is polled, at most 2000 times with 5 ms
  // between, about 10 s in all.
  for (int i = 0; i < 2000 && programs.find("end QKPreInstall") == std::string::npos; ++i) {
    ::usleep(5000);
    programs = ReadFile(Root() / "outside/programs.log");
  }
  EXPECT_NE(programs.find("start QKPreInstall.exe"), std::string::npos) << programs;
  EXPECT_NE(programs.find("args=/Setup"), std::string::npos) << programs;

  // Only the journal is cleared. The call log can stay, since the check above found no
  // DoInstallation in it.
  std::filesystem::remove(Root() / "ui-journal.txt");
  run = Run(kRestartLater, {"/DOREGULARINSTALL"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"page 165", "page 155", "page 156"}));
  // The drives are selected without being named in the script: 104857600 bytes, or 100 MB, on C:,
  // D: and I:, but none on the pooled P:.
  EXPECT_NE(CallLog().find("DoInstallation type=6 folder=\"C:\\\\Pelmor\" user=\"Ann\" org=\"Varko, Inc.\" "
                           "pool=\"Office\" create=0 join=0 letter=P drives=C:104857600,D:104857600,I:104857600 "),
            std::string::npos)
      << CallLog();
  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor/Policy.txt"), ReadFile(Root() / "image/Policy.txt"));

  // Without the answer file nothing is installed.
  qk::testkit::TempDir fresh("qk-steps");
  // Moving m_root before MakeMember gives a member without the answer file of the first run.
  m_root = fresh.Path();
  MakeMember();
  run = Run("", {"/DOREGULARINSTALL"});
  // The exit code stays 0 when the answer file is missing, unlike with /B, which ends with 1, so
  // the warning box is what tells of it.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"box One of Pelmor .inf files is missing."}));
  EXPECT_EQ(CallLog().find("DoInstallation"), std::string::npos);
}

}  // namespace
