/*
 * Folds UTF-16 units to upper case by fixed rules, independent of the host's locale, and compares
 * strings unit by unit on the folded form.
 */
#include "platform/text/casefold.h"

namespace qk::text {

char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  // 0xE9 becomes 0xC9. 0xF7 is the division sign, not a letter, and 0xFF is left to the switch
  // because its capital lies outside Latin-1.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  switch (c) {
    case 0x0161: return 0x0160;  // s caron
    case 0x0153: return 0x0152;  // oe
    case 0x017E: return 0x017D;  // z caron
    case 0x00FF: return 0x0178;  // y diaeresis
    default: return c;
  }
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace qk::text
