/*
 * Runs property sheets and wizards as a frame dialog with a child dialog per page, each built when
 * its page is first activated. Buttons, keys and PSM_ messages lead to Next, Finish, Okay or
 * Cancel, which question the pages through Ask; a page's OnMessage sees each question first and
 * DefaultAnswer replies to what it leaves. Ending is routed to the frame's window, which stores
 * the result, hides the sheet and wakes the modal loop. Pages belong to the caller and are held by
 * pointer, and at least one must be added before DoModal or Create.
 */
#include "platform/ui/propsheet.h"

#include "platform/base/error.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/ui_script.h"

namespace qk::ui {

using windows::GetWindowLong;
using windows::SetWindowLong;

PropertyPage::PropertyPage(DialogTemplate page) : m_template(std::move(page)) {}

void PropertyPage::SetModified(bool changed) {
  m_modified = changed;
  // Sending the wizard buttons unchanged makes the frame run UpdateButtons on its own thread,
  // which refreshes Apply.
  if (m_sheet && m_sheet->Handle()) m_sheet->SetWizardButtons(m_sheet->WizardButtons());
}

// Turns the page's overridable methods into notification answers, where 0 lets the action go on.
// That is why a true result from OnKillActive, OnQueryCancel or OnWizardFinish becomes FALSE. The
// wizard's back and next answers pass through unchanged, since they may name a page.
INT_PTR PropertyPage::DefaultAnswer(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return OnSetActive() ? 0 : -1;
    case PSN_KILLACTIVE: return OnKillActive() ? FALSE : TRUE;
    case PSN_APPLY: return OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
    case PSN_RESET: OnCancel(); return 0;
    case PSN_QUERYCANCEL: return OnQueryCancel() ? FALSE : TRUE;
    case PSN_WIZBACK: return OnWizardBack();
    case PSN_WIZNEXT: return OnWizardNext();
    case PSN_WIZFINISH: return OnWizardFinish() ? FALSE : TRUE;
    default: return 0;
  }
}

PropertySheet::PropertySheet(std::string caption, HWND owner) : m_caption(std::move(caption)), m_owner(owner) {}

PropertySheet::~PropertySheet() {
  // A modeless sheet its owner left: its pages may be gone already, so
  // their windows no longer call them.
  m_dying = true;
  if (m_hwnd && windows::IsWindow(m_hwnd)) windows::DestroyWindow(m_hwnd);
  for (auto* p : m_pages)
    if (p->m_sheet == this) p->m_sheet = nullptr;
}

void PropertySheet::AddPage(PropertyPage& page) {
  page.m_sheet = this;
  // Only the address is stored, so the page must outlive its use by the sheet.
  m_pages.push_back(&page);
}

PropertyPage* PropertySheet::GetPage(int index) const {
  // Returns null for -1 as well, so other methods use it both as a range check and when no page is
  // active.
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int PropertySheet::IndexOfTemplate(INT_PTR id) const {
  for (int i = 0; i < GetPageCount(); ++i)
    if (m_pages[static_cast<size_t>(i)]->m_template.id == id) return i;
  return -1;
}

int PropertySheet::IndexOfWindow(HWND page) const {
  // Pages not built yet have a null window, so a null argument must not be compared with them.
  for (int i = 0; i < GetPageCount(); ++i)
    if (page && m_pages[static_cast<size_t>(i)]->m_hwnd == page) return i;
  return -1;
}

bool PropertySheet::IsApplyEnabled() const {
  for (auto* p : m_pages)
    if (p->m_modified) return true;
  return false;
}

// Before the frame exists the flags are only stored, and BuildFrame applies them once it has a
// window.
void PropertySheet::SetWizardButtons(DWORD flags) {
  // On the sheet's thread, whichever thread calls.
  if (m_hwnd)
    windows::SendMessage(m_hwnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
  else
    m_buttons = flags;
}

void PropertySheet::UpdateButtons() {
  if (!m_hwnd) return;
  if (m_wizard) {
    EnableControl(GetDlgItem(m_hwnd, ID_WIZBACK), (m_buttons & PSWIZB_BACK) != 0);
    EnableControl(GetDlgItem(m_hwnd, ID_WIZNEXT), (m_buttons & PSWIZB_NEXT) != 0);
    // Finish takes the place of Next when the wizard shows it.
    bool finish = (m_buttons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    // PSWIZB_DISABLEDFINISH shows Finish in place of Next but leaves it disabled, as only
    // PSWIZB_FINISH enables it.
    EnableControl(GetDlgItem(m_hwnd, ID_WIZFINISH), (m_buttons & PSWIZB_FINISH) != 0);
    windows::ShowWindow(GetDlgItem(m_hwnd, ID_WIZFINISH), finish ? windows::SW_SHOW : windows::SW_HIDE);
    windows::ShowWindow(GetDlgItem(m_hwnd, ID_WIZNEXT), finish ? windows::SW_HIDE : windows::SW_SHOW);
  } else if (HWND apply = GetDlgItem(m_hwnd, ID_APPLY_NOW)) {
    EnableControl(apply, IsApplyEnabled());
  }
}

INT_PTR PropertySheet::Ask(PropertyPage* page, UINT code) {
  // A page that was never built answers 0, which counts as consent.
  if (!page || !page->m_hwnd) return 0;
  NMHDR header{m_hwnd, 0, code};
  // The header lives on this stack frame, so the message must be sent and not posted.
  return windows::SendMessage(page->m_hwnd, windows::WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

// Does not ask the page being left; SetActivePage, Next and Okay send PSN_KILLACTIVE before they
// call this.
bool PropertySheet::Activate(int index) {
  PropertyPage* page = GetPage(index);
  if (!page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool created = false;
  if (!page->m_hwnd) {
    page->m_sheet = this;
    DLGPROC proc = [this, page](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
      // While the sheet is being destroyed the page object must not be touched, so this test comes
      // before any use of page.
      if (m_dying) return 0;
      if (message == WM_INITDIALOG) {
        // The page knows its window in its OnInitDialog, as the class library's pages do.
        page->m_hwnd = h;
        return page->OnInitDialog() ? 1 : 0;
      }
      // Clearing the handle makes the sheet treat the page as not built, so it is skipped by Ask
      // and built again if activated later.
      if (message == windows::WM_DESTROY) page->m_hwnd = nullptr;
      if (page->OnMessage(message, wParam, lParam)) return 1;
      if (message == windows::WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Notifications from the page's own controls also arrive here; only those from the frame
        // are the sheet's questions.
        if (!header || header->hwndFrom != m_hwnd) return 0;
        // The procedure's return value only says that the message was handled, so the answer
        // itself travels in DWL_MSGRESULT.
        SetWindowLong(h, DWL_MSGRESULT, page->DefaultAnswer(header->code));
        return 1;
      }
      return 0;
    };
    page->m_hwnd = detail::BuildDialog(page->m_template, m_hwnd, proc, 0, false, m_hwnd);
    if (!page->m_hwnd) return false;
    created = true;
    detail::SetKeyHandlers(
        page->m_hwnd, [this] { return Enter(); }, [this] { return Cancel(); },
        [this, page] { return !m_ended && GetActivePage() == page && m_activations == m_turnActivations; });
  }
  // Asked before the old page is hidden, so after a refusal the old page is still showing.
  INT_PTR answer = Ask(page, PSN_SETACTIVE);
  if (answer != 0) {
    // A page built for this attempt stays built but hidden, ready for a later activation.
    if (created) windows::ShowWindow(page->m_hwnd, windows::SW_HIDE);
    // A page may send the user on to another one by its template id.
    int other = answer == -1 ? -1 : IndexOfTemplate(answer);
    // The test against index keeps a page that names itself from recursing without end.
    return other >= 0 && other != index && Activate(other);
  }
  // The old page has to be found before m_active changes below.
  if (PropertyPage* old = GetActivePage(); old && old != page && old->m_hwnd)
    windows::ShowWindow(old->m_hwnd, windows::SW_HIDE);
  windows::ShowWindow(page->m_hwnd, windows::SW_SHOW);
  m_active = index;
  ++m_activations;
  UpdateButtons();
  // A page may end the sheet while it is being activated; no user turn is posted then.
  if (!m_ended) {
    m_turnActivations = m_activations;
    detail::PostUserTurn(page->m_hwnd);
  }
  return true;
}

bool PropertySheet::SetActivePage(int index) {
  if (!GetPage(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Selecting the page already shown succeeds without asking it to give up the focus of the sheet.
  if (index == m_active) return true;
  if (PropertyPage* old = GetActivePage(); old && Ask(old, PSN_KILLACTIVE) != 0) return false;
  return Activate(index);
}

bool PropertySheet::Next(int step) {
  PropertyPage* page = GetActivePage();
  if (!m_wizard || !page) return false;
  INT_PTR r = Ask(page, step > 0 ? PSN_WIZNEXT : PSN_WIZBACK);
  if (r == -1) return false;
  // With page 1 active and step +1, an answer of 0 leads to page 2, while any other answer is
  // looked up as a template id. An unknown id gives -1 and stops at the next test.
  int target = r == 0 ? m_active + step : IndexOfTemplate(r);
  // Checked before PSN_KILLACTIVE, so the page is not asked to leave when there is nowhere to go.
  if (!GetPage(target)) return false;
  if (Ask(page, PSN_KILLACTIVE) != 0) return false;
  return Activate(target);
}

bool PropertySheet::Finish() {
  PropertyPage* page = GetActivePage();
  if (!m_wizard || !page || !(m_buttons & PSWIZB_FINISH)) return false;
  if (Ask(page, PSN_WIZFINISH) != 0) return false;
  EndSheet(ID_WIZFINISH);
  return true;
}

bool PropertySheet::Okay(bool close) {
  PropertyPage* page = GetActivePage();
  if (!page) return false;
  // Apply with no modified page does nothing, whereas OK still runs through all the questions.
  if (!close && !IsApplyEnabled()) return false;
  if (Ask(page, PSN_KILLACTIVE) != 0) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    PropertyPage* p = m_pages[static_cast<size_t>(i)];
    // Pages the user never opened have no window and nothing to apply.
    if (!p->m_hwnd) continue;
    // Pages are asked in order and the first refusal stops the loop; pages before it have already
    // applied their changes by then.
    INT_PTR r = Ask(p, PSN_APPLY);
    if (r == PSNRET_NOERROR) continue;
    // The refusing page comes up unless it asks to leave the pages as they are.
    if (r == PSNRET_INVALID && i != m_active) Activate(i);
    return false;
  }
  // Pages may have changed their modified marks while applying, so Apply is brought up to date.
  UpdateButtons();
  if (close) EndSheet(IDOK);
  return true;
}

bool PropertySheet::Cancel() {
  // Only the active page can refuse a cancel. The PSN_RESET sent to the built pages afterwards is
  // a notice, and its answer is ignored.
  if (PropertyPage* page = GetActivePage(); page && Ask(page, PSN_QUERYCANCEL) != 0) return false;
  for (auto* p : m_pages)
    if (p->m_hwnd) Ask(p, PSN_RESET);
  EndSheet(IDCANCEL);
  return true;
}

bool PropertySheet::Enter() {
  if (!m_wizard) return Okay(true);
  // Finish is tested before Next because it takes that button's place; when it is shown disabled,
  // Finish() returns false and Enter does nothing.
  if (m_buttons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) return Finish();
  if (!(m_buttons & PSWIZB_NEXT)) return false;
  return Next(+1);
}

bool PropertySheet::PressButton(int id) {
  if (!m_hwnd || m_ended) return false;
  HWND button = GetDlgItem(m_hwnd, id);
  // Holds a call from code to what a user could do: a missing, disabled or hidden button cannot be
  // pressed.
  if (!button || !IsControlEnabled(button) || !windows::IsWindowVisible(button)) return false;
  switch (id) {
    case ID_WIZBACK: return Next(-1);
    case ID_WIZNEXT: return Next(+1);
    case ID_WIZFINISH: return Finish();
    case IDOK: return Okay(true);
    case ID_APPLY_NOW: return Okay(false);
    case IDCANCEL: return Cancel();
    case IDHELP: Ask(GetActivePage(), PSN_HELP); return true;
    default: return false;
  }
}

void PropertySheet::EndSheet(INT_PTR result) {
  // On the sheet's thread, whichever thread calls; its loop wakes.
  if (m_hwnd)
    windows::SendMessage(m_hwnd, detail::kEndSheet, 0, result);
  else
    EndHere(result);
}

void PropertySheet::EndHere(INT_PTR result) {
  m_result = result;
  m_ended = true;
  if (!m_hwnd) return;
  // A modal sheet's result is journalled by DoModal after its loop instead.
  if (!m_modal) detail::SetJournalResult(m_hwnd, result, false);
  windows::ShowWindow(m_hwnd, windows::SW_HIDE);
  // GetMessage may be blocking in DoModal, and this empty message lets the loop come round and see
  // m_ended.
  windows::PostMessage(m_hwnd, windows::WM_NULL, 0, 0);
}

INT_PTR PropertySheet::FrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case windows::WM_COMMAND:
      if (windows::HIWORD(wParam) != BN_CLICKED) return 0;
      PressButton(windows::LOWORD(wParam));
      return 1;
    // Closing the window goes through the Cancel button, so the active page can refuse it.
    case windows::WM_CLOSE: PressButton(IDCANCEL); return 1;
    case windows::WM_DESTROY:
      m_hwnd = nullptr;
      m_active = -1;
      return 0;
    case detail::kEndSheet: EndHere(lParam); return 1;
    case PSM_SETWIZBUTTONS:
      m_buttons = static_cast<DWORD>(lParam);
      UpdateButtons();
      return 1;
    case PSM_PRESSBUTTON: {
      constexpr int kButtons[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
      // wParam is an index into this table, so 3 presses OK; anything past the end is ignored.
      if (wParam >= std::size(kButtons)) return 0;
      windows::PostMessage(m_hwnd, windows::WM_COMMAND, static_cast<WPARAM>(kButtons[wParam]), 0);
      return 1;
    }
    case PSM_SETCURSEL: return SetActivePage(static_cast<int>(wParam)) ? 1 : 0;
    case PSM_SETCURSELID: return SetActivePage(IndexOfTemplate(lParam)) ? 1 : 0;
    case detail::kSelectTab: {
      // lParam points to the sender's string, so this message has to be sent while that string is
      // alive.
      const auto& caption = *reinterpret_cast<const std::string*>(lParam);
      for (int i = 0; i < GetPageCount(); ++i)
        if (GlobMatch(caption, m_pages[static_cast<size_t>(i)]->m_template.caption)) return SetActivePage(i) ? 1 : 0;
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return 0;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      if (PropertyPage* p = GetPage(IndexOfWindow(reinterpret_cast<HWND>(wParam))))
        p->SetModified(message == PSM_CHANGED);
      return 1;
    case PSM_GETCURRENTPAGEHWND: {
      // Once the sheet has ended this gives null, which tells the owner of a modeless sheet that
      // it can be destroyed.
      PropertyPage* page = m_ended ? nullptr : GetActivePage();
      return static_cast<INT_PTR>(reinterpret_cast<std::uintptr_t>(page ? page->m_hwnd : nullptr));
    }
    default: return 0;
  }
}

HWND PropertySheet::BuildFrame(HWND owner, bool modal, DWORD style) {
  DialogTemplate frame;
  frame.caption = m_caption;
  frame.style = windows::WS_POPUP | windows::WS_CAPTION | windows::WS_SYSMENU | DS_MODALFRAME | style;
  if (m_wizard) {
    frame.controls = {{ID_WIZBACK, ControlKind::PushButton, "< &Back"},
                      {ID_WIZNEXT, ControlKind::DefPushButton, "&Next >"},
                      {ID_WIZFINISH, ControlKind::PushButton, "Finish", true, false, false},
                      {IDCANCEL, ControlKind::PushButton, "Cancel"}};
  } else {
    frame.controls = {{IDOK, ControlKind::DefPushButton, "OK"}, {IDCANCEL, ControlKind::PushButton, "Cancel"}};
    if (!(m_flags & PSH_NOAPPLYNOW)) frame.controls.push_back({ID_APPLY_NOW, ControlKind::PushButton, "&Apply", false});
  }
  if (m_flags & PSH_HASHELP) frame.controls.push_back({IDHELP, ControlKind::PushButton, "Help"});
  // Reset before the frame is built, because its procedure can already run during BuildDialog and
  // because a sheet may be shown more than once.
  m_ended = false;
  m_result = 0;
  m_active = -1;
  m_modal = modal;
  DLGPROC proc = [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    return FrameMessage(message, wParam, lParam);
  };
  m_hwnd = detail::BuildDialog(frame, owner, proc, 0, modal);
  if (!m_hwnd) return nullptr;
  detail::SetKeyHandlers(
      m_hwnd, [this] { return Enter(); }, [this] { return Cancel(); }, [] { return false; });
  UpdateButtons();
  // A start index outside the pages falls back to the first one.
  int start = GetPage(m_start) ? m_start : 0;
  // If no page accepts activation the sheet ends as cancelled; the handle is still returned, and
  // DoModal then finds m_ended set and skips its loop.
  if (!Activate(start)) EndSheet(IDCANCEL);
  return m_hwnd;
}

void PropertySheet::DestroyPages() {
  for (auto* p : m_pages) {
    if (p->m_hwnd) windows::DestroyWindow(p->m_hwnd);
    p->m_hwnd = nullptr;
  }
}

INT_PTR PropertySheet::DoModal() {
  if (m_pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  detail::OwnerDisabled disabled(m_owner);
  if (!BuildFrame(m_owner, true, 0)) return -1;
  windows::MSG msg;
  while (!m_ended) {
    if (!windows::GetMessage(&msg)) {
      // The quit message is posted again so that the caller's own loop also ends, and the sheet's
      // result is 0.
      windows::PostQuitMessage(static_cast<int>(msg.wParam));
      m_result = 0;
      break;
    }
    if (!IsDialogMessageA(DialogOfWindow(msg.hwnd), &msg)) windows::DispatchMessage(msg);
  }
  disabled.Restore();
  DestroyPages();
  // The frame may already have been destroyed during the loop, in which case WM_DESTROY has
  // cleared the handle.
  if (m_hwnd) {
    detail::SetJournalResult(m_hwnd, m_result, true);
    windows::DestroyWindow(m_hwnd);
  }
  m_hwnd = nullptr;
  m_active = -1;
  return m_result;
}

// Returns at once, so the caller's message loop has to serve the sheet. A null owner keeps the one
// given to the constructor.
HWND PropertySheet::Create(HWND owner, DWORD style) {
  if (m_pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (owner) m_owner = owner;
  return BuildFrame(m_owner, false, style);
}

}  // namespace qk::ui
