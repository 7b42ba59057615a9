/*
 * Converts between Windows-1252, UTF-8 and UTF-16. The helpers in the text namespace work on whole
 * strings, with UTF-16 as the middle form between the two narrow encodings. The two platform calls
 * check their arguments, convert into a temporary string through the same helpers, and only then
 * compare its length with the caller's buffer, so a buffer that is too small is left untouched.
 * Failures there return 0 and set the last error.
 */
#include "platform/text/codepage.h"

#include <cstring>

#include "platform/base/error.h"

namespace qk {
namespace text {

namespace {

// 0x80-0x9F of Windows-1252; the undefined bytes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t kReplacement = 0xFFFD;

// Decodes UTF-8; invalid sequences (overlong, surrogates, past U+10FFFF,
// truncated) become one U+FFFD per bad byte and set *bad.
std::u16string DecodeUtf8(std::string_view in, bool* bad) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  // Through unsigned char, because plain char may be signed and a byte from 0x80 up would then
  // compare as negative.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char c = at(i);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0, min = 0;
    // The lead byte gives the sequence length, its first payload bits and the smallest code point
    // that needs this length. A stray continuation byte matches no pattern and leaves len 0.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    // Checked before the loop, so that a sequence cut off by the end of the input is never read
    // past it.
    bool ok = len > 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = at(i + k);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // cp below min means an overlong form: C0 AF decodes to 0x2F, which fits in one byte.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (bad) *bad = true;
      out.push_back(kReplacement);
      // Only the lead byte is skipped and the rest is looked at afresh: E2 82 41 gives two
      // replacements and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give
      // 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Chooses the shortest form, six payload bits per continuation byte: U+20AC becomes E2 82 AC. cp
// must be at most 0x10FFFF and no surrogate; the caller sees to both.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string EncodeUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // A high surrogate counts only together with a low one right after it; any other surrogate
    // falls to the branch below and is replaced.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsAnsiPage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_WINDOWS_1252; }

}  // namespace

char16_t AnsiToWideChar(unsigned char c) { return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c; }

// Outside 0x80-0x9F the code page equals Latin-1, so only those 32 places are searched: 0x20AC is
// found at index 0 and gives 0x80. U+0080 itself is in no place and gives -1.
int WideToAnsiChar(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  // The cast keeps a negative char from turning into a large, wrong unit.
  for (char c : ansi) out.push_back(AnsiToWideChar(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToAnsi(std::u16string_view wide, bool* lossy) {
  std::string out;
  out.reserve(wide.size());
  bool lost = false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    int b = WideToAnsiChar(wide[i]);
    if (b < 0) {
      lost = true;
      out.push_back('?');
      // A surrogate pair is one character: one '?'.
      if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
          wide[i + 1] <= 0xDFFF)
        ++i;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  // Written on success too, so the caller need not clear it beforehand.
  if (lossy) *lossy = lost;
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) { return DecodeUtf8(utf8, nullptr); }
std::string WideToUtf8(std::u16string_view wide) { return EncodeUtf8(wide); }
std::string AnsiToUtf8(std::string_view ansi) { return EncodeUtf8(AnsiToWide(ansi)); }
std::string Utf8ToAnsi(std::string_view utf8, bool* lossy) { return WideToAnsi(DecodeUtf8(utf8, nullptr), lossy); }

}  // namespace text

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, char16_t* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
      (!text::IsAnsiPage(codePage) && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is part of the input, so it is converted and counted: "ab" gives 3.
  std::string_view in(src, srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen));
  std::u16string out;
  if (codePage == CP_UTF8) {
    bool bad = false;
    out = text::DecodeUtf8(in, &bad);
    // Without the flag the replacement characters from DecodeUtf8 stand and the call succeeds.
    if (bad && (flags & MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    out = text::AnsiToWide(in);
  }
  // The size query comes after the conversion, so it gives the exact count and fails on the same
  // invalid input as a real call.
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  // UTF-8 can carry every character, so a default character or a flag for its use is refused
  // there.
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
      (!text::IsAnsiPage(codePage) && codePage != CP_UTF8) ||
      (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t n = 0;
  if (srcLen == -1) {
    while (src[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(srcLen);
  }
  std::u16string_view in(src, n);
  std::string out;
  if (codePage == CP_UTF8) {
    out = text::EncodeUtf8(in);
  } else {
    bool lost = false;
    out = text::WideToAnsi(in, &lost);
    // WideToAnsi has already put in '?', so a second pass is needed only for a different
    // character. It skips the low half of a pair as well, so both passes give the same length.
    if (lost && defaultChar && *defaultChar != '?') {
      // Re-run with the caller's replacement character.
      out.clear();
      for (std::size_t i = 0; i < in.size(); ++i) {
        int b = text::WideToAnsiChar(in[i]);
        if (b < 0) {
          out.push_back(*defaultChar);
          if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
            ++i;
        } else {
          out.push_back(static_cast<char>(b));
        }
      }
    }
    // Reports the loss even when the caller gave no character of its own.
    if (usedDefaultChar) *usedDefaultChar = lost ? 1 : 0;
  }
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // namespace qk
