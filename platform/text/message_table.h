// A message table: message ids to texts, one language each, kept in a file of
// our own format (what a library loaded as a data file holds here).
//
// File format (binary, little-endian):
//   offset 0  8 bytes  magic "QKMSGTB1"
//          8  u32      entry count N
//         12  N x { u32 id, u32 language id, u32 text offset, u32 text bytes }
//                      entries sorted by (id, language), ids unique per language
//   then the texts: Windows-1252 bytes, no terminator, at their offsets
//                   (from the start of the file), each inside the file.
// A text keeps its line breaks as "\r\n"; a writer given a text that does not
// end in a line break adds "\r\n" (as the message compiler does), unless the
// text ends with %0.
//
// Text source form (for tools/mcwrite and tests): one entry a line,
//   <id>=<text>
// id decimal or 0x-hex; an optional "<id>:<language>=" picks the language
// (default 0x0409); in the text \n, \r, \t and \\ are escapes and "\" at the
// end of a line continues the text on the next line. Blank lines and lines
// starting with ';' or '#' are skipped.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace qk::text {

class MessageTable {
 public:
  static constexpr DWORD kDefaultLanguage = 0x0409;

  // Adds or replaces a text. The text is stored as given (see Normalize).
  void Add(DWORD id, std::string text, DWORD language = kDefaultLanguage);
  // A text for the id: the language asked, or any language when the ask is
  // 0 / a default / English. Nothing when the id is absent.
  std::optional<std::string_view> Find(DWORD id, DWORD language = 0) const;
  // True when the id exists in some language.
  bool HasId(DWORD id) const;
  std::size_t size() const { return m_texts.size(); }
  const std::map<std::pair<DWORD, DWORD>, std::string>& entries() const { return m_texts; }

  // The binary file form above.
  std::vector<std::uint8_t> Serialize() const;
  // Parses the binary form; nothing (and a reason in *error) for a malformed
  // file: bad magic, count or offsets outside the data, unsorted entries.
  static std::optional<MessageTable> Parse(std::span<const std::uint8_t> data, std::string* error = nullptr);
  // Parses the text source form; nothing with "line N: reason" in *error.
  static std::optional<MessageTable> ParseSource(std::string_view source, std::string* error = nullptr);

  // Reads / writes a module file on the host. Write replaces atomically.
  static std::optional<MessageTable> ReadFile(const std::filesystem::path& hostPath, std::string* error = nullptr);
  bool WriteFile(const std::filesystem::path& hostPath, std::string* error = nullptr) const;

  // What a message compiler makes of a text: ends in "\r\n" (lone "\n"
  // become "\r\n"), unless it ends with %0.
  static std::string Normalize(std::string_view text);

 private:
  std::map<std::pair<DWORD, DWORD>, std::string> m_texts;  // (id, language) -> text
};

}  // namespace qk::text
