/*
 * Builds short names from the folder listings at the time of the call; no names are stored, so a
 * number can change when entries come or go. The path is walked from the left: each part is found
 * in its folder without regard to case, shortened among its neighbours and appended to the result.
 * The folder used for the next listing grows with the long names, separately from the result.
 */
#include "platform/files/short_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"

namespace qk::files {

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool ValidShortChar(char c) { return c != ' ' && c != '.' && !std::strchr("+,;=[]", c); }

// Accepts one dot at most, a base of 1 to 8 characters and an extension of up to 3. Case does not
// matter: "Read.me" passes, "a.b.c" does not.
bool IsValidShortName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  return std::all_of(base.begin(), base.end(), ValidShortChar) && std::all_of(ext.begin(), ext.end(), ValidShortChar);
}

// The limit counts only the characters kept, so "My File" with a limit of 6 gives "MYFILE".
std::string ValidChars(std::string_view text, size_t most) {
  std::string out;
  for (char c : text)
    if (ValidShortChar(c) && out.size() < most) out += c;
  return Upper(out);
}

bool LessNoCase(const std::string& a, const std::string& b) { return Upper(a) < Upper(b); }

// The entries of a folder, "." and ".." left out; false when it cannot be
// listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& entries) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  // A search that ends with no more files means an empty folder, which is a success without
  // entries.
  if (!IsValid(find)) return GetLastError() == ERROR_NO_MORE_FILES;
  do {
    if (std::strcmp(data.cFileName, ".") && std::strcmp(data.cFileName, "..")) entries.emplace_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

}  // namespace

std::string ShortNameAmong(const std::string& name, const std::vector<std::string>& entries) {
  if (IsValidShortName(name)) return Upper(name);
  std::vector<std::string> sorted(entries);
  // Sorting makes the numbers independent of the order in which the folder is listed.
  std::sort(sorted.begin(), sorted.end(), LessNoCase);
  // Names already valid are reserved before any number is given out. With "LONGNA~1.TXT" present,
  // "Long Name One.txt" becomes "LONGNA~2.TXT" and "Long Name Two.txt" becomes "LONGNA~3.TXT".
  std::set<std::string> taken;
  for (const auto& e : sorted)
    if (IsValidShortName(e)) taken.insert(Upper(e));
  for (const auto& e : sorted) {
    if (IsValidShortName(e)) continue;
    // The last dot starts the extension and earlier ones are dropped from the base: "a.b.long"
    // becomes "AB~1.LON".
    const size_t dot = e.rfind('.');
    const std::string base = ValidChars(std::string_view(e).substr(0, dot == std::string::npos ? e.size() : dot), 6);
    const std::string ext = dot == std::string::npos ? "" : ValidChars(std::string_view(e).substr(dot + 1), 3);
    std::string shortName;
    for (int n = 1;; ++n) {
      const std::string tail = "~" + std::to_string(n);
      // The base gives way as the number grows, keeping both within 8 characters: "LONGNA~9" is
      // followed by "LONGN~10".
      shortName = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail + (ext.empty() ? "" : "." + ext);
      // The insertion both tests whether the name is free and reserves it against later entries.
      if (taken.insert(shortName).second) break;
    }
    // Entries sorted before the wanted one must be numbered first, since they take the lower
    // numbers.
    if (Upper(e) == Upper(name)) return shortName;
  }
  return Upper(name);
}

DWORD GetShortPathNameA(const char* longPath, char* shortPath, DWORD bufferLength) {
  if (!longPath || !*longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path(longPath);
  // The root ("C:\") stays; each part after it is looked up in its folder.
  size_t from = path.size() >= 3 && path[1] == ':' && path[2] == '\\' ? 3 : 0;
  std::string result = Upper(path.substr(0, from));
  // For a full path this is "C:" without the backslash, because the listing and each added part
  // bring their own.
  std::string folder = path.substr(0, from == 3 ? 2 : 0);
  while (from < path.size()) {
    size_t end = path.find('\\', from);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(from, end - from);
    from = end + 1;
    // Doubled and trailing backslashes give empty parts, which are skipped.
    if (part.empty()) continue;
    std::vector<std::string> entries;
    if (!ListFolder(folder.empty() ? "." : folder, entries)) return 0;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return Upper(e) == Upper(part); });
    if (found == entries.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    if (!result.empty() && result.back() != '\\') result += '\\';
    result += ShortNameAmong(*found, entries);
    folder += "\\" + *found;
  }
  // "C:\LONGNA~1.TXT" has 15 characters: a buffer of 15 gets nothing and returns 16, one of 16 is
  // filled and returns 15. A length of 0 can thus ask for the size.
  if (result.size() + 1 > bufferLength) return static_cast<DWORD>(result.size() + 1);
  std::memcpy(shortPath, result.c_str(), result.size() + 1);
  return static_cast<DWORD>(result.size());
}

}  // namespace qk::files
