/*
 * Keeps one process-wide table of libraries, where an entry's address serves as its handle and its
 * reference count says whether it is loaded. Loading raises the count and freeing lowers it;
 * entries are not removed, so an unloaded library keeps its exports and gets the same handle when
 * loaded again. One lock covers the table, but on-load hooks run after it is released, so a hook
 * may itself load or register libraries. Names and handles outside the table go to the code
 * library functions.
 */
#include "platform/process/system_libraries.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/process/code_libraries.h"
#include "platform/process/program_names.h"
#include "platform/process/toolhelp.h"
#include "platform/ras/rasapi32.h"

namespace qk {
namespace process {

namespace {

using detail::EqualNoCase;
using detail::FilePart;

struct SystemLibrary {
  std::string name;  // the file name, with its extension
  std::vector<SystemLibraryExport> exports;
  std::function<void()> onLoad;
  // Zero means unloaded. Handle queries check this count too, since the entry's address is still
  // found then.
  int references = 0;
};

struct Table {
  std::mutex lock;
  // Stable addresses: handles are the entries' addresses.
  std::deque<SystemLibrary> libraries;
};

// The libraries the platform provides from the start; later pieces add their
// exports and hooks through RegisterSystemLibrary.
constexpr std::string_view kBuiltIn[] = {"RICHED32.DLL", "KERNEL32.DLL", "RASAPI32.DLL"};

// Built by the first call, so a registration made during static initialisation finds the table
// ready.
Table& T() {
  static Table* t = [] {
    auto* table = new Table;  // lives as long as the process
    for (std::string_view name : kBuiltIn) table->libraries.push_back(SystemLibrary{std::string(name), {}, {}, 0});
    // This runs inside the static's initialiser, so the functions that supply exports must not
    // call back into the table.
    for (auto& library : table->libraries)
      if (EqualNoCase(library.name, "KERNEL32.DLL")) library.exports = ToolhelpExports();
      else if (EqualNoCase(library.name, "RASAPI32.DLL")) library.exports = ras::RasApiExports();
    return table;
  }();
  return *t;
}

// Gives the form the table is searched by: "riched32" becomes "riched32.dll", which matches
// RICHED32.DLL without case. A dot anywhere in the file part stops the extension from being added,
// and an empty name stays empty for callers to reject.
std::string FileName(std::string_view name) {
  std::string file(FilePart(name));
  if (!file.empty() && file.find('.') == std::string::npos) file += ".dll";
  return file;
}

HMODULE HandleOf(SystemLibrary& library) { return reinterpret_cast<HMODULE>(&library); }

// Under the table's lock.
SystemLibrary* ByName(Table& t, std::string_view fileName) {
  for (auto& library : t.libraries)
    if (EqualNoCase(library.name, fileName)) return &library;
  return nullptr;
}

// Compares addresses and never dereferences the handle, so a stray value is simply not found.
SystemLibrary* ByHandle(Table& t, HMODULE module) {
  for (auto& library : t.libraries)
    if (HandleOf(library) == module) return &library;
  return nullptr;
}

}  // namespace

void RegisterSystemLibrary(std::string_view fileName, std::vector<SystemLibraryExport> exports,
                           std::function<void()> onLoad) {
  std::string name = FileName(fileName);
  if (name.empty()) return;
  auto& t = T();
  bool runHook = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    SystemLibrary* library = ByName(t, name);
    if (!library) {
      t.libraries.push_back(SystemLibrary{name, {}, {}, 0});
      library = &t.libraries.back();
    }
    for (auto& e : exports) {
      auto same = std::find_if(library->exports.begin(), library->exports.end(),
                               [&](const SystemLibraryExport& x) { return x.name == e.name; });
      if (same != library->exports.end())
        same->address = e.address;
      else
        library->exports.push_back(std::move(e));
    }
    if (onLoad) {
      // Copied, not moved: the parameter is called below once the lock is released.
      library->onLoad = onLoad;
      runHook = library->references > 0;
    }
  }
  if (runHook) onLoad();
}

bool IsMarkedAbsent(std::string_view fileName) {
  // No extension is added here: "RICHED32" does not match an entry "RICHED32.DLL", so LoadLibraryA
  // passes the completed name.
  std::string name(FilePart(fileName));
  for (const auto& [key, value] : machine::Machine::Current().Section("absent"))
    if (EqualNoCase(key, name) && value == "1") return true;
  return false;
}

bool IsSystemLibraryName(std::string_view fileName) {
  std::string name = FileName(fileName);
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return ByName(t, name) != nullptr;
}

bool IsSystemLibraryHandle(HMODULE module) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  SystemLibrary* library = ByHandle(t, module);
  return library && library->references > 0;
}

bool FreeSystemLibrary(HMODULE module) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  SystemLibrary* library = ByHandle(t, module);
  // Stops the count from going below zero when a handle is freed once too often.
  if (!library || library->references == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  --library->references;
  return true;
}

HMODULE LoadedSystemLibrary(std::string_view fileName) {
  std::string name = FileName(fileName);
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  SystemLibrary* library = ByName(t, name);
  return library && library->references > 0 ? HandleOf(*library) : nullptr;
}

std::optional<std::string> SystemLibraryPath(HMODULE module) {
  std::string name;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    SystemLibrary* library = ByHandle(t, module);
    if (!library || library->references == 0) return std::nullopt;
    name = library->name;
  }
  return (machine::Machine::Current().IsNT() ? "C:\\WINNT\\System32\\" : "C:\\WINDOWS\\SYSTEM\\") + name;
}

}  // namespace process

HMODULE LoadLibraryA(const char* fileName) {
  using namespace process;
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = FileName(fileName);
  // Tested before the table lookup, so the mark hides built-in and code libraries alike.
  if (name.empty() || IsMarkedAbsent(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The caller's own string is passed on, with its folder, not the reduced name.
  if (!IsSystemLibraryName(name)) return LoadCodeLibrary(fileName);
  auto& t = T();
  std::function<void()> hook;
  HMODULE handle = nullptr;
  {
    std::lock_guard<std::mutex> g(t.lock);
    SystemLibrary* library = ByName(t, name);
    if (!library) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // Only the step from 0 to 1 picks up the hook; a second load, from 1 to 2, leaves it empty.
    if (library->references++ == 0) hook = library->onLoad;
    handle = HandleOf(*library);
  }
  if (hook) hook();
  return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  using namespace process;
  if (IsCodeLibraryHandle(module)) return CodeLibraryExport(module, procName);
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  SystemLibrary* library = ByHandle(t, module);
  // The handle is judged before the name, so an unloaded library gives the module error even for
  // an ordinal.
  if (!library || library->references == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal; the table exports by name only.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Export names compare with case, unlike library names.
  for (const auto& e : library->exports)
    if (e.name == procName) return e.address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace qk
