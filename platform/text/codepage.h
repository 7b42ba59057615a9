// Narrow text is the ANSI code page (Windows-1252); wide text is UTF-16 in
// char16_t. These are the platform's conversion calls and their results, plus
// plain string forms for code that needs no buffer sizes.
#pragma once
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

enum : UINT {
  CP_ACP = 0,       // the ANSI code page: 1252 here
  CP_OEMCP = 1,     // treated as 1252 as well
  CP_WINDOWS_1252 = 1252,
  CP_UTF8 = 65001,
};

enum : DWORD {
  MB_PRECOMPOSED = 0x1,
  MB_ERR_INVALID_CHARS = 0x8,
  WC_NO_BEST_FIT_CHARS = 0x400,
};

// MultiByteToWideChar: srcLen -1 means the source is terminated and the
// terminator is converted too. dstLen 0 asks for the size needed (dst may be
// null). Returns the number of char16_t written or needed; 0 on failure with
// the last error: 122 (dst too small), 87 (bad arguments, unknown code page),
// 1113 (an invalid UTF-8 sequence with MB_ERR_INVALID_CHARS). Invalid UTF-8
// otherwise becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, char16_t* dst, int dstLen);

// WideCharToMultiByte: the same size rules. For 1252, characters the code page
// lacks become defaultChar (null: '?') and *usedDefaultChar is set; for UTF-8
// defaultChar and usedDefaultChar must be null (87). Lone surrogates become
// U+FFFD in UTF-8.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar);

namespace text {

// Windows-1252 <-> UTF-16. The five undefined bytes (0x81 0x8D 0x8F 0x90 0x9D)
// map to the same-valued control characters both ways, as the platform does.
std::u16string AnsiToWide(std::string_view ansi);
// Characters outside 1252 become '?'; *lossy tells whether that happened.
std::string WideToAnsi(std::u16string_view wide, bool* lossy = nullptr);

// UTF-8 <-> UTF-16, for host names, file contents and our own files.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// Windows-1252 <-> UTF-8, for host paths and the terminal.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8, bool* lossy = nullptr);

// The 1252 character of a UTF-16 unit, or -1 when the code page lacks it.
int WideToAnsiChar(char16_t c);
char16_t AnsiToWideChar(unsigned char c);

}  // namespace text
}  // namespace qk
