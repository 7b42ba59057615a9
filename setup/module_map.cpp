/*
 * Writes module load addresses to text files and chooses where the setup log goes. Both public
 * functions start from the Windows folder; files at the root take its first two characters, so
 * "C:\WINDOWS" gives "C:\Pelmor.Map", while the profile map uses the whole folder. An unreadable
 * folder sends both to drive C:.
 */
#include "module_map.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "QKTrace.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/profile.h"
#include "platform/files/system_folders.h"
#include "platform/process/module.h"

namespace setup {

namespace {

using namespace qk;

// The Windows folder, or "C:\" when it cannot be read.
std::string WindowsFolderOrRoot() {
  char folder[files::MAX_PATH] = "";
  UINT length = GetWindowsDirectoryA(folder, sizeof folder);
  // For a buffer that is too small the call returns the size it needs, so a length at or above the
  // buffer size also means no usable path.
  if (length == 0 || length >= sizeof folder) return "C:\\";
  return folder;
}

// A handle as the map shows it: its low 32 bits, signed.
int HandleNumber(HMODULE module) {
  // 0x00400000 shows as 4194304; with bit 31 set the number turns negative, so 0xFFFF0000 shows as
  // -65536.
  return static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(module)));
}

}  // namespace

int WriteModuleMap(HMODULE module, const char* moduleName, int kind) {
  std::string line;
  if (kind == kAppendMap || kind == kProfileMap) {
    if (!moduleName) return 0;
    if (!module) module = GetModuleHandleA(moduleName);
    char text[files::MAX_PATH + 64];
    std::snprintf(text, sizeof text, "Module %s = %d \r\n", moduleName, HandleNumber(module));
    line = text;
  }
  const std::string folder = WindowsFolderOrRoot();
  if (kind == kProfileMap) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", HandleNumber(module));
    std::string file = folder;
    // The fallback "C:\" already ends in a backslash; "C:\WINDOWS" needs one added.
    if (file.back() != '\\') file += '\\';
    file += "qkmapfile.map";
    return WritePrivateProfileStringA("HINSTANCE", moduleName, value, file.c_str());
  }
  if (kind != kAppendMap && kind != kRestartMap) return 0;
  const std::string map = folder.substr(0, 2) + "\\Pelmor.Map";
  if (kind == kRestartMap) files::DeleteFileA(map.c_str());
  files::HANDLE file = files::CreateFileA(map.c_str(), files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                          files::OPEN_ALWAYS, files::FILE_ATTRIBUTE_NORMAL);
  if (!files::IsValid(file)) return -1;
  // OPEN_ALWAYS keeps existing content and starts at offset 0, so without this move the new line
  // would overwrite the oldest one.
  files::SetFilePointer(file, 0, nullptr, files::FILE_END);
  DWORD written = 0;
  if (!line.empty()) files::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written);
  return files::CloseHandle(file);
}

void InitSetupLog() {
  char folder[files::MAX_PATH] = "";
  UINT length = GetWindowsDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) {
    // Read before Init, whose own calls may replace the last error.
    const DWORD error = GetLastError();
    const char* path = "C:\\PELMOR.LOG";
    // The log is opened first so that its own first line reaches it.
    QKTracefile::Init(path, 1, 0, 0);
    QKTracefile::Trace("GetWindowsDirectory failed, err=%d. Will log to %s.\n", static_cast<int>(error), path);
    return;
  }
  std::string path = std::string(folder, 2) + "\\PELMOR.LOG";
  QKTracefile::Init(path.c_str(), 1, 0, 0);
}

}  // namespace setup
