// GUIDs: class, interface and library ids, their "{XXXXXXXX-...}" text form
// (upper-case hex digits in braces) and the wide calls that read and write it.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

struct GUID {
  DWORD Data1 = 0;
  WORD Data2 = 0;
  WORD Data3 = 0;
  BYTE Data4[8] = {};
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field, which also works in constant expressions, where memcmp would not.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace com {

namespace detail {
// Value 0 to 15 of a hex digit in either case, or -1, which ParseGuid takes as malformed: 'b'
// gives 'b' - 'a' + 10 = 11.
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
}  // namespace detail

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" with or without braces.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  // 38 characters are the 36 of the bare form plus both braces; a text with a single brace has 37
  // and fails the length test below.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  BYTE bytes[16] = {};
  int n = 0;
  for (size_t i = 0; i < 36;) {
    // Offsets of the four hyphens. The groups between them have even lengths, so a digit pair does
    // not straddle a hyphen and i + 1 stays at most 35.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = detail::HexDigit(text[i]), lo = detail::HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<BYTE>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  // The text puts the most significant byte first, so shifts give the same number on either byte
  // order: "AC8C965A" becomes 0xAC8C965A. Data4 keeps its eight bytes in text order.
  g.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID written in the source: GuidLiteral("AC8C965A-C0B7-11D0-843F-00A02498B24C").
consteval GUID GuidLiteral(std::string_view text) {
  auto g = ParseGuid(text);
  // A constant evaluation may not reach a throw, so a malformed literal stops the build.
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{AC8C965A-C0B7-11D0-843F-00A02498B24C}".
std::string GuidText(const GUID& guid);

}  // namespace com
}  // namespace qk
