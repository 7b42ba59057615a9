// Inside the ui layer: what dialogs need of the controls.
#pragma once
#include <string>
#include <string_view>

#include "platform/ui/controls.h"

namespace qk::ui::detail {

// How a control is journalled: "<text>" then its state words, " disabled"
// and " hidden". Kept for a control of a dialog after it goes (children go
// before their dialog, which journals them), until taken.
std::string TakeJournalLine(HWND control);
// What a control of another module (the rich edit) leaves for its dialog's
// journal when it goes: its text and " disabled"/" hidden".
void KeepJournalLine(HWND control, const std::string& text);

// A system-range message of our own: a person's action on a control
// (lParam: the UserInput, whose error the control sets when it refuses).
constexpr UINT kUserInput = 0x03F0;
struct UserInput {
  UserInputKind kind;
  std::string_view text;
  int index;
  DWORD error = 0;
};

// Whether a person could reach the window: it and every window it sits in
// are enabled and shown.
bool Reachable(HWND hwnd);

}  // namespace qk::ui::detail
