/*
 * Builds message texts from templates with numbered inserts, in narrow and wide form from the same
 * templates. A call finds its raw text in the caller's string, a module's table or the system's
 * messages; Expand turns it into units, filling in inserts through ParseSpec and FormatInsert, and
 * Wrap then lays the units out in lines. Deliver copies the result into the caller's buffer or
 * into memory from LocalAlloc. A step that fails sets the last error and passes back an empty
 * optional or false, which ends as a return value of 0.
 */
#include "platform/text/format_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/error.h"
#include "platform/text/codepage.h"
#include "platform/text/message_module.h"
#include "platform/text/system_messages.h"

namespace qk {

// Reads any kind of argument as an integer, as a numeric conversion needs: a double loses its
// fraction, and a string gives its address.
long long MessageArg::AsInt() const {
  switch (m_kind) {
    case Kind::Int: return m_int;
    case Kind::UInt:
    case Kind::Pointer: return static_cast<long long>(m_uint);
    case Kind::Double: return static_cast<long long>(m_double);
    case Kind::Narrow: return static_cast<long long>(reinterpret_cast<std::uintptr_t>(m_narrow));
    case Kind::Wide: return static_cast<long long>(reinterpret_cast<std::uintptr_t>(m_wide));
  }
  return 0;
}

// Goes through the signed value, so -1 becomes the largest unsigned number and the bits are kept.
unsigned long long MessageArg::AsUInt() const { return static_cast<unsigned long long>(AsInt()); }

double MessageArg::AsDouble() const {
  switch (m_kind) {
    case Kind::Double: return m_double;
    case Kind::Int: return static_cast<double>(m_int);
    default: return static_cast<double>(AsUInt());
  }
}

void* LocalAlloc(UINT flags, std::size_t bytes) {
  // Zero bytes still ask for one, because malloc(0) may return null and that would look like a
  // failure.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(p, 0, bytes ? bytes : 1);
  return p;
}

// A null result means success on this platform; null input is fine because free ignores it.
void* LocalFree(void* mem) {
  std::free(mem);
  return nullptr;
}

namespace text {
namespace {

// One unit of output before wrapping: a character, and whether it belongs to
// a line break the text asked for (%n, %r, or a kept line break).
template <class C>
struct Unit {
  C c;
  // Set by Expand and read by Wrap, which starts a new line count at such a unit.
  bool hardBreak;
};

template <class C>
using Units = std::vector<Unit<C>>;

template <class C>
void Push(Units<C>& out, std::basic_string_view<C> s, bool hard = false) {
  for (C c : s) out.push_back({c, hard});
}

// Narrow output takes the bytes as they are; wide output reads them as Windows-1252.
template <class C>
std::basic_string<C> Widen(std::string_view s) {
  if constexpr (sizeof(C) == 1) return std::string(s);
  else return AnsiToWide(s);
}

// The text of a string insert in the output's width.
template <class C>
std::basic_string<C> StringOf(const MessageArg& a) {
  // Strings come first. An argument without a string is written as a number, so a plain %1 also
  // works for integers, and a null pointer shows as "(null)".
  if (a.narrow()) {
    if constexpr (sizeof(C) == 1) return std::string(a.narrow());
    else return AnsiToWide(a.narrow());
  }
  if (a.wide()) {
    if constexpr (sizeof(C) == 1) return WideToAnsi(a.wide());
    else return std::u16string(a.wide());
  }
  if (a.kind() == MessageArg::Kind::Int) return Widen<C>(std::to_string(a.AsInt()));
  if (a.kind() == MessageArg::Kind::Double) return Widen<C>(std::to_string(a.AsDouble()));
  if (a.kind() == MessageArg::Kind::Pointer && a.AsUInt() == 0) return Widen<C>("(null)");
  return Widen<C>(std::to_string(a.AsUInt()));
}

// The defaults describe a bare insert: a string without limits. -1 means "not given"; for a star,
// Expand fills in the number before FormatInsert sees the spec.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool widthStar = false, precisionStar = false;
  std::string length;  // h, l, ll, I64, I32, w
  char conv = 's';
};

// Parses the text between the two '!' of an insert. False when malformed.
template <class C>
bool ParseSpec(std::basic_string_view<C> f, Spec& spec) {
  // The parts come in printf's order: "-8.3ls" gives the flag "-", width 8, precision 3, length
  // "l" and conversion "s".
  std::size_t i = 0;
  // Gives 0 past the end, so the checks below can look ahead without testing the length each time.
  auto ch = [&](std::size_t k) -> char { return k < f.size() && f[k] < 128 ? static_cast<char>(f[k]) : '\0'; };
  while (std::strchr("-+ #0", ch(i)) && ch(i)) spec.flags.push_back(ch(i++));
  if (ch(i) == '*') {
    spec.widthStar = true;
    ++i;
  } else if (ch(i) >= '0' && ch(i) <= '9') {
    // Counting stops once the number reaches 100000, which prevents overflow. Digits left over
    // then fail the check for a single remaining character.
    spec.width = 0;
    while (ch(i) >= '0' && ch(i) <= '9' && spec.width < 100000) spec.width = spec.width * 10 + (ch(i++) - '0');
  }
  if (ch(i) == '.') {
    ++i;
    spec.precision = 0;
    if (ch(i) == '*') {
      spec.precisionStar = true;
      ++i;
    } else {
      while (ch(i) >= '0' && ch(i) <= '9' && spec.precision < 100000)
        spec.precision = spec.precision * 10 + (ch(i++) - '0');
    }
  }
  if (ch(i) == 'I' && ch(i + 1) == '6' && ch(i + 2) == '4') spec.length = "I64", i += 3;
  else if (ch(i) == 'I' && ch(i + 1) == '3' && ch(i + 2) == '2') spec.length = "I32", i += 3;
  else if (ch(i) == 'l' && ch(i + 1) == 'l') spec.length = "ll", i += 2;
  else if (ch(i) == 'h' || ch(i) == 'l' || ch(i) == 'w' || ch(i) == 'L') spec.length = std::string(1, ch(i++));
  // Exactly one character, the conversion, must be left; both a missing one and trailing text are
  // malformed.
  if (i + 1 != f.size()) return false;
  spec.conv = ch(i);
  // strchr also finds the terminating 0, so a conversion of 0 has to be ruled out separately.
  return std::strchr("diouxXcCsSpeEfgGaA", spec.conv) && spec.conv;
}

// Formats one insert as printf would, on its typed value.
template <class C>
std::basic_string<C> FormatInsert(const Spec& spec, const MessageArg& a) {
  // The format handed to snprintf is rebuilt from the parsed parts, never taken from the message
  // text, so its type always fits the argument passed.
  std::string fmt = "%" + spec.flags;
  if (spec.width >= 0) fmt += std::to_string(spec.width);
  if (spec.precision >= 0) fmt += "." + std::to_string(spec.precision);
  char conv = spec.conv;
  if (conv == 's' || conv == 'S') {
    // Strings are cut and padded by hand, because the output may be char16_t, which printf cannot
    // write.
    std::basic_string<C> s = StringOf<C>(a);
    if (spec.precision >= 0 && s.size() > static_cast<std::size_t>(spec.precision)) s.resize(spec.precision);
    if (spec.width > 0 && s.size() < static_cast<std::size_t>(spec.width)) {
      std::basic_string<C> pad(spec.width - s.size(), C(' '));
      // The flag "-" puts the blanks behind the text; otherwise they go in front.
      s = spec.flags.find('-') != std::string::npos ? s + pad : pad + s;
    }
    return s;
  }
  if (conv == 'c' || conv == 'C') {
    char16_t c = static_cast<char16_t>(a.AsUInt());
    std::basic_string<C> s;
    if constexpr (sizeof(C) == 1) {
      // In narrow output a plain "c" below 0x100 is already a byte. Other values are taken as
      // UTF-16 and looked up in the code page, with '?' for those it lacks.
      int b = c < 0x100 && (conv == 'c' && spec.length != "l" && spec.length != "w") ? c : WideToAnsiChar(c);
      s.push_back(static_cast<char>(b < 0 ? '?' : b));
    } else {
      // In wide output "C" and "hc" mean a code page byte, so 0x80 becomes 0x20AC; the rest are
      // UTF-16 units already.
      bool narrowChar = (conv == 'C') || spec.length == "h";
      s.push_back(narrowChar && c < 0x100 ? AnsiToWideChar(static_cast<unsigned char>(c)) : c);
    }
    if (spec.width > 0 && s.size() < static_cast<std::size_t>(spec.width)) {
      std::basic_string<C> pad(spec.width - s.size(), C(' '));
      s = spec.flags.find('-') != std::string::npos ? s + pad : pad + s;
    }
    return s;
  }
  char buf[512];
  // Integers count as 32 bits unless the spec says otherwise, although arguments are held in 64.
  bool wide64 = spec.length == "I64" || spec.length == "ll";
  if (std::strchr("eEfgGaA", conv)) {
    fmt.push_back(conv);
    std::snprintf(buf, sizeof buf, fmt.c_str(), a.AsDouble());
  } else if (conv == 'p') {
    // Eight hexadecimal digits of the low 32 bits, whatever flags or width were given.
    std::snprintf(buf, sizeof buf, "%08llX", a.AsUInt() & 0xFFFFFFFFull);
  } else if (conv == 'd' || conv == 'i') {
    fmt += "lld";
    long long v = a.AsInt();
    // The value is narrowed here because the format always says "lld": with "h", 65535 becomes -1.
    if (!wide64) v = spec.length == "h" ? static_cast<short>(v) : static_cast<std::int32_t>(v);
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  } else {
    fmt += "ll";
    fmt.push_back(conv);
    unsigned long long v = a.AsUInt();
    // Cut to its size without a sign, so -1 prints as 4294967295 under "u" and not as a 64-bit
    // number.
    if (!wide64) v = spec.length == "h" ? static_cast<std::uint16_t>(v) : static_cast<std::uint32_t>(v);
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  }
  return Widen<C>(buf);
}

// Expands inserts and escapes into units; soft line breaks stay as they are
// with width 0 and become blanks otherwise.
template <class C>
bool Expand(std::basic_string_view<C> text, DWORD flags, MessageArgs args, Units<C>& out) {
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool ignore = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
  std::size_t i = 0;
  while (i < text.size()) {
    C c = text[i];
    if (c == C('\r') || c == C('\n')) {
      // CR LF counts as one break, so with a width it leaves one blank and not two.
      std::size_t n = (c == C('\r') && i + 1 < text.size() && text[i + 1] == C('\n')) ? 2 : 1;
      if (width == 0) Push(out, text.substr(i, n), true);
      else out.push_back({C(' '), false});
      i += n;
      continue;
    }
    if (c != C('%')) {
      out.push_back({c, false});
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone % at the end shows nothing
    C e = text[i + 1];
    if (e == C('0')) return true;  // %0 ends the message, without a line break
    if (e >= C('1') && e <= C('9')) {
      std::size_t start = i;
      int n = e - C('0');
      i += 2;
      // At most two digits belong to the number: %12 is insert 12, and %123 is insert 12 followed
      // by "3".
      if (i < text.size() && text[i] >= C('0') && text[i] <= C('9')) n = n * 10 + (text[i++] - C('0'));
      Spec spec;
      // Where the scan goes on after the insert; it moves past the closing '!' when there is a
      // spec.
      std::size_t specEnd = i;
      if (i < text.size() && text[i] == C('!')) {
        std::size_t close = text.find(C('!'), i + 1);
        if (ignore) {
          // Passed through untouched, malformed or not.
          specEnd = close == std::basic_string_view<C>::npos ? i : close + 1;
          Push(out, text.substr(start, specEnd - start));
          i = specEnd;
          continue;
        }
        if (close == std::basic_string_view<C>::npos) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        if (!ParseSpec(text.substr(i + 1, close - i - 1), spec)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        specEnd = close + 1;
      }
      if (ignore) {
        // The mark itself goes to the output, so the result can be used as a template again. No
        // argument is looked at.
        Push(out, text.substr(start, specEnd - start));
        i = specEnd;
        continue;
      }
      std::size_t next = static_cast<std::size_t>(n);  // index after the insert's own
      // Inserts count from 1 and arguments from 0. A number beyond the arguments given makes the
      // whole message fail.
      auto take = [&](std::size_t index, const MessageArg*& a) {
        if (index == 0 || index > args.size()) return false;
        a = &args[index - 1];
        return true;
      };
      const MessageArg* value = nullptr;
      if (!take(n, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      if (spec.widthStar) {
        const MessageArg* w = nullptr;
        if (!take(++next, w)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        long long wv = w->AsInt();
        // As in printf, a negative width means left-justified: -8 becomes the flag "-" and width
        // 8.
        if (wv < 0) spec.flags += '-', wv = -wv;
        spec.width = static_cast<int>(std::min<long long>(wv, 4096));
      }
      if (spec.precisionStar) {
        const MessageArg* p = nullptr;
        if (!take(++next, p)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        // Any negative precision becomes -1, which FormatInsert treats as not given.
        spec.precision = static_cast<int>(std::min<long long>(std::max<long long>(p->AsInt(), -1), 4096));
      }
      auto s = FormatInsert<C>(spec, *value);
      // Pushed as soft units, so a line break inside an argument's text does not reset the column
      // in Wrap.
      Push(out, std::basic_string_view<C>(s));
      i = specEnd;
      continue;
    }
    i += 2;
    switch (e) {
      // Marked hard, so this break survives a width that turns the text's own line breaks into
      // blanks.
      case C('n'): Push(out, std::basic_string_view<C>(Widen<C>("\r\n")), true); break;
      case C('r'): out.push_back({C('\r'), true}); break;
      case C('t'): out.push_back({C('\t'), false}); break;
      default: out.push_back({e, false}); break;  // %% %. %! %space and the rest: the character
    }
  }
  return true;
}

// Applies the width: 1-254 wraps at blanks (a word longer than a line is cut).
template <class C>
std::basic_string<C> Wrap(const Units<C>& units, DWORD width) {
  std::basic_string<C> out;
  // 0 and the full mask both mean no wrapping. They differ earlier: with the mask, Expand has
  // already turned the text's line breaks into blanks.
  if (width == 0 || width == FORMAT_MESSAGE_MAX_WIDTH_MASK) {
    for (auto& u : units) out.push_back(u.c);
    return out;
  }
  std::size_t col = 0;
  // Index in out of the latest blank on the current line, or npos when a break there is
  // impossible.
  std::size_t lastSpace = std::basic_string<C>::npos;
  for (auto& u : units) {
    if (u.hardBreak && (u.c == C('\r') || u.c == C('\n'))) {
      out.push_back(u.c);
      col = 0;
      lastSpace = std::basic_string<C>::npos;
      continue;
    }
    // Tested before the unit is added, so a line may fill the width exactly.
    if (col >= width) {
      // A blank that falls right behind a full line becomes the break itself.
      if (u.c == C(' ')) {
        out.push_back(C('\r'));
        out.push_back(C('\n'));
        col = 0;
        lastSpace = std::basic_string<C>::npos;
        continue;
      }
      if (lastSpace != std::basic_string<C>::npos) {
        // Breaks at the last blank and moves the begun word down. At width 5, "ab cde" is full
        // after "ab cd"; the blank at 2 becomes the break and the new line starts with 2
        // characters, then gets the "e".
        std::size_t tail = out.size() - lastSpace - 1;
        out.replace(lastSpace, 1, Widen<C>("\r\n"));
        col = tail;
      } else {
        // No blank on this line: the word is cut where the line is full.
        out.push_back(C('\r'));
        out.push_back(C('\n'));
        col = 0;
      }
      // The old blank is gone or lies on the line above, so it must not be used for the next
      // break.
      lastSpace = std::basic_string<C>::npos;
    }
    // Noted before the blank is added, when the length of out is the index it will get.
    if (u.c == C(' ')) lastSpace = out.size();
    out.push_back(u.c);
    ++col;
  }
  return out;
}

template <class C>
std::optional<std::basic_string<C>> FormatTextT(std::basic_string_view<C> text, DWORD flags, MessageArgs args) {
  Units<C> units;
  if (!Expand(text, flags, args, units)) return std::nullopt;
  return Wrap(units, flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
}

bool LanguageAccepted(DWORD lang) {
  if (lang == 0 || lang == LANG_USER_DEFAULT || lang == LANG_SYSTEM_DEFAULT) return true;
  // The low ten bits hold the primary language, so each regional form of English is accepted:
  // 0x0409 gives 0x009.
  DWORD primary = lang & 0x3FF;
  return primary == LANG_ENGLISH || primary == LANG_NEUTRAL;
}

// The raw message for the flags: from the module, then the system.
bool LookupMessage(DWORD flags, const void* source, DWORD id, DWORD lang, std::string& text) {
  bool fromModule = flags & FORMAT_MESSAGE_FROM_HMODULE;
  bool fromSystem = flags & FORMAT_MESSAGE_FROM_SYSTEM;
  if (!fromModule && !fromSystem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool otherLanguage = false;
  // A null source skips the module and leaves the search to the system messages, if they were
  // asked for.
  if (fromModule && source) {
    auto table = ModuleTable(static_cast<HMODULE>(const_cast<void*>(source)));
    if (!table) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (auto t = table->Find(id, lang)) {
      text = std::string(*t);
      return true;
    }
    // Remembered and not reported yet, since the system may still have the id. If it does not, the
    // error says that the language was missing, not the message.
    otherLanguage = table->HasId(id);
  }
  if (fromSystem) {
    if (auto t = SystemMessageText(id)) {
      if (!LanguageAccepted(lang)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return false;
      }
      text = std::string(*t);
      return true;
    }
  }
  SetLastError(otherLanguage ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_MR_MID_NOT_FOUND);
  return false;
}

template <class C>
std::optional<std::basic_string<C>> FormatMessageT(DWORD flags, const void* source, DWORD id, DWORD lang,
                                                    MessageArgs args) {
  // Takes precedence over the module and system flags. The source must be a terminated string of
  // the call's own character type.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return std::nullopt;
    }
    return FormatTextT(std::basic_string_view<C>(static_cast<const C*>(source)), flags, args);
  }
  std::string raw;
  if (!LookupMessage(flags, source, id, lang, raw)) return std::nullopt;
  if constexpr (sizeof(C) == 1) return FormatTextT(std::string_view(raw), flags, args);
  else {
    // Looked-up messages are narrow, so they are widened before the inserts go in; wide arguments
    // then keep characters outside the code page.
    std::u16string w = AnsiToWide(raw);
    return FormatTextT(std::u16string_view(w), flags, args);
  }
}

template <class C>
DWORD Deliver(DWORD flags, const std::optional<std::basic_string<C>>& text, C* buffer, DWORD size) {
  // The step that failed has set the last error already.
  if (!text) return 0;
  const std::size_t need = text->size() + 1;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // With this flag buffer is really the address of the caller's pointer, which receives the new
    // block.
    C** out = reinterpret_cast<C**>(buffer);
    // size is then a minimum: a text of 5 with size 100 gets 100 characters, and with size 0 it
    // gets 6. The caller owns the block and gives it back with LocalFree.
    std::size_t chars = std::max<std::size_t>(need, size);
    C* mem = static_cast<C*>(LocalAlloc(LMEM_FIXED, chars * sizeof(C)));
    if (!mem) {
      *out = nullptr;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(mem, text->c_str(), need * sizeof(C));
    *out = mem;
    // The count leaves out the terminator, although it was copied.
    return static_cast<DWORD>(text->size());
  }
  // Nothing is written when the text does not fit.
  if (need > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text->c_str(), need * sizeof(C));
  return static_cast<DWORD>(text->size());
}

template <class C>
DWORD FormatMessageCall(DWORD flags, const void* source, DWORD id, DWORD lang, C* buffer, DWORD size,
                        MessageArgs args) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared before any work, so the caller's pointer is null after a failure and can be handed to
  // LocalFree regardless.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) *reinterpret_cast<C**>(buffer) = nullptr;
  return Deliver<C>(flags, FormatMessageT<C>(flags, source, id, lang, args), buffer, size);
}

}  // namespace

std::optional<std::string> FormatText(std::string_view text, DWORD flags, MessageArgs args) {
  return FormatTextT(text, flags, args);
}
std::optional<std::u16string> FormatTextW(std::u16string_view text, DWORD flags, MessageArgs args) {
  return FormatTextT(text, flags, args);
}

std::optional<std::string> FormatMessageString(DWORD flags, const void* source, DWORD messageId, MessageArgs args,
                                               DWORD languageId) {
  // The text comes back as a string, so the flag for allocating a buffer has no meaning here and
  // is dropped.
  return FormatMessageT<char>(flags & ~FORMAT_MESSAGE_ALLOCATE_BUFFER, source, messageId, languageId, args);
}
std::optional<std::u16string> FormatMessageStringW(DWORD flags, const void* source, DWORD messageId,
                                                   MessageArgs args, DWORD languageId) {
  return FormatMessageT<char16_t>(flags & ~FORMAT_MESSAGE_ALLOCATE_BUFFER, source, messageId, languageId, args);
}

}  // namespace text

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     MessageArgs args) {
  return text::FormatMessageCall<char>(flags, source, messageId, languageId, buffer, size, args);
}

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, MessageArgs args) {
  return text::FormatMessageCall<char16_t>(flags, source, messageId, languageId, buffer, size, args);
}

}  // namespace qk
