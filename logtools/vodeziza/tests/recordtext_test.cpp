/*
 * Checks the text helpers behind a listing with small tables of input and exact output: reflowing
 * words to a width, turning error numbers into text, and expanding %NAME% variables.
 */
#include "logtools/vodeziza/recordtext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text/environment.h"

namespace qk::vodeziza {
namespace {

// The space before a word is not counted: 60 + 12 = 72 fits, though the line becomes 73 characters
// long, while 60 + 13 = 73 breaks. A word longer than the width gets its own line and is never
// split.
TEST(WrapText, ReflowsWordsToTheWidth) {
  const std::string word90(90, 'w');
  struct Case {
    std::string text, wrapped;
  } cases[] = {
      {"", ""},
      {" \r\n\t ", ""},
      {"one  two\r\n\tthree", "one two three\r\n"},
      // Line so far plus word up to the width stays on the line.
      {std::string(60, 'a') + " " + std::string(12, 'b'), std::string(60, 'a') + " " + std::string(12, 'b') + "\r\n"},
      {std::string(60, 'a') + " " + std::string(13, 'b'), std::string(60, 'a') + "\r\n" + std::string(13, 'b') + "\r\n"},
      {"short " + word90 + " tail", "short\r\n" + word90 + "\r\ntail\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text.data(), c.text.size(), 72), c.wrapped) << c.text;
  // More output than the text's length + 64: the text as it was.
  std::string many;
  // At width 1 each of the 100 words would take three bytes with its \r\n: 300, above the limit of
  // 200 + 64.
  for (int i = 0; i < 100; ++i) many += "x ";
  EXPECT_EQ(WrapText(many.data(), many.size(), 1), many);
}

TEST(ExpandErrorInserts, SystemTextWithTheNumberOrTheNumberAlone) {
  EXPECT_EQ(ExpandErrorInserts(5, nullptr), "Access is denied.\r\n (5)");
  EXPECT_EQ(ExpandErrorInserts(0x12345678, nullptr), "0x12345678");
  EXPECT_EQ(ExpandErrorInserts(64999, nullptr), "64999");
}

TEST(ExpandEnvironmentStrings, NamesWithoutCaseAndUnknownNamesKept) {
  ::setenv("QK_TEST_DIR", "C:\\Pelmor", 1);
  // In "50% of %QK_TEST_DIR%" the unknown name " of " is kept, and its closing % still opens the
  // next name.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%QK_TEST_DIR%\\a.dll", "C:\\Pelmor\\a.dll"},
      {"%qk_test_dir%\\a.dll", "C:\\Pelmor\\a.dll"},
      {"%NO_SUCH_VARIABLE_HERE%\\a", "%NO_SUCH_VARIABLE_HERE%\\a"},
      {"50% of %QK_TEST_DIR%", "50% of C:\\Pelmor"},
      {"trailing %", "trailing %"},
      {"%%", "%%"},
  };
  for (const auto& c : cases) {
    char buf[128];
    const DWORD need = ExpandEnvironmentStringsA(c.in, buf, sizeof buf);
    EXPECT_EQ(need, std::string(c.out).size() + 1) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
  char tiny[4];
  // The result counts the terminating null: 9 characters + 1, even when the buffer is too small.
  EXPECT_EQ(ExpandEnvironmentStringsA("%QK_TEST_DIR%", tiny, sizeof tiny), 10u);
}

}  // namespace
}  // namespace qk::vodeziza
