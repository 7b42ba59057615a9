// The C runtime's system() for a Windows command line: it runs the command
// and waits for it, without any shell between. The line is split by the
// platform's rules (cmdline.h):
// - a .bat or .cmd file whose first line starts with "#!" is a host script
//   (a test's stand-in for a batch file): its interpreter runs with the
//   script's host path and the other arguments, as a vector;
// - any other batch file needs the layer's batch interpreter, which is not
//   there yet: it does not start;
// - anything else is a program started through StartProcess.
#pragma once
#include <string_view>

namespace qk::process {

// The exit status, or -1 (last error set) when nothing started.
int RunCommandLine(std::string_view commandLine);

}  // namespace qk::process
