// Windows command lines: one string per program, split into arguments by
// the rules of the platform's CommandLineToArgv and the C runtime, and built
// back from arguments with the quoting those rules undo.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qk {

// The running program's command line: the one it was started with through
// StartProcess, or, for a program started from a host shell, its Windows
// path followed by its arguments, joined as ShellCommandLine does.
const char* GetCommandLineA();

namespace process {

// Splits a command line. The first argument (the program) runs to the next
// blank or tab, or, when it starts with a double quote, to the next double
// quote, with no escapes. The others are separated by blanks and tabs
// outside quotes; 2n backslashes before a double quote give n backslashes
// and the quote opens or closes a quoted part, 2n+1 give n backslashes and a
// literal quote; backslashes before anything else stand for themselves.
// Inside a quoted part a doubled quote gives one literal quote and ends the
// part (the older runtime's rule, which the platform's splitter keeps).
// An empty or blank line gives the running program's Windows path alone.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The command line without the program (what WinMain's lpCmdLine gets):
// the text after the first argument and the blanks that follow it.
std::string_view ArgumentsPart(std::string_view commandLine);

// Quotes an argument (not the first) so that SplitCommandLine gives it back.
std::string QuoteArgument(std::string_view argument);
// The program in double quotes when it holds a blank or tab, then each
// argument quoted as needed, separated by single blanks.
std::string BuildCommandLine(std::string_view program, std::span<const std::string> arguments);

// An argument a host shell passed, as the program's command line shows it:
// one that holds a double quote stands as typed (the user quoted for this
// platform, as in -d '"Net Server"'); any other is quoted as QuoteArgument
// does, so an empty one becomes "" and one with a blank or tab is put in
// double quotes (the shell stripped the user's).
std::string ShellArgument(std::string_view argument);
// The program, then each argument as ShellArgument shows it.
std::string ShellCommandLine(std::string_view program, std::span<const std::string> arguments);

}  // namespace process
}  // namespace qk
