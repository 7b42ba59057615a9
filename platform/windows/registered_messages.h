// Registered window messages: a name gives a number in 0xC000..0xFFFF, the
// same for every process of the member (the number comes from the name, so
// two programs agree without talking), different names different numbers
// within a process.
#pragma once
#include "platform/base/types.h"

namespace qk::windows {

// 0 for a null or empty name (last error 87). Case is ignored.
UINT RegisterWindowMessageA(const char* name);

}  // namespace qk::windows
