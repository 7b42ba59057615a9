// Dialogs, headless: a dialog is a window of class "#32770" built from a
// template held as an object (caption, controls with ids, texts and
// states), each control a child window, all driven by the thread's message
// loop. A modal dialog runs its own loop until EndDialog.
//
// Nobody sits at the screen: once a dialog is up (after WM_INITDIALOG,
// from inside its loop) the user acts on it: a test's dialog user
// (SetDialogUser), else a "dialog" block of the QK_UI_SCRIPT file
// (platform/ui/ui_script.h), else the default: Enter, which clicks the
// default push button. Modal dialogs and top-level modeless ones get that
// turn; child forms (WS_CHILD) do not. The user acts through the calls
// below, as a person would (typing sends EN_CHANGE, clicking
// BN_CLICKED...), each one message to the control on its own thread. When
// the unattended user's Enter (the default's, or a script block's closing
// one) leaves the dialog up once the messages it caused are handled,
// Escape follows, so an unattended program never waits for good; a
// template back for a fourth unattended turn in a process is journalled as
// "stuck" and the main window gets WM_CLOSE. A modal
// dialog disables its owner while it runs. Every dialog is journalled when
// it goes (kind "dialog", platform/ui/journal.h) with its result and its
// controls' final texts and states. The controls (platform/ui/controls.h)
// answer on the dialog's thread; the calls here may come from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/controls.h"
#include "platform/windows/window.h"

namespace qk {

using windows::HWND;
using windows::LPARAM;
using windows::WPARAM;
using INT_PTR = std::intptr_t;

enum : UINT { WM_INITDIALOG = 0x0110, DM_GETDEFID = 0x0400, DM_SETDEFID = 0x0401 };
// Dialog styles.
enum : DWORD { DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CENTER = 0x800 };
// The dialog's extra word that answers WM_NOTIFY (GetWindowLong index).
enum : int { DWL_MSGRESULT = 0 };
// DM_GETDEFID's answer carries this in its high word.
enum : WORD { DC_HASDEFID = 0x534B };

// A dialog procedure: TRUE when it handled the message. WM_COMMAND with
// IDOK or IDCANCEL left unhandled ends the dialog with that id; WM_CLOSE
// left unhandled is WM_COMMAND IDCANCEL.
using DLGPROC = std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)>;

namespace ui {

enum class ControlKind { Static, PushButton, DefPushButton, CheckBox, AutoCheckBox, RadioButton, Edit, ListBox, ComboBox, GroupBox };

struct ControlTemplate {
  int id = -1;  // -1: a control nobody addresses (labels)
  ControlKind kind = ControlKind::Static;
  std::string text;
  bool enabled = true;
  // Radio buttons: a button with group set starts a new group.
  bool group = false;
  // Shown with the dialog; windows::ShowWindow on the control changes it.
  bool visible = true;
  // Styles added to the kind's own (WS_TABSTOP, ES_PASSWORD, LBS_SORT...).
  DWORD style = 0;
  // A class of its own (a CONTROL line): used with style as given, kind
  // ignored.
  std::string className{};
  // Place and size in dialog units.
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD exStyle = 0;
};

struct DialogTemplate {
  int id = 0;  // the resource number, journalled
  std::string caption;
  std::vector<ControlTemplate> controls;
  // 0: a popup with caption and system menu when there is a caption, else
  // a child form (a view's dialog, which nobody answers).
  DWORD style = 0;
  DWORD exStyle = 0;
  // Place and size in dialog units.
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string font{};
  int fontSize = 0;
  std::string className{};
  int menu = 0;  // a menu resource id, 0 for none
};

// The class name of a control kind ("Button", "Edit", "Static", ...).
std::string_view ControlClassName(ControlKind kind);
// The style a control of the template gets (kind's own, the template's,
// WS_GROUP, WS_VISIBLE and WS_DISABLED from its flags).
DWORD ControlStyle(const ControlTemplate& control);
// The style a dialog of the template gets (see DialogTemplate::style).
DWORD DialogStyle(const DialogTemplate& dialog);

}  // namespace ui

// Modal: returns the EndDialog result; -1 when the dialog cannot be created
// (last error set), 0 when WM_QUIT ends the loop (the quit is posted again).
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const ui::DialogTemplate& dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam);
// Modeless: the dialog lives until DestroyWindow. nullptr on failure.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const ui::DialogTemplate& dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam);
// Ends a modal dialog with the result (the loop returns it at once, also
// when another thread ends it); a modeless one is only hidden. False with
// 1400 for a window that is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);

// The dialog owned by the window that was shown last and is still up, or
// the window itself when there is none.
HWND GetLastActivePopup(HWND owner);

// Controls. Failures answer 0/nullptr with 1400 (no dialog) or 1421
// (no such control).
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
// Copies the text cut to size - 1 characters, terminated; returns its length.
UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks one radio button of first..last and unchecks the others.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

namespace ui {

// Enabled state of a control (EnableWindow/IsWindowEnabled for controls).
bool EnableControl(HWND control, bool enable);
bool IsControlEnabled(HWND control);

// List and combo boxes. AddListItem returns the index, -1 on failure.
int AddListItem(HWND dialog, int id, std::string_view text);
bool ClearListItems(HWND dialog, int id);
std::vector<std::string> ListItems(HWND dialog, int id);
// -1 for none. SetListSelection(-1) clears it.
int ListSelection(HWND dialog, int id);
bool SetListSelection(HWND dialog, int id, int index);

// The dialog's template as built (caption and controls' ids and kinds).
std::optional<DialogTemplate> TemplateOf(HWND dialog);

// What the user does. Each fails (false, last error 5) on a control that
// is disabled or hidden, as a person could not use it either (1421 when
// there is no such control).
// Types into an edit (or combo) box: its text becomes text, then EN_CHANGE.
bool TypeText(HWND dialog, int id, std::string_view text);
// Clicks a button: an auto check box toggles, a radio button is checked
// and the others of its group unchecked, then BN_CLICKED.
bool ClickControl(HWND dialog, int id);
// Selects the list item with that text (case ignored), then LBN_SELCHANGE.
bool SelectListItem(HWND dialog, int id, std::string_view text);
// Enter: clicks the default push button (IDOK when there is none);
// Escape: WM_COMMAND IDCANCEL.
bool PressEnter(HWND dialog);
bool PressEscape(HWND dialog);

// A test's user for modal dialogs, process-wide: called once per dialog
// from inside its loop. Answering false passes the dialog on (script, then
// default); true means the user has done what it wanted (a dialog still
// open then keeps running).
using DialogUser = std::function<bool(HWND dialog, const DialogTemplate& shown)>;
void SetDialogUser(DialogUser user);
void ResetDialogUser();

}  // namespace ui
}  // namespace qk
