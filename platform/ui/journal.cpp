/*
 * Turns journal records into single text lines and back, and appends them to a file shared between
 * processes. AppendJournalRecord locks the file, parses what is there, lets the caller's decide
 * function make a record from it, and writes that record's line before unlocking.
 * FormatJournalRecord and ParseJournalRecord must agree on field names and quoting, with the
 * escape functions as the common ground for quoted values. ReadJournal uses the same parser but
 * takes no lock.
 */
#include "platform/ui/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/machine.h"

namespace qk::ui {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a key=value field at pos; a value starting with " runs to the
// closing quote. Advances pos past the field and the blank after it.
bool NextField(std::string_view line, size_t& pos, std::string& key, std::string& value) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size()) return false;
  size_t eq = line.find('=', pos);
  if (eq == std::string_view::npos) return false;
  key = std::string(line.substr(pos, eq - pos));
  pos = eq + 1;
  if (pos < line.size() && line[pos] == '"') {
    // An escape is stepped over as a pair, so \" does not end the value. A lone backslash at the
    // end carries i past the line, which the next check turns into a failure.
    size_t i = pos + 1;
    while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size()) return false;
    // The piece handed over includes both quotes, as UnescapeJournalText requires.
    if (!UnescapeJournalText(line.substr(pos, i + 1 - pos), value)) return false;
    pos = i + 1;
  } else {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    value = std::string(line.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

bool ParseNumber(const std::string& text, unsigned long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so it is
  // cleared first. Base 0 lets one function read both pid=4242 and type=0x00012034.
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

std::filesystem::path JournalPath() { return machine::Machine::Current().Root() / "ui-journal.txt"; }

std::string EscapeJournalText(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // char may be signed; as unsigned, a byte such as 0xE9 compares above 0x7E and splits into the
    // digits E (0xE9 >> 4 = 14) and 9 (0xE9 & 15), giving \xE9.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c > 0x7E) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool UnescapeJournalText(std::string_view quoted, std::string& text) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  text.clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    // The character after the backslash must not be the closing quote: a value of just a backslash
    // between quotes has size 3, and at i = 1 this fails.
    if (i + 2 >= quoted.size()) return false;
    char e = quoted[++i];
    switch (e) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        // i is now at the x, and two digits must fit before the closing quote. In "\xE9" with its
        // quotes the size is 6 and i is 2, so 5 < 6 passes.
        if (i + 3 >= quoted.size()) return false;
        int hi = HexValue(quoted[i + 1]), lo = HexValue(quoted[i + 2]);
        if (hi < 0 || lo < 0) return false;
        text += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

std::string FormatJournalRecord(const JournalRecord& r) {
  // Only numbers go through this buffer; the longest piece, owner, type and answer together, is at
  // most 60 characters. Strings of any length are appended to line directly.
  char head[160];
  std::snprintf(head, sizeof head, " pid=%u", static_cast<unsigned>(r.pid));
  std::string line = (r.kind.empty() ? std::string("box") : r.kind) + head;
  line += " program=" + EscapeJournalText(r.program);
  std::snprintf(head, sizeof head, " owner=0x%llx type=0x%08X answer=%d", static_cast<unsigned long long>(r.owner),
                static_cast<unsigned>(r.type), r.answer);
  line += head;
  // button and source are written without quotes, so they must hold no blank: the parser ends such
  // a value at the first one. An empty one reads back as "-".
  line += " button=" + (r.button.empty() ? std::string("-") : r.button);
  line += " source=" + (r.source.empty() ? std::string("-") : r.source);
  if (!r.rule.empty()) line += " rule=" + EscapeJournalText(r.rule);
  line += " caption=" + EscapeJournalText(r.caption);
  line += " text=" + EscapeJournalText(r.text);
  line += '\n';
  return line;
}

bool ParseJournalRecord(std::string_view line, JournalRecord& r) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return false;
  // Callers reuse one record for many lines; the reset keeps an optional field such as rule from
  // carrying over from the line before.
  r = JournalRecord{};
  r.kind = std::string(line.substr(0, sp));
  size_t pos = sp;
  std::string key, value;
  bool sawText = false;
  while (pos < line.size()) {
    if (!NextField(line, pos, key, value)) return false;
    unsigned long long n = 0;
    if (key == "pid") {
      if (!ParseNumber(value, n)) return false;
      r.pid = static_cast<DWORD>(n);
    } else if (key == "owner") {
      if (!ParseNumber(value, n)) return false;
      r.owner = n;
    } else if (key == "type") {
      if (!ParseNumber(value, n)) return false;
      r.type = static_cast<UINT>(n);
    } else if (key == "answer") {
      // answer is signed and written with %d, so it is read in base 10 by strtol rather than by
      // ParseNumber.
      char* end = nullptr;
      long a = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end) return false;
      r.answer = static_cast<int>(a);
    } else if (key == "program") {
      r.program = value;
    } else if (key == "button") {
      r.button = value;
    } else if (key == "source") {
      r.source = value;
    } else if (key == "rule") {
      r.rule = value;
    } else if (key == "caption") {
      r.caption = value;
    } else if (key == "text") {
      r.text = value;
      sawText = true;
    }
    // Unknown keys belong to later records; they are skipped.
  }
  // A line that ends before its text field is refused, even when the fields it does have are all
  // well formed.
  return sawText;
}

std::vector<JournalRecord> ReadJournal(const std::filesystem::path& path) {
  std::vector<JournalRecord> records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  JournalRecord r;
  // Lines that do not parse are left out, so there can be fewer records than lines.
  while (std::getline(in, line))
    if (ParseJournalRecord(line, r)) records.push_back(r);
  return records;
}

bool AppendJournalRecord(const std::function<JournalRecord(const std::vector<JournalRecord>&)>& decide,
                         const std::filesystem::path& path) {
  // O_APPEND puts the record at the end of the file whatever was read before it. O_CLOEXEC keeps
  // the descriptor, and the lock tied to it, from passing to a program started by exec.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Still decide, so the box is answered even when it cannot be journalled.
    decide({});
    return false;
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::vector<JournalRecord> records;
  {
    std::string all;
    char buf[8192];
    off_t off = 0;
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) {
      all.append(buf, static_cast<size_t>(n));
      off += n;
    }
    size_t start = 0;
    JournalRecord r;
    while (start < all.size()) {
      // A last line without a line feed is still tried, up to the end of the data.
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      if (ParseJournalRecord(std::string_view(all).substr(start, end - start), r)) records.push_back(r);
      start = end + 1;
    }
  }
  // decide must not append to the same journal itself: a second open has its own flock and would
  // wait for this one forever.
  std::string line = FormatJournalRecord(decide(records));
  bool ok = true;
  size_t done = 0;
  // write may take only part of the line; done marks where the next call goes on.
  while (done < line.size()) {
    ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

}  // namespace qk::ui
