// Message boxes, headless. Nobody sits at the screen: the box is answered by
// a test through the calls below, or by the script file QK_UI_SCRIPT names
// (format in platform/ui/ui_script.h), or, with neither, by its default
// button. Every box shown is journalled, answer included, to
// <machine root>/ui-journal.txt (platform/ui/journal.h).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace qk {

using windows::HWND;

// Box types: buttons (type & MB_TYPEMASK), icon, default button, modality
// and the rest, as the platform numbers them.
enum : UINT {
  MB_OK = 0x00000000,
  MB_OKCANCEL = 0x00000001,
  MB_ABORTRETRYIGNORE = 0x00000002,
  MB_YESNOCANCEL = 0x00000003,
  MB_YESNO = 0x00000004,
  MB_RETRYCANCEL = 0x00000005,
  MB_CANCELTRYCONTINUE = 0x00000006,

  MB_ICONHAND = 0x00000010,
  MB_ICONQUESTION = 0x00000020,
  MB_ICONEXCLAMATION = 0x00000030,
  MB_ICONASTERISK = 0x00000040,
  MB_USERICON = 0x00000080,
  MB_ICONERROR = MB_ICONHAND,
  MB_ICONSTOP = MB_ICONHAND,
  MB_ICONWARNING = MB_ICONEXCLAMATION,
  MB_ICONINFORMATION = MB_ICONASTERISK,

  MB_DEFBUTTON1 = 0x00000000,
  MB_DEFBUTTON2 = 0x00000100,
  MB_DEFBUTTON3 = 0x00000200,
  MB_DEFBUTTON4 = 0x00000300,

  MB_APPLMODAL = 0x00000000,
  MB_SYSTEMMODAL = 0x00001000,
  MB_TASKMODAL = 0x00002000,
  MB_HELP = 0x00004000,
  MB_NOFOCUS = 0x00008000,
  MB_SETFOREGROUND = 0x00010000,
  MB_DEFAULT_DESKTOP_ONLY = 0x00020000,
  MB_TOPMOST = 0x00040000,
  MB_RIGHT = 0x00080000,
  MB_RTLREADING = 0x00100000,
  MB_SERVICE_NOTIFICATION = 0x00200000,

  MB_TYPEMASK = 0x0000000F,
  MB_ICONMASK = 0x000000F0,
  MB_DEFMASK = 0x00000F00,
  MB_MODEMASK = 0x00003000,
  MB_MISCMASK = 0x0000C000,
};

// Results: the button that closed the box.
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDCLOSE = 8,
  IDHELP = 9,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11,
};

// MessageBoxA: returns the button pressed. A null caption is "Error". Fails
// with 0 and 1438 for buttons beyond MB_CANCELTRYCONTINUE, and with 0 and
// 1400 when the owner is not a window.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// The wide form: the texts are journalled in the ANSI code page.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

namespace ui {

// What a box asked; the handlers and the journal see this.
struct MessageBoxRequest {
  HWND owner = nullptr;
  std::string text;     // ANSI
  std::string caption;  // ANSI
  UINT type = 0;
};

// The buttons of a box type in their order on the box (Help, which never
// closes a box, not among them), and its default button.
std::vector<int> ButtonsOf(UINT type);
int DefaultButtonOf(UINT type);
// "OK", "CANCEL", ... "CONTINUE" for IDOK..IDCONTINUE, else "UNKNOWN".
std::string_view ButtonName(int button);
// A button by its name (any case) or number ("yes", "6"); 0 when none.
int ButtonFromName(std::string_view name);

// Test hooks, process-wide. Queued answers go first, one per box, in order;
// then the handler; an answer that is not a button of the box, or a handler
// that answers nothing, passes the box on to the script, then the default.
void QueueMessageBoxAnswer(int button);
using MessageBoxHandler = std::function<std::optional<int>(const MessageBoxRequest&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
// Drops the queue and the handler.
void ResetMessageBoxAnswers();

// The application's side, set by the host program: the caption its boxes
// carry (ShowApplicationBox). Unset, it is the program's name without its
// extension.
void SetApplicationName(std::string_view name);
std::string ApplicationName();

// The box a program shows for itself: owned by its main window
// (windows::GetMainWindow) with the application's name as caption. With no
// main window the type gets MB_TASKMODAL; with no main window, or one that
// is no longer a window or is not visible, it gets MB_SETFOREGROUND.
int ShowApplicationBox(std::string_view text, UINT type);

}  // namespace ui
}  // namespace qk
