// Ending the Windows session. Nothing is ended here: each request is recorded
// in session.log under the machine root, one line
//   ExitWindowsEx pid=<pid> program=<name> flags=0x<8 hex digits>
// (the caller's Windows file name, as "QKCpl.exe"), so a test or the session
// tool can see who asked for what. While machine.ini's [session] section
// says RefuseExitWindows=1 the request is refused: the line ends in
// " failed=5" and the call fails with 5.
#pragma once
#include <filesystem>

#include "platform/base/types.h"

namespace qk {

enum : UINT {
  EWX_LOGOFF = 0x0,
  EWX_SHUTDOWN = 0x1,
  EWX_REBOOT = 0x2,
  EWX_FORCE = 0x4,
  EWX_POWEROFF = 0x8,
};

BOOL ExitWindowsEx(UINT flags, DWORD reserved);

namespace process {
// The member's session.log.
std::filesystem::path SessionLogPath();
}  // namespace process

}  // namespace qk
