/*
 * Runs a dialog from its template through one object and moves values between the dialog's
 * controls and the object's members. DoModal and Create give the window a callback into Procedure,
 * which offers a message to OnMessage first and then routes it to the other virtual handlers.
 * UpdateData runs DoDataExchange with a DataExchange that fixes the direction and remembers the
 * last control prepared, so a DDV_ check has to follow the DDX_ call for its control. A missing
 * control or a failed check throws ExchangeFailed, which UpdateData turns into false, and OnOK
 * then leaves the dialog open.
 */
#include "platform/ui/dialog_class.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"

namespace qk::ui {

namespace {

using windows::SendMessage;

// What UpdateData catches: the run ended at a failed check.
struct ExchangeFailed {};

std::string TextOf(HWND control) {
  LRESULT n = SendMessage(control, windows::WM_GETTEXTLENGTH, 0, 0);
  // One byte more than the length, because WM_GETTEXT counts the terminator in its buffer size.
  // "abc" gives n = 3, a buffer of 4 and got = 3, and the resize below cuts the terminator off
  // again.
  std::string text(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, '\0');
  LRESULT got = SendMessage(control, windows::WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
  return text;
}

void SetText(HWND control, const std::string& text) {
  SendMessage(control, windows::WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// A whole number as a person types it: blanks around, a sign, digits.
std::optional<long long> WholeNumber(const std::string& text, bool allowSign) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  std::string t = text.substr(b, e - b + 1);
  // The index of the first digit: 1 after a sign, else 0. " -42 " is trimmed to "-42", so the
  // digits start at 1.
  size_t digits = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // Refuses a minus where none is allowed (a plus still passes), a sign alone, and more than ten
  // digits. Ten are enough for 4294967295 and keep stoll from overflowing; the callers check the
  // exact range.
  if ((digits && !allowSign && t[0] == '-') || digits == t.size() || t.size() - digits > 10) return std::nullopt;
  for (size_t i = digits; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  return std::stoll(t);
}

bool IsRadio(HWND h) {
  // The type bits mean a button type for the Button class alone, so the class name is tested along
  // with them.
  DWORD type = static_cast<DWORD>(windows::GetWindowLong(h, windows::GWL_STYLE)) & BS_TYPEMASK;
  return windows::GetClassName(h) == "Button" && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

}  // namespace

Dialog::Dialog(int templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}
Dialog::Dialog(DialogTemplate tpl, HWND parent) : m_template(std::move(tpl)), m_parent(parent) {}

Dialog::~Dialog() {
  // The window's callback holds this object's address, so the window must not outlive it. The
  // derived part is gone by now: messages sent during the destruction reach Dialog's own handlers,
  // not the overrides.
  if (m_hwnd && windows::IsWindow(m_hwnd)) windows::DestroyWindow(m_hwnd);
}

std::optional<DialogTemplate> Dialog::Template() {
  // A template built in code wins over the resource id.
  if (m_template) return m_template;
  return FindDialogTemplate(nullptr, m_templateId);
}

INT_PTR Dialog::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Set before any handler runs, so that OnMessage and OnInitDialog can already reach the controls
  // through m_hwnd.
  if (message == WM_INITDIALOG) m_hwnd = hwnd;
  LRESULT result = 0;
  // A message handled here goes no further. An override that answers true to WM_INITDIALOG
  // therefore also skips OnInitDialog and its filling of the controls.
  if (OnMessage(message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case windows::WM_COMMAND: {
      WORD id = windows::LOWORD(wParam);
      // Other notifications from these two ids, and clicks on other ids, go on to OnCommand.
      if (windows::HIWORD(wParam) == BN_CLICKED && (id == IDOK || id == IDCANCEL)) {
        id == IDOK ? OnOK() : OnCancel();
        return 1;
      }
      return OnCommand(wParam, lParam) ? 1 : 0;
    }
    case windows::WM_NOTIFY:
      if (!OnNotify(wParam, lParam, &result)) return 0;
      // A dialog procedure's return value only says that the message was handled; the answer to
      // the notification travels in DWL_MSGRESULT.
      windows::SetWindowLong(hwnd, DWL_MSGRESULT, result);
      return 1;
    case windows::WM_DESTROY: m_hwnd = nullptr; return 0;
    default: return 0;
  }
}

INT_PTR Dialog::DoModal() {
  auto tpl = Template();
  if (!tpl) return -1;
  return DialogBoxIndirectParamA(nullptr, *tpl, m_parent,
                                 [this](HWND h, UINT m, WPARAM w, LPARAM l) { return Procedure(h, m, w, l); }, 0);
}

bool Dialog::Create(HWND parent) {
  auto tpl = Template();
  if (!tpl) return false;
  // Without a parent here, the one given earlier stays in use.
  if (parent) m_parent = parent;
  HWND h = CreateDialogIndirectParamA(nullptr, *tpl, m_parent,
                                      [this](HWND hw, UINT m, WPARAM w, LPARAM l) { return Procedure(hw, m, w, l); }, 0);
  return h != nullptr;
}

bool Dialog::Create(int templateId, HWND parent) {
  // Template() prefers the stored template, so it has to go or the new id would be ignored.
  m_template.reset();
  m_templateId = templateId;
  return Create(parent);
}

void Dialog::GotoDlgCtrl(HWND control) {
  if (!control) return;
  windows::SetFocus(control);
  DWORD type = static_cast<DWORD>(windows::GetWindowLong(control, windows::GWL_STYLE)) & BS_TYPEMASK;
  if (windows::GetClassName(control) == "Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
    SendMessage(m_hwnd, DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(control)), 0);
}

// Members exchanged before the failing call keep their new values; nothing is rolled back.
// Exceptions other than ExchangeFailed pass through to the caller.
bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  try {
    DoDataExchange(dx);
  } catch (const ExchangeFailed&) {
    return false;
  }
  return true;
}

bool Dialog::OnInitDialog() {
  // The result is not looked at: if a control is missing, the exchange stops there and the dialog
  // still opens.
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

HWND DataExchange::PrepareControl(int id) {
  HWND control = m_dialog.GetDlgItem(id);
  if (!control) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    throw ExchangeFailed{};
  }
  // Fail and DDV_MaxChars act on this control until the next call replaces it.
  m_last = control;
  return control;
}

void DataExchange::Fail(const std::string& warning) {
  MessageBoxA(m_dialog.Handle(), warning.c_str(), ApplicationName().c_str(), MB_OK | MB_ICONEXCLAMATION);
  m_dialog.GotoDlgCtrl(m_last);
  // Selects the whole text, so that the user's next typing replaces the refused entry.
  if (m_last && windows::GetClassName(m_last) == "Edit") SendMessage(m_last, EM_SETSEL, 0, -1);
  throw ExchangeFailed{};
}

void DDX_Text(DataExchange& dx, int id, std::string& value) {
  HWND c = dx.PrepareControl(id);
  if (dx.Saving())
    value = TextOf(c);
  else
    SetText(c, value);
}

void DDX_Text(DataExchange& dx, int id, int& value) {
  HWND c = dx.PrepareControl(id);
  if (!dx.Saving()) return SetText(c, std::to_string(value));
  auto n = WholeNumber(TextOf(c), true);
  // Fail does not return, so n holds a number below. "3000000000" passes WholeNumber with its ten
  // digits and is stopped here, leaving value as it was.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) dx.Fail("Enter a whole number.");
  value = static_cast<int>(*n);
}

void DDX_Text(DataExchange& dx, int id, UINT& value) {
  HWND c = dx.PrepareControl(id);
  if (!dx.Saving()) return SetText(c, std::to_string(value));
  auto n = WholeNumber(TextOf(c), false);
  if (!n || *n < 0 || *n > UINT32_MAX) dx.Fail("Enter a whole number from 0 up.");
  value = static_cast<UINT>(*n);
}

// The check state passes through as a number, so a three-state box can also give 2
// (indeterminate).
void DDX_Check(DataExchange& dx, int id, int& value) {
  HWND c = dx.PrepareControl(id);
  if (dx.Saving())
    value = static_cast<int>(SendMessage(c, BM_GETCHECK, 0, 0));
  else
    SendMessage(c, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The group is the radio buttons from the first control onward in sibling order, up to the next
// control with WS_GROUP. Other controls in between take no index: radio, label, radio gives
// indexes 0 and 1.
void DDX_Radio(DataExchange& dx, int id, int& value) {
  HWND first = dx.PrepareControl(id);
  std::vector<HWND> siblings = windows::ChildWindows(windows::GetParent(first));
  auto at = std::find(siblings.begin(), siblings.end(), first);
  std::vector<HWND> group;
  for (auto it = at; it != siblings.end(); ++it) {
    // The first control usually carries WS_GROUP itself, so the test starts with the one after it.
    if (it != at && (windows::GetWindowLong(*it, windows::GWL_STYLE) & windows::WS_GROUP)) break;
    if (IsRadio(*it)) group.push_back(*it);
  }
  if (dx.Saving()) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(i);
    return;
  }
  // A value outside the group, such as -1, clears every button.
  for (size_t i = 0; i < group.size(); ++i)
    SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDV_MinMaxInt(DataExchange& dx, int value, int minimum, int maximum) {
  // Both bounds are allowed values. The member already holds the new number when this check
  // refuses it.
  if (dx.Saving() && (value < minimum || value > maximum))
    dx.Fail("Enter a number from " + std::to_string(minimum) + " to " + std::to_string(maximum) + ".");
}

void DDV_MinMaxUInt(DataExchange& dx, UINT value, UINT minimum, UINT maximum) {
  if (dx.Saving() && (value < minimum || value > maximum))
    dx.Fail("Enter a number from " + std::to_string(minimum) + " to " + std::to_string(maximum) + ".");
}

void DDV_MaxChars(DataExchange& dx, const std::string& value, int count) {
  // When loading, the limit goes to the control itself, so typing stops at count; when saving, the
  // length in bytes is checked again.
  if (!dx.Saving()) {
    if (HWND c = dx.LastControl()) SendMessage(c, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    return;
  }
  if (static_cast<int>(value.size()) > count) dx.Fail("Enter at most " + std::to_string(count) + " characters.");
}

}  // namespace qk::ui
