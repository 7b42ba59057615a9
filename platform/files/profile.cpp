/*
 * Treats a profile as a list of text lines that each call reads afresh, so no state is kept
 * between calls. Both entry points turn the file name into a path in the same way, then walk the
 * lines with a flag that tells whether the current line lies in the wanted section. The writing
 * side builds a second list with the change applied and creates the file anew from it. The reading
 * side picks the value or the key names out of the list and fits them to the caller's buffer.
 */
#include "platform/files/profile.h"

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"

namespace qk {

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A null name means win.ini. A name holding neither a backslash nor a colon is put into the
// Windows folder: "a.ini" becomes "C:\WINDOWS\a.ini" when that is the folder, while "D:\a.ini"
// passes unchanged.
std::string ProfilePath(const char* fileName) {
  std::string name = fileName ? fileName : "win.ini";
  if (name.find('\\') == std::string::npos && name.find(':') == std::string::npos) {
    std::string folder = files::WindowsFolder().value_or("C:\\WINDOWS");
    // A Windows folder that is a drive root already ends in a backslash, so a second one must not
    // be added.
    if (folder.back() != '\\') folder += '\\';
    name = folder + name;
  }
  return name;
}

// A file that cannot be found or opened gives no lines. A read then falls back to the default, and
// a write starts from an empty list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  auto host = files::HostPath(path);
  if (!host) return lines;
  std::ifstream in(*host, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The CR goes because the writer ends every line with CR LF; keeping it would double it on
    // each rewrite.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Text after the first closing bracket is ignored and blanks inside the brackets are dropped, so "
// [ Setup ] x" names "Setup". The name may be null when only the kind of line matters.
bool IsSection(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = Trim(std::string_view(t).substr(1, close - 1));
  return true;
}

// Splits at the first equals sign, so "a=b=c" is key "a" with value "b=c". A line without one
// holds no key.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(std::string_view(line).substr(0, eq));
  if (value) *value = Trim(std::string_view(line).substr(eq + 1));
  return true;
}

}  // namespace

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = ProfilePath(fileName);
  std::vector<std::string> lines = ReadLines(path);
  std::vector<std::string> out;
  bool inSection = false, sectionSeen = false, written = false;
  for (const auto& line : lines) {
    std::string name;
    if (IsSection(line, &name)) {
      // The next header ends the wanted section, so a key not yet met goes in before that header;
      // pushed later it would belong to the following section.
      if (inSection && !written && key && value) {
        out.push_back(std::string(key) + "=" + value);
        written = true;
      }
      inSection = SameName(name, section);
      sectionSeen = sectionSeen || inSection;
      // With a null key the header is dropped here and the lines below it by the test further
      // down.
      if (inSection && !key) continue;
      out.push_back(line);
      continue;
    }
    if (inSection) {
      if (!key) continue;
      std::string k;
      if (KeyOf(line, &k, nullptr) && SameName(k, key)) {
        // The first match is replaced in place, or left out when value is null. Later duplicates
        // of the key are dropped too, since written is already set.
        if (value && !written) out.push_back(std::string(key) + "=" + value);
        written = true;
        continue;
      }
    }
    out.push_back(line);
  }
  if (key && value && !written) {
    if (!sectionSeen) out.push_back(std::string("[") + section + "]");
    // A section that is the last in the file has no following header to trigger the insertion
    // above. Writing y=2 to a file of "[A]" and "x=1" therefore appends "y=2" here; for an absent
    // section the new header goes first.
    if (inSection || !sectionSeen) {
      out.push_back(std::string(key) + "=" + value);
    } else {
      // The section exists but did not run to the end: put the key at its end.
      std::vector<std::string> merged;
      bool in = false, done = false;
      for (const auto& line : out) {
        std::string name;
        if (IsSection(line, &name)) {
          if (in && !done) {
            merged.push_back(std::string(key) + "=" + value);
            done = true;
          }
          in = SameName(name, section);
        }
        merged.push_back(line);
      }
      if (!done) merged.push_back(std::string(key) + "=" + value);
      out = std::move(merged);
    }
  }
  std::string text;
  for (const auto& line : out) text += line + "\r\n";
  files::HANDLE file = files::CreateFileA(path.c_str(), files::GENERIC_WRITE, 0, nullptr, files::CREATE_ALWAYS,
                                          files::FILE_ATTRIBUTE_NORMAL);
  if (!files::IsValid(file)) return FALSE;
  DWORD written32 = 0;
  BOOL ok = files::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written32);
  // Taken before the handle is closed, so that the close cannot replace the error of a failed
  // write.
  DWORD error = GetLastError();
  files::CloseHandle(file);
  if (!ok) SetLastError(error);
  return ok;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                               DWORD size, const char* fileName) {
  if (!buffer || size == 0) return 0;
  std::vector<std::string> lines = ReadLines(ProfilePath(fileName));
  bool inSection = false;
  std::string keys;
  std::string found;
  bool have = false;
  for (const auto& line : lines) {
    std::string name;
    if (IsSection(line, &name)) {
      // A null section matches no header, so the result is the default or an empty key list.
      inSection = section && SameName(name, section);
      continue;
    }
    std::string k, v;
    if (!inSection || !KeyOf(line, &k, &v)) continue;
    if (!key) {
      keys += k;
      keys += '\0';
    } else if (!have && SameName(k, key)) {
      // The first match wins. The flag, not the text, records the hit, so "a=" yields an empty
      // value rather than the default.
      found = v;
      have = true;
    }
  }
  if (!key) {
    // Room for the closing zero; a list cut short still ends in two zeros.
    if (keys.size() + 1 > size) {
      // With size 10 a longer list is cut to 8 characters; the zero added next makes 9, and the
      // closing zero below fills the tenth.
      keys.resize(size >= 2 ? size - 2 : 0);
      keys += '\0';
    }
    std::memcpy(buffer, keys.data(), keys.size() < size ? keys.size() : size);
    if (keys.size() < size) buffer[keys.size()] = '\0';
    return static_cast<DWORD>(keys.size());
  }
  std::string value = have ? found : Trim(defaultValue ? defaultValue : "");
  // One matching pair of quotes is taken off, from the default as well as from a stored value. A
  // lone quote character stays because of the length test.
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // The size is at least 1 here, so the subtraction cannot wrap. Size 2 with the value "-5" copies
  // "-" and returns 1.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

}  // namespace qk
