// The Windows folder and the system folder of the member. machine.ini's
// [machine] WindowsFolder names the Windows folder (C:\WINDOWS on the 95
// identity, C:\WINNT on NT when not set); the system folder is its SYSTEM
// (SYSTEM32 on NT). A new member has both.
#pragma once
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace qk {

// Both return the length written without the terminator, or the size
// needed with it when the buffer is too small; 0 with 2 when the setting is
// empty.
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetSystemDirectoryA(char* buffer, UINT size);

namespace files {
// The same as strings; nothing (last error 2) when the setting is empty.
std::optional<std::string> WindowsFolder();
std::optional<std::string> SystemFolder();
}  // namespace files

}  // namespace qk
