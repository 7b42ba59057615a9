// Setup's pages: modeless dialogs over the main window that report with
// their done message and remove their own window. Their buttons post the
// results straight; the pages' own checks and questions come later.
#pragma once
#include <map>
#include <memory>
#include <utility>

#include "QKInstall.h"
#include "platform/ui/dialog_class.h"

namespace setup {

using qk::windows::HWND;
using qk::windows::WPARAM;
using qk::UINT;

// A button's report: the message posted to the main window and its code.
struct PageReport {
  UINT message = 0;
  WPARAM code = 0;
};

class CSetupPage : public qk::ui::Dialog {
 public:
  CSetupPage(int templateId, HWND mainWindow, std::map<int, PageReport> reports);
  // Creates the window modeless; false when it cannot be made.
  bool CreatePage();
  HWND GetSafeHwnd() const { return Handle(); }

 protected:
  bool OnCommand(WPARAM wParam, qk::windows::LPARAM lParam) override;
  void OnOK() override { Report(1); }
  void OnCancel() override { Report(2); }
  // Posts the button's report, then the window goes.
  virtual void Report(int button);
  HWND MainWindow() const { return m_main; }

 private:
  HWND m_main;
  std::map<int, PageReport> m_reports;
};

std::unique_ptr<CSetupPage> MakeWelcomePage(HWND main);
std::unique_ptr<CSetupPage> MakeAgreementPage(HWND main);
std::unique_ptr<CSetupPage> MakeNameOrgPage(HWND main, qkinstall::CSetupInfo* info);
std::unique_ptr<CSetupPage> MakeChooseTypePage(HWND main, qkinstall::CSetupInfo* info);
std::unique_ptr<CSetupPage> MakeTypicalPage(HWND main, qkinstall::CSetupInfo* info);
std::unique_ptr<CSetupPage> MakeReinstallPage(HWND main, qkinstall::CSetupInfo* info);
std::unique_ptr<CSetupPage> MakeUpgradePage(HWND main, qkinstall::CSetupInfo* info);
std::unique_ptr<CSetupPage> MakePreinstallPage(HWND main);
std::unique_ptr<CSetupPage> MakeRestartPage(HWND main);
std::unique_ptr<CSetupPage> MakeAbortPage(HWND main);
// The message page: text and button text by string id; closing it closes
// the main window when closeMain is set.
std::unique_ptr<CSetupPage> MakeMessagePage(HWND main, UINT textId, UINT buttonId, bool closeMain);
// The copy progress: follows the engine's progress messages; Cancel stops it.
std::unique_ptr<CSetupPage> MakeCopyProgressPage(HWND main, qkinstall::CSetupEngine* engine);
// The change-folder dialog, modal; reports WM_MSGDLG_DONE(1).
void RunChangeFolder(HWND main, qkinstall::CSetupInfo* info);

}  // namespace setup
