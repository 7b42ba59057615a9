// Property sheets and wizards in the manner of the platform's class
// library: a sheet holds pages, each a dialog built from its template the
// first time it is shown, and calls the page's operations as the user
// moves. The sheet itself is a dialog whose buttons (Back, Next, Finish,
// Cancel in a wizard; OK, Cancel, Apply otherwise) are controls with the
// platform's ids, so a user clicks them like any other.
//
// Headless: each time a page becomes active in a modal sheet, the user
// takes a turn on the page's dialog (platform/ui/dialog.h: the test's
// dialog user, a script block matching the page's caption, or Enter).
// Enter on a page is the sheet's default button: Finish when the wizard
// shows it, else Next; OK in a sheet. Escape is Cancel. An unattended turn
// that leaves the same page up after Enter ends in Cancel.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace qk {

// Wizard buttons (SetWizardButtons).
enum : DWORD { PSWIZB_BACK = 0x1, PSWIZB_NEXT = 0x2, PSWIZB_FINISH = 0x4, PSWIZB_DISABLEDFINISH = 0x8 };
// The sheet's button ids.
enum : int { ID_APPLY_NOW = 0x3021, ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024, ID_WIZFINISH = 0x3025 };

namespace ui {

class PropertySheet;

class PropertyPage {
 public:
  explicit PropertyPage(DialogTemplate page);
  virtual ~PropertyPage() = default;
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  const DialogTemplate& Template() const { return m_template; }
  // The page's dialog; nullptr until first shown and after the sheet ends.
  HWND Handle() const { return m_hwnd; }
  PropertySheet* Sheet() const { return m_sheet; }
  // A changed page enables the sheet's Apply button.
  void SetModified(bool changed = true);
  bool IsModified() const { return m_modified; }

  // The page's operations. Defaults as the class library has them.
  virtual bool OnInitDialog() { return true; }
  // False: the page is not shown (the sheet stays where it was).
  virtual bool OnSetActive() { return true; }
  // False: the page keeps the focus.
  virtual bool OnKillActive() { return true; }
  // 0: the next (previous) page; -1: stay; another value: the page whose
  // template id it is.
  virtual INT_PTR OnWizardNext() { return 0; }
  virtual INT_PTR OnWizardBack() { return 0; }
  // False: the wizard stays open.
  virtual bool OnWizardFinish() { return true; }
  // OK and Apply: every page shown so far; false keeps the sheet open.
  virtual bool OnApply() {
    OnOK();
    SetModified(false);
    return true;
  }
  virtual void OnOK() {}
  // False: Cancel is refused.
  virtual bool OnQueryCancel() { return true; }
  // Cancel: every page shown so far.
  virtual void OnCancel() {}
  // Any other message of the page's dialog (WM_COMMAND from its controls);
  // true when handled.
  virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }

 private:
  friend class PropertySheet;
  DialogTemplate m_template;
  HWND m_hwnd = nullptr;
  PropertySheet* m_sheet = nullptr;
  bool m_modified = false;
};

class PropertySheet {
 public:
  explicit PropertySheet(std::string caption, HWND owner = nullptr);
  virtual ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  // Pages are the caller's; they must outlive the sheet's DoModal.
  void AddPage(PropertyPage& page);
  void SetWizardMode() { m_wizard = true; }
  bool IsWizard() const { return m_wizard; }
  // Which page comes up first (before DoModal).
  void SetStartPage(int index) { m_start = index; }

  // Runs the sheet: ID_WIZFINISH or IDCANCEL for a wizard, IDOK or
  // IDCANCEL for a sheet; -1 when it cannot be shown (no pages, bad owner).
  INT_PTR DoModal();

  // The sheet's dialog while it runs.
  HWND Handle() const { return m_hwnd; }
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return m_active; }
  PropertyPage* GetActivePage() const { return GetPage(m_active); }
  // Moves to a page as a tab click does: the active page's OnKillActive,
  // then the new page's OnSetActive. False when either refuses.
  bool SetActivePage(int index);

  void SetWizardButtons(DWORD flags);
  DWORD WizardButtons() const { return m_buttons; }
  bool IsApplyEnabled() const;

  // The user's buttons: ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK,
  // IDCANCEL, ID_APPLY_NOW. False when the button is not there or not
  // enabled, or the pages refused.
  bool PressButton(int id);

  // Ends the sheet at once with the result (no page is asked).
  void EndSheet(INT_PTR result);

 private:
  bool Activate(int index);
  bool Next(int step);
  bool Finish();
  bool Okay(bool close);
  bool Cancel();
  bool Enter();
  void UpdateButtons();
  int IndexOfTemplate(INT_PTR id) const;

  std::string m_caption;
  HWND m_owner = nullptr;
  std::vector<PropertyPage*> m_pages;
  bool m_wizard = false;
  int m_start = 0;
  HWND m_hwnd = nullptr;
  int m_active = -1;
  DWORD m_buttons = PSWIZB_BACK | PSWIZB_NEXT;
  bool m_ended = false;
  INT_PTR m_result = 0;
  unsigned m_activations = 0;  // counts page changes, for the give-up check
  unsigned m_turnActivations = 0;
};

}  // namespace ui
}  // namespace qk
