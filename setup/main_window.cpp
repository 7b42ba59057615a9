/*
 * Runs setup as a chain of posted messages. A DO message opens a page, and the matching DONE
 * message carries a result code on which OnStep drops the page and posts the next step. OnCreate
 * picks the first step from the switches or the install type found, and DoInstall runs the engine
 * at the end. Pages, wizard and engine work on the same m_setupInfo, while m_preinstallNeeded, set
 * by CheckSystem, decides whether another program has to run first.
 */
#include "main_window.h"

#include <string>

#include "QKConfigWizard.h"
#include "QKTrace.h"
#include "batch_setup.h"
#include "foundation/QKUtil.h"
#include "platform/base/error.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sync/clock.h"
#include "platform/ui/cursor.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"
#include "platform/windows/window_state.h"
#include "setup_ids.h"
#include "step_messages.h"

namespace setup {

namespace {

using namespace qkinstall;
using qk::windows::LPARAM;
using qk::windows::LRESULT;

constexpr const char* kSource = "MainSetupWindow";
// Counted from the start of the cloud watch, not from the opening of the search dialog.
constexpr int kPoolWaitSeconds = 30;

int Show(int line, UINT id, UINT type) { return qk::foundation::DisplayErrorMessage(kSource, line, id, type, 0); }

std::string LoadText(UINT id) {
  // Starts empty, so the result is an empty string if the load writes nothing.
  char text[512] = "";
  qk::LoadStringA(nullptr, id, text, sizeof text);
  return text;
}

}  // namespace

CMainSetupWindow::CMainSetupWindow() = default;

CMainSetupWindow::~CMainSetupWindow() {
  // Pages first: they point into the setup data and the engine.
  m_customWizard.reset();
  m_cloudsDialog.reset();
  m_welcome.reset();
  m_agreement.reset();
  m_nameOrg.reset();
  m_chooseType.reset();
  m_typical.reset();
  m_reinstall.reset();
  m_upgrade.reset();
  m_preinstall.reset();
  m_copyProgress.reset();
  m_restart.reset();
  m_message.reset();
  m_abort.reset();
}

// The class gets only default handling. The procedure bound to the object is passed for the single
// window in Create.
bool CMainSetupWindow::RegisterClass() {
  return qk::windows::RegisterWindowClass(kSetupWindowClass, [](HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return qk::windows::DefWindowProc(hwnd, message, w, l);
  });
}

// Has to be called before Create, because OnCreate reads these members while the window is being
// made.
void CMainSetupWindow::SetSwitches(const SetupSwitches& switches) {
  m_mode = switches.mode;
  m_mOption = switches.mOption;
  m_skipPreinstall = switches.skipPreinstall;
  // Kept apart from m_mode, which changes later: only a removal asked for on the command line is
  // confirmed in DoInstall, not one chosen on the reinstall page.
  m_askBeforeRemoval = switches.mode == 1;
  m_backFromPreinstall = switches.backFromPreinstall;
  m_doRegularInstall = switches.doRegularInstall;
}

// The window procedure captures this, so the object must stay at its address for as long as the
// window exists.
bool CMainSetupWindow::Create(const std::string& title) {
  m_hwnd = qk::windows::CreateWindow(kSetupWindowClass, title,
                                     [this](HWND hwnd, UINT message, WPARAM w, LPARAM l) {
                                       return WindowProc(hwnd, message, w, l);
                                     });
  if (!m_hwnd) return false;
  qk::windows::ShowWindow(m_hwnd, qk::windows::SW_SHOW);
  return true;
}

LRESULT CMainSetupWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace qk::windows;
  switch (message) {
    case WM_CREATE:
      // WM_CREATE can arrive before CreateWindow has returned, and OnCreate already needs the
      // handle.
      m_hwnd = hwnd;
      return OnCreate();
    case WM_SYSCOMMAND:
      // The low four bits of an SC_ code are used by the system and have to be masked off. The
      // user's close command is swallowed here, while Close posts WM_CLOSE, which gets through to
      // the default handling.
      if ((wParam & 0xFFF0) == qk::SC_CLOSE) return 0;
      break;
    case WM_SETCURSOR:
      qk::SetCursor(qk::LoadCursorA(nullptr, m_busy ? qk::IDC_APPSTARTING : qk::IDC_ARROW));
      return 1;
    case WM_NCACTIVATE:
      if (m_welcome && m_welcome->GetSafeHwnd() && IsWindow(m_welcome->GetSafeHwnd()))
        PostMessage(m_welcome->GetSafeHwnd(), WM_NCACTIVATE, wParam, lParam);
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      // Step messages lie above WM_USER and up to WM_MSGDLG_DONE. A new step numbered beyond that
      // would never reach OnStep.
      if (message > WM_USER && message <= WM_MSGDLG_DONE) {
        OnStep(message, wParam);
        return 0;
      }
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

int CMainSetupWindow::OnCreate() {
  qk::ui::WaitCursor busy;
  // The watch starts with the window, so the time the user spends on the first pages already
  // counts towards the pool search.
  m_cloudWatch = std::make_unique<CCWDCloudWatch>();
  qk::EnableMenuItem(qk::GetSystemMenu(m_hwnd, FALSE), qk::SC_CLOSE, static_cast<UINT>(qk::MF_BYCOMMAND) | static_cast<UINT>(qk::MF_GRAYED));
  // The engine keeps a raw pointer to the setup data, so the data comes first.
  m_setupInfo = std::make_unique<CSetupInfo>(m_hwnd, INSTALL_NEW);
  m_engine = std::make_unique<CSetupEngine>(m_setupInfo.get());
  UINT first = 0;
  WPARAM code = 0;
  // A mode from the command line skips the pages and goes straight to the installation.
  if (m_mode != 0) {
    m_setupInfo->SetInstallType(static_cast<INSTALL_TYPE_TAG>(m_mode));
    first = WM_DO_INSTALL;
  } else {
    m_setupInfo->SetMOption(m_mOption);
    // From here on m_mode holds the type that was found, and DoInstall uses it to choose the
    // failure message.
    m_mode = m_setupInfo->GetInstallType();
    switch (m_mode) {
      case INSTALL_NEW:
        if (m_doRegularInstall) {
          first = WM_DO_INSTALL;
        } else if (m_backFromPreinstall) {
          // Acts as if the welcome page had just been left with code 1, so the system check runs
          // again without showing that page.
          first = WM_WELCOME_DONE;
          code = 1;
        } else {
          first = WM_DO_WELCOME;
        }
        break;
      case INSTALL_UPGRADE: first = WM_DO_UPGRADE; break;
      case INSTALL_REINSTALL: first = WM_DO_REINSTALL; break;
      case INSTALL_NEWER_INSTALLED:
        Show(__LINE__, IDS_NEWER_INSTALLED, qk::MB_ICONWARNING);
        qk::windows::PostMessage(m_hwnd, qk::windows::WM_CLOSE, 0, 0);
        break;
      default: break;
    }
  }
  // Zero means that there is no step to start, as when a newer version is installed and the window
  // is closing.
  if (first) Post(first, code);
  return 0;
}

void CMainSetupWindow::Post(UINT message, WPARAM code) { qk::windows::PostMessage(m_hwnd, message, code, 0); }

void CMainSetupWindow::Close() { qk::windows::PostMessage(m_hwnd, qk::windows::WM_CLOSE, 0, 0); }

// Lets windows paint and react while a handler is busy with a long task.
void CMainSetupWindow::PumpMessages() {
  qk::windows::MSG msg;
  while (qk::windows::PeekMessage(&msg)) {
    if (msg.message == qk::windows::WM_QUIT) {
      // PeekMessage has taken the quit message off the queue. It is posted again so that the main
      // loop sees it too.
      qk::windows::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    qk::windows::DispatchMessage(msg);
  }
}

// The old page in the slot is destroyed first, and the slot is filled only after the new page was
// created. An empty slot after the call therefore means failure, with the closing of setup already
// posted.
void CMainSetupWindow::Host(std::unique_ptr<CSetupPage>& slot, std::unique_ptr<CSetupPage> page,
                            const char* failureTrace) {
  slot.reset();
  if (!page->CreatePage()) {
    if (failureTrace) QKTracefile::Trace("%s", failureTrace);
    // Nothing would ever report for this step: setup ends here.
    Close();
    return;
  }
  qk::windows::PostMessage(page->GetSafeHwnd(), qk::windows::WM_NCACTIVATE, 1, 0);
  slot = std::move(page);
}

// On the name, typical and custom pages code 1 goes on and 2 cancels, while 4 on the latter two
// returns to the choice of type. Other pages give the codes their own meaning. Next steps are
// posted, not called, so the current handler returns first.
void CMainSetupWindow::OnStep(UINT message, WPARAM code) {
  switch (message) {
    case WM_DO_WELCOME:
      Host(m_welcome, MakeWelcomePage(m_hwnd), "Cannot create welcome dialog\n");
      break;
    case WM_WELCOME_DONE:
      m_welcome.reset();
      if (code == 1) {
        // CheckSystem stands first because it must run in either case: it also sets
        // m_preinstallNeeded. After a return from the preinstall its negative result no longer
        // stops setup.
        if (CheckSystem() || m_backFromPreinstall)
          Post(WM_DO_NAMEORG);
        else if (m_preinstallNeeded)
          Post(WM_DO_PREINSTALL);
        else
          Post(WM_WELCOME_DONE, 2);
      } else if (code == 2) {
        CancelSetup();
      }
      break;
    case WM_DO_AGREEMENT:
      Host(m_agreement, MakeAgreementPage(m_hwnd), "Cannot create view license dialog\n");
      break;
    case WM_AGREEMENT_DONE:
      m_agreement.reset();
      if (code == 1) Post(WM_DO_WELCOME);
      if (code == 2) CancelSetup();
      break;
    case WM_DO_NAMEORG:
      Host(m_nameOrg, MakeNameOrgPage(m_hwnd, m_setupInfo.get()), "Cannot create name and organization dialog\n");
      break;
    case WM_NAMEORG_DONE:
      m_nameOrg.reset();
      if (code == 1) Post(WM_DO_CHOOSETYPE);
      if (code == 2) CancelSetup();
      break;
    case WM_DO_CHOOSETYPE:
      Host(m_chooseType, MakeChooseTypePage(m_hwnd, m_setupInfo.get()), nullptr);
      break;
    case WM_CHOOSETYPE_DONE:
      m_chooseType.reset();
      if (code == 2) CancelSetup();
      if (code == 5) Post(WM_DO_CHOOSENAME);
      if (code == 6) Post(WM_DO_CUSTOM);
      break;
    case WM_DO_CHANGEFOLDER:
      RunChangeFolder(m_hwnd, m_setupInfo.get());
      break;
    case WM_MSGDLG_DONE:
      if (code == 1) Post(WM_DO_CHOOSETYPE);
      break;
    case WM_DO_CHOOSENAME:
      DoChooseName();
      break;
    case WM_CHOOSENAME_DONE:
      // The selected name has to be read before the dialog is destroyed below.
      if (code == 1 && m_cloudsDialog) {
        m_setupInfo->SetPoolName(m_cloudsDialog->GetSelectedName());
        // A heard pool is joined, whatever an earlier search decided.
        m_setupInfo->SetCreateNetwork(false);
        Post(WM_DO_TYPICAL);
      } else if (code == 4) {
        Post(WM_DO_CHOOSETYPE);
      }
      m_cloudsDialog.reset();
      break;
    case WM_DO_TYPICAL:
      Host(m_typical, MakeTypicalPage(m_hwnd, m_setupInfo.get()), "Cannot create typical dialog\n");
      break;
    case WM_TYPICAL_DONE:
      m_typical.reset();
      if (code == 1) DoInstall();
      if (code == 2) CancelSetup();
      if (code == 4) Post(WM_DO_CHOOSETYPE);
      break;
    case WM_DO_CUSTOM:
      DoCustom();
      break;
    case WM_CUSTOM_DONE:
      m_customWizard.reset();
      if (code == 1) {
        DoInstall();
      } else if (m_joinMode && (code == 2 || code == 4)) {
        // The product is installed: leaving the join keeps it as it is.
        Close();
      } else if (code == 2) {
        CancelSetup();
      } else if (code == 4) {
        Post(WM_DO_CHOOSETYPE);
      }
      break;
    case WM_DO_REINSTALL:
      Host(m_reinstall, MakeReinstallPage(m_hwnd, m_setupInfo.get()), "Cannot create reinstall dialog\n");
      break;
    case WM_REINSTALL_DONE:
      m_reinstall.reset();
      if (code == 1) {
        // Both copies are needed: the engine works from the setup data, while DoInstall picks its
        // failure message by m_mode.
        m_setupInfo->SetInstallType(INSTALL_REMOVE);
        m_mode = INSTALL_REMOVE;
        DoInstall();
      } else if (code == 2) {
        Close();
      } else if (code == 3) {
        m_setupInfo->SetInstallType(INSTALL_REINSTALL);
        JoinOrInstall(WM_REINSTALL_DONE);
      }
      break;
    case WM_DO_UPGRADE:
      if (Show(__LINE__, IDS_UPGRADE_QUESTION, qk::MB_ICONQUESTION | qk::MB_YESNO) != qk::IDYES) {
        Close();
        break;
      }
      Host(m_upgrade, MakeUpgradePage(m_hwnd, m_setupInfo.get()),
           "CMainSetupWindow::OnDoUpgrade: Cannot create upgrade dialog\n");
      break;
    case WM_UPGRADE_DONE:
      m_upgrade.reset();
      if (code == 1) JoinOrInstall(WM_UPGRADE_DONE);
      if (code == 2) Close();
      break;
    case WM_DO_PREINSTALL:
      Host(m_preinstall, MakePreinstallPage(m_hwnd), "Cannot create preinstall dialog\n");
      break;
    case WM_PREINSTALL_DONE:
      m_preinstall.reset();
      // Code 1 starts the preinstall program and ends this run; code 4 only ends it.
      if (code == 1) StartPreinstall();
      if (code == 1 || code == 4) Close();
      break;
    case WM_DO_INSTALL:
      DoInstall();
      break;
    case WM_DO_RESTART:
      Host(m_restart, MakeRestartPage(m_hwnd), "Cannot create restart window dialog\n");
      break;
    case WM_RESTART_DONE:
      m_restart.reset();
      if (code == 1) {
        // The window is destroyed before the restart is requested. WM_DESTROY posts the quit
        // message, so the loop ends even if the restart does not take place.
        qk::windows::DestroyWindow(m_hwnd);
        RestartSystem();
      } else if (code == 2) {
        Host(m_message, MakeMessagePage(m_hwnd, IDS_RESTART_NOT_DONE, IDS_CLOSE, true), "Cannot msg dialog\n");
      }
      break;
    case WM_SET_BUSY:
      m_busy = code != 0;
      break;
    default:
      break;
  }
}

// After a good check, a computer that is already a member installs at once without the question;
// otherwise a yes opens the custom wizard in join mode. If the check fails and no preinstall is
// needed, the caller's own message is posted with code 2, which closes setup.
void CMainSetupWindow::JoinOrInstall(UINT doneMessage) {
  if (CheckSystem()) {
    if (m_setupInfo->GetAlreadyMember() ||
        Show(__LINE__, IDS_JOIN_QUESTION, qk::MB_ICONQUESTION | qk::MB_YESNO) != qk::IDYES) {
      DoInstall();
      return;
    }
    m_joinMode = true;
    m_setupInfo->SetJoin(true);
    Post(WM_DO_CUSTOM);
    return;
  }
  if (m_preinstallNeeded)
    Post(WM_DO_PREINSTALL);
  else
    Post(doneMessage, 2);
}

bool CMainSetupWindow::CheckSystem() {
  CSearchCompDlg search;
  search.EnableTitlebar(1);
  search.SetText(IDS_CHECKING_SYSTEM);
  search.Construct(m_hwnd);
  // Lets the dialog appear before the check holds up this thread.
  PumpMessages();
  CSetupSystem system(m_setupInfo.get());
  const bool result = system.CheckSystemConfig();
  m_preinstallNeeded = system.GetPreinstallNeeded();
  // With the skip switch a needed preinstall counts as passed. The flag is cleared as well, or
  // DoInstall would still start the preinstall.
  if (!m_backFromPreinstall && m_skipPreinstall && m_preinstallNeeded) {
    QKTracefile::Trace("PreInstall required but skipped at user request.\n");
    m_preinstallNeeded = false;
    return true;
  }
  return result;
}

// Returns true when the pool question is settled: DoChooseName then skips the list. With fullWait,
// finding no pool means creating one, and several pools give false so that the user chooses.
// Without it, several pools also give true and finding none leaves the create setting alone.
bool CMainSetupWindow::WaitForPoolSearch(bool fullWait) {
  CSearchCompDlg search;
  search.EnableTitlebar(1);
  search.SetText(IDS_SEARCHING_POOLS);
  bool shown = false;
  while (true) {
    PumpMessages();
    const long passed = static_cast<long>(ClockTime() - m_cloudWatch->GetStartTime());
    if (passed > kPoolWaitSeconds) break;
    // One pool is not enough to stop early, since a second may still be heard.
    if (!fullWait && m_cloudWatch->GetCloudCount() > 1) break;
    if (!shown) {
      search.Construct(m_hwnd);
      // The bar covers only the time that is left: if 12 seconds have passed, it runs to 18. If
      // the whole wait is already over, the dialog is never shown.
      search.SetProgressMax(kPoolWaitSeconds - static_cast<int>(passed), 1);
      shown = true;
    }
    qk::sync::Clock::Sleep(50);
  }
  if (shown) {
    search.SetProgressDone();
    PumpMessages();
    qk::sync::Clock::Sleep(300);
  }
  // The default name is set first and stays unless exactly one usable pool was heard.
  m_setupInfo->SetPoolName(LoadText(IDS_DEFAULT_POOL));
  const auto& pools = m_cloudWatch->GetCloudNameMap();
  if (pools.size() == 1) {
    const CCloudRecord& pool = pools.begin()->second;
    if (!pool.usable1 || !pool.usable2 || (pool.state & 2)) return false;
    m_setupInfo->SetPoolName(pool.name);
    // The heard pool is joined; an earlier search's "create" no longer holds.
    m_setupInfo->SetCreateNetwork(false);
    return true;
  }
  if (pools.size() > 1) return !fullWait;
  if (fullWait) m_setupInfo->SetCreateNetwork(true);
  return true;
}

void CMainSetupWindow::DoChooseName() {
  if (WaitForPoolSearch(true)) {
    Post(WM_DO_TYPICAL);
    return;
  }
  // The dialog stays in a member because its answer comes later, as WM_CHOOSENAME_DONE.
  m_cloudsDialog = std::make_unique<CCONCloudsDialog>(nullptr);
  m_cloudsDialog->SetCloudWatch(m_cloudWatch.get());
  m_cloudsDialog->SetOptions(1, 1);
  m_cloudsDialog->SetNotifyWindow(m_hwnd);
  if (!m_cloudsDialog->Create(130, m_hwnd)) {
    QKTracefile::Trace("CMainSetupWindow::OnDoChooseName: Cannot create clouds dialog\n");
    m_cloudsDialog.reset();
    Close();
  }
}

void CMainSetupWindow::DoCustom() {
  m_customWizard = std::make_unique<CCONWizard>(501, nullptr, 0);
  m_customWizard->ClearHelp();
  m_customWizard->SetOption(1);
  m_customWizard->SetSetupInfo(m_setupInfo.get());
  m_customWizard->SetEngine(m_engine.get());
  m_customWizard->SetCloudWatch(m_cloudWatch.get());
  // The result is not needed here. The call is made for the time it gives the search and for the
  // pool settings it leaves in the setup data before the wizard opens.
  WaitForPoolSearch(false);
  if (!m_customWizard->Create(m_hwnd)) {
    QKTracefile::Trace("Cannot create custom wizard\n");
    m_customWizard.reset();
    Close();
  }
}

void CMainSetupWindow::DoInstall() {
  // The choices made so far go to the answer file, because this process ends before installing. A
  // run with m_doRegularInstall reads them back from the same path below.
  if (m_preinstallNeeded) {
    WriteAnswerFile();
    StartPreinstall();
    Close();
    return;
  }
  if (m_doRegularInstall && !BatchSetup::RunSetup(AnswerFilePath().c_str(), m_setupInfo.get())) {
    Close();
    return;
  }
  if (m_askBeforeRemoval && Show(__LINE__, IDS_REMOVE_QUESTION, qk::MB_ICONQUESTION | qk::MB_YESNO) != qk::IDYES) {
    Close();
    return;
  }
  // The watch is gone from here on, so no later step may search for pools.
  m_cloudWatch.reset();
  Host(m_copyProgress, MakeCopyProgressPage(m_hwnd, m_engine.get()), "Cannot create copy progress dialog\n");
  // Host leaves the slot empty when the page could not be made, and then there is no handle to
  // pass on.
  if (m_copyProgress) m_engine->SetProgressWindow(m_copyProgress->GetSafeHwnd());
  if (m_engine->DoInstallation()) {
    if (!m_setupInfo->IsRunningNTServer() && !m_setupInfo->GetCreateNetwork() && m_setupInfo->IsDomainSecurity())
      Show(__LINE__, IDS_DOMAIN_SECURITY, qk::MB_ICONWARNING);
    Post(WM_DO_RESTART);
  } else {
    // Modes without a message of their own give 0 and close without a word, for example 6 and 7.
    const UINT failure = m_mode == 0 ? IDS_INSTALL_FAILED : m_mode == 1 ? IDS_UNINSTALL_FAILED
                                                        : m_mode == 3 ? IDS_REINSTALL_FAILED : 0;
    if (failure) Show(__LINE__, failure, qk::MB_ICONWARNING);
    Close();
  }
  // The engine must let go of the handle before the page that owns it is destroyed.
  m_engine->SetProgressWindow(nullptr);
  m_copyProgress.reset();
}

// Does not wait for the program. Releasing the handle does not end the process, and a failed start
// is only traced, so callers cannot tell the difference.
void CMainSetupWindow::StartPreinstall() {
  qk::PROCESS_INFORMATION info;
  if (!qk::CreateProcessA(nullptr, "QKPreInstall.EXE /Setup", 0, &info)) {
    QKTracefile::Trace("CreateProcess error %d\n", static_cast<int>(qk::GetLastError()));
    return;
  }
  info.hProcess.reset();
}

// Deletes the product's whole registry tree, so it is meant for giving up a new installation.
// Steps that start from an installed product, such as upgrade, reinstall and join, leave through
// Close instead.
void CMainSetupWindow::CancelSetup() {
  qk::registry::Key::OpenRoot(qk::registry::Root::LocalMachine).DeleteTree("Software\\Varko");
  Host(m_abort, MakeAbortPage(m_hwnd), "Cannot abort setup dialog\n");
}

// The setup:: prefix is required, because the member of the same name hides the free function.
void CMainSetupWindow::WriteAnswerFile() { setup::WriteAnswerFile(*m_setupInfo, AnswerFilePath()); }

}  // namespace setup
