/*
 * Pins down the conversions between Windows-1252, UTF-16 and UTF-8, first through the string
 * helpers and then through two functions shaped like the Windows calls. The later tests check the
 * returned counts and read the last error right after a failing call, before another call can
 * change it. No test depends on another.
 */
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

using namespace qk;
using namespace qk::text;

TEST(Codepage, AnsiAndWideRoundTripEveryByte) {
  std::string all;
  // Starts at 1, so the zero byte is left out.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), all.size());
  // Starts true so that the later check proves WideToAnsi clears it.
  bool lossy = true;
  EXPECT_EQ(WideToAnsi(wide, &lossy), all);
  EXPECT_FALSE(lossy);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

// Windows-1252 assigns no character to 0x81 and 0x8D; they are expected to map to the control of
// the same number.
TEST(Codepage, HighHalfMapsAsTheCodePage) {
  struct Case {
    unsigned char byte;
    char16_t wide;
  } cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x92, 0x2019},
               {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (auto c : cases) {
    EXPECT_EQ(AnsiToWideChar(c.byte), c.wide) << int(c.byte);
    EXPECT_EQ(WideToAnsiChar(c.wide), c.byte) << int(c.byte);
  }
  // Characters the code page lacks, a C1 control that 1252 reuses, a pair.
  bool lossy = false;
  // The surrogate pair gives one '?', not one for each half.
  EXPECT_EQ(WideToAnsi(u"a\u0100b\u0085c\U0001F600d", &lossy), "a?b?c?d");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

// Each bad byte gives its own U+FFFD, so the four bytes F4 90 80 80 give four.
TEST(Codepage, Utf8DecodingReplacesBadSequences) {
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  struct Case {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"a\xC0\xAFz", u"a\uFFFD\uFFFDz"},      // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},           // cut short
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
  EXPECT_EQ(WideToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

TEST(Codepage, MultiByteToWideCharSizesAndErrors) {
  char16_t buf[8];
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 8), 4);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, buf, 3), 3);
  SetLastError(0);
  // Four units are needed with the terminator, so room for three is too little.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Without the flag the same bad byte is replaced instead of refused.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, buf, 8), 2);
  EXPECT_EQ(buf[1], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Codepage, WideCharToMultiByteDefaultCharacter) {
  char buf[16];
  BOOL used = 0;
  int n = WideCharToMultiByte(CP_ACP, 0, u"\u20AC\u0101", 2, buf, sizeof buf, nullptr, &used);
  EXPECT_EQ(std::string(buf, n), "\x80?");
  EXPECT_TRUE(used);
  n = WideCharToMultiByte(CP_ACP, 0, u"x\u0101", 2, buf, sizeof buf, "#", &used);
  EXPECT_EQ(std::string(buf, n), "x#");
  n = WideCharToMultiByte(CP_ACP, 0, u"plain", -1, buf, sizeof buf, nullptr, &used);
  EXPECT_EQ(n, 6);
  // Shows that a call without loss clears the flag, which the first call had set.
  EXPECT_FALSE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  // Two bytes for U+00E9 and one for the terminator make three, so a size of two fails.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, buf, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The default-character arguments have no meaning for UTF-8.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buf, 4, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
