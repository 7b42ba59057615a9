/*
 * Answers questions about this member's sharing role and changes that role, using the pool
 * settings file, the registry, and the resolver process and proxy window. The queries build on
 * each other: the provider test needs a registered resolver and a matching computer name, and
 * modem sharing is what remains once a router and an NTT box are ruled out. Registering and
 * starting the resolver share one command builder, so both use the same program. Nothing is cached
 * between calls, so each query sees what the last change wrote.
 */
#include "CNSGUtil.h"

#include <cstdio>
#include <cstring>

#include "QKTrace.h"
#include "foundation/CProxyDB.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/net/winsock.h"
#include "platform/process/process.h"
#include "platform/process/session.h"
#include "platform/registry/registry.h"
#include "platform/windows/window.h"
#include "folder_flag.h"
#include "platform/process/cmdline.h"
#include "settings_scope.h"

using namespace qk;
using namespace qk::foundation;
using nsgwizard::WithSettingsFile;

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kLogonKey = "Network\\logon";
// The value's name under the Run key. Registering, unregistering and the registration query must
// all use this one name.
constexpr const char* kProxyFinder = "ProxyFinder";
constexpr const char* kProxyServerService = "ProxyServer";
constexpr const char* kUserProfiles = "UserProfiles";
constexpr const char* kNetworkType = "NetworkType";
constexpr const char* kResolverProgram = "QKProxyResolver.exe";
constexpr const char* kProxyServerClass = "ProxyServerClass";
constexpr DWORD kReadWriteOpenCreate = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;

QKRegKey ProxyServerKey(DWORD flags) { return QKRegKey("ProxyServer", QK_COMPONENTS_KEY, flags); }

// The settings file's text under name; false when the file could not be
// read. value is left as it was when the name is absent.
bool ReadSetting(const char* name, std::string& value) {
  // True says only that the file was read, not that the name was there, so callers start with an
  // empty string and test the text. FALSE asks for plain text rather than a scrambled value.
  return WithSettingsFile([&](CProxyDB& db) { db.GetNamedValue(name, value, FALSE); });
}

// NetworkType: nothing when missing or not text.
bool NetworkType(std::string& type) {
  QKRegKey key = ProxyServerKey(QK_REG_READ | QK_REG_OPEN);
  const char* text = key.GetString(kNetworkType, nullptr);
  if (!text) return false;
  type = text;
  return true;
}

}  // namespace

std::string CNSGUtil::ProxyResolverCommand() {
  QKRegKey config("Configuration", QK_PRODUCT_KEY, QK_REG_READ | QK_REG_OPEN);
  const char* root = config.GetString("RootDirectory", "");
  // Windows splits an unquoted command at its blanks and tries the shorter
  // prefixes first, so a program path with a blank is quoted.
  return process::BuildCommandLine(std::string(root) + "\\Proxy\\" + kResolverProgram, {});
}

// Only the presence of a non-empty command counts; it is not compared with ProxyResolverCommand.
CNSGUtil::BOOL CNSGUtil::IsProxyResolverRegistered() {
  QKRegKey run(kRunKey, QK_ROOT_KEY, QK_REG_READ | QK_REG_OPEN);
  const char* command = run.GetString(kProxyFinder, nullptr);
  return command && *command;
}

CNSGUtil::BOOL CNSGUtil::IsProxyExist() {
  std::string name;
  // StopBeingProxyServer empties the name instead of removing it, so an empty name has to count as
  // no provider.
  return ReadSetting(PROXYDB_PS_NAME, name) && !name.empty();
}

CNSGUtil::BOOL CNSGUtil::IsProxyServerNode() {
  if (!IsProxyResolverRegistered()) return FALSE;
  std::string provider, computer;
  if (!GetProxyServerName(provider) || provider.empty()) return FALSE;
  if (!GetSystemName(computer)) return FALSE;
  // An exact, case-sensitive comparison. It holds for a provider because CNSGWizard::SaveData
  // stores the name that GetSystemName returns.
  return provider == computer;
}

CNSGUtil::BOOL CNSGUtil::IsOtherRouterPresent() {
  std::string type;
  // Only the LAN value counts here; a stored NotProxyNTT gives FALSE.
  return ReadSetting(PROXYDB_CONNECTION_TYPE, type) && type == "NotProxyLAN";
}

CNSGUtil::BOOL CNSGUtil::IsNTTBoxPresent() {
  std::string type;
  return NetworkType(type) && type == "NTT";
}

// Sharing by modem is the default: a missing or empty NetworkType gives TRUE, as does "Proxy". Any
// other text, and a stored connection type of NotProxyLAN, gives FALSE.
CNSGUtil::BOOL CNSGUtil::IsModemSharing() {
  if (IsOtherRouterPresent() || IsNTTBoxPresent()) return FALSE;
  std::string type;
  if (!NetworkType(type)) return TRUE;
  return type.empty() || type == "Proxy";
}

CNSGUtil::BOOL CNSGUtil::GetProxyServerName(std::string& name) { return ReadSetting(PROXYDB_PS_NAME, name); }

CNSGUtil::BOOL CNSGUtil::GetSystemName(std::string& name) {
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
  // The size passed in counts the terminator, hence the extra byte in the buffer. On failure name
  // keeps its old text.
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) {
    QKTracefile::Trace("CNSGUtil::GetSystemName: Unable to get computer name, error %d", GetLastError());
    return FALSE;
  }
  name = computer;
  return TRUE;
}

CNSGUtil::BOOL CNSGUtil::GetLocalHostAddress(std::string& address) {
  address.clear();
  net::WSADATA data{};
  if (net::WSAStartup(0x0101, &data) != 0) {
    QKTracefile::Trace("WSAStartup error\n");
    return FALSE;
  }
  char host[256] = "";
  if (net::gethostname(host, static_cast<int>(sizeof host)) != 0) {
    QKTracefile::Trace("gethostname error %d\n", net::WSAGetLastError());
    return FALSE;
  }
  const net::HOSTENT* entry = net::gethostbyname(host);
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return FALSE;
  const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  address = text;
  return TRUE;
}

CNSGUtil::BOOL CNSGUtil::GetDbFile(std::string& path) {
  path.clear();
  QKRegKey drives("PelmorDrives", QK_FILESYS_KEY, QK_REG_READ | QK_REG_OPEN);
  // The first subkey listed names the drive, and further ones are not looked at. A subkey P gives
  // P:\varko system\proxyfile.txt.
  const char* drive = drives.EnumSubkey();
  if (!drive) return FALSE;
  path = std::string(drive) + ":\\" + "varko system\\proxyfile.txt";
  return TRUE;
}

CNSGUtil::BOOL CNSGUtil::GetOEFolderFlag() { return nsgwizard::ReadFolderFlag(nsgwizard::FolderFlagName()); }

void CNSGUtil::SetOEFolderFlag(BOOL flag) { nsgwizard::WriteFolderFlag(nsgwizard::FolderFlagName(), flag); }

namespace nsgwizard {

// The settings file answers first, and only the exact texts TRUE and FALSE count. Otherwise,
// including when the file cannot be read, the registry number decides: missing or 0 gives 0,
// anything else 1. That answer is written to both places, so a later read can be settled by the
// file alone.
BOOL ReadFolderFlag(const std::string& name) {
  std::string stored;
  ReadSetting(name.c_str(), stored);
  if (stored == "TRUE") return 1;
  if (stored == "FALSE") return 0;
  QKRegKey key = ProxyServerKey(QK_REG_READ | QK_REG_OPEN);
  const BOOL flag = key.GetDword(name.c_str(), 0) != 0 ? 1 : 0;
  WriteFolderFlag(name, flag);
  return flag;
}

void WriteFolderFlag(const std::string& name, BOOL flag) {
  {
    // Only into an existing key: the folder flag makes no product key.
    QKRegKey key = ProxyServerKey(QK_REG_WRITE | QK_REG_OPEN);
    if (key.IsOpen()) key.SetDword(name.c_str(), static_cast<DWORD>(flag));
  }
  // These two texts are the ones ReadFolderFlag recognises; any other spelling would send it back
  // to the registry.
  WithSettingsFile([&](CProxyDB& db) { db.SetNamedValue(name, flag ? "TRUE" : "FALSE", FALSE); });
}

}  // namespace nsgwizard

void CNSGUtil::RegisterProxyResolver() {
  // The Run key is created when missing, unlike in UnRegisterProxyResolver, which only opens it.
  QKRegKey run(kRunKey, QK_ROOT_KEY, kReadWriteOpenCreate);
  run.SetString(kProxyFinder, ProxyResolverCommand().c_str());
}

CNSGUtil::BOOL CNSGUtil::UnRegisterProxyResolver() {
  QKRegKey run(kRunKey, QK_ROOT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN);
  if (!run.IsOpen()) return run.GetStatus() == QK_REG_NOT_FOUND;  // no Run key: no value either
  return run.DeleteValue(kProxyFinder);
}

CNSGUtil::BOOL CNSGUtil::StartProxyResolver() {
  const std::string command = ProxyResolverCommand();
  PROCESS_INFORMATION info;
  if (!CreateProcessA(nullptr, command.c_str(), DETACHED_PROCESS, &info)) return FALSE;
  // The wait has no limit, so the caller is blocked for as long as the resolver runs.
  info.hProcess->Wait(INFINITE);
  // Zero means failure for this program, against the usual convention, so a code that is never
  // filled in is not taken for success.
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  info.hProcess.reset();
  if (code != 0) {
    QKTracefile::Trace("Child process exited with success code");
    return TRUE;
  }
  QKTracefile::Trace("Child process exited with failure code");
  return FALSE;
}

// Gives up the role in three steps: ask the proxy window to close, empty the provider's address
// and name, then remove the service entry. A window that is not found is only traced and does not
// stop the rest.
CNSGUtil::BOOL CNSGUtil::StopBeingProxyServer() {
  // The message is posted, not sent, so the proxy may still be running while the settings below
  // are cleared.
  if (windows::HWND server = windows::FindWindow(kProxyServerClass, nullptr))
    windows::PostMessage(server, windows::WM_CLOSE, 0, 0);
  else
    QKTracefile::Trace("StopBeingProxyServer: Proxy Server process/window not found\n");
  const bool cleared = WithSettingsFile([](CProxyDB& db) {
    db.SetNamedValue(PROXYDB_PS_ADDRESS, "", FALSE);
    db.SetNamedValue(PROXYDB_PS_NAME, "", FALSE);
  });
  // When the settings could not be cleared, the RunServices value stays in place and the caller
  // learns of the failure.
  if (!cleared) return FALSE;
  QKRegKey services(kRunServicesKey, QK_ROOT_KEY, kReadWriteOpenCreate);
  // The result is ignored, so a member without this value still gets TRUE.
  services.DeleteValue(kProxyServerService);
  return TRUE;
}

CNSGUtil::BOOL CNSGUtil::CheckWindowsUserSettings() {
  QKRegKey logon(kLogonKey, QK_ROOT_KEY, QK_REG_READ | QK_REG_OPEN);
  // A missing key or value reads as 0, which means profiles are off.
  return logon.GetDword(kUserProfiles, 0) != 0;
}

CNSGUtil::BOOL CNSGUtil::SetWindowsUserSettingsPrivate() {
  QKRegKey logon(kLogonKey, QK_ROOT_KEY, kReadWriteOpenCreate);
  return logon.SetDword(kUserProfiles, 1);
}

void CNSGUtil::Reboot() {
  // Without a force flag, running programs can still refuse. Success means the restart was
  // started, not finished.
  if (!ExitWindowsEx(EWX_REBOOT, 0)) QKTracefile::Trace("System shutdown attempt failed\n");
}
