/*
 * Derives both folders from the current machine's settings on each call, the system folder being
 * built on the Windows folder. The exported functions only copy these strings out, so an empty
 * setting reaches them as nothing and returns 0.
 */
#include "platform/files/system_folders.h"

#include <cstring>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk {

namespace files {

std::optional<std::string> WindowsFolder() {
  const auto& m = machine::Machine::Current();
  // Trailing slashes are then cut off, but never below three characters, so a root such as "C:\"
  // keeps its backslash.
  std::string folder = m.Value("machine", "WindowsFolder").value_or(m.IsNT() ? "C:\\WINNT" : "C:\\WINDOWS");
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (folder.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> SystemFolder() {
  auto folder = WindowsFolder();
  if (!folder) return std::nullopt;
  if (folder->back() != '\\') *folder += '\\';
  *folder += machine::Machine::Current().IsNT() ? "SYSTEM32" : "SYSTEM";
  return folder;
}

}  // namespace files

namespace {
UINT CopyOut(const std::optional<std::string>& text, char* buffer, UINT size) {
  if (!text) return 0;
  UINT length = static_cast<UINT>(text->size());
  // The terminator needs room too: "C:\WINDOWS" has 10 characters, so a size of 10 returns 11 and
  // copies nothing.
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, text->c_str(), length + 1);
  return length;
}
}  // namespace

UINT GetWindowsDirectoryA(char* buffer, UINT size) { return CopyOut(files::WindowsFolder(), buffer, size); }
UINT GetSystemDirectoryA(char* buffer, UINT size) { return CopyOut(files::SystemFolder(), buffer, size); }

}  // namespace qk
