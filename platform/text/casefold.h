// Letter case of UTF-16 text as the platform compares names: the ASCII
// letters and the letters of Windows-1252.
#pragma once
#include <string_view>

namespace qk::text {

// The upper-case form of a letter; any other unit unchanged.
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace qk::text
