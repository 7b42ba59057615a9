/*
 * Answers the Win32 version calls from a text file that stands where the program would be.
 * BuildBlock reads the file and turns its sections and name=value lines into one flat block of
 * bytes. The size call builds the block only to measure it, the fill call builds it again and
 * copies it out, and VerQueryValueA searches the caller's copy without touching the file. The
 * writer and the search must therefore agree on the layout.
 */
#include "platform/process/version_info.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/files/files.h"

namespace qk {

namespace {

// Marks a block as built here; VerQueryValueA refuses data that doesn't begin with it.
constexpr char kMagic[4] = {'Q', 'K', 'V', 'I'};
constexpr std::string_view kFirstLine = "VERSIONINFO";
// 1,048,576 bytes; a longer file is treated as having no version data.
constexpr size_t kLargestFile = 1 << 20;

// Comparing lengths first rules out prefixes. The casts matter because tolower is undefined for
// negative char values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Dropping a trailing '\r' is what makes "\r\n" files read like "\n" files.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> ReadWholeFile(const char* fileName) {
  files::HANDLE file = files::CreateFileA(fileName, files::GENERIC_READ, files::FILE_SHARE_READ, nullptr,
                                          files::OPEN_EXISTING, 0);
  if (!files::IsValid(file)) {
    const DWORD error = GetLastError();
    // A missing folder is reported as a missing file, so callers see one code for both.
    SetLastError(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  DWORD read = 0;
  // Stops once the limit is passed, so a huge file isn't read whole. The text may end up to one
  // chunk over the limit, which is how BuildBlock notices it.
  while (text.size() <= kLargestFile && files::ReadFile(file, chunk, sizeof chunk, &read) && read > 0)
    text.append(chunk, read);
  files::CloseHandle(file);
  return text;
}

// The block: magic, total size, then key NUL value NUL pairs, keys as
// "\StringFileInfo\<section>\<name>", ended by an empty key.
std::optional<std::string> BuildBlock(const char* fileName) {
  auto text = ReadWholeFile(fileName);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  // Takes one line off the front of rest. Without a '\n' the whole remainder is the line and rest
  // becomes empty, which ends the loop below.
  auto nextLine = [&rest] {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return Trim(line);
  };
  // The size test comes first, so an oversized file is refused whatever its first line. The marker
  // is compared with its letter case, after trimming.
  if (text->size() > kLargestFile || nextLine() != kFirstLine) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  std::string block(kMagic, sizeof kMagic);
  // Room for the total size, which is known only at the end and written over these zeros.
  block.append(sizeof(DWORD), '\0');
  std::string section;
  while (!rest.empty()) {
    std::string_view line = nextLine();
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // The first '=' splits the line, so "a=b=c" has the name "a" and the value "b=c". Lines before
    // the first section, or without '=', are skipped.
    size_t equals = line.find('=');
    if (section.empty() || equals == std::string_view::npos) continue;
    // "[040904B0]" and "FileVersion = 5.0" give the key "\StringFileInfo\040904B0\FileVersion" and
    // the value "5.0". The fixed prefix means a key is never empty, so none can be taken for the
    // end mark.
    block += "\\StringFileInfo\\" + section + "\\" + std::string(Trim(line.substr(0, equals)));
    block += '\0';
    block += std::string(Trim(line.substr(equals + 1)));
    block += '\0';
  }
  block += '\0';
  const DWORD size = static_cast<DWORD>(block.size());
  std::memcpy(block.data() + sizeof kMagic, &size, sizeof size);
  return block;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle) {
  if (handle) *handle = 0;
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto block = BuildBlock(fileName);
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoA(const char* fileName, DWORD /*handle*/, DWORD size, void* data) {
  if (!fileName || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto block = BuildBlock(fileName);
  if (!block) return FALSE;
  // The block is built afresh, so a file that grew since the size call fails here instead of
  // overrunning the caller's buffer.
  if (size < block->size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block->data(), block->size());
  return TRUE;
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  const char* bytes = static_cast<const char*>(block);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return FALSE;
  DWORD size = 0;
  std::memcpy(&size, bytes + sizeof kMagic, sizeof size);
  std::string_view all(bytes, size);
  // The pairs start after the 4-byte magic and the 4-byte size, at offset 8.
  size_t at = sizeof kMagic + sizeof size;
  while (at < all.size()) {
    size_t keyEnd = all.find('\0', at);
    // An empty key is the end mark; a key or value without its NUL also ends the search.
    if (keyEnd == std::string_view::npos || keyEnd == at) break;
    size_t valueEnd = all.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) break;
    // The result points into the caller's block and lasts only as long as it does. The length runs
    // from the NUL after the key to the one after the value, so "5.0" gives 4. With duplicate keys
    // the first one wins.
    if (EqualNoCase(all.substr(at, keyEnd - at), subBlock)) {
      *buffer = const_cast<char*>(bytes + keyEnd + 1);
      *length = static_cast<UINT>(valueEnd - keyEnd);
      return TRUE;
    }
    at = valueEnd + 1;
  }
  return FALSE;
}

}  // namespace qk
