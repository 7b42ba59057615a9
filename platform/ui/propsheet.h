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
// Sheet flags (AddFlags).
enum : DWORD { PSH_HASHELP = 0x200, PSH_MODELESS = 0x400, PSH_NOAPPLYNOW = 0x80, PSH_WIZARD = 0x20 };

// What a sheet answers, sent to its window (a page's own code finds it as
// its parent).
enum : UINT {
  PSM_SETCURSEL = 0x0465,  // wParam: index
  PSM_CHANGED = 0x0468,    // wParam: the page's window
  PSM_UNCHANGED = 0x046D,  // wParam: the page's window
  PSM_SETWIZBUTTONS = 0x0470,  // lParam: PSWIZB_ flags
  PSM_PRESSBUTTON = 0x0471,    // wParam: PSBTN_, pressed once the sender's turn is over
  PSM_SETCURSELID = 0x0472,    // lParam: the page's template id
  PSM_GETCURRENTPAGEHWND = 0x0476,  // null once the sheet has ended
};
enum : WPARAM { PSBTN_BACK = 0, PSBTN_NEXT = 1, PSBTN_FINISH = 2, PSBTN_OK = 3, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5, PSBTN_HELP = 6 };

// What a sheet asks its pages: WM_NOTIFY with an NMHDR whose hwndFrom is the
// sheet; the page answers in DWL_MSGRESULT. PropertyPage's virtuals are the
// default answers.
enum : UINT {
  PSN_SETACTIVE = static_cast<UINT>(-200),   // 0 shows it, -1 refuses, else a page's template id
  PSN_KILLACTIVE = static_cast<UINT>(-201),  // TRUE keeps the page
  PSN_APPLY = static_cast<UINT>(-202),       // a PSNRET_ value
  PSN_RESET = static_cast<UINT>(-203),
  PSN_HELP = static_cast<UINT>(-205),
  PSN_WIZBACK = static_cast<UINT>(-206),    // 0 the previous page, -1 stay, else a template id
  PSN_WIZNEXT = static_cast<UINT>(-207),    // 0 the next page, -1 stay, else a template id
  PSN_WIZFINISH = static_cast<UINT>(-208),  // TRUE keeps the wizard open
  PSN_QUERYCANCEL = static_cast<UINT>(-209),  // TRUE refuses Cancel
};
enum : INT_PTR { PSNRET_NOERROR = 0, PSNRET_INVALID = 1, PSNRET_INVALID_NOCHANGEPAGE = 2 };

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
  // Any other message of the page's dialog (WM_COMMAND from its controls,
  // WM_NOTIFY before the defaults above); true when handled.
  virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }

 private:
  friend class PropertySheet;
  // The virtuals' answer to a sheet's question.
  INT_PTR DefaultAnswer(UINT code);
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

  // PSH_HASHELP, PSH_NOAPPLYNOW (before the sheet is shown).
  void AddFlags(DWORD flags) { m_flags |= flags; }
  DWORD Flags() const { return m_flags; }

  // Runs the sheet: ID_WIZFINISH or IDCANCEL for a wizard, IDOK or
  // IDCANCEL for a sheet; -1 when it cannot be shown (no pages, bad owner).
  // The owner is disabled while it runs.
  INT_PTR DoModal();
  // Modeless: shows the sheet and returns its window (null on failure).
  // Finish, OK or Cancel hide it; PSM_GETCURRENTPAGEHWND then answers null
  // and the owner destroys the window. style is added to the sheet's.
  HWND Create(HWND owner = nullptr, DWORD style = 0);
  // The result a modeless sheet ended with (0 while it runs).
  INT_PTR Result() const { return m_result; }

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

  // Ends the sheet at once with the result (no page is asked); from any
  // thread, its loop returns at once.
  void EndSheet(INT_PTR result);

 private:
  HWND BuildFrame(HWND owner, bool modal, DWORD style);
  INT_PTR FrameMessage(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Ask(PropertyPage* page, UINT code);
  int IndexOfWindow(HWND page) const;
  void EndHere(INT_PTR result);
  void DestroyPages();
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
  bool m_modal = true;
  bool m_dying = false;
  DWORD m_flags = 0;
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
