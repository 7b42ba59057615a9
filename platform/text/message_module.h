// Libraries loaded as data files for their message tables (the status
// library, the driver's message library, event message files). A module is
// found by its Windows name: a path with a drive or folder goes through the
// drive map; a bare name is looked for in the ProgramLocation folder
// (HKLM\Software\Varko\Pelmor\Configuration\Utilities), then in the program's
// own folder (the standard search): its Windows folder through the drive map,
// then where the built programs are (QK_BIN_DIR, the running binary's folder
// and the bin folder beside it).
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/text/message_table.h"

namespace qk {

enum : DWORD {
  DONT_RESOLVE_DLL_REFERENCES = 0x00000001,
  LOAD_LIBRARY_AS_DATAFILE = 0x00000002,
  LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008,
};

// LoadLibraryExA/W with LOAD_LIBRARY_AS_DATAFILE: loads the message table of
// the module file. Loading the same file again gives the same handle and a
// further reference; a missing file fails with 126, a file that is not a
// message module with 193, a malformed name with 123. Without
// LOAD_LIBRARY_AS_DATAFILE (0 or LOAD_WITH_ALTERED_SEARCH_PATH) it loads
// the library as LoadLibraryA does; other flags fail with 87.
HMODULE LoadLibraryExA(const char* fileName, void* reserved, DWORD flags);
HMODULE LoadLibraryExW(const char16_t* fileName, void* reserved, DWORD flags);
// FreeLibrary: a data-file module loses one reference (the last unloads it);
// the program's own handle and the libraries compiled into it stay loaded
// (TRUE). Any other handle fails with 6.
BOOL FreeLibrary(HMODULE module);

namespace text {

// The handle's table, or null (last error 6) when it is not a loaded module.
std::shared_ptr<const MessageTable> ModuleTable(HMODULE module);
// True when the handle came from LoadLibraryEx above (data-file handles are odd
// values, so the process layer can tell them from its own).
bool IsMessageModuleHandle(HMODULE module);
// Drops one reference; the last one unloads. False (last error 6) for a handle
// that is not loaded. FreeLibrary of a data-file handle comes here.
bool FreeMessageModule(HMODULE module);

// Where a Windows module name would be loaded from on the host, by the search
// above; nothing (with last error 126 or 123) when no file is found.
std::optional<std::filesystem::path> FindModuleFile(std::string_view windowsName);

// Replaces the standard search's folders by one host folder (tests); empty
// restores them.
void SetProgramFolderForSearch(const std::filesystem::path& hostFolder);

}  // namespace text
}  // namespace qk
