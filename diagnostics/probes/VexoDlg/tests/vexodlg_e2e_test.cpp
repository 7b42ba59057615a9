// VexoDlg on a fresh member with the engine stand-in, played by the
// scripted user.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics/probes/VexoDlg/tests/unrtf_text.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"

namespace fs = std::filesystem;
using namespace qk;
using testkit::Slurp;

namespace {

constexpr char kSystemServer[] = "C:\\WINDOWS\\SYSTEM\\QKApiCom.dll";
constexpr char kServerValue[] = "HKLM\\SOFTWARE\\Classes\\CLSID\\{AC8C965A-C0B7-11D0-843F-00A02498B24C}\\InprocServer32";
constexpr char kSettings[] = "HKLM\\Software\\Varko\\Pelmor\\Components\\Utilities\\VexoDlg";
// The main dialog's turn: the commands typed, then Exit.
constexpr char kExit[] = "  menu 40003\nend\n";

fs::path Bin(const char* name) { return fs::path(QK_BIN_DIR) / name; }

class VexoDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh({}); }
  void TearDown() override { unsetenv("QK_UI_SCRIPT"); }

  void Fresh(const machine::MachineSettings& settings) {
    fs::remove_all(Root());
    fs::create_directories(Root());
    testkit::UseFreshMachine(Root(), settings);
    fs::create_directories(Root() / "engine");
  }
  const fs::path& Root() const { return m_root.Path(); }
  testkit::ProgramResult Tool(const char* tool, const std::vector<std::string>& args) {
    return testkit::RunProgram(Bin(tool), args, Root());
  }
  void Register(const std::string& library, bool unregister = false) {
    std::vector<std::string> args;
    if (unregister) args.push_back("/u");
    args.push_back(library);
    ASSERT_EQ(Tool("qkregsvr", args).status, 0) << library;
  }
  std::string RegistryValue(const std::string& key, const std::string& name) {
    std::vector<std::string> args = {"get", key};
    if (!name.empty()) args.push_back(name);
    auto r = Tool("qkreg", args);
    return r.status == 0 ? r.out : "(none)";
  }
  // Runs VexoDlg with the script; the journal and calls.log start empty.
  testkit::ProgramResult Play(const std::string& script, const std::vector<std::string>& args = {}) {
    fs::remove(Root() / "ui-journal.txt");
    fs::remove(Root() / "engine" / "calls.log");
    std::ofstream(Root() / "script.txt") << script;
    setenv("QK_UI_SCRIPT", (Root() / "script.txt").c_str(), 1);
    return testkit::RunProgram(Bin("VexoDlg"), args, Root());
  }
  // The commands the engine was given, in order.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    std::ifstream in(Root() / "engine" / "calls.log");
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("ExecuteDbgExtCmd 1 ");
      if (at != std::string::npos) out.push_back(line.substr(at + 19, line.find(" -> ") - at - 19));
    }
    return out;
  }
  std::string Journal() { return Slurp(Root() / "ui-journal.txt"); }
  void MakeDump(const std::string& folder, bool withServer) {
    fs::create_directories(Root() / "drives" / "C" / folder);
    std::ofstream(Root() / "drives" / "C" / folder / "a.qkdmp") << "dump";
    if (withServer)
      fs::copy_file(Bin("QKApiCom.dll"), Root() / "drives" / "C" / folder / "QKApiCom.dll");
  }

  testkit::TempDir m_root{"vexodlg-e2e"};
};

TEST_F(VexoDlgTest, WithoutTheEngineObjectItTellsAndExitsOne) {
  auto r = Play("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Journal().find("text=\"Failed to create Pelmor object. Class not registered\\r\\n\""), std::string::npos)
      << Journal();
  EXPECT_NE(Journal().find("caption=\"VexoDlg\""), std::string::npos);
}

TEST_F(VexoDlgTest, StartUpSendsTheRootFolderAndOpensTheDumpNamed) {
  Register(kSystemServer);
  ASSERT_EQ(Tool("qkreg", {"set", "HKLM\\Software\\Varko\\Pelmor\\Configuration", "RootDirectory", "C:\\Pelmor"})
                .status,
            0);
  MakeDump("Dumps", false);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> commands;
    const char* box;  // a text the journal holds, or ""
  } cases[] = {
      {"no dump", {}, {"\"dump path \\\"C:\\\\Pelmor\\\"\""}, ""},
      {"an empty argument is none", {""}, {"\"dump path \\\"C:\\\\Pelmor\\\"\""}, ""},
      {"a dump that exists",
       {"C:\\Dumps\\a.qkdmp"},
       {"\"dump path \\\"C:\\\\Pelmor\\\"\"", "\"dump open in \\\"C:\\\\Dumps\\\\a.qkdmp\\\"\""},
       ""},
      {"a dump that is missing",
       {"C:\\Dumps\\gone.qkdmp"},
       {"\"dump path \\\"C:\\\\Pelmor\\\"\""},
       "text=\"Could not find \\\"C:\\\\Dumps\\\\gone.qkdmp\\\". The system cannot find the file specified."},
  };
  for (const auto& c : cases) {
    auto r = Play(std::string("dialog id 101\n") + kExit, c.args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(Commands(), c.commands) << c.name;
    if (*c.box) {
      EXPECT_NE(Journal().find(c.box), std::string::npos) << c.name << "\n" << Journal();
    }
  }
  // A long path leaves no room for the system's text.
  std::string longPath = "C:\\Dumps\\" + std::string(1990, 'x') + ".qkdmp";
  auto r = Play(std::string("dialog id 101\n") + kExit, {longPath});
  EXPECT_NE(Journal().find("text=\"Could not find \\\"C:\\\\Dumps\\\\" + std::string(1990, 'x') + ".qkdmp\\\".\""),
            std::string::npos)
      << Journal().substr(0, 300);

  // The title holds the whole file name; with PathWithOpen the dump's folder
  // goes first; the close items send their commands and the title returns.
  const std::string name = "a-dump-whose-file-name-is-longer-than-forty-characters.qkdmp";
  std::ofstream(Root() / "drives" / "C" / "Dumps" / name) << "dump";
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "PathWithOpen", "dword", "1"}).status, 0);
  r = Play(std::string("dialog id 101\n  menu 40012\n  menu 40011\n") + kExit, {"C:\\Dumps\\" + name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump path \\\"C:\\\\Pelmor\\\"\"",
                                                  "\"dump path \\\"C:\\\\Dumps\\\\\\\"\"",
                                                  "\"dump open in \\\"C:\\\\Dumps\\\\" + name + "\\\"\"",
                                                  "\"dump close out\"", "\"dump close in\""}));
  EXPECT_NE(Journal().find("turn pid="), std::string::npos);
  EXPECT_NE(Journal().find("caption=\"" + name + " - VexoDlg\" text=\"\""), std::string::npos) << Journal();
  EXPECT_NE(Journal().find("caption=\"VexoDlg\" text=\"1001:"), std::string::npos) << Journal();

  // Without the RichEdit library: no pane and no default command, typed ones still go.
  machine::MachineSettings absent;
  absent.extra["absent"] = {{"RICHED32.DLL", "1"}};
  Fresh(absent);
  Register(kSystemServer);
  ASSERT_EQ(Tool("qkreg", {"set", "HKLM\\Software\\Varko\\Pelmor\\Configuration", "RootDirectory", "C:\\Pelmor"})
                .status,
            0);
  r = Play(std::string("dialog id 101\n  type 1001 \"echo typed\"\n  enter\n") + kExit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Commands(), std::vector<std::string>{"\"echo typed\""});
}

TEST_F(VexoDlgTest, CommandsFailuresAndExceptionsLeaveItUsable) {
  Register(kSystemServer);
  auto r = Play(
      "dialog id 101\n"
      "  enter\n"  // nothing typed: nothing sent
      "  type 1001 \"raise 0xC0000005\"\n  enter\n"
      "  type 1001 fail-exec\n  enter\n"
      "  type 1001 fail-get\n  enter\n"
      "  type 1001 fail-end\n  enter\n"
      "  type 1001 \"echo after\"\n  enter\n"
      "  escape\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  // A fresh member's RootDirectory goes first.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump path \\\"C:\\\\Pelmor\\\"\"", "\"raise 0xC0000005\"",
                                                  "\"fail-exec\"", "\"fail-get\"",
                                                  "\"fail-end\"", "\"echo after\""}));
  std::string journal = Journal();
  for (const char* text : {"Failed to execute command. ", "Failed to retrieve command output. ",
                           "Failed to complete command. "})
    EXPECT_NE(journal.find(std::string("text=\"") + text), std::string::npos) << text << "\n" << journal;
  // After a failed fetch the command is not ended; the last one is.
  std::string calls = Slurp(Root() / "engine" / "calls.log");
  EXPECT_EQ(calls.find("EndDbgExtCmd 2 "), std::string::npos) << calls;
  EXPECT_NE(calls.find("EndDbgExtCmd 4 "), std::string::npos) << calls;
}

// The pane's text, taken through Select All and Copy.
TEST_F(VexoDlgTest, ThePaneShowsCommandsAndOutputLineByLine) {
  Register(kSystemServer);
  auto r = Play(
      "dialog id 101\n"
      "  menu 57634\n"  // Copy stays grayed without a selection
      "  type 1001 \"echo hi\"\n  enter\n"
      "  type 1001 lf\n  enter\n"
      "  type 1001 crlf\n  enter\n"
      "  type 1001 \"raise 0xC0000005\"\n  enter\n"
      "  type 1001 \"not sent\"\n  escape\n"
      "  focus 1002\n  key \"echo after\"\n  sleep 0.1\n  enter\n"  // typed into the pane: to the command line
      "  menu 40002\n  menu 57634\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(Root() / "clipboard.txt"),
            ">dump path \"C:\\Pelmor\"\r\nok: dump path \"C:\\Pelmor\"\r\n"
            ">echo hi\r\nhi\r\n"
            ">lf\r\none\r\ntwo\r\n\r\n"
            ">crlf\r\none\r\ntwo\r\n\r\n"
            ">raise 0xC0000005\r\n\r\nCommand resulted in exception 0xC0000005. Proceed at your own risk\r\n"
            ">echo after\r\nafter\r\n");
  std::string journal = Journal();
  EXPECT_NE(journal.find("refused"), std::string::npos) << journal;
  EXPECT_EQ(Commands().size(), 6u);  // the escaped line was never sent
}

TEST_F(VexoDlgTest, ColorsStartAtTheStoredOnesAndAreWrittenWhenChanged) {
  Register(kSystemServer);
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "Output", "dword", "1193046"}).status, 0);  // 0x123456: no entry
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "Command", "dword", "255"}).status, 0);     // 0x0000FF: entry 10
  auto r = Play("dialog id 105\n  ok\nend\ndialog id 101\n  menu 40015\n" + std::string(kExit));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Journal().find("1005: sel=0\\n1006: sel=10"), std::string::npos) << Journal();
  EXPECT_EQ(RegistryValue(kSettings, "Output"), "1193046\n");  // nothing changed, nothing written

  r = Play("dialog id 105\n  select 1005 #13\n  ok\nend\ndialog id 101\n  menu 40015\n" + std::string(kExit));
  EXPECT_EQ(RegistryValue(kSettings, "Output"), "16711680\n") << Journal();
  EXPECT_EQ(RegistryValue(kSettings, "Command"), "255\n");
  r = Play("dialog id 105\n  select 1006 #1\n  escape\nend\ndialog id 101\n  menu 40015\n" + std::string(kExit));
  EXPECT_EQ(RegistryValue(kSettings, "Command"), "255\n");
}

TEST_F(VexoDlgTest, TheContextMenuSelectsAndCopyAndPasteCopiesTheSelection) {
  Register(kSystemServer);
  auto r = Play(
      "popup\n  choose 40002\nend\n"
      "dialog id 101\n"
      "  type 1001 lf\n  enter\n"
      "  context 1002\n"  // Select All from the popup menu
      "  menu 40005\n  enter\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  // The selection's first line went into the command line, and Enter ran it.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump path \\\"C:\\\\Pelmor\\\"\"", "\"lf\"",
                                                   "\">dump path \\\"C:\\\\Pelmor\\\"\""}));
  EXPECT_NE(Journal().find("text=\"57634:&Copy\\n40005:Copy && &Paste\\n40002:Select &All\\n40004:Clear Output\""),
            std::string::npos)
      << Journal();
  EXPECT_EQ(Slurp(Root() / "clipboard.txt"),
            ">dump path \"C:\\Pelmor\"\r\nok: dump path \"C:\\Pelmor\"\r\n>lf\r\none\r\ntwo\r\n\r\n");
}

// The close box and SIGTERM end it as Exit does: settings are written.
TEST_F(VexoDlgTest, CloseEndsItAsExitDoes) {
  Register(kSystemServer);
  fs::remove(Root() / "ui-journal.txt");
  std::ofstream(Root() / "script.txt") << "dialog id 105\n  select 1006 #12\n  ok\nend\n"
                                          "dialog id 101\n  menu 40015\n  wait\nend\n";
  setenv("QK_UI_SCRIPT", (Root() / "script.txt").c_str(), 1);
  pid_t pid = testkit::StartProgram(Bin("VexoDlg"), {}, Root(), Root() / "out", Root() / "err");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 500 && Journal().find("caption=\"Colors\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(Journal().find("caption=\"Colors\""), std::string::npos);
  ::kill(pid, SIGTERM);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(RegistryValue(kSettings, "Command"), "65535\n");  // 0x00FFFF
}

TEST_F(VexoDlgTest, SettingsAreWrittenOnlyWhenChanged) {
  Register(kSystemServer);
  auto r = Play(std::string("dialog id 101\n  type 1001 \"echo x\"\n  enter\n") + kExit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(RegistryValue(kSettings, "Font"), "(none)");
  EXPECT_EQ(RegistryValue(kSettings, "PathWithOpen"), "(none)");
}

TEST_F(VexoDlgTest, ZeziModeRegistersTheServerBesideEachDump) {
  // The first server is a file on the member, as the others are.
  fs::create_directories(Root() / "drives" / "C" / "WINDOWS" / "SYSTEM");
  fs::copy_file(Bin("QKApiCom.dll"), Root() / "drives" / "C" / "WINDOWS" / "SYSTEM" / "QKApiCom.dll");
  Register(kSystemServer);
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "Zezi", "dword", "1"}).status, 0) << Tool("qkreg", {}).err;
  MakeDump("D1", true);
  MakeDump("D2", true);
  const std::string script = std::string("dialog id 101\n  type 1001 version\n  enter\n") + kExit;

  // Yes: the dump's copy is registered while it runs; exit restores the first.
  auto r = Play("answer yes text \"*appears to be registered already*\"\n"
                "dialog id 101\n  type 1001 version\n  enter\n  menu 40002\n  menu 57634\n" +
                    std::string(kExit),
                {"C:\\D1\\a.qkdmp"});
  EXPECT_NE(Slurp(Root() / "clipboard.txt").find(">version\r\nQKApiCom C:\\D1\\QKApiCom.dll\r\n"), std::string::npos)
      << Slurp(Root() / "clipboard.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Journal().find("registered already: \\\"C:\\\\WINDOWS\\\\SYSTEM\\\\QKApiCom.dll\\\". Do you want to "
                           "unregister this version and register \\\"C:\\\\D1\\\\QKApiCom.dll\\\"?"),
            std::string::npos)
      << Journal();
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump open in \\\"C:\\\\D1\\\\a.qkdmp\\\"\"", "\"version\""}));
  EXPECT_EQ(RegistryValue(kServerValue, ""), std::string(kSystemServer) + "\n");

  // No: the first stays registered and in use.
  r = Play("answer no text \"*appears to be registered already*\"\n"
           "dialog id 101\n  type 1001 version\n  enter\n  menu 40002\n  menu 57634\n" +
               std::string(kExit),
           {"C:\\D2\\a.qkdmp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Slurp(Root() / "clipboard.txt").find(">version\r\nQKApiCom C:\\WINDOWS\\SYSTEM\\QKApiCom.dll\r\n"),
            std::string::npos)
      << Slurp(Root() / "clipboard.txt");
  EXPECT_EQ(Commands().size(), 2u);
  EXPECT_EQ(RegistryValue(kServerValue, ""), std::string(kSystemServer) + "\n");

  // None registered: the dump's copy is registered without a question, and
  // unregistered at exit.
  Register(kSystemServer, true);
  r = Play(script, {"C:\\D2\\a.qkdmp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal().find("registered already"), std::string::npos) << Journal();
  EXPECT_EQ(Commands().size(), 2u);
  EXPECT_EQ(RegistryValue(kServerValue, ""), "(none)");

  // Without a dump the command line stays disabled: nothing typed is sent.
  Register(kSystemServer);
  r = Play(script);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Commands().empty());
  EXPECT_NE(Journal().find("refused"), std::string::npos);
}

// The file items through their dialogs; the Open In dialog's check box
// shows PathWithOpen and keeps it.
TEST_F(VexoDlgTest, TheDumpItemsTakeTheirFilesAndFolderFromTheDialogs) {
  Register(kSystemServer);
  MakeDump("Dumps", false);
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "PathWithOpen", "dword", "1"}).status, 0);
  auto r = Play(
      "dialog caption \"Dump Open In\"\n  file C:\\Dumps\\a.qkdmp\nend\n"
      "dialog caption \"Dump Open Innosym\"\n  file C:\\Dumps\\a.qkdmp\nend\n"
      "dialog caption \"Dump Open Out\"\n  file C:\\Dumps\\new.qkdmp\nend\n"
      "dialog caption \"Browse for Folder\"\n  folder C:\\Dumps\nend\n"
      "dialog id 101\n  menu 40006\n  menu 40007\n  menu 40010\n  menu 40009\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump path \\\"C:\\\\Pelmor\\\"\"",
                                                  "\"dump path \\\"C:\\\\Dumps\\\\\\\"\"",
                                                  "\"dump open in \\\"C:\\\\Dumps\\\\a.qkdmp\\\"\"",
                                                  "\"dump open innosym \\\"C:\\\\Dumps\\\\a.qkdmp\\\"\"",
                                                  "\"dump open out \\\"C:\\\\Dumps\\\\new.qkdmp\\\"\"",
                                                  "\"dump path \\\"C:\\\\Dumps\\\"\""}))
      << Journal();
  EXPECT_NE(Journal().find("text=\"1002:Set symbols path to directory containing dump file check=1\""),
            std::string::npos)
      << Journal();
  EXPECT_EQ(RegistryValue(kSettings, "PathWithOpen"), "1\n");
  // The box cleared: no symbol path first, and 0 is kept.
  r = Play("dialog caption \"Dump Open In\"\n  uncheck 1002\n  file C:\\Dumps\\a.qkdmp\nend\n"
           "dialog id 101\n  menu 40006\n" +
           std::string(kExit));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"\"dump path \\\"C:\\\\Pelmor\\\"\"",
                                                  "\"dump open in \\\"C:\\\\Dumps\\\\a.qkdmp\\\"\""}))
      << Journal();
  EXPECT_EQ(RegistryValue(kSettings, "PathWithOpen"), "0\n");
  // Cancelled dialogs send nothing.
  r = Play("dialog caption \"Dump Open In\"\n  escape\nend\ndialog caption \"Browse for Folder\"\n  escape\nend\n"
           "dialog id 101\n  menu 40006\n  menu 40009\n" +
           std::string(kExit));
  EXPECT_EQ(Commands().size(), 1u);
}

// The pane's text as the clipboard has it after Select All and Copy.
constexpr char kCopyAll[] = "  menu 40002\n  menu 57634\n";

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Commands echo in the command colour, output in the output colour (the
// default: the automatic colour); a change in the Colors dialog colours
// only what comes after it. Read back from the RTF saved.
TEST_F(VexoDlgTest, ColoursApplyToTheTextAddedAfterThem) {
  Register(kSystemServer);
  const fs::path out = Root() / "drives" / "C" / "colours.rtf";
  auto r = Play(
      "dialog id 105\n  select 1005 #11\n  select 1006 #10\n  ok\nend\n"
      "dialog caption \"Save Output As\"\n  filter 2\n  file C:\\colours.rtf\nend\n"
      "dialog id 101\n  type 1001 \"echo a\"\n  enter\n  menu 40015\n  type 1001 \"echo b\"\n  enter\n"
      "  menu 40016\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(vexo::testing::UnrtfColouredRuns(out),
            (std::vector<std::string>{"#0000ff >dump path \"C:\\Pelmor\"", "#000000 \nok: dump path \"C:\\Pelmor\"\n",
                                      "#0000ff >echo a", "#000000 \na\n", "#ff0000 >echo b", "#00ff00 \nb\n"}))
      << Slurp(out);
}

TEST_F(VexoDlgTest, SaveOutputAsWritesRtfOrTextAndAsksBeforeReplacing) {
  Register(kSystemServer);
  const fs::path out = Root() / "drives" / "C" / "out.rtf";
  const std::string session = "dialog id 101\n  type 1001 \"echo saved\"\n  enter\n  type 1001 lf\n  enter\n"
                              "  menu 40016\n" + std::string(kCopyAll) + kExit;
  auto r = Play("dialog caption \"Save Output As\"\n  filter 2\n  file C:\\out.rtf\nend\n" + session);
  EXPECT_EQ(r.status, 0);
  std::string pane = Slurp(Root() / "clipboard.txt");
  ASSERT_NE(pane.find(">echo saved\r\nsaved\r\n"), std::string::npos) << pane;
  EXPECT_EQ(Slurp(out).rfind("{\\rtf1", 0), 0u);
  EXPECT_EQ(vexo::testing::UnrtfText(out), WithoutCarriageReturns(pane));

  // Over the same file: No keeps it, Yes replaces it with plain text.
  const std::string rtf = Slurp(out);
  struct Case {
    const char* answer;
    bool replaced;
  } cases[] = {{"no", false}, {"yes", true}};
  for (const auto& c : cases) {
    r = Play(std::string("answer ") + c.answer + " text \"*exists*\"\n"
             "dialog caption \"Save Output As\"\n  filter 1\n  file C:\\out.rtf\nend\n" + session);
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_NE(Journal().find("already exists"), std::string::npos) << Journal();
    if (c.replaced)
      EXPECT_EQ(Slurp(out), Slurp(Root() / "clipboard.txt")) << c.answer;
    else
      EXPECT_EQ(Slurp(out), rtf) << c.answer;
  }
}

TEST_F(VexoDlgTest, FindSelectsTheNextHitOrSaysItFinished) {
  Register(kSystemServer);
  auto r = Play(
      "dialog caption Find times 1\n  find needle\nend\n"
      "dialog caption Find times 1\n  find NEEDLE case\nend\n"
      "dialog id 101\n  type 1001 \"echo a needle here\"\n  enter\n"
      "  menu 57636\n  sleep 0.2\n  menu 57634\n"
      "  menu 57636\n  sleep 0.2\n" +
      std::string(kExit));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(Root() / "clipboard.txt"), "needle");
  std::string journal = Journal();
  auto box = journal.find("text=\"Finished searching the output window.\"");
  ASSERT_NE(box, std::string::npos) << journal;
  // Owned by the Find dialog, which was up: not the main dialog, not none.
  auto lineStart = journal.rfind('\n', box);
  std::string line = journal.substr(lineStart + 1, box - lineStart);
  EXPECT_EQ(line.find("owner=0x0 "), std::string::npos) << line;
  EXPECT_NE(line.find("type=0x00000040"), std::string::npos) << line;
  EXPECT_EQ(journal.find("Finished searching", box + 7), std::string::npos) << "only the second search misses";
}

// The Font dialog starts at the display font and its choice is kept.
TEST_F(VexoDlgTest, TheFontDialogRoundTrip) {
  Register(kSystemServer);
  const std::string face32(32, 'F');
  ASSERT_EQ(Tool("qkreg", {"set", kSettings, "Font", face32}).status, 0);
  const std::string menu = "dialog id 101\n  menu 40008\n" + std::string(kExit);
  struct Case {
    const char* name;
    const char* choice;        // the Font block's action
    const char* shown;         // the dialog's face and size as it closed
    const char* font;          // Font, Bold, Italic, Height afterwards
    const char* bold;
    const char* italic;
    const char* height;
  } cases[] = {
      {"a stored face too long leaves the default", "escape", "1136:Courier New", face32.c_str(), "(none)", "(none)",
       "(none)"},
      {"a choice is written", "font Arial 12 bold italic", "1136:Arial", "Arial\n", "1\n", "1\n", "12\n"},
      {"and read again", "escape", "1136:Arial", "Arial\n", "1\n", "1\n", "12\n"},
      {"regular after bold writes Bold 0", "font Arial 12 italic", "1136:Arial", "Arial\n", "0\n", "1\n", "12\n"},
  };
  for (const auto& c : cases) {
    auto r = Play(std::string("dialog caption Font\n  ") + c.choice + "\nend\n" + menu);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_NE(Journal().find(c.shown), std::string::npos) << c.name << "\n" << Journal();
    std::string font = RegistryValue(kSettings, "Font");
    EXPECT_EQ(font, std::string(c.font) == face32 ? face32 + "\n" : c.font) << c.name;
    EXPECT_EQ(RegistryValue(kSettings, "Bold"), c.bold) << c.name;
    EXPECT_EQ(RegistryValue(kSettings, "Italic"), c.italic) << c.name;
    EXPECT_EQ(RegistryValue(kSettings, "Height"), c.height) << c.name;
  }
}


// The window cannot be made smaller than half its first client size; each
// size lays the pane and the command line out again. It shows icon 104 as
// its big icon.
TEST_F(VexoDlgTest, ResizingKeepsTheSmallestSizeAndLaysTheWindowOut) {
  Register(kSystemServer);
  fs::remove(Root() / "ui-journal.txt");
  std::ofstream(Root() / "script.txt") << "dialog id 101\n  resize 10 10\n  resize 800 600\n  wait\nend\n";
  setenv("QK_UI_SCRIPT", (Root() / "script.txt").c_str(), 1);
  pid_t pid = testkit::StartProgram(Bin("VexoDlg"), {}, Root(), Root() / "out", Root() / "err");
  ASSERT_GT(pid, 0);
  // "<size>" then the places of the combo, Enter, Cancel and the pane.
  auto sizes = [&] {
    std::vector<std::string> out;
    for (const auto& r : ui::ReadJournal(Root() / "ui-journal.txt")) {
      if (r.kind != "size") continue;
      std::string kept = r.text.substr(0, r.text.find('\n'));
      std::istringstream lines(r.text);
      for (std::string line; std::getline(lines, line);)
        if (line.find(':') != std::string::npos) kept += " " + line;
      out.push_back(kept);
    }
    return out;
  };
  for (int i = 0; i < 500 && sizes().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // 320 x 200 dialog units are 480 x 325 pixels; the combo starts 6 pixels
  // in, 120 from the right, and reaches 132 below the bottom (its list);
  // Enter and Cancel keep their places from the bottom right corner.
  EXPECT_EQ(sizes(), (std::vector<std::string>{
                         "240x162 1001:6,132,120,294 1:126,131,177,153 2:183,131,234,153 1002:6,6,120,126",
                         "800x600 1001:6,570,680,732 1:686,569,737,591 2:743,569,794,591 1002:6,6,680,564"}));
  windows::HWND main = windows::FindWindow("#32770", "VexoDlg");
  ASSERT_TRUE(main);
  EXPECT_NE(windows::SendMessage(main, windows::WM_GETICON, windows::ICON_BIG, 0), 0);
  EXPECT_EQ(windows::SendMessage(main, windows::WM_GETICON, windows::ICON_SMALL, 0), 0);
  windows::PostMessage(main, windows::WM_CLOSE, 0, 0);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
