// FormatMessage: texts from the system's message table, a message module or a
// string, with %1..%99 inserts (and their !printf! forms), the escapes
// %0 %n %r %t %% %. %! %space, and the line-width byte in the low 8 bits of
// the flags (0 keeps line breaks, 1-254 wraps at that width, 255 drops them;
// both of the last keep %n and %r).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk {

enum : DWORD {
  FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100,
  FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200,
  FORMAT_MESSAGE_FROM_STRING = 0x00000400,
  FORMAT_MESSAGE_FROM_HMODULE = 0x00000800,
  FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000,
  FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000,
  FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF,
};

// Language ids: 0 (neutral, any language found), the user's and the
// system's default, and US English all find the one English table.
enum : DWORD {
  LANG_NEUTRAL = 0x00,
  LANG_ENGLISH = 0x09,
  SUBLANG_NEUTRAL = 0x00,
  SUBLANG_DEFAULT = 0x01,
  SUBLANG_SYS_DEFAULT = 0x02,
  LANG_USER_DEFAULT = 0x0400,
  LANG_SYSTEM_DEFAULT = 0x0800,
};
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

// One insert value. On the platform an argument is a pointer-sized word read
// as the !printf! form says; here it carries its type, so a mismatched form
// is converted (a number shown with !s! prints the number) instead of
// reading memory. The default form is !s!.
class MessageArg {
 public:
  enum class Kind { Int, UInt, Double, Narrow, Wide, Pointer };

  MessageArg(int v) : m_kind(Kind::Int), m_int(v) {}
  MessageArg(long v) : m_kind(Kind::Int), m_int(v) {}
  MessageArg(long long v) : m_kind(Kind::Int), m_int(v) {}
  MessageArg(unsigned v) : m_kind(Kind::UInt), m_uint(v) {}
  MessageArg(unsigned long v) : m_kind(Kind::UInt), m_uint(v) {}
  MessageArg(unsigned long long v) : m_kind(Kind::UInt), m_uint(v) {}
  MessageArg(double v) : m_kind(Kind::Double), m_double(v) {}
  MessageArg(char v) : m_kind(Kind::Int), m_int(static_cast<unsigned char>(v)) {}
  MessageArg(char16_t v) : m_kind(Kind::UInt), m_uint(v) {}
  // Strings are referenced, not copied: they must outlive the call.
  MessageArg(const char* s) : m_kind(Kind::Narrow), m_narrow(s) {}
  MessageArg(const char16_t* s) : m_kind(Kind::Wide), m_wide(s) {}
  MessageArg(const std::string& s) : MessageArg(s.c_str()) {}
  MessageArg(const std::u16string& s) : MessageArg(s.c_str()) {}
  MessageArg(const void* p) : m_kind(Kind::Pointer), m_uint(reinterpret_cast<std::uintptr_t>(p)) {}

  Kind kind() const { return m_kind; }
  long long AsInt() const;            // numbers as signed (pointers, strings: their address)
  unsigned long long AsUInt() const;  // numbers as unsigned
  double AsDouble() const;
  const char* narrow() const { return m_kind == Kind::Narrow ? m_narrow : nullptr; }
  const char16_t* wide() const { return m_kind == Kind::Wide ? m_wide : nullptr; }

 private:
  Kind m_kind;
  union {
    long long m_int;
    unsigned long long m_uint;
    double m_double;
    const char* m_narrow;
    const char16_t* m_wide;
  };
};

// The inserts of one call. FORMAT_MESSAGE_ARGUMENT_ARRAY or not, %n takes the
// n-th value; a !*! width or precision takes the next value after the
// insert's own number, as on the platform.
using MessageArgs = std::span<const MessageArg>;

// FormatMessageA. source: the format string for FROM_STRING, a module handle
// (HMODULE) for FROM_HMODULE, else ignored. Without ALLOCATE_BUFFER the text
// goes to buffer (size chars, terminated); with it, buffer is really a char**
// that receives a LocalAlloc'ed text of at least size chars, to be freed with
// LocalFree. Returns the length without the terminator, or 0 with the last
// error: 317 no message for the id (in the module or the system), 122 the
// buffer is too small, 87 bad arguments or an insert with no value,
// 6 (invalid handle) for a module handle that is not loaded, 15100 when the
// module holds the id only in another language.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     MessageArgs args = {});
// The wide form: source string, buffer and string inserts (!s!) are wide;
// !S! and !hs! take narrow strings, !ls! and !ws! wide ones.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, MessageArgs args = {});

// Brace-list convenience: FormatMessageA(..., qk::Inserts({"a", 5})).
inline std::vector<MessageArg> Inserts(std::initializer_list<MessageArg> args) { return {args}; }

// LocalAlloc / LocalFree for buffers the platform hands out (ALLOCATE_BUFFER).
enum : UINT { LMEM_FIXED = 0x0000, LMEM_ZEROINIT = 0x0040, LPTR = 0x0040 };
void* LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as the platform does.
void* LocalFree(void* mem);

namespace text {

// The same formatting as std::string results; nothing when the call fails
// (the last error says why).
std::optional<std::string> FormatMessageString(DWORD flags, const void* source, DWORD messageId,
                                               MessageArgs args = {}, DWORD languageId = 0);
std::optional<std::u16string> FormatMessageStringW(DWORD flags, const void* source, DWORD messageId,
                                                   MessageArgs args = {}, DWORD languageId = 0);

// Formats a message text already at hand (a system text, a table entry or a
// FROM_STRING source). flags: IGNORE_INSERTS and the width byte count; a
// message from a table ends with its own "\r\n", a string source does not.
std::optional<std::string> FormatText(std::string_view text, DWORD flags, MessageArgs args);
std::optional<std::u16string> FormatTextW(std::u16string_view text, DWORD flags, MessageArgs args);

}  // namespace text
}  // namespace qk
