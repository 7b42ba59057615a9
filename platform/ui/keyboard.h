// The keyboard of dialogs: IsDialogMessage moves the focus with Tab and
// Shift+Tab (over enabled, shown tab stops, into the pages of a sheet),
// with the arrows within a group (WS_GROUP to WS_GROUP, an auto radio
// button checked as it is reached), presses the focused push button or the
// default one on Enter, cancels on Escape, and follows mnemonics on Alt+x
// (a button is clicked, a label focuses the control after it). Every loop
// of the layer runs it for its dialogs; a program's own loop calls it.
#pragma once
#include <string_view>

#include "platform/ui/dialog.h"
#include "platform/windows/window_state.h"

namespace qk {

// True when the message was for the dialog or one of its windows: it is
// then handled (keys) or dispatched; false leaves it to the caller.
BOOL IsDialogMessageA(HWND dialog, windows::MSG* msg);
// The next (previous) reachable tab stop after control, round the dialog.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The next (previous) reachable control of control's group, round it.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

namespace ui {

// Posts a person's keys to a window (the focus window, as the player
// does): words "tab", "shift+tab", "enter", "escape", "space", "up",
// "down", "left", "right", "pageup", "pagedown", "home", "end", "delete",
// "backspace", "f1", "alt+<letter>", and "quoted text" typed as characters.
// False (87) for a word it does not know; nothing is posted then.
bool PostKeys(HWND target, std::string_view keys);

// The top-level dialog a window belongs to, or null.
HWND DialogOfWindow(HWND hwnd);

}  // namespace ui
}  // namespace qk
