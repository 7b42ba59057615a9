// vexo_console against the engine stand-in: in process on a fresh member,
// and on a second member (127.0.0.3) through its qkcomd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/testing/free_port.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"

namespace fs = std::filesystem;
using namespace qk;
using testkit::Slurp;

namespace {

// Each test that needs the engine hands this path to qkregsvr, which registers the library on one
// member root only.
constexpr char kEngineLibrary[] = "C:\\WINDOWS\\SYSTEM\\QKApiCom.dll";
// The expected texts are spelled out here rather than taken from the program, so a change of
// banner or usage must be made in both places.
const std::string kBanner = "Vexo_Console -- Pelmor Probe Utility\n\n";
const std::string kUsage =
    "Usage: vexo_console [options]\noptions:\n  -help                 display this help\n  -nologo               "
    "don't display the copyright\n  -node <remote-node>   specify remote node for debugging\n  -path <dump-path>    "
    " folder used instead of the default\n  -dump <dump-file>     dump file name to debug\n  -log  <log-file>    "
    "  log file to capture output\n\nvexo_console commands:\n  exit      exit vexo_console\nall other commands are "
    "interpreted as vexodbg commands\n\n";

fs::path Bin(const char* name) { return fs::path(QK_BIN_DIR) / name; }

// The calls.log lines of one method, without the process id.
std::vector<std::string> Calls(const fs::path& root, const std::string& method) {
  // The name must have a space on both sides, so a method whose name merely begins with another's
  // is not counted. A log that does not exist gives an empty list, the same as a log without such
  // calls.
  std::vector<std::string> lines;
  std::ifstream in(root / "engine" / "calls.log");
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(" " + method + " "); at != std::string::npos) lines.push_back(line.substr(at + 1));
  return lines;
}

// vexo_console on a member with the given standard input.
testkit::ProgramResult Console(const fs::path& root, const std::vector<std::string>& args, const std::string& input) {
  // The shell takes the input file as $0 and the program with its arguments as "$@", so empty
  // arguments and ones with spaces arrive unchanged. Because of exec, the status returned is that
  // of vexo_console itself.
  fs::path in = root / "console.in";
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> all = {"-c", "exec \"$@\" < \"$0\"", in.string(), Bin("vexo_console").string()};
  all.insert(all.end(), args.begin(), args.end());
  return testkit::RunProgram("/bin/sh", all, root);
}

// Gives every test its own member root, with drive C: under drives/C and the engine's call log
// under engine. The engine is not registered by SetUp, so a test that wants it calls
// RegisterEngine first.
class VexoConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(Root());
    fs::create_directories(Root() / "engine");
  }
  const fs::path& Root() const { return m_root.Path(); }
  void RegisterEngine() {
    ASSERT_EQ(testkit::RunProgram(Bin("qkregsvr"), {kEngineLibrary}, Root()).status, 0);
  }
  std::string DriveC(const std::string& name) { return Slurp(Root() / "drives" / "C" / name); }

  testkit::TempDir m_root{"vexo-console"};
};

TEST_F(VexoConsoleTest, HelpIsAnyPrefixOfHelpOrAnythingNotUnderstood) {
  RegisterEngine();
  // An empty argument and "-" are prefixes of "-help". "-Help" differs in case and is simply not
  // understood, and an option whose value is missing ends in help as well.
  const std::vector<std::vector<std::string>> runs = {
      {"-h"}, {"-he"}, {"-help"}, {"-"}, {""}, {"-Help"}, {"-x"}, {"-node"}, {"-nologo", "-log"},
      {"-nologo", "-help"},                        // help brings the banner back
      {"-x", "-log", "C:\\NoSuchFolder\\a.log"},  // nothing after it is read
      {"-path", "C:\\D", "-dump"},
  };
  for (const auto& args : runs) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    auto r = Console(Root(), args, "echo x\n");
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, kBanner + kUsage) << shown;
  }
  // Help returns before connecting, so the "echo x" waiting on standard input is not read or sent.
  EXPECT_TRUE(Calls(Root(), "IQKDiagnostics::ExecuteDbgExtCmd").empty());
}

// RegisterEngine is not called here, so creating the object fails with 0x80040154, class not
// registered, which is -2147221164 as a signed 32-bit number.
TEST_F(VexoConsoleTest, WithoutTheEngineTheActivationFailureEndsIt) {
  auto r = Console(Root(), {"-nologo", "-log", "C:\\never.log"}, "echo x\n");
  EXPECT_EQ(r.out, "Error: In CoCreateInstance: Error Number -2147221164 \n");
  EXPECT_EQ(r.status, 84);  // 0x80040154's low byte
  EXPECT_FALSE(fs::exists(Root() / "drives" / "C" / "never.log"));  // opened only once connected
}

TEST_F(VexoConsoleTest, SessionsWithTheEngineInProcess) {
  RegisterEngine();
  // With the five characters of "echo " the three lines are 511, 512 and 600 long: the longest
  // that fits, the first that does not, and one well beyond.
  const std::string x511 = "echo " + std::string(506, 'x');
  const std::string y512 = "echo " + std::string(507, 'y');
  const std::string z600 = "echo " + std::string(595, 'z');
  // The text expected back from "long 2000": the digits 0 to 9 over and over, so a lost or
  // repeated piece would show.
  std::string digits;
  for (int i = 0; i < 2000; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  // A prompt is "\n>" and leaving prints one more "\n". Empty input therefore gives "\n>\n" after
  // the banner, and "echo hi" gives "\n>hi" before the next prompt, as the engine's answer has no
  // line end of its own.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input, out, log;  // log: expected content of C:\vexo.log when -log is given
  } cases[] = {
      {"banner, then the end of input as exit", {}, "", kBanner + "\n>\n", ""},
      {"the log copies output and commands, not prompts",
       {"-nologo", "-log", "C:\\vexo.log"},
       "echo hi\nexit\n",
       "\n>hi\n>\n",
       "\n> echo hi\nhi\n> exit\n\n"},
      {"pending dump commands first, sent unquoted",
       {"-nologo", "-dump", "C:\\Dumps\\a b.dmp", "-path", "C:\\Dumps"},
       "",
       "ok: dump path C:\\Dumps"
       "ok: dump open in C:\\Dumps\\a b.dmp\n>\n",
       ""},
      {"511 characters run, 512 and more are dropped whole",
       {"-nologo"},
       x511 + "\n" + y512 + "\n" + z600 + "\r\n",
       "\n>" + std::string(506, 'x') + "\n>Input line too long - ignoring input\n\n>Input line too long - ignoring "
       "input\n\n>\n",
       ""},
      {"empty lines, CR and LF, backspaces and commands in other case",
       {"-nologo", "-log", "C:\\vexo.log"},
       "\r\n\n\b\babx\bc\rExit\n",
       "\n>\b\b\bunknown command: abc\n>unknown command: Exit\n>\n",
       "\n> abc\nunknown command: abc\n> Exit\nunknown command: Exit\n> exit\n\n"},
      {"command failures are printed and the loop goes on",
       {"-nologo", "-log", "C:\\vexo.log"},
       "fail-exec\nfail-get\nfail-end\necho after\n",
       "\n>Error calling ExecuteDbgExtCmd, error = 80004005 \n"
       "\n>Error Calling GetDbgExtCmdOutput, error = 80004005 \n"
       "\n>unknown command: fail-endError Calling EndDbgExtCmd, error = 80004005 \n"
       "\n>after\n>\n",
       "\n> fail-exec\nError calling ExecuteDbgExtCmd, error = 80004005 \n"
       "\n> fail-get\nError Calling GetDbgExtCmdOutput, error = 80004005 \n"
       "\n> fail-end\nunknown command: fail-endError Calling EndDbgExtCmd, error = 80004005 \n"
       "\n> echo after\nafter\n> exit\n\n"},
      {"long output in pieces", {"-nologo"}, "long 2000\nexit\n", "\n>" + digits + "\n>\n", ""},
  };
  for (const auto& c : cases) {
    // Removing the call log for each case makes the counts after the loop belong to the last case
    // alone.
    fs::remove(Root() / "engine" / "calls.log");
    std::ofstream(Root() / "drives" / "C" / "vexo.log") << std::string(5000, '#');  // truncated when used
    auto r = Console(Root(), c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // An empty expected log means the case runs without -log, and the file is not looked at.
    if (!c.log.empty()) {
      EXPECT_EQ(DriveC("vexo.log"), c.log) << c.name;
    }
  }
  // The last case: four pieces of at most 512 units, then one End.
  auto gets = Calls(Root(), "IQKDiagnostics::GetDbgExtCmdOutput");
  // 2000 units come as 512 + 512 + 512 + 464. This is an ASSERT because gets[0] is read next.
  ASSERT_EQ(gets.size(), 4u);
  EXPECT_NE(gets[0].find(" 512 "), std::string::npos) << gets[0];
  EXPECT_EQ(Calls(Root(), "IQKDiagnostics::EndDbgExtCmd").size(), 1u);
}

TEST_F(VexoConsoleTest, EndIsCalledAfterAFailedFetchButNotAfterAFailedExecute) {
  RegisterEngine();
  auto r = Console(Root(), {"-nologo"}, "fail-exec\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(Root(), "IQKDiagnostics::ExecuteDbgExtCmd").size(), 1u);
  EXPECT_TRUE(Calls(Root(), "IQKDiagnostics::GetDbgExtCmdOutput").empty());
  EXPECT_TRUE(Calls(Root(), "IQKDiagnostics::EndDbgExtCmd").empty());
  // The first run left no fetch or End lines, so the single ones counted below come from this run.
  r = Console(Root(), {"-nologo"}, "fail-get\n");
  EXPECT_EQ(Calls(Root(), "IQKDiagnostics::GetDbgExtCmdOutput").size(), 1u);
  EXPECT_EQ(Calls(Root(), "IQKDiagnostics::EndDbgExtCmd").size(), 1u);
  // Every command starts with its context at 0 and runs with 1 as its flags.
  for (const auto& line : Calls(Root(), "IQKDiagnostics::ExecuteDbgExtCmd"))
    EXPECT_EQ(line.rfind("IQKDiagnostics::ExecuteDbgExtCmd 1 ", 0), 0u) << line;
}

// The answer to "surrogate" cannot be turned into one byte per unit. The conversion check then
// reports number 0, and the process ends before a further prompt is printed.
TEST_F(VexoConsoleTest, FatalErrorsReachBothOutputsAndNeverExitZero) {
  RegisterEngine();
  auto r = Console(Root(), {"-nologo", "-log", "C:\\vexo.log"}, "echo first\nsurrogate\necho never\n");
  const std::string error = "Error: In WideCharToMultiByte: Error Number 0 \n";
  EXPECT_EQ(r.out, "\n>first\n>" + error);
  EXPECT_EQ(DriveC("vexo.log"), "\n> echo first\nfirst\n> surrogate\n" + error);
  EXPECT_EQ(r.status, 255);  // number 0 still fails
  // "echo first" and "surrogate" were sent; the third line was not reached.
  EXPECT_TRUE(Calls(Root(), "IQKDiagnostics::ExecuteDbgExtCmd").size() == 2u);

  // The log is opened before the first prompt, so the message stands alone in the output.
  r = Console(Root(), {"-nologo", "-log", "C:\\NoSuchFolder\\vexo.log"}, "echo x\n");
  EXPECT_EQ(r.out, "Error opening log file C:\\NoSuchFolder\\vexo.log\n");
  EXPECT_EQ(r.status, 1);
}

// The first member runs the console and the second runs qkcomd. Each has its own root and so its
// own calls.log, which shows where a command was executed.
TEST(VexoConsoleRemoteTest, TheOtherMembersEngineAnswers) {
  testkit::TempDir first("vexo-first"), second("vexo-second");
  std::string port = std::to_string(testkit::FreePort("127.0.0.3"));
  machine::MachineSettings one, two;
  one.computerName = "MEMBER1";
  two.computerName = "MEMBER2";
  // Both members get the same port, but only the second gets an address to go with it.
  one.extra["com"] = {{"Port", port}};
  two.extra["com"] = {{"Port", port}, {"Address", "127.0.0.3"}};
  machine::CreateMachineRoot(first.Path(), one);
  machine::CreateMachineRoot(second.Path(), two);
  for (const auto* root : {&first, &second})
    std::ofstream(root->Path() / "hosts") << "127.0.0.2 MEMBER1\n127.0.0.3 MEMBER2\n";
  ASSERT_EQ(testkit::RunProgram(Bin("qkregsvr"), {kEngineLibrary}, second.Path()).status, 0);
  // With the engine registered on the calling member too, its empty call log at the end shows that
  // -node was obeyed, not that a local engine was lacking.
  ASSERT_EQ(testkit::RunProgram(Bin("qkregsvr"), {kEngineLibrary}, first.Path()).status, 0);
  pid_t service = testkit::StartProgram(Bin("qkcomd"), {}, second.Path(), second.Path() / "qkcomd.out",
                                        second.Path() / "qkcomd.err");
  // kill with 0 or -1 would signal a whole process group or more, so a failed start must stop the
  // test here.
  ASSERT_GT(service, 0);
  // Waits at most 500 times 10 ms, about five seconds, for the service to report that it listens.
  for (int i = 0; i < 500 && Slurp(second.Path() / "qkcomd.out").find("listening") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // From here on only EXPECT is used: a failing ASSERT would return before the service is stopped.
  auto r = Console(first.Path(), {"-nologo", "-node", "MEMBER2"}, "echo far\nlong 1100\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 8), "\n>far\n>0");
  // Seven characters come before the digits, then 1100 digits, then "\n>\n" for the last prompt
  // and the exit at the end of input: 1110 in all.
  EXPECT_EQ(r.out.size(), 8u - 1 + 1100 + 3);
  // One fetch for "far" and three for 1100 units: 512 + 512 + 76.
  EXPECT_EQ(Calls(second.Path(), "IQKDiagnostics::GetDbgExtCmdOutput").size(), 1u + 3);
  EXPECT_TRUE(Calls(first.Path(), "IQKDiagnostics::ExecuteDbgExtCmd").empty());

  // The number is 0x800706BA, RPC server unavailable, and its low byte 0xBA is the status 186.
  r = Console(first.Path(), {"-nologo", "-node", "nosuch.invalid"}, "echo x\n");
  EXPECT_EQ(r.out, "Error: In CoCreateInstance: Error Number -2147023174 \n");
  EXPECT_EQ(r.status, 186);

  ::kill(service, SIGTERM);
  // Waiting reaps the child and makes sure it has ended before the temporary roots are removed on
  // return.
  int status = 0;
  waitpid(service, &status, 0);
}

}  // namespace
