// The system's message table: the English texts of the Win32 error numbers
// the suite meets, each ending in "\r\n" as the platform keeps them. The
// Windows 95 identity has no texts for the Winsock range 10000-11100; NT has.
// The COM layer's HRESULTs have theirs; 0x8007xxxx has the text of error xxxx.
#pragma once
#include <optional>
#include <string_view>

#include "platform/base/machine.h"
#include "platform/base/types.h"

namespace qk::text {

// The raw table text (inserts unexpanded) for an id on the given identity.
std::optional<std::string_view> SystemMessageText(DWORD id, machine::WindowsIdentity identity);
// The same for the identity of the current machine.
std::optional<std::string_view> SystemMessageText(DWORD id);

}  // namespace qk::text
