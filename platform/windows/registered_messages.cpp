/*
 * Turns a message name into a number by hashing its lower-cased form, and remembers both
 * directions in process-wide tables under one lock, so a repeated name gets its first number back.
 */
#include "platform/windows/registered_messages.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/error.h"

namespace qk::windows {

UINT RegisterWindowMessageA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key(name);
  // tolower is undefined for negative values, so bytes above 127 pass through unsigned char first.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static std::mutex lock;
  static std::map<std::string, UINT> byName;
  static std::map<UINT, std::string> byNumber;
  std::lock_guard<std::mutex> g(lock);
  if (auto it = byName.find(key); it != byName.end()) return it->second;
  // FNV-1a of the name into the range; a clash within the process moves on.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  // The remainder is 0 to 0x3FFF, which keeps the sum within 0xC000 to 0xFFFF.
  UINT number = 0xC000 + hash % 0x4000;
  while (byNumber.count(number)) number = number == 0xFFFF ? 0xC000 : number + 1;
  byName[key] = number;
  byNumber[number] = key;
  return number;
}

}  // namespace qk::windows
