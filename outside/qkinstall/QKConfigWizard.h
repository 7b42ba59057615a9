// The pool configuration library (QKConfigWizard.dll): the watch over the
// pools heard on the LAN, the pool choice dialog, the configuration wizard
// and the contribution sheet, and the system restart.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "QKInstall.h"

namespace qkinstall {

inline constexpr UINT WM_CUSTOM_DONE = 0x406;
inline constexpr UINT WM_CHOOSENAME_DONE = 0x412;

// Seconds as time() gives them, on the suite's clock: the host time at
// process start plus the clock's seconds since, so a scaled clock scales
// every wait measured with it.
std::time_t ClockTime();

struct CCloudRecord {
  std::string name;
  bool usable1 = true;
  bool usable2 = true;
  DWORD state = 0;  // bit 1: cannot be joined
};
using CloudNameMap = std::map<std::string, CCloudRecord>;

class CCWDCloudWatch {
 public:
  CCWDCloudWatch();
  std::time_t GetStartTime() const { return m_start; }
  // Pools heard so far.
  int GetCloudCount() const;
  const CloudNameMap& GetCloudNameMap() const;

 private:
  std::time_t m_start;
  mutable CloudNameMap m_heard;
};

class CCONWizardImpl;
class CCONCloudsDialogImpl;

// The pool choice dialog (template 130 of the library): the heard pools;
// OK with a selection posts WM_CHOOSENAME_DONE(1) to the notify window,
// Back and Escape post 4.
class CCONCloudsDialog {
 public:
  explicit CCONCloudsDialog(HWND parent = nullptr);
  ~CCONCloudsDialog();
  void SetCloudWatch(CCWDCloudWatch* watch) { m_watch = watch; }
  void SetOptions(int first, int second) { m_options = first | (second << 1); }
  void SetNotifyWindow(HWND window) { m_notify = window; }
  // Modeless from the template, centred on the parent and shown.
  BOOL Create(UINT templateId, HWND parent);
  HWND GetSafeHwnd() const;
  const std::string& GetSelectedName() const { return m_selectedName; }

 private:
  friend class CCONCloudsDialogImpl;
  CCWDCloudWatch* m_watch = nullptr;
  HWND m_parent;
  HWND m_notify = nullptr;
  int m_options = 0;
  std::string m_selectedName;
  std::unique_ptr<CCONCloudsDialogImpl> m_dialog;
};

// The pool configuration wizard: pages Pool (601), Disk Space (602) and
// Ready (603). Finish stores the pool name, the create and join flags and
// the drive records. Modeless it posts WM_CUSTOM_DONE to its owner: 1
// Finish, 2 Cancel, 4 Back on the first page (offered with option 1); run
// modally it answers 12325 after Finish, else IDCANCEL.
class CCONWizard {
 public:
  CCONWizard(UINT captionId, HWND parent, int firstPage);
  ~CCONWizard();
  void ClearHelp() { m_help = false; }
  void SetOption(int option) { m_option = option; }
  void SetSetupInfo(CSetupInfo* info) { m_info = info; }
  void SetEngine(CSetupEngine* engine) { m_engine = engine; }
  void SetCloudWatch(CCWDCloudWatch* watch) { m_watch = watch; }
  BOOL Create(HWND owner);
  std::intptr_t DoModal();
  HWND GetSafeHwnd() const;

 private:
  friend class CCONWizardImpl;
  UINT m_captionId;
  HWND m_parent;
  int m_firstPage;
  bool m_help = true;
  int m_option = 0;
  CSetupInfo* m_info = nullptr;
  CSetupEngine* m_engine = nullptr;
  CCWDCloudWatch* m_watch = nullptr;
  HWND m_owner = nullptr;
  std::unique_ptr<CCONWizardImpl> m_impl;
};

inline constexpr std::intptr_t kWizardCompleted = 12325;

class CCustomLDCDlgImpl;

// The contribution sheet of the control panel: the wizard's Disk Space page
// alone; OK stores the drive records' sizes and selection.
class CCustomLDCDlg {
 public:
  CCustomLDCDlg(UINT captionId, HWND parent, int firstPage);
  ~CCustomLDCDlg();
  void SetData(CSetupInfo* info, int first, int second, IQKCloud* cloud);
  void AddPages();
  // IDOK or IDCANCEL; -1 when it cannot be shown.
  std::intptr_t DoModal();

 private:
  UINT m_captionId;
  HWND m_parent;
  CSetupInfo* m_info = nullptr;
  IQKCloud* m_cloud = nullptr;
  std::unique_ptr<CCustomLDCDlgImpl> m_impl;
};

// Restarts Windows (here: records the call and restarts nothing).
void RestartSystem();

// The library's module handle.
qk::HMODULE ConfigWizardModule();

}  // namespace qkinstall
