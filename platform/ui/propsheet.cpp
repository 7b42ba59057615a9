#include "platform/ui/propsheet.h"

#include "platform/base/error.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/messagebox.h"

namespace qk::ui {

PropertyPage::PropertyPage(DialogTemplate page) : m_template(std::move(page)) {}

void PropertyPage::SetModified(bool changed) {
  m_modified = changed;
  if (m_sheet && m_sheet->Handle()) m_sheet->SetWizardButtons(m_sheet->WizardButtons());
}

PropertySheet::PropertySheet(std::string caption, HWND owner) : m_caption(std::move(caption)), m_owner(owner) {}

PropertySheet::~PropertySheet() {
  for (auto* p : m_pages)
    if (p->m_sheet == this) p->m_sheet = nullptr;
}

void PropertySheet::AddPage(PropertyPage& page) {
  page.m_sheet = this;
  m_pages.push_back(&page);
}

PropertyPage* PropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int PropertySheet::IndexOfTemplate(INT_PTR id) const {
  for (int i = 0; i < GetPageCount(); ++i)
    if (m_pages[static_cast<size_t>(i)]->m_template.id == id) return i;
  return -1;
}

bool PropertySheet::IsApplyEnabled() const {
  for (auto* p : m_pages)
    if (p->m_modified) return true;
  return false;
}

void PropertySheet::SetWizardButtons(DWORD flags) {
  m_buttons = flags;
  UpdateButtons();
}

void PropertySheet::UpdateButtons() {
  if (!m_hwnd) return;
  if (m_wizard) {
    EnableControl(GetDlgItem(m_hwnd, ID_WIZBACK), (m_buttons & PSWIZB_BACK) != 0);
    EnableControl(GetDlgItem(m_hwnd, ID_WIZNEXT), (m_buttons & PSWIZB_NEXT) != 0);
    // Finish takes the place of Next when the wizard shows it.
    bool finish = (m_buttons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    EnableControl(GetDlgItem(m_hwnd, ID_WIZFINISH), (m_buttons & PSWIZB_FINISH) != 0);
    windows::ShowWindow(GetDlgItem(m_hwnd, ID_WIZFINISH), finish ? windows::SW_SHOW : windows::SW_HIDE);
    windows::ShowWindow(GetDlgItem(m_hwnd, ID_WIZNEXT), finish ? windows::SW_HIDE : windows::SW_SHOW);
  } else {
    EnableControl(GetDlgItem(m_hwnd, ID_APPLY_NOW), IsApplyEnabled());
  }
}

bool PropertySheet::Activate(int index) {
  PropertyPage* page = GetPage(index);
  if (!page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool created = false;
  if (!page->m_hwnd) {
    page->m_sheet = this;
    DLGPROC proc = [page](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
      if (message == WM_INITDIALOG) return page->OnInitDialog() ? 1 : 0;
      return page->OnMessage(message, wParam, lParam) ? 1 : 0;
    };
    page->m_hwnd = detail::BuildDialog(page->m_template, m_hwnd, proc, 0, false);
    if (!page->m_hwnd) return false;
    created = true;
    detail::SetKeyHandlers(
        page->m_hwnd, [this] { return Enter(); }, [this] { return Cancel(); },
        [this, page] { return !m_ended && GetActivePage() == page && m_activations == m_turnActivations; });
  }
  if (!page->OnSetActive()) {
    if (created) windows::ShowWindow(page->m_hwnd, windows::SW_HIDE);
    return false;
  }
  if (PropertyPage* old = GetActivePage(); old && old != page && old->m_hwnd)
    windows::ShowWindow(old->m_hwnd, windows::SW_HIDE);
  windows::ShowWindow(page->m_hwnd, windows::SW_SHOW);
  m_active = index;
  ++m_activations;
  UpdateButtons();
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
  if (index == m_active) return true;
  if (PropertyPage* old = GetActivePage(); old && !old->OnKillActive()) return false;
  return Activate(index);
}

bool PropertySheet::Next(int step) {
  PropertyPage* page = GetActivePage();
  if (!m_wizard || !page) return false;
  INT_PTR r = step > 0 ? page->OnWizardNext() : page->OnWizardBack();
  if (r == -1) return false;
  int target = r == 0 ? m_active + step : IndexOfTemplate(r);
  if (!GetPage(target)) return false;
  if (!page->OnKillActive()) return false;
  return Activate(target);
}

bool PropertySheet::Finish() {
  PropertyPage* page = GetActivePage();
  if (!m_wizard || !page || !(m_buttons & PSWIZB_FINISH)) return false;
  if (!page->OnWizardFinish()) return false;
  EndSheet(ID_WIZFINISH);
  return true;
}

bool PropertySheet::Okay(bool close) {
  PropertyPage* page = GetActivePage();
  if (!page) return false;
  if (!close && !IsApplyEnabled()) return false;
  if (!page->OnKillActive()) return false;
  for (auto* p : m_pages)
    if (p->m_hwnd && !p->OnApply()) return false;
  UpdateButtons();
  if (close) EndSheet(IDOK);
  return true;
}

bool PropertySheet::Cancel() {
  if (PropertyPage* page = GetActivePage(); page && !page->OnQueryCancel()) return false;
  for (auto* p : m_pages)
    if (p->m_hwnd) p->OnCancel();
  EndSheet(IDCANCEL);
  return true;
}

bool PropertySheet::Enter() {
  if (!m_wizard) return Okay(true);
  if (m_buttons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) return Finish();
  if (!(m_buttons & PSWIZB_NEXT)) return false;
  return Next(+1);
}

bool PropertySheet::PressButton(int id) {
  if (!m_hwnd || m_ended) return false;
  HWND button = GetDlgItem(m_hwnd, id);
  if (!button || !IsControlEnabled(button) || !windows::IsWindowVisible(button)) return false;
  switch (id) {
    case ID_WIZBACK: return Next(-1);
    case ID_WIZNEXT: return Next(+1);
    case ID_WIZFINISH: return Finish();
    case IDOK: return Okay(true);
    case ID_APPLY_NOW: return Okay(false);
    case IDCANCEL: return Cancel();
    default: return false;
  }
}

void PropertySheet::EndSheet(INT_PTR result) {
  m_result = result;
  m_ended = true;
  if (m_hwnd) windows::ShowWindow(m_hwnd, windows::SW_HIDE);
}

INT_PTR PropertySheet::DoModal() {
  if (m_pages.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DialogTemplate frame;
  frame.caption = m_caption;
  if (m_wizard) {
    frame.controls = {{ID_WIZBACK, ControlKind::PushButton, "< &Back"},
                      {ID_WIZNEXT, ControlKind::DefPushButton, "&Next >"},
                      {ID_WIZFINISH, ControlKind::PushButton, "Finish", true, false, false},
                      {IDCANCEL, ControlKind::PushButton, "Cancel"}};
  } else {
    frame.controls = {{IDOK, ControlKind::DefPushButton, "OK"},
                      {IDCANCEL, ControlKind::PushButton, "Cancel"},
                      {ID_APPLY_NOW, ControlKind::PushButton, "&Apply", false}};
  }
  m_ended = false;
  m_result = 0;
  m_active = -1;
  DLGPROC proc = [this](HWND, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == windows::WM_COMMAND && windows::HIWORD(wParam) == BN_CLICKED) {
      PressButton(windows::LOWORD(wParam));
      return 1;
    }
    if (message == windows::WM_CLOSE) {
      PressButton(IDCANCEL);
      return 1;
    }
    return 0;
  };
  m_hwnd = detail::BuildDialog(frame, m_owner, proc, 0, true);
  if (!m_hwnd) return -1;
  detail::SetKeyHandlers(
      m_hwnd, [this] { return Enter(); }, [this] { return Cancel(); }, [] { return false; });
  UpdateButtons();
  int start = GetPage(m_start) ? m_start : 0;
  if (!Activate(start)) EndSheet(IDCANCEL);

  windows::MSG msg;
  while (!m_ended) {
    if (!windows::GetMessage(&msg)) {
      windows::PostQuitMessage(static_cast<int>(msg.wParam));
      m_result = 0;
      break;
    }
    windows::DispatchMessage(msg);
  }
  for (auto* p : m_pages) {
    if (p->m_hwnd) windows::DestroyWindow(p->m_hwnd);
    p->m_hwnd = nullptr;
  }
  detail::SetJournalResult(m_hwnd, m_result, true);
  windows::DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  m_active = -1;
  return m_result;
}

}  // namespace qk::ui
