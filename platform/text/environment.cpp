/*
 * Replaces %NAME% marks with values from the process environment. The text is built in full first
 * and copied only when it fits with its terminator; the size needed is returned either way.
 */
#include "platform/text/environment.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

extern char** environ;

namespace qk {

namespace {
std::optional<std::string> Variable(std::string_view name) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries of another name length are skipped before any letter is compared, so a prefix never
    // matches.
    if (eq == nullptr || static_cast<std::size_t>(eq - *e) != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>((*e)[i])) == std::toupper(static_cast<unsigned char>(name[i]));
    if (same) return std::string(eq + 1);
  }
  return std::nullopt;
}
}  // namespace

DWORD ExpandEnvironmentStringsA(const char* src, char* dst, DWORD size) {
  if (src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  for (const char* p = src; *p != 0;) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close == nullptr) {
      out += *p++;
      continue;
    }
    const std::string_view name(p + 1, static_cast<std::size_t>(close - p - 1));
    // "%%" holds an empty name and counts as unknown, so both signs survive.
    if (auto value = name.empty() ? std::nullopt : Variable(name)) {
      out += *value;
      p = close + 1;
    } else {
      // Unknown: the "%" stays and the scan goes on from the closing one.
      out.append(p, static_cast<std::size_t>(close - p));
      // The closing sign may open the next name: in "%x%HOME%" with x unknown, "%x" is copied and
      // HOME is still expanded.
      p = close;
    }
  }
  const DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst != nullptr && need <= size) std::memcpy(dst, out.c_str(), need);
  return need;
}

}  // namespace qk
