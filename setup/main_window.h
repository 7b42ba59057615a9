// Setup's main window: a maximized billboard that hosts one page at a time
// and runs the step machine over the step messages.
#pragma once
#include <memory>
#include <string>

#include "QKConfigWizard.h"
#include "QKInstall.h"
#include "pages.h"
#include "platform/windows/window.h"

namespace qkinstall {
class CCONWizard;
class CCONCloudsDialog;
}  // namespace qkinstall

namespace setup {

inline constexpr const char* kSetupWindowClass = "PelmorSetupClass";

// What the command line asked for.
struct SetupSwitches {
  int mode = 0;  // 0 none, 1 U, 6 B, 7 BU
  int mOption = 1;
  bool skipPreinstall = false;
  bool backFromPreinstall = false;
  bool doRegularInstall = false;
};

class CMainSetupWindow {
 public:
  CMainSetupWindow();
  ~CMainSetupWindow();
  CMainSetupWindow(const CMainSetupWindow&) = delete;
  CMainSetupWindow& operator=(const CMainSetupWindow&) = delete;

  static bool RegisterClass();
  void SetSwitches(const SetupSwitches& switches);
  // Creates the window (WM_CREATE runs the first step); false on failure.
  bool Create(const std::string& title);
  HWND GetSafeHwnd() const { return m_hwnd; }

  void WriteAnswerFile();

 private:
  qk::windows::LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, qk::windows::LPARAM lParam);
  int OnCreate();
  void OnStep(UINT message, WPARAM code);
  // Hosts a page of a kind: the old page of that kind goes first.
  void Host(std::unique_ptr<CSetupPage>& slot, std::unique_ptr<CSetupPage> page, const char* failureTrace);
  void Post(UINT message, WPARAM code = 0);
  void Close();
  void PumpMessages();

  void JoinOrInstall(UINT doneMessage);
  bool CheckSystem();
  bool WaitForPoolSearch(bool fullWait);
  void DoInstall();
  void StartPreinstall();
  void CancelSetup();
  void DoCustom();
  void DoChooseName();

  HWND m_hwnd = nullptr;
  int m_mode = 0;
  int m_mOption = 1;
  bool m_skipPreinstall = false;
  bool m_askBeforeRemoval = false;
  bool m_backFromPreinstall = false;
  bool m_doRegularInstall = false;
  bool m_busy = false;
  bool m_preinstallNeeded = false;
  bool m_joinMode = false;

  std::unique_ptr<qkinstall::CSetupInfo> m_setupInfo;
  std::unique_ptr<qkinstall::CSetupEngine> m_engine;
  std::unique_ptr<qkinstall::CCWDCloudWatch> m_cloudWatch;

  std::unique_ptr<CSetupPage> m_welcome, m_agreement, m_nameOrg, m_chooseType, m_typical, m_reinstall, m_upgrade,
      m_preinstall, m_copyProgress, m_restart, m_message, m_abort;
  std::unique_ptr<qkinstall::CCONCloudsDialog> m_cloudsDialog;
  std::unique_ptr<qkinstall::CCONWizard> m_customWizard;
};

}  // namespace setup
