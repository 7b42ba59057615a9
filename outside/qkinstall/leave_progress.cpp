// CLeaveProgressDlg: the modal progress of leaving the pool, its bar
// filled by a worker thread.
#include <atomic>
#include <thread>

#include "QKInstall.h"
#include "platform/sync/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_class.h"
#include "platform/ui/module_state.h"
#include "scenario.h"

namespace qkinstall {

namespace {

constexpr int kLeaveTemplate = 2010;
constexpr int kLeaveBar = 2011;
constexpr int kSteps = 20;

class LeaveDialog : public qk::ui::Dialog {
 public:
  explicit LeaveDialog(HWND owner) : Dialog(kLeaveTemplate, owner) {}
  // Shared by the dialog's thread and the worker, which looks at it between steps.
  std::atomic<bool> cancelled{false};

 protected:
  bool OnInitDialog() override {
    // PBM_SETRANGE takes the minimum in the low word and the maximum in the high one, so this is 0
    // to 20.
    qk::windows::SendMessage(GetDlgItem(kLeaveBar), qk::PBM_SETRANGE, 0, static_cast<qk::windows::LPARAM>(kSteps) << 16);
    return true;
  }
  void OnOK() override {}
  void OnCancel() override {
    cancelled = true;
    EndDialog(0);
  }
};

}  // namespace

struct CLeaveProgressDlg::Impl {
  explicit Impl(HWND owner) : dialog(owner) {}
  // The worker holds a plain pointer to this object, so it must have ended before the members go.
  ~Impl() {
    dialog.cancelled = true;
    if (worker.joinable()) worker.join();
  }
  LeaveDialog dialog;
  std::thread worker;
  std::atomic<bool> started{false};
};

CLeaveProgressDlg::CLeaveProgressDlg(HWND owner, IQKCloud* cloud)
    : m_owner(owner), m_cloud(cloud), m_impl(std::make_unique<Impl>(owner)) {}

CLeaveProgressDlg::~CLeaveProgressDlg() = default;

BOOL CLeaveProgressDlg::CreateThreads() {
  if (m_impl->worker.joinable()) return FALSE;
  const long long seconds = scenario::Number("LeaveSeconds", 2);
  const long long result = scenario::Number("LeaveResult", 1);
  Impl* impl = m_impl.get();
  // The worker may be started before DoModal: it polls for the window up to 1000 times at 10 ms,
  // about 10 seconds.
  impl->worker = std::thread([impl, seconds, result] {
    // Waits for the dialog's window, then fills the bar step by step.
    for (int i = 0; i < 1000 && !impl->dialog.Handle() && !impl->dialog.cancelled; ++i) qk::sync::Clock::Sleep(10);
    for (int step = 1; step <= kSteps && !impl->dialog.cancelled; ++step) {
      // With 2 seconds each of the 20 steps sleeps 100 ms.
      qk::sync::Clock::Sleep(seconds * 1000 / kSteps);
      if (impl->dialog.cancelled || !impl->dialog.Handle()) return;
      qk::windows::SendMessage(impl->dialog.GetDlgItem(kLeaveBar), qk::PBM_SETPOS, step, 0);
    }
    if (!impl->dialog.cancelled && impl->dialog.Handle()) qk::EndDialog(impl->dialog.Handle(), result);
  });
  return TRUE;
}

std::intptr_t CLeaveProgressDlg::DoModal() {
  qk::ui::ModuleStateScope scope(InstallModule());
  const std::intptr_t result = m_impl->dialog.DoModal();
  // The dialog can end by Cancel or by the worker's EndDialog; in both cases the flag stops what
  // is left of the loop before the join waits for it.
  m_impl->dialog.cancelled = true;
  if (m_impl->worker.joinable()) m_impl->worker.join();
  scenario::LogCall("CLeaveProgressDlg result=" + std::to_string(result));
  return result;
}

DWORD CLeaveProgressDlg::GetLdcPushStatus() const {
  // Base 0 lets the value be written in decimal or as 0x hex.
  return static_cast<DWORD>(std::strtoul(scenario::Value("LdcPushStatus", "0").c_str(), nullptr, 0));
}

}  // namespace qkinstall
