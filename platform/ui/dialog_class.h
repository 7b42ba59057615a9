// Dialogs in the class library's manner: an object over a dialog template
// (by resource id, platform/ui/resources.h, or built in code) whose virtual
// operations the dialog's messages reach, and data exchange between its
// members and its controls (DoDataExchange with the DDX_/DDV_ calls below,
// run by UpdateData).
#pragma once
#include <optional>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"

namespace qk::ui {

class DataExchange;

class Dialog {
 public:
  explicit Dialog(int templateId, HWND parent = nullptr);
  explicit Dialog(DialogTemplate tpl, HWND parent = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Modal: the EndDialog result; -1 when the template is missing (1814) or
  // the dialog cannot be made.
  INT_PTR DoModal();
  // Modeless, by the object's own template or another id; false on failure.
  bool Create(HWND parent = nullptr);
  bool Create(int templateId, HWND parent = nullptr);

  HWND Handle() const { return m_hwnd; }
  HWND GetDlgItem(int id) const { return qk::GetDlgItem(m_hwnd, id); }
  void EndDialog(INT_PTR result) { qk::EndDialog(m_hwnd, result); }
  // Moves the focus to a control (it becomes the default button when it is
  // a push button).
  void GotoDlgCtrl(HWND control);

  // Controls to members (true) or members to controls (false). A failed
  // check shows its warning box, puts the focus on the control and answers
  // false.
  bool UpdateData(bool saveAndValidate = true);

 protected:
  // Defaults: fill the controls from the members; focus on the first tab stop.
  virtual bool OnInitDialog();
  // Defaults: take the members from the controls, then end with IDOK.
  virtual void OnOK();
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // WM_COMMAND other than OK and Cancel; true when handled.
  virtual bool OnCommand(WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }
  // WM_NOTIFY; the answer goes to *result.
  virtual bool OnNotify(WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT* /*result*/) { return false; }
  // Any message first; true when handled (then *result answers it).
  virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT* /*result*/) {
    return false;
  }
  virtual void DoDataExchange(DataExchange& /*dx*/) {}

 private:
  INT_PTR Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  std::optional<DialogTemplate> Template();

  std::optional<DialogTemplate> m_template;
  int m_templateId = 0;
  HWND m_parent = nullptr;
  HWND m_hwnd = nullptr;
};

// One run of DoDataExchange.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate) : m_dialog(dialog), m_save(saveAndValidate) {}
  bool Saving() const { return m_save; }
  Dialog& Owner() const { return m_dialog; }
  // The control the next checks are about.
  HWND PrepareControl(int id);
  HWND LastControl() const { return m_last; }
  // Shows the warning, puts the focus on the last control and ends the run.
  [[noreturn]] void Fail(const std::string& warning);

 private:
  Dialog& m_dialog;
  bool m_save;
  HWND m_last = nullptr;
};

void DDX_Text(DataExchange& dx, int id, std::string& value);
// Whole numbers: a text that is none fails with its warning.
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, UINT& value);
void DDX_Check(DataExchange& dx, int id, int& value);
// The index of the checked button of the radio group that starts at id;
// -1 for none.
void DDX_Radio(DataExchange& dx, int id, int& value);
// Checks, when saving, of the value just exchanged.
void DDV_MinMaxInt(DataExchange& dx, int value, int minimum, int maximum);
void DDV_MinMaxUInt(DataExchange& dx, UINT value, UINT minimum, UINT maximum);
void DDV_MaxChars(DataExchange& dx, const std::string& value, int count);

}  // namespace qk::ui
