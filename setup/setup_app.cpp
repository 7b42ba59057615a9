// setup: installs, reinstalls, upgrades and removes the product on this
// member, through its pages or, with /B and /BU, from an answer file alone.
#include <clocale>
#include <string>
#include <vector>

#include "QKInstall.h"
#include "QKTrace.h"
#include "batch_setup.h"
#include "command_line.h"
#include "foundation/QKUtil.h"
#include "main_window.h"
#include "module_map.h"
#include "platform/process/cmdline.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"
#include "setup_ids.h"

namespace setup {

namespace {

using qk::BOOL;
using qk::FALSE;
using qk::TRUE;

constexpr const char* kSource = "setup";

// InitInstance settles everything before the first page: it either returns TRUE with the main
// window made, or FALSE to end the program at once. ExitInstance hands on m_exitCode, which starts
// at 0, so a path that ends in failure must set it before it returns.
class CSetupApp : public qk::ui::Application {
 public:
  CSetupApp() { QKTracefile::Trace("CSetupApp::CSetupApp:"); }
  ~CSetupApp() override { QKTracefile::Trace("CSetupApp::~CSetupApp:"); }

  BOOL InitInstance() override;
  int ExitInstance() override { return m_exitCode; }

 private:
  // Returns true when no other setup window exists and this start may go on; false once the
  // running one has been shown.
  bool ActivateRunningInstance();
  int m_exitCode = 0;
  CMainSetupWindow m_mainWindow;
};

bool CSetupApp::ActivateRunningInstance() {
  HWND running = qk::windows::FindWindow(kSetupWindowClass, nullptr);
  if (!running) return true;
  // The platform keeps no foreground: showing the running setup is all there is.
  qk::windows::ShowWindow(running, qk::windows::SW_SHOW);
  return false;
}

BOOL CSetupApp::InitInstance() {
  char appTitle[64] = "";
  qk::LoadStringA(nullptr, IDS_APP_TITLE, appTitle, sizeof appTitle);
  qk::ui::SetApplicationName(appTitle);
  InitSetupLog();
  // The first call empties the map and the second adds this program's line. Swapped, the line
  // would be lost.
  WriteModuleMap(nullptr, nullptr, kRestartMap);
  WriteModuleMap(nullptr, "Setup.Exe", kAppendMap);
  // A second start is no failure, so the exit code stays 0.
  if (!ActivateRunningInstance()) return FALSE;

  auto arguments = qk::process::SplitCommandLine(qk::GetCommandLineA());
  // The first element is the program's own path, not a switch.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  CSetupCommandLineInfo commandLine;
  commandLine.Parse(arguments);

  const int mode = commandLine.switches.mode;
  // Mode 6 installs from the answer file and mode 7 removes. Both need an administrator and end
  // here without registering a window class.
  if ((mode == 6 || mode == 7) && !qkinstall::CSetupInfo::IsUserAdministrator()) {
    qk::foundation::DisplayErrorMessage(kSource, __LINE__, IDS_NOT_ADMINISTRATOR, qk::MB_ICONSTOP, 0);
    m_exitCode = 1;
    return FALSE;
  }
  if (mode == 7) {
    m_exitCode = BatchSetup().RunUninstall();
    return FALSE;
  }
  if (mode == 6) {
    m_exitCode = BatchSetup().RunInstall(commandLine.answerFile.c_str());
    return FALSE;
  }
  if (!CMainSetupWindow::RegisterClass()) {
    QKTracefile::Trace("Class Registration Failed\n");
    m_exitCode = 1;
    return FALSE;
  }
  // The batch modes have returned by now, so this switch to the user's locale concerns the
  // interactive setup alone.
  std::setlocale(LC_ALL, "");
  if (!qkinstall::CSetupInfo::IsUserAdministrator()) {
    qk::foundation::DisplayErrorMessage(kSource, __LINE__, IDS_NOT_ADMINISTRATOR, qk::MB_ICONSTOP, 0);
    m_exitCode = 1;
    return FALSE;
  }
  // The switches go in before Create, so they are in place when the window comes to life.
  m_mainWindow.SetSwitches(commandLine.switches);
  char title[256] = "";
  qk::LoadStringA(nullptr, qkinstall::CSetupInfo::IsNTServer() ? IDS_SERVER_TITLE : IDS_DESKTOP_TITLE, title,
                  sizeof title);
  if (!m_mainWindow.Create(title)) {
    qk::foundation::DisplayErrorMessage(kSource, __LINE__, IDS_INIT_FAILED, qk::MB_ICONWARNING, 0);
    m_exitCode = 1;
    return FALSE;
  }
  qk::windows::SetMainWindow(m_mainWindow.GetSafeHwnd());
  return TRUE;
}

}  // namespace

}  // namespace setup

int main() {
  setup::CSetupApp app;
  return qk::ui::RunApplication(app);
}
