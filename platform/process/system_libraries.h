// The platform's built-in system libraries: libraries a program loads by
// file name ("RICHED32.DLL") that the platform itself provides. Each entry
// has its exported functions by name and an on-load hook (a library that
// registers window classes, say, does it there).
//
// LoadLibraryA of a name in the table gives its handle and one more
// reference; FreeLibrary drops one, and the last unloads it (the handle then
// answers nothing). A file name set to 1 in machine.ini's [absent] section
// ("RICHED32.DLL=1") makes the library missing: loading it fails with 126.
// Names compare without case and without a path; ".dll" is assumed when the
// name has no extension.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk {

using FARPROC = std::intptr_t (*)();

// A library of the table, loaded (counted); any other name loads a code
// library (platform/process/code_libraries.h). Names marked absent fail
// with 126, a null name with 87.
HMODULE LoadLibraryA(const char* fileName);
// An export of a loaded library (of the table or a code library); 127 for a
// name it lacks, 126 for a handle that is no loaded library. (FreeLibrary is in
// platform/text/message_module.h: it serves every kind of module.)
FARPROC GetProcAddress(HMODULE module, const char* procName);

namespace process {

struct SystemLibraryExport {
  std::string name;
  FARPROC address = nullptr;
};

// Any function as an export address.
template <typename Function>
SystemLibraryExport ExportOf(std::string name, Function* function) {
  return SystemLibraryExport{std::move(name), reinterpret_cast<FARPROC>(function)};
}

// Adds a library to the table, or extends the entry of that name: its
// exports are added (a name given again takes the new address) and the hook,
// when given, replaces the old one. The hook runs on the thread that loads
// the library, each time it goes from unloaded to loaded (also when the
// library is loaded already while the hook is set).
void RegisterSystemLibrary(std::string_view fileName, std::vector<SystemLibraryExport> exports = {},
                           std::function<void()> onLoad = {});

// machine.ini's [absent] section names this file (its file part) with 1.
bool IsMarkedAbsent(std::string_view fileName);

// True when the table has a library of that file name.
bool IsSystemLibraryName(std::string_view fileName);
// True for a handle of the table that is still loaded.
bool IsSystemLibraryHandle(HMODULE module);
// Drops one reference; false (last error 6) for a handle not loaded.
bool FreeSystemLibrary(HMODULE module);
// The loaded library of that name (what GetModuleHandleA answers), or null.
HMODULE LoadedSystemLibrary(std::string_view fileName);
// "C:\WINDOWS\SYSTEM\RICHED32.DLL" (the NT identity: C:\WINNT\System32) for
// a loaded library of the table.
std::optional<std::string> SystemLibraryPath(HMODULE module);

}  // namespace process
}  // namespace qk
