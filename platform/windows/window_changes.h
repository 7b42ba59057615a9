// The one point every change of a window's state passes: created,
// destroyed, shown or hidden, moved, its text, enabled, a control's state
// (checks, items, selection, position), focus, a paint. Nothing draws the
// windows here; a presenter that shows them on a display (and feeds a
// person's input through ui::SendUserInput) watches this point.
#pragma once
#include <functional>

#include "platform/windows/window.h"

namespace qk::windows {

enum class WindowChange { Created, Destroyed, Shown, Moved, Text, Enabled, State, Focus, Painted };

// Called on the thread that made the change, after it; no lock of the
// layer is held. One observer per process; null removes it.
using WindowChangeObserver = std::function<void(HWND, WindowChange)>;
void SetWindowChangeObserver(WindowChangeObserver observer);

// What the layer calls at each change.
void NotifyWindowChange(HWND hwnd, WindowChange change);

}  // namespace qk::windows
