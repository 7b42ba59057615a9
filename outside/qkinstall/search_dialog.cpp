// CSearchCompDlg: a modeless window with a text and a bar that counts the
// clock's seconds.
#include "QKInstall.h"
#include "platform/process/module.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_class.h"
#include "platform/ui/module_state.h"
#include "platform/ui/strings.h"

namespace qkinstall {

namespace {

constexpr int kSearchTemplate = 2000;
constexpr int kTextControl = 2001;
constexpr int kBarControl = 2002;
constexpr qk::windows::UINT_PTR kSecondTimer = 1;

class SearchWindow : public qk::ui::Dialog {
 public:
  SearchWindow(HWND parent) : Dialog(kSearchTemplate, parent) {}

 protected:
  // Handles only its own timer: each tick moves the bar by the step of 1 set in SetProgressMax.
  // False leaves other messages to the default handling.
  bool OnMessage(UINT message, qk::windows::WPARAM wParam, qk::windows::LPARAM, qk::windows::LRESULT* result) override {
    if (message == qk::windows::WM_TIMER && wParam == kSecondTimer) {
      qk::windows::SendMessage(GetDlgItem(kBarControl), qk::PBM_STEPIT, 0, 0);
      *result = 0;
      return true;
    }
    return false;
  }
  void OnCancel() override {}  // the window goes with its object only
  void OnOK() override {}
};

}  // namespace

// The function-local static registers the module at the first call, whichever file makes it, even
// during static initialisation.
qk::HMODULE InstallModule() {
  static const qk::HMODULE module = qk::process::RegisterModule("QKInstall.dll");
  return module;
}

CSearchCompDlg::CSearchCompDlg(HWND parent) : m_parent(parent) {}

// The window is destroyed before m_dialog, the object behind it, is released.
CSearchCompDlg::~CSearchCompDlg() {
  if (m_window) qk::windows::DestroyWindow(m_window);
}

// The id is kept even without a window, and Construct applies it once there is one.
void CSearchCompDlg::SetText(UINT stringId) {
  m_textId = stringId;
  if (!m_window) return;
  char text[512] = "";
  qk::LoadStringA(InstallModule(), stringId, text, sizeof text);
  qk::SetDlgItemTextA(m_window, kTextControl, text);
}

BOOL CSearchCompDlg::Construct(HWND parent) {
  if (parent) m_parent = parent;
  qk::ui::ModuleStateScope scope(InstallModule());
  auto dialog = std::make_unique<SearchWindow>(m_parent);
  if (!dialog->Create(m_parent)) return FALSE;
  m_window = dialog->Handle();
  m_dialog = std::move(dialog);
  if (m_textId) SetText(m_textId);
  qk::windows::ShowWindow(m_window, qk::windows::SW_SHOW);
  return TRUE;
}

// Without a window only m_max is kept. For 30 seconds the range runs from 0 to 30, one step a
// second; a negative count becomes 0. Calling it again starts the bar from 0 and reuses the timer
// id.
void CSearchCompDlg::SetProgressMax(int seconds, int) {
  m_max = seconds > 0 ? seconds : 0;
  if (!m_window) return;
  HWND bar = qk::GetDlgItem(m_window, kBarControl);
  qk::windows::SendMessage(bar, qk::PBM_SETRANGE, 0, static_cast<qk::windows::LPARAM>(m_max) << 16);
  qk::windows::SendMessage(bar, qk::PBM_SETSTEP, 1, 0);
  qk::windows::SendMessage(bar, qk::PBM_SETPOS, 0, 0);
  qk::windows::SetTimer(m_window, kSecondTimer, 1000);
}

void CSearchCompDlg::SetProgressDone() {
  if (!m_window) return;
  // The timer stops first, as a step past the maximum would wrap the bar back to its start.
  qk::windows::KillTimer(m_window, kSecondTimer);
  qk::windows::SendMessage(qk::GetDlgItem(m_window, kBarControl), qk::PBM_SETPOS, m_max, 0);
}

}  // namespace qkinstall
