/*
 * Turns INF text into sections of keyed field lists and converts single fields from and to their
 * written form. Parse takes one line at a time, cuts the comment, trims the rest and adds it to
 * the section last opened, splitting first at '=' and then at ','. The steps before SplitLine
 * track quotes by themselves, because only SplitLine undoes them. Parse and Find compare names
 * with EqualNoCase, so lookup and merging agree on what the same section is. QuoteInfField writes
 * the quotes that SplitLine removes.
 */
#include "inf_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qkinstall {

namespace {

// '\r' counts as a blank, which removes the CR of a CR LF line end; '\n' is absent because Parse
// has already split there.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One token of a line: its text with quotes undone and outer blanks trimmed.
// Blanks inside quotes survive the trim, so the value is built as it goes.
struct Token {
  std::string text;
  bool any = false;  // the token held a character or a quoted part
};

// Splits a line (comment already cut) at the separators given, outside
// quotes. Returns the tokens and the separator that ended each.
struct Split {
  std::vector<Token> tokens;
  std::vector<char> ends;
};

// Split at ',', the line [a , "b, ""c""" ,] without its brackets gives three tokens: a, then b,
// "c" with its comma and quotes, then an empty one. The ends are ',', ',' and '\0', so both lists
// have the same length.
Split SplitLine(std::string_view line, std::string_view separators) {
  Split out;
  Token current;
  std::string pendingBlanks;  // blanks after text, kept only if text follows
  bool inQuotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          current.text += '"';
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        current.text += c;
      }
      continue;
    }
    if (c == '"') {
      current.text += pendingBlanks;
      pendingBlanks.clear();
      inQuotes = true;
      current.any = true;
      continue;
    }
    if (separators.find(c) != std::string_view::npos) {
      out.tokens.push_back(std::move(current));
      out.ends.push_back(c);
      current = Token{};
      pendingBlanks.clear();
      continue;
    }
    if (IsBlank(c)) {
      // Blanks before any text are dropped; later ones wait in pendingBlanks until more text
      // proves them to be inner ones.
      if (current.any) pendingBlanks += c;
      continue;
    }
    current.text += pendingBlanks;
    pendingBlanks.clear();
    current.text += c;
    current.any = true;
  }
  out.tokens.push_back(std::move(current));
  out.ends.push_back('\0');
  return out;
}

// The line without its comment: ';' outside quotes ends it.
std::string_view CutComment(std::string_view line) {
  // A doubled quote toggles twice and so leaves the state as it was, without special handling.
  bool inQuotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inQuotes = !inQuotes;
    if (line[i] == ';' && !inQuotes) return line.substr(0, i);
  }
  return line;
}

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  // Blank text has no fields at all, while "a,,b" has three with an empty middle one.
  if (TrimView(text).empty()) return fields;
  for (auto& token : SplitLine(text, ",").tokens) fields.push_back(std::move(token.text));
  return fields;
}

}  // namespace

std::string QuoteInfField(std::string_view value) {
  // A leading '[' would otherwise be read back as a section header.
  bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '[');
  for (char c : value)
    if (c == ',' || c == ';' || c == '"' || c == '=' || c == '\n' || c == '\r') quote = true;
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

InfDocument InfDocument::Parse(std::string_view text) {
  InfDocument doc;
  InfSection* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view line = TrimView(CutComment(raw));
    if (line.empty()) continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string name(TrimView(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      current = nullptr;
      for (auto& s : doc.m_sections)
        if (EqualNoCase(s.name, name)) current = &s;
      if (!current) {
        // Adding a section may move the others in memory, so the pointer is taken only afterwards.
        doc.m_sections.push_back(InfSection{name, {}});
        current = &doc.m_sections.back();
      }
      continue;
    }
    if (!current) continue;  // lines before the first section belong to none
    InfLine entry;
    Split atEquals = SplitLine(line, "=");
    if (atEquals.tokens.size() > 1) {
      entry.key = atEquals.tokens.front().text;
      // The value is everything after the first '=' outside quotes.
      bool inQuotes = false;
      // The raw line is searched again because SplitLine's tokens have lost their quotes. For "cmd
      // = a=b, c" the key is cmd and the fields are a=b and c.
      size_t eq = 0;
      for (; eq < line.size(); ++eq) {
        if (line[eq] == '"') inQuotes = !inQuotes;
        if (line[eq] == '=' && !inQuotes) break;
      }
      entry.fields = Fields(line.substr(eq + 1));
    } else {
      entry.fields = Fields(line);
    }
    current->lines.push_back(std::move(entry));
  }
  return doc;
}

const InfSection* InfDocument::Find(std::string_view section) const {
  for (const auto& s : m_sections)
    if (EqualNoCase(s.name, section)) return &s;
  return nullptr;
}

std::optional<int> ParseInfInt(std::string_view field) {
  std::string text(TrimView(field));
  if (text.empty()) return std::nullopt;
  size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
  }
  int base = 10;
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at >= text.size()) return std::nullopt;
  // The digits are checked before strtoull, which by itself would accept leading blanks or a
  // second sign.
  for (size_t i = at; i < text.size(); ++i) {
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(text[i]))
                   : !std::isdigit(static_cast<unsigned char>(text[i])))
      return std::nullopt;
  }
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str() + at, nullptr, base);
  if (errno == ERANGE) return std::nullopt;
  // Hex may give the whole 32-bit word (0xFFFFFFFF is -1); decimal keeps to int.
  if (base == 16) {
    if (v > 0xFFFFFFFFull) return std::nullopt;
    int word = static_cast<int>(static_cast<unsigned>(v));
    return negative ? -word : word;
  }
  if (negative) {
    // The magnitude may be one above INT_MAX: -2147483648 fits, but is negated as long long
    // because int cannot hold 2147483648.
    if (v > static_cast<unsigned long long>(INT_MAX) + 1) return std::nullopt;
    return static_cast<int>(-static_cast<long long>(v));
  }
  if (v > static_cast<unsigned long long>(INT_MAX)) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace qkinstall
