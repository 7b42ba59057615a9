// The running program as the Windows side sees it: its module handle, its
// Windows file name and path, and the library deliverables compiled into it.
//
// The program's Windows path is the one it was started by, when another
// program of the suite started it through StartProcess with a full path;
// otherwise <RootDirectory>\<name>, RootDirectory read from HKLM
// Software\Varko\Pelmor\Configuration (C:\Pelmor when missing or empty).
// The name is the host file name of the binary plus ".exe" unless the
// program sets it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

// nullptr: the running program (a fixed, non-null handle). A name (path part
// ignored, case ignored, ".dll" assumed without an extension) finds the
// program itself or a registered library; anything else fails with 126.
HMODULE GetModuleHandleA(const char* moduleName);

// The module's Windows path: returns its length. When it does not fit, the
// path is cut to size - 1 characters and terminated, the result is size and
// the last error 122. A handle that is neither the program nor a registered
// library (a data-file module, say) fails with 0 and 126.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

namespace process {

// Sets the program's Windows file name ("QKStart" or "QKStart.exe").
void SetProgramWindowsName(std::string_view name);
// "QKStart.exe".
std::string ProgramWindowsName();
// "C:\Pelmor\QKStart.exe" (see the top of this file).
std::string ProgramWindowsPath();
// The Windows folder of the program with its trailing backslash.
std::string ProgramWindowsFolder();
// The RootDirectory setting, without a trailing separator added or removed.
std::string RootDirectory();

// A library deliverable compiled into the program registers itself by its
// Windows name ("NSGWizard.dll"); the same name gives the same handle. Its
// path is the program's folder and the name.
HMODULE RegisterModule(std::string_view windowsName);
// The program's own handle (what GetModuleHandleA(nullptr) answers).
HMODULE ProgramModule();
// True for the program's handle and for nullptr.
bool IsProgramModule(HMODULE module);

// The host path of the running binary.
const std::filesystem::path& ProgramHostPath();

}  // namespace process
}  // namespace qk
