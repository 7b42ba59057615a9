/*
 * Reports the computer name, user name and language ids held by the current machine's settings.
 * The two name functions share a size protocol: a null or short buffer gets the needed size,
 * terminator included, with a last error and FALSE, so the caller can allocate and call again. The
 * language functions cannot fail; they fall back to a default id.
 */
#include "platform/base/identity.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk {

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  const std::string& name = machine::Machine::Current().ComputerName();
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_BUFFER_OVERFLOW);
  }
  // On success the size leaves out the terminator: for HOST1 a short buffer reports 6, a
  // sufficient one 5.
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed - 1;
  return TRUE;
}

BOOL GetUserNameA(char* buffer, DWORD* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  const std::string& name = machine::Machine::Current().UserName();
  if (name.empty()) return Fail(ERROR_NOT_LOGGED_ON);
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Unlike the computer name, the size on success still counts the terminator.
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return TRUE;
}

namespace {

// A language id of machine.ini's [machine], hexadecimal with or without 0x.
WORD LanguageSetting(const char* key) {
  constexpr WORD kEnglishUs = 0x0409;
  auto text = machine::Machine::Current().Value("machine", key);
  if (!text || text->empty()) return kEnglishUs;
  std::string digits = *text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  char* end = nullptr;
  unsigned long id = std::strtoul(digits.c_str(), &end, 16);
  // The whole text must be a number, so 0409z is refused, not read as 0409. That, zero and values
  // above 16 bits all give US English.
  if (digits.empty() || *end != '\0' || id == 0 || id > 0xFFFF) return kEnglishUs;
  return static_cast<WORD>(id);
}

}  // namespace

WORD GetUserDefaultLangID() { return LanguageSetting("UserLanguage"); }
WORD GetSystemDefaultLangID() { return LanguageSetting("SystemLanguage"); }

}  // namespace qk
