// Pieces of program and module names shared by the process and module
// services (inside the platform layer only).
#pragma once
#include <algorithm>
#include <cctype>
#include <string_view>

namespace qk::process::detail {

// ASCII case folding, as program names compare.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The name after the last \, / or drive colon.
inline std::string_view FilePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace qk::process::detail
