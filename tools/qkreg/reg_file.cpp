/*
 * Reads .reg text into a list of changes, applies such a list to the registry, and writes keys
 * back out as .reg text. Parse settles the encoding first, turning Unicode input into ANSI bytes,
 * then reads line by line into Change records without touching the registry. Apply runs those
 * records in file order inside one transaction and commits at the end. Dump walks a key and its
 * subkeys and uses FormatValue for each value, choosing forms that Parse reads. ParseKeyPath also
 * serves the command line tool.
 */
#include "reg_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/base/error.h"

namespace qk::regfile {

using registry::Key;
using registry::Root;

namespace {

// ValidSubPath spells this number out in its message, so change both together.
constexpr size_t kMaxKeyName = 255;

// Code points of the ANSI code page's bytes 0x80-0x9F.
constexpr char32_t kAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80-0x9F the code point and the byte are equal. Inside it the table index gives the
// byte: U+2019 is entry 18, so it becomes 0x80 + 18 = 0x92.
bool ToAnsi(char32_t cp, char& out) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    out = static_cast<char>(cp);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (kAnsiHigh[i] == cp) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

// UTF-16LE bytes to ANSI; false on a character the code page lacks.
bool Utf16ToAnsi(std::string_view bytes, std::string& out, bool& badSurrogate) {
  out.clear();
  badSurrogate = false;
  // Two bytes are read at a time, low byte first: 19 20 is U+2019. An odd last byte is left over
  // here and makes the final return false.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // Surrogates stand for characters above U+FFFF, and the code page has none of those.
    if (u >= 0xD800 && u <= 0xDFFF) {
      badSurrogate = true;
      return false;
    }
    char c;
    if (!ToAnsi(u, c)) return false;
    out.push_back(c);
  }
  return bytes.size() % 2 == 0;
}

// Each lead byte gives the length, and every following byte adds six bits: E2 82 AC starts with 2,
// goes to 0x82 and ends as U+20AC, which ToAnsi turns into 0x80.
bool Utf8ToAnsi(std::string_view bytes, std::string& out) {
  out.clear();
  for (size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else {
      return false;  // four-byte forms lie outside the code page anyway
    }
    // Checked before the inner loop, which would otherwise read past the end when the text stops
    // inside a character.
    if (i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    char a;
    if (!ToAnsi(cp, a)) return false;
    out.push_back(a);
    i += n;
  }
  return true;
}

// Also drops a carriage return at the end, which is how files with CRLF line ends get read. The
// result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Checks each name between backslashes. An empty path is valid and means the root; "A\\B" with two
// backslashes fails because of the empty name in the middle.
bool ValidSubPath(std::string_view path, std::string& why) {
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t cut = path.find('\\', start);
    std::string_view part = path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (part.empty()) {
      why = "empty key name in path";
      return false;
    }
    if (part.size() > kMaxKeyName) {
      why = "key name longer than 255 characters";
      return false;
    }
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

// A quoted string at the start of s: the text with \\ and \" undone. Returns
// the characters consumed, or 0 when malformed.
size_t ParseQuoted(std::string_view s, std::string& text, std::string& why) {
  text.clear();
  if (s.empty() || s[0] != '"') {
    why = "expected a quoted string";
    return 0;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    // The count includes both quotes, so an empty string returns 2 and cannot be mistaken for the
    // 0 that means failure.
    if (c == '"') return i + 1;
    if (c == '\0') {
      why = "NUL character in a quoted string";
      return 0;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the string counts as
      // unterminated.
      if (i + 1 >= s.size()) break;
      char n = s[++i];
      if (n != '\\' && n != '"') {
        why = std::string("unknown escape \\") + n + " (write a backslash as \\\\)";
        return 0;
      }
      text.push_back(n);
      continue;
    }
    text.push_back(c);
  }
  why = "unterminated string";
  return 0;
}

// Eight digits fill a DWORD exactly, so with this limit the shifts lose nothing. On failure value
// may hold a partial number.
bool ParseHexNumber(std::string_view s, DWORD& value) {
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    value = (value << 4) | static_cast<DWORD>(d);
  }
  return true;
}

// Items may have one or two digits and blanks around them: "1, ff" gives 01 ff. Empty text gives
// no bytes, which is a valid value.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out, std::string& why) {
  out.clear();
  s = Trim(s);
  if (s.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t cut = s.find(',', start);
    std::string_view item = Trim(s.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    DWORD v = 0;
    // Only an empty last item is let through. In "01,,02" the middle item fails in ParseHexNumber.
    if (item.empty() && cut == std::string_view::npos) return true;  // trailing comma
    if (item.size() > 2 || !ParseHexNumber(item, v)) {
      why = "bad hex byte \"" + std::string(item) + "\"";
      return false;
    }
    out.push_back(static_cast<BYTE>(v));
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

// The reverse of what ParseQuoted undoes; the two must agree on which characters are escaped.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Without a backslash the whole text is the root name. Trailing backslashes are dropped, so
// "HKLM\Software\" gives the subpath "Software" and "HKLM\" gives an empty one, the root itself.
bool ParseKeyPath(std::string_view text, Root& root, std::string& subPath) {
  size_t cut = text.find('\\');
  if (!registry::ParseRootName(text.substr(0, cut), root)) return false;
  subPath.clear();
  if (cut != std::string_view::npos) subPath = std::string(text.substr(cut + 1));
  while (!subPath.empty() && subPath.back() == '\\') subPath.pop_back();
  return true;
}

// On failure changes may hold the records read before the bad line, so a caller must check the
// result before using them.
bool Parse(std::string_view file, std::vector<Change>& changes, ParseError& error) {
  changes.clear();
  error = {};
  std::string text;
  bool unicode = false;
  // The byte order mark picks the encoding: FF FE is UTF-16, EF BB BF is UTF-8, and with neither
  // the bytes are taken as ANSI unchanged.
  if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF && static_cast<unsigned char>(file[1]) == 0xFE) {
    bool surrogate = false;
    if (!Utf16ToAnsi(file.substr(2), text, surrogate)) {
      error = {0, "text holds a character outside the ANSI code page"};
      return false;
    }
    unicode = true;
  } else if (file.size() >= 3 && file.substr(0, 3) == "\xEF\xBB\xBF") {
    if (!Utf8ToAnsi(file.substr(3), text)) {
      error = {0, "text holds a character outside the ANSI code page"};
      return false;
    }
  } else {
    text = std::string(file);
  }

  // Lines, numbered from 1.
  std::vector<std::string_view> lines;
  {
    // The lines are views into text, so text must stay unchanged from here on. A newline at the
    // very end does not add an empty line.
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  size_t i = 0;
  auto skipBlank = [&] {
    while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  };
  skipBlank();
  if (i >= lines.size()) {
    error = {1, "empty file (expected REGEDIT4)"};
    return false;
  }
  // Blank lines may come before the header, but a comment may not: the first line with text has to
  // match one of the two forms exactly.
  std::string_view header = Trim(lines[i]);
  bool version5 = false;
  if (header == "REGEDIT4") {
  } else if (header == "Windows Registry Editor Version 5.00") {
    version5 = true;
  } else {
    error = {static_cast<int>(i + 1), "expected REGEDIT4 or Windows Registry Editor Version 5.00"};
    return false;
  }
  ++i;

  // The last [key] line applies to the value lines after it until the next one, so its root, path
  // and deleted flag are kept outside the loop.
  bool haveKey = false, keyDeleted = false;
  Root root = Root::LocalMachine;
  std::string subPath;
  for (; i < lines.size(); ++i) {
    // Fixed before a hex value moves i forward, so a fault in continued data names the line where
    // the value starts.
    const int lineNo = static_cast<int>(i + 1);
    std::string_view line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    auto fail = [&](std::string message) {
      error = {lineNo, std::move(message)};
      return false;
    };

    if (line[0] == '[') {
      // A lone "[" also fails here, so the line has at least two characters when size() - 2 is
      // taken.
      if (line.back() != ']') return fail("a key line must end with ]");
      std::string_view inner = line.substr(1, line.size() - 2);
      // A minus right after the bracket, as in [-HKLM\A], deletes the key with its subtree.
      keyDeleted = !inner.empty() && inner[0] == '-';
      if (keyDeleted) inner.remove_prefix(1);
      if (inner.find('\0') != std::string_view::npos) return fail("NUL character in a key path");
      if (!ParseKeyPath(inner, root, subPath)) return fail("unknown root in \"" + std::string(inner) + "\"");
      std::string why;
      if (!ValidSubPath(subPath, why)) return fail(why);
      if (keyDeleted && subPath.empty()) return fail("a root cannot be deleted");
      haveKey = true;
      Change c;
      // A key line makes a record of its own, so a key with no values under it is still created.
      c.kind = keyDeleted ? Change::DeleteKey : Change::CreateKey;
      c.root = root;
      c.subPath = subPath;
      c.line = lineNo;
      changes.push_back(std::move(c));
      continue;
    }

    if (line[0] != '"' && line[0] != '@') return fail("expected a [key] or a \"name\"=value line");
    if (!haveKey) return fail("value before any [key]");
    Change c;
    c.root = root;
    c.subPath = subPath;
    c.line = lineNo;
    size_t used;
    std::string why;
    if (line[0] == '@') {
      // For @ the name stays empty, which is how the default value is stored and how FormatValue
      // recognises it.
      used = 1;
    } else {
      used = ParseQuoted(line, c.name, why);
      if (!used) return fail(why);
    }
    std::string_view rest = Trim(line.substr(used));
    if (rest.empty() || rest[0] != '=') return fail("expected = after the value name");
    rest = Trim(rest.substr(1));
    if (keyDeleted) return fail("value under a key being deleted");

    if (rest == "-") {
      c.kind = Change::DeleteValue;
    } else if (!rest.empty() && rest[0] == '"') {
      std::string value;
      size_t n = ParseQuoted(rest, value, why);
      if (!n) return fail(why);
      if (!Trim(rest.substr(n)).empty()) return fail("text after the closing quote");
      c.kind = Change::SetValue;
      c.type = registry::REG_SZ;
      c.data.assign(value.begin(), value.end());
      // Registry text is stored with its closing NUL, and FormatValue needs that NUL to write the
      // quoted form again.
      c.data.push_back(0);
    } else if (rest.substr(0, 6) == "dword:") {
      DWORD v = 0;
      if (!ParseHexNumber(Trim(rest.substr(6)), v)) return fail("dword: takes 1 to 8 hex digits");
      c.kind = Change::SetValue;
      c.type = registry::REG_DWORD;
      // Lowest byte first: dword:00000102 becomes 02 01 00 00.
      c.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
    } else if (rest.substr(0, 3) == "hex") {
      // A plain "hex:" is binary. The number in hex(n) is itself hexadecimal, so hex(b) means type
      // 11.
      DWORD type = registry::REG_BINARY;
      std::string_view after = rest.substr(3);
      if (!after.empty() && after[0] == '(') {
        size_t close = after.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(after.substr(1, close - 1), type))
          return fail("hex(type): the type is 1 to 8 hex digits");
        after = after.substr(close + 1);
      }
      if (after.empty() || after[0] != ':') return fail("expected : after hex");
      // The bytes may go on over lines that end with a backslash.
      std::string bytes(after.substr(1));
      while (!Trim(bytes).empty() && Trim(bytes).back() == '\\') {
        // Trim returns a view into bytes, so a copy is made before bytes is replaced. The
        // backslash is then dropped and the next line joined: "01,\" and "  02" become "01,02".
        bytes = std::string(Trim(bytes));
        bytes.pop_back();
        // Moving the outer index keeps the main loop from reading a continuation line as a new
        // entry.
        if (++i >= lines.size()) return fail("hex data continues past the end of the file");
        bytes += Trim(lines[i]);
      }
      if (!ParseHexBytes(bytes, c.data, why)) return fail(why);
      // Version 5 keeps the texts of these types as UTF-16.
      if (version5 && (type == registry::REG_SZ || type == registry::REG_EXPAND_SZ || type == registry::REG_MULTI_SZ)) {
        std::string ansi;
        bool surrogate = false;
        // For example, the bytes 61 00 00 00 become 61 00, the letter a and its NUL. Under
        // REGEDIT4 the bytes already are ANSI and stay as they are.
        if (!Utf16ToAnsi(std::string_view(reinterpret_cast<const char*>(c.data.data()), c.data.size()), ansi, surrogate))
          return fail("text holds a character outside the ANSI code page");
        c.data.assign(ansi.begin(), ansi.end());
      }
      c.kind = Change::SetValue;
      c.type = type;
    } else {
      return fail("unknown value form \"" + std::string(rest.substr(0, 20)) + "\"");
    }
    changes.push_back(std::move(c));
  }
  (void)unicode;
  return true;
}

// A return before Commit leaves the changes uncommitted, and the import command tells the user
// that nothing was written. The message names the line the change came from.
DWORD Apply(const std::vector<Change>& changes, std::string& message) {
  registry::Transaction tx;
  if (tx.Status()) {
    message = "cannot open the registry (error " + std::to_string(tx.Status()) + ")";
    return tx.Status();
  }
  for (const Change& c : changes) {
    Key root = Key::OpenRoot(c.root);
    Key key;
    DWORD e = 0;
    std::string where = std::string(registry::RootName(c.root)) + (c.subPath.empty() ? "" : "\\" + c.subPath);
    switch (c.kind) {
      case Change::CreateKey:
        e = root.Create(c.subPath, key);
        break;
      case Change::DeleteKey:
        e = root.DeleteTree(c.subPath);
        // A key that is already gone is the wanted result, so the same file can be applied twice.
        if (e == ERROR_FILE_NOT_FOUND) e = 0;
        break;
      case Change::SetValue:
        // Each record carries its full path and is applied on its own, so the key is created or
        // opened again for every value.
        e = root.Create(c.subPath, key);
        if (!e) e = key.SetValue(c.name, c.type, c.data);
        break;
      case Change::DeleteValue:
        e = root.Open(c.subPath, key, registry::KEY_ALL_ACCESS);
        if (!e) e = key.DeleteValue(c.name);
        // Covers a missing key as well as a missing value, since either error lands in e.
        if (e == ERROR_FILE_NOT_FOUND) e = 0;
        break;
    }
    if (e) {
      message = "line " + std::to_string(c.line) + ": " + where + ": error " + std::to_string(e);
      return e;
    }
  }
  DWORD e = tx.Commit();
  if (e) message = "cannot commit the changes (error " + std::to_string(e) + ")";
  return e;
}

std::string FormatValue(const registry::Value& value) {
  std::string out = value.name.empty() ? "@" : "\"" + Escape(value.name) + "\"";
  out += '=';
  const auto& d = value.data;
  // The quoted form fits only text with a single NUL, at its very end. Anything else, such as a
  // missing NUL or one in the middle, goes out as hex(1) so that no byte is lost. Data of just one
  // NUL is written as an empty string.
  if (value.type == registry::REG_SZ && !d.empty() && d.back() == 0 &&
      std::memchr(d.data(), 0, d.size() - 1) == nullptr) {
    out += "\"" + Escape(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1)) + "\"";
    return out;
  }
  // A REG_DWORD of another length cannot use this form and is written as hex(4) below.
  if (value.type == registry::REG_DWORD && d.size() == 4) {
    char buf[16];
    DWORD v = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return out + buf;
  }
  char buf[24];
  if (value.type == registry::REG_BINARY)
    out += "hex:";
  else {
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    out += buf;
  }
  // Wrapped as the editor does: lines of at most about 80 columns.
  size_t column = out.size();
  // The column counts two for a byte and one for its comma. With "a"=hex: taking 8 columns, the
  // first line breaks after 23 bytes, at 8 + 3 * 23 = 77. The break comes only when another byte
  // follows, so the last line never ends in a backslash.
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
    column += 2;
    if (i + 1 < d.size()) {
      out += ',';
      ++column;
      if (column > 76) {
        out += "\\\n  ";
        column = 2;
      }
    }
  }
  return out;
}

// Writes the key's own section, then calls itself for each subkey. The recursive call passes no
// skipChild, so the name is left out only directly below the starting key. On failure out may hold
// part of the text.
DWORD Dump(const Key& key, std::string_view path, std::string& out, std::string_view skipChild) {
  registry::KeyInfo info;
  if (DWORD e = key.QueryInfo(info)) return e;
  // A key that only leads to subkeys gets no section, because their paths already name it. A key
  // with neither values nor subkeys needs one, or it would be lost from the dump.
  if (info.values > 0 || info.subKeys == 0) {
    out += "[" + std::string(path) + "]\n";
    registry::Value v;
    for (DWORD i = 0; key.EnumValue(i, v) == 0; ++i) out += FormatValue(v) + "\n";
    out += "\n";
  }
  std::string name;
  for (DWORD i = 0; key.EnumKey(i, name) == 0; ++i) {
    // Equal lengths are required first, which keeps the index into skipChild in range. The
    // comparison ignores case, as registry key names do.
    if (!skipChild.empty() && name.size() == skipChild.size()) {
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(skipChild[k]));
      if (same) continue;
    }
    Key child;
    if (key.Open(name, child) != 0) continue;  // gone meanwhile
    if (DWORD e = Dump(child, std::string(path) + "\\" + name, out)) return e;
  }
  return 0;
}

}  // namespace qk::regfile
