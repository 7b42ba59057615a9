// Inside the files layer: the conversions its names need (ANSI 1252, UTF-16,
// UTF-8 host names), kept here so the layer stands on its own.
#pragma once
#include <string>
#include <string_view>

namespace qk::files::detail {

std::u16string AnsiToUtf16(std::string_view ansi);
// Characters outside 1252 become '?' and set *lossy.
std::string Utf16ToAnsi(std::u16string_view wide, bool* lossy = nullptr);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view wide);

}  // namespace qk::files::detail
