// Enumerating the member's top-level windows, and the process behind one.
#pragma once
#include <functional>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace qk::windows {

// Calls the callback for every top-level window of every process of the
// member (this process first, then the others by process id) until it
// answers false. Windows made or destroyed meanwhile may or may not be seen.
using WindowEnumProc = std::function<BOOL(HWND, LPARAM)>;
BOOL EnumWindows(const WindowEnumProc& callback, LPARAM lParam);

// The id of the process that owns the window (stored in *processId too);
// the thread id is the process id, as for the processes this layer starts.
// 0 for a null handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

}  // namespace qk::windows
