/*
 * Builds setup's dialogs and turns button presses into messages for the main window. A Make
 * function returns a page object that has no window yet; CreatePage gives it one, OnInitDialog
 * fills its fields, and a press reaches Report, which looks up the message and code in the map
 * given at construction. Pages with more to do override Report to save fields, close the main
 * window or stop the engine. The CSetupInfo and engine pointers are borrowed, so both objects must
 * outlive the pages that use them.
 */
#include "pages.h"

#include <string>

#include "QKInstall.h"
#include "platform/files/files.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/strings.h"
#include "step_messages.h"

namespace setup {

namespace {

using qk::windows::LPARAM;
using qk::windows::PostMessage;

// The standard dialog ids: Escape arrives as 2, and Enter as 1 when no other button is the
// default.
constexpr int kCancel = 2;
constexpr int kOk = 1;

std::string ItemText(HWND dialog, int id) {
  // Starts empty so that a missing control yields an empty string; text longer than the buffer is
  // cut.
  char text[qk::files::MAX_PATH * 2] = "";
  qk::GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

class NameOrgPage : public CSetupPage {
 public:
  NameOrgPage(HWND main, qkinstall::CSetupInfo* info)
      : CSetupPage(143, main, {{kOk, {WM_NAMEORG_DONE, 1}}, {kCancel, {WM_NAMEORG_DONE, 2}}}), m_info(info) {}

 protected:
  bool OnInitDialog() override {
    qk::SetDlgItemTextA(Handle(), 1015, m_info->GetUserName().c_str());
    qk::SetDlgItemTextA(Handle(), 1016, m_info->GetOrganization().c_str());
    GotoDlgCtrl(GetDlgItem(1015));
    // False tells the dialog manager to leave the focus where GotoDlgCtrl put it; true would move
    // it to the first control.
    return false;
  }
  void Report(int button) override {
    // The fields are read before the base Report, which destroys the window holding them. Cancel
    // skips this and leaves the stored name and organization as they were.
    if (button == kOk) {
      m_info->SetUserName(ItemText(Handle(), 1015));
      m_info->SetOrganization(ItemText(Handle(), 1016));
    }
    CSetupPage::Report(button);
  }

 private:
  qkinstall::CSetupInfo* m_info;
};

// The folder button closes this page like the others do, so a new folder shows up when another
// page of this kind is created and reads the install folder again.
class ChooseTypePage : public CSetupPage {
 public:
  ChooseTypePage(HWND main, qkinstall::CSetupInfo* info)
      : CSetupPage(133, main,
                   {{1020, {WM_CHOOSETYPE_DONE, 5}},
                    {1021, {WM_CHOOSETYPE_DONE, 6}},
                    {1022, {WM_DO_CHANGEFOLDER, 0}},
                    {kCancel, {WM_CHOOSETYPE_DONE, 2}}}),
        m_info(info) {}

 protected:
  bool OnInitDialog() override {
    qk::SetDlgItemTextA(Handle(), 1004, m_info->GetInstallDir().c_str());
    return true;
  }
  void OnOK() override {}  // Enter picks no setup type

 private:
  qkinstall::CSetupInfo* m_info;
};

class TypicalPage : public CSetupPage {
 public:
  TypicalPage(HWND main, qkinstall::CSetupInfo* info)
      : CSetupPage(138, main, {{kOk, {WM_TYPICAL_DONE, 1}}, {kCancel, {WM_TYPICAL_DONE, 4}}}), m_info(info) {}

 protected:
  bool OnInitDialog() override {
    qk::SetDlgItemTextA(Handle(), 1007, m_info->GetPoolName().c_str());
    qk::SetDlgItemTextA(Handle(), 1008, m_info->GetInstallDir().c_str());
    // Builds a terminated string from the single letter: 'F' becomes "F:".
    const char letter[] = {m_info->GetPelmorDriveLetter(), ':', '\0'};
    qk::SetDlgItemTextA(Handle(), 1010, letter);
    return true;
  }

 private:
  qkinstall::CSetupInfo* m_info;
};

// Has an empty report map because it posts nothing: OK and Cancel both end in the Report below,
// which closes windows directly.
class MessagePage : public CSetupPage {
 public:
  MessagePage(HWND main, UINT textId, UINT buttonId, bool closeMain)
      : CSetupPage(156, main, {}), m_textId(textId), m_buttonId(buttonId), m_closeMain(closeMain) {}

 protected:
  bool OnInitDialog() override {
    char text[1024] = "";
    qk::LoadStringA(nullptr, m_textId, text, sizeof text);
    qk::SetDlgItemTextA(Handle(), 1030, text);
    qk::LoadStringA(nullptr, m_buttonId, text, sizeof text);
    qk::SetDlgItemTextA(Handle(), kOk, text);
    return true;
  }
  void Report(int) override {
    // Both values are copied first, so no member is read once the page's window is gone.
    HWND main = MainWindow();
    const bool closeMain = m_closeMain;
    qk::windows::DestroyWindow(Handle());
    if (closeMain) qk::windows::DestroyWindow(main);
  }

 private:
  UINT m_textId;
  UINT m_buttonId;
  bool m_closeMain;
};

class AbortPage : public CSetupPage {
 public:
  explicit AbortPage(HWND main) : CSetupPage(148, main, {}) {}

 protected:
  void Report(int) override {
    HWND main = MainWindow();
    qk::windows::DestroyWindow(Handle());
    qk::windows::DestroyWindow(main);
  }
};

// Driven by the engine's progress messages: wParam 0 starts a run, 2 advances it and 3 hides the
// page. Hiding keeps the window, so a later 0 can show it again.
class CopyProgressPage : public CSetupPage {
 public:
  CopyProgressPage(HWND main, qkinstall::CSetupEngine* engine) : CSetupPage(165, main, {}), m_engine(engine) {}

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, qk::windows::LRESULT* result) override {
    if (message != qkinstall::WM_COPY_PROGRESS) return false;
    HWND bar = GetDlgItem(1035);
    switch (wParam) {
      case 0:
        qk::windows::ShowWindow(Handle(), qk::windows::SW_SHOW);
        // The range packs the minimum in the low word and the maximum in the high word. A count of
        // 40 becomes 0x280000, a range of 0 to 40, which 40 single steps fill; the count must fit
        // in 16 bits.
        qk::windows::SendMessage(bar, qk::PBM_SETRANGE, 0, lParam << 16);
        qk::windows::SendMessage(bar, qk::PBM_SETSTEP, 1, 0);
        qk::windows::SendMessage(bar, qk::PBM_SETPOS, 0, 0);
        break;
      case 2:
        // lParam is the address of a string pointer, not the string itself, hence the extra
        // dereference. Zero keeps the text already shown, and the bar still advances.
        if (lParam) qk::SetDlgItemTextA(Handle(), 1036, *reinterpret_cast<const char* const*>(lParam));
        qk::windows::SendMessage(bar, qk::PBM_STEPIT, 0, 0);
        break;
      case 3:
        qk::windows::ShowWindow(Handle(), qk::windows::SW_HIDE);
        break;
    }
    *result = 0;
    return true;
  }
  // Enter must not reach Report, which would abort the copy.
  void OnOK() override {}
  // Asks the engine to stop and leaves the window open.
  void Report(int) override { m_engine->AbortSetup(); }

 private:
  qkinstall::CSetupEngine* m_engine;
};

class ChangeFolderDialog : public qk::ui::Dialog {
 public:
  ChangeFolderDialog(HWND main, qkinstall::CSetupInfo* info) : Dialog(160, main), m_info(info) {}

 protected:
  bool OnInitDialog() override {
    qk::SetDlgItemTextA(Handle(), 1023, m_info->GetInstallDir().c_str());
    GotoDlgCtrl(GetDlgItem(1023));
    return false;
  }
  void OnOK() override {
    const std::string path = ItemText(Handle(), 1023);
    // Only a path with a colon in second place is stored, such as "D:\Apps". Anything else,
    // "\\server\share" included, leaves the old folder in place, and the dialog closes either way.
    if (!path.empty() && path.size() >= 2 && path[1] == ':') m_info->SetInstallDir(path);
    EndDialog(kOk);
  }

 private:
  qkinstall::CSetupInfo* m_info;
};

}  // namespace

CSetupPage::CSetupPage(int templateId, HWND mainWindow, std::map<int, PageReport> reports)
    : Dialog(templateId, mainWindow), m_main(mainWindow), m_reports(std::move(reports)) {}

bool CSetupPage::CreatePage() { return Create(m_main); }

bool CSetupPage::OnCommand(WPARAM wParam, qk::windows::LPARAM) {
  const int id = qk::windows::LOWORD(wParam);
  // OK and Cancel are declined even when the map holds them, because they reach Report through
  // OnOK and OnCancel; handling them here would bypass overrides such as the empty OnOK of the
  // choose-type page.
  if (id == kOk || id == kCancel || !m_reports.count(id)) return false;
  Report(id);
  return true;
}

void CSetupPage::Report(int button) {
  auto it = m_reports.find(button);
  // A button without an entry does nothing and the page stays open.
  if (it == m_reports.end()) return;
  // Posting only queues the message, so the main window handles it after this page's window has
  // been destroyed.
  PostMessage(m_main, it->second.message, it->second.code, 0);
  qk::windows::DestroyWindow(Handle());
}

// The agreement button posts a different message from the other two, yet it closes this page as
// well.
std::unique_ptr<CSetupPage> MakeWelcomePage(HWND main) {
  return std::make_unique<CSetupPage>(
      129, main, std::map<int, PageReport>{{kOk, {WM_WELCOME_DONE, 1}}, {1001, {WM_DO_AGREEMENT, 1}}, {kCancel, {WM_WELCOME_DONE, 2}}});
}
std::unique_ptr<CSetupPage> MakeAgreementPage(HWND main) {
  return std::make_unique<CSetupPage>(
      142, main, std::map<int, PageReport>{{kOk, {WM_AGREEMENT_DONE, 1}}, {kCancel, {WM_AGREEMENT_DONE, 1}}});
}
std::unique_ptr<CSetupPage> MakeNameOrgPage(HWND main, qkinstall::CSetupInfo* info) {
  return std::make_unique<NameOrgPage>(main, info);
}
std::unique_ptr<CSetupPage> MakeChooseTypePage(HWND main, qkinstall::CSetupInfo* info) {
  return std::make_unique<ChooseTypePage>(main, info);
}
std::unique_ptr<CSetupPage> MakeTypicalPage(HWND main, qkinstall::CSetupInfo* info) {
  return std::make_unique<TypicalPage>(main, info);
}
// OK has no entry here, so Enter falls through Report without effect and one of the listed buttons
// must be chosen.
std::unique_ptr<CSetupPage> MakeReinstallPage(HWND main, qkinstall::CSetupInfo*) {
  return std::make_unique<CSetupPage>(139, main,
                                      std::map<int, PageReport>{{1011, {WM_REINSTALL_DONE, 3}},
                                                                {1010, {WM_REINSTALL_DONE, 1}},
                                                                {kCancel, {WM_REINSTALL_DONE, 2}}});
}
std::unique_ptr<CSetupPage> MakeUpgradePage(HWND main, qkinstall::CSetupInfo*) {
  return std::make_unique<CSetupPage>(
      166, main, std::map<int, PageReport>{{kOk, {WM_UPGRADE_DONE, 1}}, {kCancel, {WM_UPGRADE_DONE, 2}}});
}
// Cancel sends 4 here and on the typical page, but 2 on several others, so a code has meaning only
// together with its message.
std::unique_ptr<CSetupPage> MakePreinstallPage(HWND main) {
  return std::make_unique<CSetupPage>(
      141, main, std::map<int, PageReport>{{kOk, {WM_PREINSTALL_DONE, 1}}, {kCancel, {WM_PREINSTALL_DONE, 4}}});
}
std::unique_ptr<CSetupPage> MakeRestartPage(HWND main) {
  return std::make_unique<CSetupPage>(
      155, main, std::map<int, PageReport>{{kOk, {WM_RESTART_DONE, 1}}, {kCancel, {WM_RESTART_DONE, 2}}});
}
std::unique_ptr<CSetupPage> MakeAbortPage(HWND main) { return std::make_unique<AbortPage>(main); }
std::unique_ptr<CSetupPage> MakeMessagePage(HWND main, UINT textId, UINT buttonId, bool closeMain) {
  return std::make_unique<MessagePage>(main, textId, buttonId, closeMain);
}
std::unique_ptr<CSetupPage> MakeCopyProgressPage(HWND main, qkinstall::CSetupEngine* engine) {
  return std::make_unique<CopyProgressPage>(main, engine);
}

void RunChangeFolder(HWND main, qkinstall::CSetupInfo* info) {
  ChangeFolderDialog dialog(main, info);
  // Blocks until the dialog closes, so any new folder is stored before the message below is
  // posted. The result is ignored: Cancel posts the same code as OK.
  dialog.DoModal();
  PostMessage(main, WM_MSGDLG_DONE, 1, 0);
}

}  // namespace setup
