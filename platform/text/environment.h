// ExpandEnvironmentStringsA over the process environment.
#pragma once
#include "platform/base/types.h"

namespace qk {

// Replaces each %NAME% by the variable's value, the name matched without
// regard to case; an unknown name, or a "%" without its closing one, stays
// as it is. Returns the characters needed with the terminator; when that is
// more than size, dst holds nothing useful and the caller asks again.
// 0 with 87 for a null source.
DWORD ExpandEnvironmentStringsA(const char* src, char* dst, DWORD size);

}  // namespace qk
