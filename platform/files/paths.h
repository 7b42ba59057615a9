// Inside the files layer: Windows path parsing and host resolution.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::files::detail {

inline constexpr size_t MAX_PATH_CHARS = 260;

// A full Windows path on a drive: the letter and the folder parts from the
// root, "." and ".." folded, trailing dots and blanks of each part dropped.
struct WinPath {
  char drive = 'C';
  std::vector<std::u16string> parts;

  std::u16string Text() const;  // "C:\a\b" ("C:\" for the root)
  bool IsRoot() const { return parts.empty(); }
};

enum class NameCheck {
  Strict,    // file calls: bad characters and wildcards fail with 123
  Wildcard,  // find patterns: the last part may hold * and ?
  Lenient,   // full path names: only the structure is checked
};

// Parses name against the current folder. Nothing with *error: 123 malformed,
// 206 too long, 53 for a network name.
std::optional<WinPath> Parse(std::u16string_view name, NameCheck check, DWORD* error);

// Case folding of one UTF-16 unit (ASCII and the Latin letters of 1252).
char16_t Fold(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// The host folder of a drive, or nothing with 3 (unmapped, or the pooled
// drive while it is not mounted).
std::optional<std::filesystem::path> DriveRoot(char drive, DWORD* error);

struct Resolved {
  std::filesystem::path host;  // host path of the whole name
  bool exists = false;         // the last part exists
};

// Resolves every part without regard to case. The folders on the way must
// exist (else 3); the last part need not.
std::optional<Resolved> Resolve(const WinPath& path, DWORD* error);

// The Windows name of a host entry name (UTF-8 on the host).
std::u16string WideFromHostName(const std::string& hostName);
std::string HostNameFromWide(std::u16string_view name);

std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(const WinPath& path);

}  // namespace qk::files::detail
