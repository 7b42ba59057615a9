// The suite's code libraries (COM servers, panels): shared objects with
// extern "C" exports, loaded into the process by their Windows name.
//
// A path with a folder is mapped through the drive map; when its file is
// there, that file is loaded (a copy in another folder is another module).
// A bare name, or a path whose file is absent, loads the built library of
// that file name from where the built programs are found. A module answers
// the Windows path it was first loaded by (a bare name: the program's folder
// and the name). LoadLibraryA and LoadLibraryExA come here for names that
// are not built-in system libraries.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/process/system_libraries.h"

namespace qk::process {

// Loads (or counts one more load of) a code library; null with 126 when no
// file is found, 193 when the file is no loadable library, 123 for a
// malformed name.
HMODULE LoadCodeLibrary(std::string_view windowsName);
bool IsCodeLibraryHandle(HMODULE module);
// The export of that name; null with 127.
FARPROC CodeLibraryExport(HMODULE module, const char* procName);
// Drops one load; the last unloads it. False (last error 6) for a handle
// that is not loaded.
bool FreeCodeLibrary(HMODULE module);
// The loaded code library of that file name, or null.
HMODULE LoadedCodeLibrary(std::string_view fileName);
std::optional<std::string> CodeLibraryPath(HMODULE module);
// GetProcAddress as the export's own function type.
template <typename Function>
Function ExportAs(HMODULE module, const char* procName) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, procName)));
}

// The loaded code library holding that address (a library asks for its own
// handle with the address of one of its functions), or null.
HMODULE CodeLibraryOfAddress(const void* address);

}  // namespace qk::process
