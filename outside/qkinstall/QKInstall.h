// The installation library (QKInstall.dll) that setup and the control panel
// link against: the setup data, the installation engine, the system check,
// the setup INF reader and a small progress window. This stand-in reads its
// scenario from devices/QKInstall.ini under the machine root and appends one
// line per call to devices/QKInstall.log.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace qk::ui {
class Dialog;
}
class IQKCloud;  // the engine's pool interface

namespace qkinstall {

using qk::BOOL;
using qk::FALSE;
using qk::TRUE;
using qk::DWORD;
using qk::UINT;
using qk::windows::HWND;

enum INSTALL_TYPE_TAG : int {
  INSTALL_NEW = 0,
  INSTALL_REMOVE = 1,
  INSTALL_UPGRADE = 2,
  INSTALL_REINSTALL = 3,
  INSTALL_JOIN = 4,
  INSTALL_NEWER_INSTALLED = 5,
  INSTALL_BATCH = 6,
  INSTALL_BATCH_REMOVE = 7,
};

// Sent by the engine to the window stored in it: wParam 0 show (range 0 to
// lParam), 2 one file further (lParam points to a pointer to the file's
// name), 3 hide.
inline constexpr UINT WM_COPY_PROGRESS = 0x424;

// The product's keys under HKEY_LOCAL_MACHINE.
inline constexpr const char* kProductKey = "Software\\Varko\\Pelmor";
inline constexpr const char* kConfigurationKey = "Software\\Varko\\Pelmor\\Configuration";
inline constexpr const char* kEngineParametersKey = "Software\\Varko\\Pelmor\\Components\\Engine\\Parameters";
inline constexpr const char* kPelmorDrivesKey = "Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives";
inline constexpr const char* kDiskDriveKey = "Software\\Varko\\Pelmor\\Components\\Engine\\DiskDrive";

// One drive of the drive map, keyed "X:\".
struct CDriveRecord {
  char letter = 'C';
  std::uint64_t size = 0;  // contribution in bytes
  bool selected = false;
  bool keepOut = false;
};
using DriveMap = std::map<std::string, CDriveRecord>;

class CTemplateDirInfo {
 public:
  CTemplateDirInfo(bool selected, std::string name) : m_bSelected(selected), m_name(std::move(name)) {}
  bool m_bSelected;
  std::string m_name;
};

class CSetupInfo {
 public:
  CSetupInfo(HWND owner, INSTALL_TYPE_TAG type);
  ~CSetupInfo();
  CSetupInfo(const CSetupInfo&) = delete;
  CSetupInfo& operator=(const CSetupInfo&) = delete;

  INSTALL_TYPE_TAG GetInstallType() const { return m_type; }
  void SetInstallType(INSTALL_TYPE_TAG type) { m_type = type; }
  int GetMOption() const { return m_mOption; }
  void SetMOption(int option) { m_mOption = option; }

  const std::string& GetUserName() const { return m_userName; }
  void SetUserName(std::string name) { m_userName = std::move(name); }
  const std::string& GetOrganization() const { return m_organization; }
  void SetOrganization(std::string organization) { m_organization = std::move(organization); }
  const std::string& GetInstallDir() const { return m_installDir; }
  void SetInstallDir(std::string folder) { m_installDir = std::move(folder); }
  bool GetCreateNetwork() const { return m_createNetwork; }
  void SetCreateNetwork(bool create) { m_createNetwork = create; }
  const std::string& GetPoolName() const { return m_poolName; }
  void SetPoolName(std::string name) { m_poolName = std::move(name); }
  char GetPelmorDriveLetter() const { return m_driveLetter; }
  void SetPelmorDriveLetter(char letter) { m_driveLetter = letter; }
  bool GetUseFolderTemplates() const { return m_useTemplates; }
  void SetUseFolderTemplates(bool use) { m_useTemplates = use; }
  bool GetJoin() const { return m_join; }
  void SetJoin(bool join) { m_join = join; }
  bool GetAlreadyMember() const { return m_alreadyMember; }
  bool GetRestart() const { return m_restart; }
  void SetRestart(bool restart) { m_restart = restart; }

  DriveMap& GetDriveMap() { return m_drives; }
  const DriveMap& GetDriveMap() const { return m_drives; }
  // The folder templates in list order; the setup data owns them.
  const std::vector<std::unique_ptr<CTemplateDirInfo>>& GetTemplateDirs() const { return m_templates; }
  void AddTemplateDir(CTemplateDirInfo* info);
  void RemoveAllTemplateDirs() { m_templates.clear(); }

  static BOOL IsUserAdministrator();
  static BOOL IsNTServer();
  BOOL IsRunningNTServer() const;
  BOOL IsDomainSecurity() const;
  // The Windows system folder.
  std::string GetSystemDir() const;

  HWND GetOwner() const { return m_owner; }

 private:
  HWND m_owner = nullptr;
  INSTALL_TYPE_TAG m_type = INSTALL_NEW;
  int m_mOption = 1;
  std::string m_userName;
  std::string m_organization;
  std::string m_installDir = "C:\\Pelmor";
  bool m_createNetwork = false;
  std::string m_poolName;
  char m_driveLetter = 'P';
  bool m_useTemplates = false;
  DriveMap m_drives;
  std::vector<std::unique_ptr<CTemplateDirInfo>> m_templates;
  bool m_join = false;
  bool m_alreadyMember = false;
  bool m_restart = true;
};

class CSetupEngine {
 public:
  explicit CSetupEngine(CSetupInfo* info) : m_info(info) {}
  // Does what the setup data asks (install, remove, reinstall, upgrade,
  // join); true on success.
  BOOL DoInstallation();
  // Asks a running installation to stop at its next file.
  void AbortSetup();
  void SetProgressWindow(HWND window) { m_progress = window; }
  HWND GetProgressWindow() const { return m_progress; }

 private:
  BOOL Install(bool filesToo);
  BOOL Remove();
  CSetupInfo* m_info;
  HWND m_progress = nullptr;
  volatile bool m_abort = false;
};

class CSetupSystem {
 public:
  explicit CSetupSystem(CSetupInfo* info) : m_info(info) {}
  // Whether the system can take the product; sets the pre-install flag when
  // the pre-install program has to run first.
  BOOL CheckSystemConfig();
  bool GetPreinstallNeeded() const { return m_preinstall; }
  // Free bytes of the drive.
  static std::uint64_t GetDiskSpace(char letter);

 private:
  CSetupInfo* m_info;
  bool m_preinstall = false;
};

// A position in an open INF: the section and the line in it.
struct INFCONTEXT {
  const void* inf = nullptr;
  unsigned section = 0;
  unsigned line = 0;
};

class CSetupINF {
 public:
  // path null: the product's own INF, Pelmor.inf in the image folder.
  explicit CSetupINF(const char* path = nullptr);
  ~CSetupINF();
  CSetupINF(const CSetupINF&) = delete;
  CSetupINF& operator=(const CSetupINF&) = delete;

  BOOL Open();
  BOOL Close();
  // The section's first line with that key (any case), or its first line
  // when key is null.
  BOOL FindFirstLine(const char* section, const char* key, INFCONTEXT* context);
  // The section's next line after in.
  BOOL FindNextLine(const INFCONTEXT* in, INFCONTEXT* out, const char* reserved = nullptr);
  // Field index (1 on; 0 is the key), copied with its terminator into a
  // buffer of size bytes; a field that does not fit fails with 122.
  BOOL GetStringField(const INFCONTEXT* context, DWORD index, char* text, DWORD size, DWORD* required = nullptr);
  BOOL GetIntField(const INFCONTEXT* context, DWORD index, int* value);

  // The installation image's folder, ending in a backslash.
  static std::string GetImagePath();
  static std::uint64_t GetProdMinReqSize();
  static std::uint64_t GetProdSysImageSize();
  static std::uint64_t GetProdProgImageSize();

 private:
  struct Impl;
  std::string m_path;
  std::unique_ptr<Impl> m_impl;
};

// A small progress window: a text and a countdown bar.
class CSearchCompDlg {
 public:
  explicit CSearchCompDlg(HWND parent = nullptr);
  ~CSearchCompDlg();
  CSearchCompDlg(const CSearchCompDlg&) = delete;
  CSearchCompDlg& operator=(const CSearchCompDlg&) = delete;
  void EnableTitlebar(int enable) { m_titlebar = enable != 0; }
  void SetText(UINT stringId);
  // Shows it modeless.
  BOOL Construct(HWND parent);
  // The bar runs 0..seconds and steps every clock second.
  void SetProgressMax(int seconds, int countdown);
  void SetProgressDone();
  HWND GetSafeHwnd() const { return m_window; }

 private:
  HWND m_parent = nullptr;
  HWND m_window = nullptr;
  bool m_titlebar = false;
  UINT m_textId = 0;
  int m_max = 0;
  std::unique_ptr<qk::ui::Dialog> m_dialog;
};

// Control panel ------------------------------------------------------------

class CSetupLDCInfo {
 public:
  explicit CSetupLDCInfo(char letter) : m_letter(letter) {}
  // The contribution now registered for the drive (its MaxSize), 0 when none.
  std::uint64_t GetRegLDCSize() const;

 private:
  char m_letter;
};

class CPelmorShares {
 public:
  BOOL PelmorSharesInUse() const;
  BOOL DeleteAllPelmorShares();
  // The pooled drive's shares.
  std::vector<std::string> Shares() const;
};

// The progress of leaving the pool: a worker fills the bar over the
// scenario's LeaveSeconds (2) clock seconds, then the modal dialog ends with
// LeaveResult (1); Cancel ends it with 0. The pool interface is kept only.
class CLeaveProgressDlg {
 public:
  CLeaveProgressDlg(HWND owner, IQKCloud* cloud);
  ~CLeaveProgressDlg();
  CLeaveProgressDlg(const CLeaveProgressDlg&) = delete;
  CLeaveProgressDlg& operator=(const CLeaveProgressDlg&) = delete;
  BOOL CreateThreads();
  std::intptr_t DoModal();
  DWORD GetLdcPushStatus() const;

 private:
  struct Impl;
  HWND m_owner;
  IQKCloud* m_cloud;
  std::unique_ptr<Impl> m_impl;
};

class CSetupCleanUp {
 public:
  static BOOL NSGCleanup(int option);
};

// The library's module handle (its resources: strings and dialogs).
qk::HMODULE InstallModule();

}  // namespace qkinstall
