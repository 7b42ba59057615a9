/*
 * Loads shared objects under Windows names and keeps a counted table of them. LoadCodeLibrary
 * turns a name into a host file and either counts an existing entry up or opens a new one;
 * FreeCodeLibrary counts down and closes at zero. A handle is the address of its table entry, and
 * the other calls look it up under the one lock. An entry answers only while its dl is set, so a
 * handle from before the unload is refused.
 */
#include "platform/process/code_libraries.h"

#include <dlfcn.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "platform/process/process.h"
#include "platform/process/program_names.h"

namespace qk::process {

namespace fs = std::filesystem;

namespace {

using detail::EqualNoCase;
using detail::FilePart;

struct CodeLibrary {
  std::string windowsPath;
  std::string hostPath;  // canonical; what dlopen was given
  void* dl = nullptr;
  int references = 0;
};

struct Libraries {
  std::mutex lock;
  // Stable addresses: handles are the entries' addresses. An unloaded entry
  // stays (dl null) so its handle is never reused.
  std::deque<CodeLibrary> entries;
};

Libraries& L() {
  static Libraries* l = new Libraries;  // lives as long as the process
  return *l;
}

HMODULE HandleOf(CodeLibrary& library) { return reinterpret_cast<HMODULE>(&library); }

// The caller must hold the lock. The handle is only compared, never dereferenced, so a stray value
// gives null.
CodeLibrary* ByHandle(Libraries& l, HMODULE module) {
  for (auto& e : l.entries)
    if (HandleOf(e) == module && e.dl) return &e;
  return nullptr;
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The built library of that file name, as programs are found.
std::optional<fs::path> BuiltLibrary(std::string_view fileName) {
  // Folders are taken in order, so a match in another letter case in an earlier folder wins over
  // an exact one in a later folder.
  for (const auto& folder : ProgramFolders()) {
    fs::path exact = folder / std::string(fileName);
    if (IsRegularFile(exact)) return exact;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (EqualNoCase(it->path().filename().string(), fileName) && IsRegularFile(it->path())) return it->path();
  }
  return std::nullopt;
}

bool IsElfFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // The count check makes a missing or shorter file fail.
  return in.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace

HMODULE LoadCodeLibrary(std::string_view windowsName) {
  std::string name(windowsName);
  std::string file(FilePart(name));
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Only the file part is tested, so a dot in a folder, as in C:\v1.2\panel, does not stop ".dll"
  // from being added.
  if (file.find('.') == std::string::npos) {
    name += ".dll";
    file += ".dll";
  }
  std::string windowsPath;
  std::optional<fs::path> host;
  if (name.find_first_of("\\/:") != std::string::npos) {
    DWORD error = 0;
    auto mapped = files::HostPath(name, &error);
    // Only a malformed name ends the search here; after any other mapping error the built library
    // is still tried.
    if (!mapped && error == ERROR_INVALID_NAME) {
      SetLastError(error);
      return nullptr;
    }
    if (mapped && IsRegularFile(*mapped)) host = *mapped;
    windowsPath = name;
  } else {
    // This takes the module table's lock, so it must come before this table's lock:
    // GetModuleHandleA takes the two in the order module table, then this one.
    windowsPath = ProgramWindowsFolder() + file;
  }
  if (!host) host = BuiltLibrary(file);
  if (!host) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::error_code ec;
  // The canonical path is the entry's identity, so two spellings or a symbolic link to one file
  // share a module and its count.
  fs::path canonical = fs::weakly_canonical(*host, ec);
  if (ec) canonical = *host;

  auto& l = L();
  // Held from the search through the insertion, so that two threads loading the same file cannot
  // both add an entry.
  std::lock_guard<std::mutex> g(l.lock);
  for (auto& e : l.entries) {
    if (e.dl && e.hostPath == canonical.string()) {
      ++e.references;
      return HandleOf(e);
    }
  }
  if (!IsElfFile(canonical)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps one
  // library's exports from satisfying another's references.
  void* dl = ::dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  l.entries.push_back(CodeLibrary{windowsPath, canonical.string(), dl, 1});
  return HandleOf(l.entries.back());
}

bool IsCodeLibraryHandle(HMODULE module) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  return ByHandle(l, module) != nullptr;
}

FARPROC CodeLibraryExport(HMODULE module, const char* procName) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  CodeLibrary* library = ByHandle(l, module);
  if (!library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Values below 0x10000 are ordinals by the platform's convention, not text pointers, so they
  // must be caught before dlsym reads them.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(library->dl, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

bool FreeCodeLibrary(HMODULE module) {
  void* unload = nullptr;
  {
    auto& l = L();
    std::lock_guard<std::mutex> g(l.lock);
    CodeLibrary* library = ByHandle(l, module);
    if (!library) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // The swap clears dl under the lock, so the handle is dead to other threads before the library
    // is unloaded.
    if (--library->references == 0) std::swap(unload, library->dl);
  }
  // Runs outside the lock because the library's own exit code may call back into these functions.
  if (unload) ::dlclose(unload);
  return true;
}

HMODULE LoadedCodeLibrary(std::string_view fileName) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  // When copies from two folders are loaded, the one with the earliest entry answers.
  for (auto& e : l.entries)
    if (e.dl && EqualNoCase(FilePart(e.windowsPath), fileName)) return HandleOf(e);
  return nullptr;
}

std::optional<std::string> CodeLibraryPath(HMODULE module) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  CodeLibrary* library = ByHandle(l, module);
  if (!library) return std::nullopt;
  return library->windowsPath;
}

HMODULE CodeLibraryOfAddress(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return nullptr;
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  // dladdr reports the path dlopen was given, which is the stored hostPath. An address in the
  // program itself matches no entry.
  for (auto& e : l.entries)
    if (e.dl && e.hostPath == info.dli_fname) return HandleOf(e);
  return nullptr;
}

}  // namespace qk::process
