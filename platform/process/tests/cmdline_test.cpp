#include "platform/process/cmdline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"

using qk::process::ArgumentsPart;
using qk::process::BuildCommandLine;
using qk::process::QuoteArgument;
using qk::process::ShellCommandLine;
using qk::process::SplitCommandLine;

namespace {
struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};
}  // namespace

TEST(CommandLine, SplitsAsThePlatform) {
  const SplitCase cases[] = {
      {"a.exe", {"a.exe"}},
      {"a.exe b c", {"a.exe", "b", "c"}},
      {"a.exe  \t b\t\tc  ", {"a.exe", "b", "c"}},
      // The program: up to the next quote, backslashes taken as they are.
      {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
      {"C:\\dir\\\"a.exe x", {"C:\\dir\\\"a.exe", "x"}},
      {"\"C:\\x\\\" y", {"C:\\x\\", "y"}},
      // Quoted parts join with their neighbours.
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a x\"b c\"y", {"a", "xb cy"}},
      {"a \"\"", {"a", ""}},
      {"a \"\" \"\"", {"a", "", ""}},
      {"a \"unterminated text", {"a", "unterminated text"}},
      // Backslashes: literal unless they precede a quote.
      {"a b\\c\\\\d", {"a", "b\\c\\\\d"}},
      {"a \\\"b", {"a", "\"b"}},
      {"a \\\\\"b c\"", {"a", "\\b c"}},
      {"a \\\\\\\"b", {"a", "\\\"b"}},
      {"a \"c:\\dir\\\\\" next", {"a", "c:\\dir\\", "next"}},
      {"a \"c:\\dir\\\" next\"", {"a", "c:\\dir\" next"}},
      // A doubled quote inside quotes: one quote, and the quoted part ends.
      {"a \"b\"\"c d\"", {"a", "b\"c", "d"}},
      {"a \"\"\"b\"\"\"", {"a", "\"b\""}},
      {"a \"\"\"\" x", {"a", "\" x"}},
      // The proxy server's own usage line.
      {"qkproxyserver.exe -s -d \"My ISP\"", {"qkproxyserver.exe", "-s", "-d", "My ISP"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
  }
}

TEST(CommandLine, EmptyLineGivesTheProgramAlone) {
  // The program's path comes from the member's registry: use a member of our own.
  qk::testkit::TempDir root("qk-cmdline");
  qk::testkit::UseFreshMachine(root.Path());
  auto args = SplitCommandLine("   ");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], "C:\\Pelmor\\platform_process_tests.exe");
}

TEST(CommandLine, QuotingRoundTrips) {
  const std::vector<std::string> args = {
      "plain", "", "two words", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space\\",
      "c:\\dir\\", "\\\\server\\share", "back\\\\\"quote", "\\\"", "a\"b\"c", "end\\\\",
  };
  std::string line = BuildCommandLine("C:\\Pelmor\\Some Dir\\QKProbe.exe", args);
  auto back = SplitCommandLine(line);
  ASSERT_EQ(back.size(), args.size() + 1);
  EXPECT_EQ(back[0], "C:\\Pelmor\\Some Dir\\QKProbe.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << "argument " << i;
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument(""), "\"\"");
  EXPECT_EQ(QuoteArgument("c:\\my dir\\"), "\"c:\\my dir\\\\\"");
}

TEST(CommandLine, ArgumentsPartSkipsTheProgram) {
  EXPECT_EQ(ArgumentsPart("a.exe -x  y"), "-x  y");
  EXPECT_EQ(ArgumentsPart("\"C:\\a b\\c.exe\"   -auto"), "-auto");
  EXPECT_EQ(ArgumentsPart("a.exe"), "");
  EXPECT_EQ(ArgumentsPart("\"unterminated"), "");
}

namespace {
struct ShellCase {
  std::vector<std::string> args;  // as the host shell hands them over
  const char* line;
};
}  // namespace

TEST(CommandLine, ShellArgumentsJoinAsTheUserTypedThem) {
  const ShellCase cases[] = {
      // QKProxyServer -d "Net Server": the shell took the quotes away.
      {{"-d", "Net Server"}, "P.exe -d \"Net Server\""},
      // QKProxyServer -d '"Net Server"': the quotes were the user's.
      {{"-d", "\"Net Server\""}, "P.exe -d \"Net Server\""},
      {{"-d", "Net"}, "P.exe -d Net"},
      {{"-s", "-D", "\"Net-Server\""}, "P.exe -s -D \"Net-Server\""},
      {{"tab\there"}, "P.exe \"tab\there\""},
      {{"", "x"}, "P.exe \"\" x"},
      {{}, "P.exe"},
      // Backslashes: as typed, unless they would close the quotes put around.
      {{"C:\\dir\\"}, "P.exe C:\\dir\\"},
      {{"C:\\my dir\\"}, "P.exe \"C:\\my dir\\\\\""},
      {{"say\\\"hi\\\""}, "P.exe say\\\"hi\\\""},
      {{"\"a b\\\" c\""}, "P.exe \"a b\\\" c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellCommandLine("P.exe", c.args), c.line) << c.line;
  EXPECT_EQ(ShellCommandLine("C:\\Some Dir\\P.exe", std::vector<std::string>{"a"}), "\"C:\\Some Dir\\P.exe\" a");
  // An argument joined without quotes of the user's comes back whole.
  const std::vector<std::string> plain = {"", "two words", "tab\tthere", "c:\\my dir\\", "x\\y"};
  auto back = SplitCommandLine(ShellCommandLine("P.exe", plain));
  ASSERT_EQ(back.size(), plain.size() + 1);
  EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), plain);
}

// A program started by a host shell sees its arguments joined by that rule.
TEST(CommandLine, ProgramStartedFromAShell) {
  qk::testkit::TempDir root("qk-cmdline-shell");
  qk::testkit::UseFreshMachine(root.Path() / "machine");
  const std::filesystem::path probe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qkprobe";
  const std::filesystem::path report = root.Path() / "report.txt";
  const std::string command = "QK_MACHINE='" + (root.Path() / "machine").string() + "' '" + probe.string() +
                              "' '" + report.string() + "' 0 -d \"Net Server\" '\"Net Server\"' '' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "cmdline=C:\\Pelmor\\qkprobe.exe " + report.string() + " 0 -d \"Net Server\" \"Net Server\" \"\"");
}
