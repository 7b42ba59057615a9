/*
 * Converts message texts between an in-memory map and two outside forms, a binary file and a
 * line-based source. ParseSource cleans each entry with Normalize and stores it with Add;
 * Serialize writes the map out, and Parse checks such bytes and fills a new map with the texts
 * unchanged. The map's order, id first and then language, carries the lookups in Find and HasId
 * and gives Serialize the sorted entries that Parse insists on. Failures leave their reason
 * through Fail.
 */
#include "platform/text/message_table.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace qk::text {
namespace {

constexpr char kMagic[8] = {'Q', 'K', 'M', 'S', 'G', 'T', 'B', '1'};
// 8 bytes of magic and the 4-byte count; an entry is four 4-byte numbers, so 16.
constexpr std::size_t kHeader = 12;
constexpr std::size_t kEntry = 16;
// Far more than any table needs; keeps a hostile count from allocating much.
constexpr std::uint32_t kMaxEntries = 1u << 20;

// Shifts fix the byte order whatever the host's: 0x0409 goes out as 09 04 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must know that four bytes exist at this offset. The top byte is cast first because a
// byte promotes to int, where 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t GetU32(std::span<const std::uint8_t> d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// The low ten bits are the primary language: 0x0809 gives 0x09, English, and counts as a default;
// 0x0407 gives 0x07 and does not.
bool IsDefaultLanguage(DWORD lang) {
  return lang == 0 || lang == 0x0400 || lang == 0x0800 || (lang & 0x3FF) == 0x09 || (lang & 0x3FF) == 0;
}

bool Fail(std::string* error, std::string what) {
  if (error) *error = std::move(what);
  return false;
}

std::optional<DWORD> ParseNumber(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s.remove_prefix(2);
  unsigned long long v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so v fits 32 bits before the next step and the 64-bit product
    // cannot wrap.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<DWORD>(v);
}

}  // namespace

void MessageTable::Add(DWORD id, std::string text, DWORD language) { m_texts[{id, language}] = std::move(text); }

// The view points into the stored string and holds until that entry is replaced or the table goes
// away. With id 5 stored in 0x0407 and 0x040C, asking for 0x0409 falls back to the 0x0407 text,
// while 0x0410 finds nothing.
std::optional<std::string_view> MessageTable::Find(DWORD id, DWORD language) const {
  if (auto it = m_texts.find({id, language}); it != m_texts.end()) return std::string_view(it->second);
  if (!IsDefaultLanguage(language)) return std::nullopt;
  // 0 is the lowest language, so this lands on the id's first entry, or on a later id when it has
  // none.
  auto it = m_texts.lower_bound({id, 0});
  if (it != m_texts.end() && it->first.first == id) return std::string_view(it->second);
  return std::nullopt;
}

bool MessageTable::HasId(DWORD id) const {
  auto it = m_texts.lower_bound({id, 0});
  return it != m_texts.end() && it->first.first == id;
}

std::string MessageTable::Normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, so an existing "\r\n" passes unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  bool endsWithStop = out.size() >= 2 && out.compare(out.size() - 2, 2, "%0") == 0;
  bool endsWithBreak = out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0;
  if (!endsWithStop && !endsWithBreak) out += "\r\n";
  return out;
}

std::vector<std::uint8_t> MessageTable::Serialize() const {
  std::vector<std::uint8_t> out(kMagic, kMagic + 8);
  PutU32(out, static_cast<std::uint32_t>(m_texts.size()));
  // With texts of 5 and 7 bytes the two entries end at 12 + 32 = 44, so the texts start at 44 and
  // 49. Both loops must walk the same order for these offsets to hold.
  std::size_t offset = kHeader + kEntry * m_texts.size();
  for (auto& [key, text] : m_texts) {
    PutU32(out, key.first);
    PutU32(out, key.second);
    PutU32(out, static_cast<std::uint32_t>(offset));
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    offset += text.size();
  }
  for (auto& [key, text] : m_texts) out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<MessageTable> MessageTable::Parse(std::span<const std::uint8_t> data, std::string* error) {
  if (data.size() < kHeader || std::memcmp(data.data(), kMagic, 8) != 0) {
    Fail(error, "not a message table (bad magic)");
    return std::nullopt;
  }
  std::uint32_t count = GetU32(data, 8);
  // Keeps each entry read in the loop inside the data; the product is taken in 64 bits and cannot
  // wrap.
  if (count > kMaxEntries || kHeader + static_cast<std::uint64_t>(count) * kEntry > data.size()) {
    Fail(error, "entry count " + std::to_string(count) + " does not fit the file");
    return std::nullopt;
  }
  MessageTable table;
  std::pair<DWORD, DWORD> previous{0, 0};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = kHeader + static_cast<std::size_t>(i) * kEntry;
    DWORD id = GetU32(data, at), lang = GetU32(data, at + 4);
    std::uint64_t off = GetU32(data, at + 8), len = GetU32(data, at + 12);
    // In 64 bits 0xFFFFFFF0 + 0x20 stays above the size instead of wrapping to 0x10. An empty text
    // may sit right at the end of the data.
    if (off + len > data.size() || off < kHeader + static_cast<std::uint64_t>(count) * kEntry) {
      Fail(error, "entry " + std::to_string(i) + ": text outside the file");
      return std::nullopt;
    }
    std::pair<DWORD, DWORD> key{id, lang};
    // Strictly less, so one test catches both wrong order and repeats; the first entry has nothing
    // before it and may be (0, 0).
    if (i > 0 && !(previous < key)) {
      Fail(error, "entry " + std::to_string(i) + ": entries not sorted or repeated");
      return std::nullopt;
    }
    previous = key;
    table.m_texts.emplace(key, std::string(reinterpret_cast<const char*>(data.data() + off), len));
  }
  return table;
}

std::optional<MessageTable> MessageTable::ParseSource(std::string_view source, std::string* error) {
  MessageTable table;
  std::size_t lineNo = 0, pos = 0;
  while (pos < source.size()) {
    std::size_t start = pos;
    std::size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    pos = end + 1;
    ++lineNo;
    // Continuations move lineNo on; errors name the line where the entry began.
    std::size_t entryLine = lineNo;
    std::string line(source.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Continuation lines.
    while (!line.empty() && line.back() == '\\' && (line.size() < 2 || line[line.size() - 2] != '\\') &&
           pos <= source.size()) {
      line.pop_back();
      if (pos >= source.size()) break;
      std::size_t e = source.find('\n', pos);
      if (e == std::string_view::npos) e = source.size();
      std::string next(source.substr(pos, e - pos));
      if (!next.empty() && next.back() == '\r') next.pop_back();
      line += next;
      pos = e + 1;
      ++lineNo;
    }
    std::size_t first = line.find_first_not_of(" \t");
    // Tested after the joining, so a comment ending in a backslash takes the next line with it.
    if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      Fail(error, "line " + std::to_string(entryLine) + ": expected <id>=<text>");
      return std::nullopt;
    }
    std::string_view key = std::string_view(line).substr(0, eq);
    DWORD lang = kDefaultLanguage;
    std::optional<DWORD> id;
    if (auto colon = key.find(':'); colon != std::string_view::npos) {
      id = ParseNumber(key.substr(0, colon));
      auto l = ParseNumber(key.substr(colon + 1));
      if (!l || *l > 0xFFFF) {
        Fail(error, "line " + std::to_string(entryLine) + ": bad language");
        return std::nullopt;
      }
      lang = *l;
    } else {
      id = ParseNumber(key);
    }
    if (!id) {
      Fail(error, "line " + std::to_string(entryLine) + ": bad message id");
      return std::nullopt;
    }
    std::string text;
    std::string_view raw = std::string_view(line).substr(eq + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash with nothing after it, as when the source ends in one without a line break, is
      // kept.
      if (raw[i] != '\\' || i + 1 >= raw.size()) {
        text.push_back(raw[i]);
        continue;
      }
      char e = raw[++i];
      switch (e) {
        case 'n': text += "\r\n"; break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case '\\': text.push_back('\\'); break;
        default:
          Fail(error, "line " + std::to_string(entryLine) + ": unknown escape \\" + std::string(1, e));
          return std::nullopt;
      }
    }
    // Checked here because Add would silently replace; the same id in another language is
    // accepted.
    if (table.m_texts.count({*id, lang})) {
      Fail(error, "line " + std::to_string(entryLine) + ": message id repeated");
      return std::nullopt;
    }
    table.Add(*id, Normalize(text), lang);
  }
  return table;
}

std::optional<MessageTable> MessageTable::ReadFile(const std::filesystem::path& hostPath, std::string* error) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    Fail(error, "cannot open " + hostPath.string());
    return std::nullopt;
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(data, error);
}

// The new bytes go to a neighbouring file first, so a failed write leaves the old file as it was.
bool MessageTable::WriteFile(const std::filesystem::path& hostPath, std::string* error) const {
  auto data = Serialize();
  std::filesystem::path tmp = hostPath;
  tmp += ".tmp";
  {
    // This scope closes the stream before the rename, which Windows can refuse for an open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(error, "cannot write " + tmp.string());
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Flushing here reports a failed write; the destructor would swallow it.
    if (!out.flush()) return Fail(error, "cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, hostPath, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return Fail(error, "cannot replace " + hostPath.string());
  }
  return true;
}

}  // namespace qk::text
