/*
 * Finds module files by Windows name, loads their message tables and hands out reference-counted
 * handles for them. LoadLibraryExA turns a name into a host path through FindModuleFile, reads the
 * table and records it in one process-wide map; ModuleTable looks handles up there and FreeLibrary
 * drops them again. A single mutex guards that map and the search override, and it is not held
 * while files are searched for or read. Failures are reported through the last error.
 */
#include "platform/text/message_module.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "platform/process/code_libraries.h"
#include "platform/process/system_libraries.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"

namespace qk {
namespace text {
namespace {

// One loaded file. hostPath is what a repeated load is matched on, and refs counts the loads not
// yet freed; an entry in the map has at least one.
struct Loaded {
  std::filesystem::path hostPath;
  std::shared_ptr<const MessageTable> table;
  int refs = 0;
};

// State shared by all threads; take mutex before touching any other field. next only grows, which
// is what keeps a freed handle's value from coming back.
struct Modules {
  std::mutex mutex;
  std::map<std::uintptr_t, Loaded> byHandle;
  std::uintptr_t next = 1;
  std::filesystem::path searchOverride;
};

// A function-local static is built on first use, so calls made during static initialization of
// other sources find it ready.
Modules& M() {
  static Modules m;
  return m;
}

// Data-file handles are odd, as on the platform, and never reused.
HMODULE MakeHandle(std::uintptr_t n) { return reinterpret_cast<HMODULE>((n << 4) | 1); }
std::uintptr_t HandleKey(HMODULE h) { return reinterpret_cast<std::uintptr_t>(h); }

bool HasFolderPart(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// The error_code overload makes an unreadable or invalid path count as absent instead of throwing.
std::optional<std::filesystem::path> ExistingFile(const std::filesystem::path& p) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

// A file in a host folder by a name compared without regard to case.
std::optional<std::filesystem::path> FileInHostFolder(const std::filesystem::path& dir, const std::string& name) {
  // The exact spelling is tried first, which saves the folder scan in the common case.
  if (auto p = ExistingFile(dir / name)) return p;
  auto fold = [](std::string s) {
    // Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, must match exactly.
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::string want = fold(name);
  std::error_code ec;
  // A folder that cannot be opened, or an error midway, ends the loop and counts as not found.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (fold(it->path().filename().string()) == want) return ExistingFile(it->path());
  return std::nullopt;
}

// A Windows path to an existing host file; error 123 for a malformed name.
std::optional<std::filesystem::path> WindowsFile(std::string_view windowsPath, DWORD* error) {
  DWORD err = 0;
  auto host = files::HostPath(windowsPath, &err);
  if (!host) {
    // Only a malformed name is passed on; for other failures *error keeps its value and the caller
    // falls back to 126.
    if (err == ERROR_INVALID_NAME) *error = err;
    return std::nullopt;
  }
  return ExistingFile(*host);
}

std::string ProgramLocationFolder() {
  try {
    registry::Key hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
    registry::Key key;
    if (hklm.Open("Software\\Varko\\Pelmor\\Configuration\\Utilities", key) != 0) return {};
    registry::Value v;
    if (key.GetValue("ProgramLocation", v) != 0) return {};
    if (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ) return {};
    std::string s(v.data.begin(), v.data.end());
    // Registry string data can include its terminator, so the text is cut at the first NUL.
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
  } catch (...) {
    // Any exception from the registry counts as no configured folder, and the search moves on to
    // the next place.
    return {};
  }
}

std::string JoinWindows(std::string folder, std::string_view name) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
  return folder + std::string(name);
}

}  // namespace

void SetProgramFolderForSearch(const std::filesystem::path& hostFolder) {
  std::lock_guard lock(M().mutex);
  M().searchOverride = hostFolder;
}

std::optional<std::filesystem::path> FindModuleFile(std::string_view windowsName) {
  std::string name(windowsName);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // No extension: ".dll", as the loader assumes.
  std::size_t lastSep = name.find_last_of("\\/:");
  // Only the last path part is checked for a dot: "C:\v1.2\msgs" becomes "C:\v1.2\msgs.dll"
  // although its folder name has one.
  std::string_view file = lastSep == std::string::npos ? std::string_view(name) : std::string_view(name).substr(lastSep + 1);
  if (file.find('.') == std::string_view::npos) name += ".dll";
  DWORD error = 0;
  // A name with a folder or drive is tried at that place alone and never falls through to the
  // search.
  if (HasFolderPart(name)) {
    if (auto p = WindowsFile(name, &error)) return p;
    SetLastError(error ? error : ERROR_MOD_NOT_FOUND);
    return std::nullopt;
  }
  if (std::string folder = ProgramLocationFolder(); !folder.empty())
    if (auto p = WindowsFile(JoinWindows(folder, name), &error)) return p;
  // A malformed name ends the search here with 123; a file merely absent from the configured
  // folder leaves error at 0 and goes on.
  if (error == ERROR_INVALID_NAME) {
    SetLastError(error);
    return std::nullopt;
  }
  // The standard search: the program's own folder.
  std::filesystem::path override;
  {
    // The override is copied so the lock is released before the disk is searched.
    std::lock_guard lock(M().mutex);
    override = M().searchOverride;
  }
  std::string hostName = AnsiToUtf8(name);
  if (!override.empty()) {
    if (auto p = FileInHostFolder(override, hostName)) return p;
  } else {
    DWORD ignored = 0;
    if (auto p = WindowsFile(JoinWindows(process::ProgramWindowsFolder(), name), &ignored)) return p;
    // Where the built programs are: QK_BIN_DIR, the running binary's own
    // folder, and the bin folder beside it (tests), as the process layer
    // finds programs.
    if (const char* bin = std::getenv("QK_BIN_DIR"); bin && *bin)
      if (auto p = FileInHostFolder(bin, hostName)) return p;
    std::filesystem::path dir = process::ProgramHostPath().parent_path();
    if (auto p = FileInHostFolder(dir, hostName)) return p;
    if (auto p = FileInHostFolder(dir.parent_path() / "bin", hostName)) return p;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return std::nullopt;
}

std::shared_ptr<const MessageTable> ModuleTable(HMODULE module) {
  std::lock_guard lock(M().mutex);
  auto it = M().byHandle.find(HandleKey(module));
  if (it == M().byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The returned shared_ptr is copied under the lock, so the caller's table stays valid even if
  // another thread unloads the module right after.
  return it->second.table;
}

bool IsMessageModuleHandle(HMODULE module) {
  std::lock_guard lock(M().mutex);
  return M().byHandle.count(HandleKey(module)) != 0;
}

bool FreeMessageModule(HMODULE module) {
  std::lock_guard lock(M().mutex);
  auto it = M().byHandle.find(HandleKey(module));
  if (it == M().byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Erasing drops only the map's hold on the table; callers that still have it from ModuleTable
  // keep it alive.
  if (--it->second.refs == 0) M().byHandle.erase(it);
  return true;
}

}  // namespace text

HMODULE LoadLibraryExA(const char* fileName, void* reserved, DWORD flags) {
  // Without the data-file flag: a library's code, as LoadLibraryA loads it.
  if (fileName && !reserved && (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) == 0)
    return LoadLibraryA(fileName);
  // A data-file load needs a name, a null reserved and LOAD_LIBRARY_AS_DATAFILE;
  // DONT_RESOLVE_DLL_REFERENCES is accepted only alongside that flag.
  if (!fileName || reserved || !(flags & LOAD_LIBRARY_AS_DATAFILE) ||
      (flags & ~static_cast<DWORD>(LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH |
                                   DONT_RESOLVE_DLL_REFERENCES))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto path = text::FindModuleFile(fileName);
  if (!path) return nullptr;
  std::error_code ec;
  // Different spellings of one path, through links or "..", must reach the same map entry, or one
  // file would get two handles. If resolving fails, the path is used as found.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(*path, ec);
  if (ec) canonical = *path;
  auto& m = text::M();
  {
    std::lock_guard lock(m.mutex);
    for (auto& [key, loaded] : m.byHandle) {
      if (loaded.hostPath == canonical) {
        ++loaded.refs;
        return reinterpret_cast<HMODULE>(key);
      }
    }
  }
  auto table = text::MessageTable::ReadFile(canonical);
  if (!table) {
    std::error_code e2;
    // The file was found but gave no table: if it still exists it is not a message module (193),
    // otherwise it has vanished since the search (126).
    SetLastError(std::filesystem::exists(canonical, e2) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Held to the end, so the second check and the insertion are one step. If another thread won,
  // its handle is returned and the table just read is discarded.
  std::lock_guard lock(m.mutex);
  // Another thread may have loaded it meanwhile.
  for (auto& [key, loaded] : m.byHandle) {
    if (loaded.hostPath == canonical) {
      ++loaded.refs;
      return reinterpret_cast<HMODULE>(key);
    }
  }
  // The first load gets (1 << 4) | 1 = 0x11, the next 0x21.
  HMODULE h = text::MakeHandle(m.next++);
  m.byHandle[text::HandleKey(h)] = {canonical, std::make_shared<const text::MessageTable>(std::move(*table)), 1};
  return h;
}

BOOL FreeLibrary(HMODULE module) {
  // Each kind of handle goes to its own owner. The map's lock is released between these calls, as
  // the mutex is not recursive.
  if (text::IsMessageModuleHandle(module)) return text::FreeMessageModule(module) ? 1 : 0;
  if (process::IsSystemLibraryHandle(module)) return process::FreeSystemLibrary(module) ? 1 : 0;
  if (process::IsCodeLibraryHandle(module)) return process::FreeCodeLibrary(module) ? 1 : 0;
  if (module && process::IsProgramModule(module)) return 1;
  // The call only probes whether the handle is known; the name itself is discarded, hence the tiny
  // buffer.
  char name[8];
  if (module && GetModuleFileNameA(module, name, sizeof name) != 0) return 1;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

HMODULE LoadLibraryExW(const char16_t* fileName, void* reserved, DWORD flags) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string narrow = text::WideToAnsi(fileName);
  return LoadLibraryExA(narrow.c_str(), reserved, flags);
}

}  // namespace qk
