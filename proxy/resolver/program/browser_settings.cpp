/*
 * Reads and writes the current user's Internet settings, relocates the cache, favorites and
 * cookies folders, and finds and ends browser processes. Setters go straight to the registry and
 * keep no copy, so GetValue and GetFlag report what is stored there at the time of the call.
 * Moving the favorites also closes the browser, which loops over FindProcess and KillProcess until
 * no process that can be ended is left.
 */
#include "browser_settings.h"

#include <cstring>

#include "CQKProxyResolver.h"
#include "CQKResolverUtil.h"
#include "foundation/QKRegKey.h"
#include "platform/files/system_folders.h"
#include "platform/process/process.h"
#include "platform/process/toolhelp.h"
#include "platform/text/message_module.h"
#include "user_folders.h"

namespace resolver {

using namespace qk;
using qk::foundation::QKRegKey;

namespace {

constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const char* kCacheContent = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings_\\Cache\\Content";

QKRegKey UserKey(const char* path) { return QKRegKey(path, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate); }

void WriteSwitch(const char* name, BYTE on) {
  // The switch sits in the lowest byte, so 1 is stored as 01 00 00 00, which GetFlag reads back as
  // 1.
  const BYTE bytes[4] = {on, 0, 0, 0};
  UserKey(kInternetSettings).SetBinary(name, bytes, sizeof bytes);
}

// An empty port is the proxy server's own default.
std::string PortOr(const std::string& port, const char* fallback) { return port.empty() ? fallback : port; }

bool IsDriveRoot(const std::string& path) {
  // The length tests come first and keep the index reads in range. "C:" and "C:\" count as roots,
  // while "C:x" and "C:\W" do not.
  return path.size() <= 3 && path.size() >= 2 && path[1] == ':' && (path.size() == 2 || path[2] == '\\');
}

// The process list calls, bound by name from the system library.
struct Toolhelp {
  HMODULE library = nullptr;
  decltype(&CreateToolhelp32Snapshot) createSnapshot = nullptr;
  decltype(&Process32First) processFirst = nullptr;
  decltype(&Process32Next) processNext = nullptr;
  // Stays false when the library or one of the seven entry points is missing; FindProcess then
  // reports no match and CloseBrowser ends nothing.
  bool complete = false;

  Toolhelp() {
    library = LoadLibraryA("KERNEL32.DLL");
    if (!library) return;
    createSnapshot = Bind<decltype(createSnapshot)>("CreateToolhelp32Snapshot");
    processFirst = Bind<decltype(processFirst)>("Process32First");
    processNext = Bind<decltype(processNext)>("Process32Next");
    // These four are looked up just to prove the whole set is present; their addresses are not
    // kept.
    const bool others = Bind<FARPROC>("Module32First") && Bind<FARPROC>("Module32Next") &&
                        Bind<FARPROC>("Thread32First") && Bind<FARPROC>("Thread32Next");
    complete = createSnapshot && processFirst && processNext && others;
  }
  ~Toolhelp() {
    if (library) FreeLibrary(library);
  }
  // A copy would free the same library handle a second time in its destructor.
  Toolhelp(const Toolhelp&) = delete;
  Toolhelp& operator=(const Toolhelp&) = delete;

  template <class Function>
  Function Bind(const char* name) {
    // GetProcAddress gives null for an unknown name, which the constructor turns into an
    // incomplete set.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  }
};

std::string FilePart(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CBrowserSettings::SetProxyEnable(BYTE on) {
  WriteSwitch("ProxyEnable", on);
  return 1;
}

int CBrowserSettings::SetProxyServer(const std::string& host, const std::string& httpPort,
                                     const std::string& ftpPort, const std::string& httpsPort) {
  // Host gate with HTTP port 8080 and the other ports empty gives
  // "http=gate:8080;ftp=gate:21;https=gate:443".
  return SetProxyServerString("http=" + host + ":" + PortOr(httpPort, "80") + ";ftp=" + host + ":" +
                              PortOr(ftpPort, "21") + ";https=" + host + ":" + PortOr(httpsPort, "443"));
}

int CBrowserSettings::SetProxyServerString(const std::string& text) {
  UserKey(kInternetSettings).SetString("ProxyServer", text.c_str());
  return 1;
}

int CBrowserSettings::SetEnableAutoDial(BYTE on) {
  WriteSwitch("EnableAutoDial", on);
  return 1;
}

int CBrowserSettings::SetProxyHttp11(DWORD value) {
  UserKey(kInternetSettings).SetDword("ProxyHttp1.1", value);
  return 1;
}

std::string CBrowserSettings::GetVersion() {
  QKRegKey browser("Software\\Microsoft\\Internet Explorer", foundation::QK_ROOT_KEY, kReadWriteOpenCreate);
  return MajorVersion(browser.GetString("Version", ""));
}

int CBrowserSettings::SetCacheFolder(const std::string& folder) {
  // An empty argument selects the user's pooled cache folder, built from the name that
  // ReadUserSettings must have cached by then.
  const std::string target = folder.empty() ? PooledFolderPath("Cache", UserName()) : folder;
  std::string old;
  // With user profiles on, the path belongs to the current user's shell folders; otherwise one
  // value under QK_ROOT_KEY holds it. Either way the old path is read before it is overwritten,
  // since the deletion below needs it.
  if (UserProfiles()) {
    QKRegKey key = UserKey(kShellFolders);
    old = key.GetString("Cache", "");
    key.SetString("Cache", target.c_str());
  } else {
    QKRegKey key(kCacheContent, foundation::QK_ROOT_KEY, kReadWriteOpenCreate);
    old = key.GetString("CachePath", "");
    key.SetString("CachePath", target.c_str());
  }
  // Only another folder goes, and never a whole drive.
  if (!old.empty() && !EqualNoCase(old, target) && !IsDriveRoot(old)) CQKResolverUtil::DeleteDirectory(old);
  return 1;
}

int CBrowserSettings::MoveFavorites(const std::string& target, int move) {
  // Favorites are copied, whereas cookies are moved. The relocation's result is not passed on: the
  // browser is closed and 1 returned in each case.
  RelocateFolder("Favorites", target, move, Relocation::Copy,
                 {{kShellFolders, "Favorites"}, {kUserShellFolders, "Favorites"}});
  CloseBrowser();
  return 1;
}

int CBrowserSettings::MoveCookies(const std::string& target, int move) {
  return RelocateFolder("Cookies", target, move, Relocation::Move,
                        {{kShellFolders, "Cookies"}, {kUserShellFolders, "Cookies"}});
}

std::string CBrowserSettings::GetValue(const std::string& name) {
  if (name == "ProxyServer") return UserKey(kInternetSettings).GetString("ProxyServer", "");
  if (name == "Cookies" || name == "Favorites") return UserKey(kShellFolders).GetString(name.c_str(), "");
  return {};
}

int CBrowserSettings::GetFlag(const std::string& name) {
  // An unknown name gives -1, so a caller can tell it from a known switch that is absent or has
  // another type or size, which reads as 0.
  if (name != "ProxyEnable" && name != "EnableAutoDial" && name != "ProxyHttp1.1") return -1;
  QKRegKey key = UserKey(kInternetSettings);
  if (!key.ReadValue(name.c_str())) return 0;
  // The switches are 4-byte binaries: read as their little-endian number.
  const DWORD type = key.GetValueType();
  // Both types are accepted because SetProxyHttp11 stores a DWORD while the other two switches are
  // stored as binaries.
  if ((type != registry::REG_DWORD && type != registry::REG_BINARY) || key.GetValueSize() != 4) return 0;
  const BYTE* b = key.GetValueData();
  // The top byte is widened to DWORD before the shift, as 0x80 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<int>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24));
}

bool CBrowserSettings::FindProcess(const std::string& program, DWORD& processId, const std::set<DWORD>& skip) {
  Toolhelp toolhelp;
  if (!toolhelp.complete) return false;
  files::HANDLE snapshot = toolhelp.createSnapshot(TH32CS_SNAPPROCESS, 0);
  if (!files::IsValid(snapshot)) return false;
  bool found = false;
  PROCESSENTRY32 entry;
  for (BOOL more = toolhelp.processFirst(snapshot, &entry); more && !found;
       more = toolhelp.processNext(snapshot, &entry)) {
    // The entry may carry a full path, so just its last part is compared: "C:\IE\IEXPLORE.EXE"
    // matches "iexplore.exe". On no match processId keeps the caller's value.
    if (EqualNoCase(FilePart(entry.szExeFile), program) && !skip.count(entry.th32ProcessID)) {
      processId = entry.th32ProcessID;
      found = true;
    }
  }
  files::CloseHandle(snapshot);
  return found;
}

bool CBrowserSettings::KillProcess(DWORD processId) {
  process::ProcessHandle browser = process::OpenProcess(processId);
  if (!browser || !TerminateProcess(browser, 0xFFFFFFFF)) return false;
  // Termination completes asynchronously; without the wait, the next snapshot in CloseBrowser
  // could still list this process.
  browser->Wait(INFINITE);
  return true;
}

void CBrowserSettings::CloseBrowser() {
  // A process that cannot be ended is not looked for again.
  std::set<DWORD> unkillable;
  // Each round either ends a process or adds its id to the skip set, so one that refuses to end
  // cannot keep the loop going.
  for (DWORD id = 0; FindProcess("IEXPLORE.EXE", id, unkillable);)
    if (!KillProcess(id)) unkillable.insert(id);
  const std::string preloader = files::SystemFolder().value_or("C:\\WINDOWS\\SYSTEM") + "\\loadwc.exe";
  PROCESS_INFORMATION started;
  // Started after the loop has finished, and its result is ignored, so a missing loadwc.exe does
  // not affect the caller.
  CreateProcessA(nullptr, preloader.c_str(), DETACHED_PROCESS, &started);
}

}  // namespace resolver
