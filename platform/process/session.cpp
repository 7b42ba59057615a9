/*
 * Turns each request to end the session into one appended line of the log. The refusal setting is
 * read first because it decides both the line's ending and the result.
 */
#include "platform/process/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/process/module.h"

namespace qk {

namespace process {

std::filesystem::path SessionLogPath() { return machine::Machine::Current().Root() / "session.log"; }

}  // namespace process

namespace {

bool Refused() {
  auto refuse = machine::Machine::Current().Value("session", "RefuseExitWindows");
  // A missing value, or one other than exactly "1", lets the request through.
  return refuse && *refuse == "1";
}

// One write of a whole line, so lines of several processes never mix.
bool AppendLine(const std::string& line) {
  int fd = ::open(process::SessionLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, though its bytes stay in the file.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD /*reserved*/) {
  const bool refused = Refused();
  char head[64];
  std::snprintf(head, sizeof head, " flags=0x%08X", flags);
  std::string line = "ExitWindowsEx pid=" + std::to_string(::getpid()) +
                     " program=" + process::ProgramWindowsName() + head;
  if (refused) line += " failed=5";
  line += "\n";
  // A failed write makes even an accepted request return FALSE, since it would otherwise go
  // unrecorded.
  if (!AppendLine(line)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (refused) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace qk
