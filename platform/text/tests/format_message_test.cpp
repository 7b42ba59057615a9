/*
 * Checks message formatting from strings and from the system's texts, through the buffer calls and
 * the string-returning calls. Expected results are compared as whole strings, so line ends,
 * padding and wrapping count. Tests that read system texts use the fixture, because the member's
 * identity decides which texts exist; those that format a given string need no member. Failing
 * calls are checked for both their result and the last error.
 */
#include "platform/text/format_message.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/text/system_messages.h"
#include "text_member.h"

using namespace qk;
using qk::text::FormatMessageString;
using qk::text::FormatText;

namespace {

class FormatMessageTest : public qk::text::testing::TextMember {};

// A failure becomes a text holding the error number, so a failed comparison shows the reason.
// Besides option bits, flags also carries the width byte in the wrapping tests.
std::string FromString(const char* format, std::vector<MessageArg> args, DWORD flags = 0) {
  auto r = FormatMessageString(FORMAT_MESSAGE_FROM_STRING | flags, format, 0, args);
  return r ? *r : "<failed " + std::to_string(GetLastError()) + ">";
}

}  // namespace

TEST_F(FormatMessageTest, SystemTextsKeepTheirLineEnd) {
  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buf, sizeof buf);
  // The string is built from the returned length, so this also proves that n leaves out the
  // terminator.
  EXPECT_EQ(std::string(buf, n), "The system cannot find the file specified.\r\n");
  n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, LANG_USER_DEFAULT, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "Access is denied.\r\n");
  // "Access is denied." is 17 characters, and its CR LF makes 19.
  EXPECT_EQ(n, 19u);
  // Cleared first so that the error checked below must come from this call and not from an earlier
  // one.
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xE7770099, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST_F(FormatMessageTest, WinsockTextsOnlyOnNT) {
  char buf[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 10050, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // This number is found on the same Windows 95 member, so the failure above belongs to 10050 and
  // not to the lookup as a whole.
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 1460, 0, buf, sizeof buf), 0u);
  // Switches the current member in the middle of the test; the calls below look up their texts as
  // NT.
  UseMember(machine::WindowsIdentity::NT);
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 10050, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "A socket operation encountered a dead network.\r\n");
  EXPECT_TRUE(text::SystemMessageText(11001));
  // An identity passed explicitly wins over the current member, which is NT here.
  EXPECT_FALSE(text::SystemMessageText(11001, machine::WindowsIdentity::Win95));
}

TEST(FormatFromString, InsertsAndPrintfForms) {
  // With a star, the value comes first and its width and precision follow: "%1!*.*s!" with
  // "abcdef", 5, 3 cuts to "abc" and pads to "  abc". "%10" is read as insert ten, not as insert
  // one and a zero. -1 printed with !u! is taken as 32 bits, and 2.25 is an exact tie that rounds
  // to the even 2.2.
  struct Case {
    const char* format;
    std::vector<MessageArg> args;
    const char* expected;
  } cases[] = {
      {"%1 and %2", {"one", "two"}, "one and two"},
      {"%2 before %1", {"one", "two"}, "two before one"},
      {"%1!d! items", {-42}, "-42 items"},
      {"[%1!08lX!]", {0xBEEFu}, "[0000BEEF]"},
      {"[%1!x!] [%1!#x!] [%1!o!]", {255}, "[ff] [0xff] [377]"},
      {"%1!u!", {-1}, "4294967295"},
      {"%1!I64d!", {-5000000000LL}, "-5000000000"},
      {"%1!c!%2!c!", {'O', 'K'}, "OK"},
      {"[%1!-6s!]", {"ab"}, "[ab    ]"},
      {"[%1!6s!]", {"ab"}, "[    ab]"},
      {"[%1!.2s!]", {"abcdef"}, "[ab]"},
      {"[%1!*s!]", {"ab", 5}, "[   ab]"},
      {"[%1!*.*s!]", {"abcdef", 5, 3}, "[  abc]"},
      {"%1!S! %1!ls! %2!hs!", {u"wide", "narrow"}, "wide wide narrow"},
      {"%1!5.1f!", {2.25}, "  2.2"},
      {"%10 %1", {1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}, "ten 1"},
      {"%1", {17}, "17"},  // a number shown as a string: its value
  };
  for (auto& c : cases) EXPECT_EQ(FromString(c.format, c.args), c.expected) << c.format;
}

TEST(FormatFromString, EscapesAndStop) {
  // A percent sign before an ordinary character yields that character, and a lone one at the end
  // is dropped. "%0" stops the text at once, so " dropped" does not appear and no line end is
  // added.
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"100%% done%.", "100% done."}, {"a%nb", "a\r\nb"}, {"a%rb", "a\rb"}, {"a%tb", "a\tb"},
      {"a%!b% c", "a!b c"},           {"kept%0 dropped", "kept"}, {"end%", "end"},
      {"two\r\nlines\n", "two\r\nlines\n"},
  };
  for (auto& c : cases) EXPECT_EQ(FromString(c.format, {}), c.expected) << c.format;
}

TEST(FormatFromString, IgnoreInsertsPassesThemThrough) {
  // Inserts stay as written, even the malformed "!bad!", because they are not parsed here. "%n" is
  // no insert and still becomes a line end.
  EXPECT_EQ(FromString("%1 at %2!08lX! %3!bad!%n", {}, FORMAT_MESSAGE_IGNORE_INSERTS),
            "%1 at %2!08lX! %3!bad!\r\n");
}

TEST(FormatFromString, MissingOrMalformedInsertFails) {
  // Four ways to fail with one value given: no second value, an unclosed format, an unknown
  // conversion, and a star with no value left for the width.
  for (const char* f : {"%2", "%1!", "%1!q!", "%1!*s!"}) {
    SetLastError(0);
    EXPECT_FALSE(FormatMessageString(FORMAT_MESSAGE_FROM_STRING, f, 0, Inserts({"x"}))) << f;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << f;
  }
}

TEST(FormatFromString, WidthByte) {
  const char* text = "First line\r\nsecond line%nhard one\r\n";
  // Width 0 keeps the line ends of the text. Other widths turn them into blanks, while "%n" still
  // breaks, and 255 adds no breaks of its own. At 12, "First line" is 10 characters and " second"
  // would make 17, so the line breaks there. At 4, "First" is longer than the width and is split
  // into "Firs" and "t".
  struct Case {
    DWORD width;
    const char* expected;
  } cases[] = {
      {0, "First line\r\nsecond line\r\nhard one\r\n"},
      {255, "First line second line\r\nhard one "},
      {12, "First line\r\nsecond line\r\nhard one "},
      {6, "First\r\nline\r\nsecond\r\nline\r\nhard\r\none "},
      {4, "Firs\r\nt\r\nline\r\nseco\r\nnd\r\nline\r\nhard\r\none "},
  };
  for (auto& c : cases) EXPECT_EQ(FromString(text, {}, c.width), c.expected) << c.width;
  // Wrapping also covers the inserted text, and never makes a line longer.
  auto wrapped = FromString("%1 %2", {"alpha beta gamma", "delta epsilon"}, 11);
  // "gamma delta" is exactly 11 characters and stays on one line, while "alpha beta gamma" would
  // be 16 and breaks before "gamma".
  EXPECT_EQ(wrapped, "alpha beta\r\ngamma delta\r\nepsilon");
}

TEST_F(FormatMessageTest, SystemTextWidthAndArgumentArray) {
  EXPECT_EQ(*FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 2),
            "The system cannot find the file specified. ");
  // More values than the text uses: 193 has just %1, and the other four are ignored.
  auto fives = Inserts({"<1>", "<2>", "<3>", "<4>", "<5>"});
  EXPECT_EQ(*FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 193, fives),
            "<1> is not a valid Win32 application.\r\n");
  EXPECT_EQ(*FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 193),
            "%1 is not a valid Win32 application.\r\n");
  // A system text with inserts and no values fails as a missing insert does.
  EXPECT_FALSE(FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 193));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A language the table does not have.
  EXPECT_FALSE(FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, {}, MAKELANGID(0x07, 1)));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST(FormatBuffers, TooSmallAndAllocated) {
  char buf[6];
  // "hello" needs 6 with its terminator.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "hello", 0, 0, buf, 6), 5u);
  EXPECT_STREQ(buf, "hello");
  SetLastError(0);
  // "hello!" needs 7 bytes with its terminator, one more than buf has.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "hello!", 0, 0, buf, 6), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  char* text = nullptr;
  auto args = Inserts({"module"});
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the
  // cast, and the size may be 0. The caller owns the text and releases it with LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, "in %1", 0, 0,
                           reinterpret_cast<char*>(&text), 0, args);
  // An assertion and not an expectation, because the checks below read through the pointer.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(n, 9u);
  EXPECT_STREQ(text, "in module");
  EXPECT_EQ(LocalFree(text), nullptr);

  // A failed allocating call leaves the pointer null.
  text = reinterpret_cast<char*>(1);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, "%3", 0, 0,
                           reinterpret_cast<char*>(&text), 0, args),
            0u);
  // The pointer held 1 before the call, so null here was written by the failing call itself.
  EXPECT_EQ(text, nullptr);
  // Without allocation a null buffer is a parameter error, even when a size is claimed for it.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, nullptr, 10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FormatMessageTest, WideForms) {
  char16_t buf[128];
  auto args = Inserts({u"wide", "narrow", 7});
  // The values carry their own character type, so wide and narrow ones can be mixed in one message
  // and both come out wide.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1 %2!S! %2!hs! %3!d! \u20AC", 0, 0, buf, 128, args);
  EXPECT_EQ(std::u16string(buf, n), u"wide narrow narrow 7 \u20AC");
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 32, 0, buf, 128);
  EXPECT_EQ(std::u16string(buf, n),
            u"The process cannot access the file because it is being used by another process.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 32, 0, buf, 20), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 1252 inserts in a wide message come out as their characters.
  auto ansi = Inserts({"caf\xE9 \x80"});
  // Byte 0x80 is the euro sign in code page 1252. Merely widening the bytes would get \xE9 right
  // but not this one, so it proves a real conversion.
  EXPECT_EQ(*text::FormatMessageStringW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, ansi), u"caf\u00E9 \u20AC");
  char16_t* alloc = nullptr;
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                           reinterpret_cast<char16_t*>(&alloc), 0),
            0u);
  ASSERT_NE(alloc, nullptr);
  // Read without a length, so the allocated text must be terminated.
  EXPECT_EQ(std::u16string(alloc), u"Access is denied.\r\n");
  LocalFree(alloc);
}
