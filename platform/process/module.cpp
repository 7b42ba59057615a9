/*
 * Answers what the running program is called on Windows and maps module handles to names and back.
 * The program's name comes from SetProgramWindowsName, else from the start handoff, else from the
 * host file; its folder comes from the handoff or the configured root. Registered modules live in
 * a table whose first entry stands for the program, and the two lookup calls at the end go on to
 * system and code libraries when the table has no match.
 */
#include "platform/process/module.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/base/error.h"
#include "platform/process/program_names.h"
#include "platform/process/start_handoff.h"
#include "platform/process/code_libraries.h"
#include "platform/process/system_libraries.h"
#include "platform/registry/registry.h"

namespace qk {
namespace process {

namespace {

struct ModuleEntry {
  std::string name;  // Windows file name; empty for the program
};

struct ModuleState {
  std::mutex lock;
  std::optional<std::string> programName;
  // Stable addresses: handles are the entries' addresses (even values, so
  // the data-file modules' odd handles never collide with them).
  std::deque<ModuleEntry> modules{ModuleEntry{}};
};

ModuleState& State() {
  static ModuleState* s = new ModuleState;  // lives as long as the process
  return *s;
}

using detail::EqualNoCase;
using detail::FilePart;

bool HasExtension(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::string WithExe(std::string_view name) {
  std::string n(name);
  // The length test keeps size() - 4 from wrapping on short names. "tool.v2" becomes
  // "tool.v2.exe", while "TOOL.EXE" stays.
  if (n.size() < 4 || !EqualNoCase(std::string_view(n).substr(n.size() - 4), ".exe")) n += ".exe";
  return n;
}

HMODULE HandleOf(ModuleEntry& e) { return reinterpret_cast<HMODULE>(&e); }

}  // namespace

const std::filesystem::path& ProgramHostPath() {
  static const std::filesystem::path p = [] {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : self;
  }();
  return p;
}

void SetProgramWindowsName(std::string_view name) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.programName = WithExe(FilePart(name));
}

std::string ProgramWindowsName() {
  auto& s = State();
  {
    // The lock is not recursive and is released on return, so callers must not hold it.
    std::lock_guard<std::mutex> g(s.lock);
    if (s.programName) return *s.programName;
  }
  const auto& h = detail::Handoff();
  if (h.hasModulePath) return std::string(FilePart(h.modulePath));
  return ProgramHostPath().filename().string() + ".exe";
}

std::string RootDirectory() {
  registry::Key config;
  registry::Value value;
  if (registry::Key::OpenRoot(registry::Root::LocalMachine)
              .Open("Software\\Varko\\Pelmor\\Configuration", config) == ERROR_SUCCESS &&
      config.GetValue("RootDirectory", value) == ERROR_SUCCESS &&
      (value.type == registry::REG_SZ || value.type == registry::REG_EXPAND_SZ)) {
    std::string text(value.data.begin(), value.data.end());
    // Registry text usually carries its terminator in the data; this cuts at the first NUL. Data
    // without one keeps its full length, since c_str() ends with its own.
    text.resize(std::strlen(text.c_str()));  // up to the terminator
    if (!text.empty()) return text;
  }
  return "C:\\Pelmor";
}

std::string ProgramWindowsPath() {
  const auto& h = detail::Handoff();
  std::string name = ProgramWindowsName();
  if (h.hasModulePath) {
    // Only the folder is taken from the start path. Started as D:\Apps\old.exe and renamed to
    // "new", the program answers D:\Apps\new.exe.
    std::string_view started(h.modulePath);
    return std::string(started.substr(0, started.size() - FilePart(started).size())) + name;
  }
  std::string root = RootDirectory();
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  return root + name;
}

std::string ProgramWindowsFolder() {
  std::string path = ProgramWindowsPath();
  return path.substr(0, path.size() - FilePart(path).size());
}

// Needs no lock: the first entry is made with the state, is never removed, and a deque's push_back
// does not move it.
HMODULE ProgramModule() { return HandleOf(State().modules.front()); }

bool IsProgramModule(HMODULE module) { return module == nullptr || module == ProgramModule(); }

HMODULE RegisterModule(std::string_view windowsName) {
  std::string name(FilePart(windowsName));
  if (!HasExtension(name)) name += ".dll";
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // Starts at 1 to pass over the program's entry. Registering a name again, in any letter case,
  // returns the handle it already has.
  for (size_t i = 1; i < s.modules.size(); ++i)
    if (EqualNoCase(s.modules[i].name, name)) return HandleOf(s.modules[i]);
  s.modules.push_back(ModuleEntry{name});
  return HandleOf(s.modules.back());
}

namespace {
// The registered library for a handle, or nothing.
std::optional<std::string> LibraryName(HMODULE module) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  for (size_t i = 1; i < s.modules.size(); ++i)
    if (HandleOf(s.modules[i]) == module) return s.modules[i].name;
  return std::nullopt;
}
}  // namespace

}  // namespace process

HMODULE GetModuleHandleA(const char* moduleName) {
  using namespace process;
  if (!moduleName) return ProgramModule();
  std::string name(FilePart(moduleName));
  // A path that ends in a separator, such as C:\dir\, has no file part.
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (!HasExtension(name)) name += ".dll";
  // Must come before the lock below, since ProgramWindowsName takes the same one and would block
  // on it.
  if (EqualNoCase(name, ProgramWindowsName())) return ProgramModule();
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  for (size_t i = 1; i < s.modules.size(); ++i)
    if (EqualNoCase(s.modules[i].name, name)) return HandleOf(s.modules[i]);
  // The table's lock is still held here while LoadedCodeLibrary takes its own; code that holds the
  // latter must not ask for this one, or two threads could block each other.
  if (HMODULE system = LoadedSystemLibrary(name)) return system;
  if (HMODULE code = LoadedCodeLibrary(name)) return code;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  using namespace process;
  std::string path;
  // A null handle also means the program.
  if (IsProgramModule(module)) {
    path = ProgramWindowsPath();
  } else if (auto lib = LibraryName(module)) {
    path = ProgramWindowsFolder() + *lib;
  } else if (auto system = SystemLibraryPath(module)) {
    path = *system;
  } else if (auto code = CodeLibraryPath(module)) {
    path = *code;
  } else {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Checked before the copy, because size - 1 would wrap for a size of 0.
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room too: a 10-character path in a buffer of 10 is cut to 9 characters
  // and a NUL, and the call returns 10. A buffer of 11 holds it whole and also returns 10, so only
  // the last error tells the cut apart.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size());
  buffer[path.size()] = '\0';
  return static_cast<DWORD>(path.size());
}

}  // namespace qk
