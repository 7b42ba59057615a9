#include "foundation/CProxyDB.h"

#include <array>
#include <cstring>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/files/replace_content.h"

namespace qk::foundation {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Lower case of a Windows-1252 byte.
unsigned char Fold(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- The value scrambler.
//
// The bytes a value may hold (all but NUL, CR and LF: 253 of them) are
// numbered in ascending order. Byte i of the text moves forward in that
// numbering by the i-th generator value modulo 253, so the result holds none
// of the three either; unscrambling moves back by the same amounts. Bytes
// outside the numbering are kept as they are.
//
// The generator is our own, the same in every program: a 32-bit linear
// congruential one, x = x * 1664525 + 1013904223 (mod 2^32), started at the
// seed; each value is x >> 16 after the step. The seed is the setting
// HKLM Software\Varko\Pelmor\Configuration ScrambleSeed (REG_DWORD),
// PROXYDB_DEFAULT_SEED when absent; every member must hold the same one.
//
// The settings file trims its values, so a result that would start with the
// frame mark "~" or with white space, or end in white space, is stored framed
// as "~" result "~" (two bytes longer). A text that starts with "~" is framed.

constexpr unsigned kModulus = 253;
constexpr char kFrame = '~';

struct Numbering {
  std::array<unsigned char, kModulus> byteOf{};
  std::array<int, 256> indexOf{};
  constexpr Numbering() {
    unsigned n = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (b == 0 || b == '\r' || b == '\n') {
        indexOf[b] = -1;
        continue;
      }
      indexOf[b] = static_cast<int>(n);
      byteOf[n++] = static_cast<unsigned char>(b);
    }
  }
};
constexpr Numbering kNumbering;

class ScrambleGenerator {
 public:
  explicit ScrambleGenerator(DWORD seed) : m_state(seed) {}
  unsigned Next() {
    m_state = m_state * 1664525u + 1013904223u;
    return (m_state >> 16) % kModulus;
  }

 private:
  std::uint32_t m_state;
};

std::string Shift(std::string_view in, bool forward) {
  ScrambleGenerator gen(CProxyDB::ScrambleSeed());
  std::string out(in);
  for (char& c : out) {
    unsigned step = gen.Next();
    int index = kNumbering.indexOf[static_cast<unsigned char>(c)];
    if (index < 0) continue;
    unsigned moved = forward ? (static_cast<unsigned>(index) + step) % kModulus
                             : (static_cast<unsigned>(index) + kModulus - step) % kModulus;
    c = static_cast<char>(kNumbering.byteOf[moved]);
  }
  return out;
}

}  // namespace

CProxyDB::CProxyDB(const char* fileName) : QKAdminData(fileName) { QKTracefile::Trace("CProxyDB::CProxyDB\n"); }

CProxyDB::~CProxyDB() {
  // No delayed close may still run while this part of the object goes.
  AbortDelayedClose();
}

void CProxyDB::Load() {
  QKTracefile::Trace("CProxyDB::Load\n");
  m_names.clear();
  m_values.clear();
  auto fail = [this](DWORD err) {
    QKTracefile::Trace("Error loading %s - %s error (%d)\n", m_pathName, std::strerror(static_cast<int>(err)), err);
    throw QKAdminDataException(err, QKAdminDataException::kWin32);
  };
  // From the start, also when the file was left open by an earlier scope.
  if (files::SetFilePointer(m_file, 0, nullptr, files::FILE_BEGIN) == files::INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    fail(GetLastError());
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!files::ReadFile(m_file, buffer, sizeof buffer, &got)) fail(GetLastError());
    if (got == 0) break;
    content.append(buffer, got);
  }
  std::string_view rest(content);
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    std::string name, value;
    if (Parse(line, name, value)) {
      m_names.push_back(std::move(name));
      m_values.push_back(std::move(value));
    }
  }
}

void CProxyDB::Store() {
  QKTracefile::Trace("CProxyDB::Store\n");
  // The new content goes beside the file and replaces it whole, so a failure
  // at any point leaves the old file.
  files::ContentReplacement replacement;
  bool ok = replacement.Begin(m_file);
  for (size_t i = 0; ok && i < m_names.size(); ++i) {
    std::string line = m_names[i] + "=" + m_values[i] + "\r\n";
    ok = replacement.Write(line);
  }
  ok = ok && replacement.Commit();
  if (!ok) {
    DWORD err = GetLastError();
    QKTracefile::Trace("Error storing %s - %s error (%d)\n", m_pathName, std::strerror(static_cast<int>(err)), err);
    throw QKAdminDataException(err, QKAdminDataException::kWin32);
  }
  m_names.clear();
  m_values.clear();
}

BOOL CProxyDB::Parse(std::string_view line, std::string& name, std::string& value) {
  QKTracefile::Trace("CProxyDB::Parse\n");
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) return 0;
  std::string_view n = Trim(line.substr(0, eq));
  std::string_view v = Trim(line.substr(eq + 1));
  if (n.empty() || v.empty()) return 0;
  name.assign(n);
  value.assign(v);
  return 1;
}

long CProxyDB::Find(std::string_view name) const {
  for (size_t i = 0; i < m_names.size(); ++i)
    if (EqualNoCase(m_names[i], name)) return static_cast<long>(i);
  return -1;
}

BOOL CProxyDB::GetNamedValue(std::string_view name, std::string& value, BOOL unscramble) {
  QKTracefile::Trace("CProxyDB::GetNamedValue of %s\n", std::string(name).c_str());
  long i = Find(name);
  if (i < 0) return 0;
  if (unscramble)
    Unscramble(m_values[i], value);
  else
    value = m_values[i];
  return 1;
}

int CProxyDB::GetNamedValueContaining(std::string_view text, std::list<std::string>& names,
                                      std::list<std::string>& values, BOOL unscramble) {
  QKTracefile::Trace("CProxyDB::GetNamedValueContaining %s\n", std::string(text).c_str());
  int found = 0;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i].find(text) == std::string::npos) continue;
    names.push_front(m_names[i]);
    std::string v;
    if (unscramble)
      Unscramble(m_values[i], v);
    else
      v = m_values[i];
    values.push_front(std::move(v));
    ++found;
  }
  return found;
}

BOOL CProxyDB::SetNamedValue(std::string_view name, std::string_view value, BOOL scramble) {
  QKTracefile::Trace("CProxyDB::SetNamedValue of %s\n", std::string(name).c_str());
  m_modified = TRUE;
  std::string_view n = Trim(name);
  // A line break or "=" in the name, or a break in the value, would make a
  // second pair of the file; NUL would cut it.
  if (n.empty() || name.find_first_of(std::string_view("\r\n=", 3)) != std::string_view::npos) return 0;
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return 0;
  std::string v;
  if (scramble)
    Scramble(value, v);  // untrimmed: blanks at the ends belong to a password
  else
    v.assign(Trim(value));
  long i = Find(n);
  if (i >= 0) {
    m_values[i] = std::move(v);
  } else {
    m_names.emplace_back(n);
    m_values.push_back(std::move(v));
  }
  return 1;
}

BOOL CProxyDB::DeleteNamedValue(std::string_view name) {
  QKTracefile::Trace("CProxyDB::DeleteNamedValue\n");
  m_modified = TRUE;
  long i = Find(name);
  if (i < 0) return FALSE;
  m_names.erase(m_names.begin() + i);
  m_values.erase(m_values.begin() + i);
  return TRUE;
}

DWORD CProxyDB::ScrambleSeed() {
  QKRegKey key(PROXYDB_SEED_KEY, QK_ROOT_KEY, QK_REG_READ);
  return key.IsOpen() ? key.GetDword(PROXYDB_SEED_VALUE, PROXYDB_DEFAULT_SEED) : PROXYDB_DEFAULT_SEED;
}

void CProxyDB::Scramble(std::string_view in, std::string& out) {
  std::string s = Shift(in, true);
  bool framed = !s.empty() && (s.front() == kFrame || IsBlank(s.front()) || IsBlank(s.back()));
  out = framed ? kFrame + s + kFrame : std::move(s);
}

void CProxyDB::Unscramble(std::string_view in, std::string& out) {
  if (in.size() >= 2 && in.front() == kFrame && in.back() == kFrame) {
    in.remove_prefix(1);
    in.remove_suffix(1);
  }
  out = Shift(in, false);
}

}  // namespace qk::foundation
