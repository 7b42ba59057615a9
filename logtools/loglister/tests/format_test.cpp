/*
 * Checks the text that FormatLinePrefix and FormatRecord make from a TlvBuffer, with expected
 * strings written out in full. The tests build a record in memory: the constructor takes its tag,
 * Header appends the common fields where the tag has them, and the body items follow in the order
 * the formatter reads them. Prefix and Format then run the code under test in a buffer of a chosen
 * size, check the status and hand back the text. Format passes a field mask of 0, so its results
 * hold only indentation and body.
 */
#include "logtools/loglister/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qk::loglister {
namespace {

using namespace qk::logtools;

// A record value: the 14-byte common header, then what the caller appends.
void Header(TlvBuffer& b, std::uint32_t time, std::uint32_t os, std::uint32_t ctx, std::uint8_t irql,
            std::uint8_t depth) {
  b << time << os << ctx << irql << depth;
}

// Returns the prefix up to its terminator. The buffer is filled with 'X' so that an untouched
// buffer can be told from one that got an empty prefix.
std::string Prefix(std::uint32_t mask, std::uint32_t time, std::uint32_t os, std::uint32_t ctx, std::uint8_t irql,
                   std::uint8_t depth, std::size_t size = 1024) {
  TlvBuffer b(1);
  Header(b, time, os, ctx, irql, depth);
  std::vector<char> line(size, 'X');
  char* end = FormatLinePrefix(b, line.data(), size, mask);
  EXPECT_EQ(b.Status(), 0u);
  // The prefix may use size - 40 bytes, terminator included, so at 40 or less there is no room and
  // the returned end is the start of the line.
  if (size <= 40) {
    EXPECT_EQ(end, line.data());
    EXPECT_EQ(line[0], 'X');  // nothing written
    return std::string();
  }
  EXPECT_EQ(*end, 0);
  return std::string(line.data());
}

// 3723004 ms is 1 h + 2 min + 3 s + 4 ms, and a time past 86400000 ms wraps to the next day. A
// zero context thread or irql prints as blanks of the same width, so columns stay aligned.
// Indentation is two spaces a level and appears even when the mask is 0, but then without the "|
// ".
TEST(LinePrefix, Fields) {
  struct Case {
    std::uint32_t mask;
    std::uint32_t time, os, ctx;
    std::uint8_t irql, depth;
    std::string text;
  } cases[] = {
      {FIELD_DEFAULT, 3723004, 0x1a2b, 0, 0, 2, "01:02:03.004 00001a2b " + std::string(8, ' ') + "| " + "    "},
      {0, 3723004, 0x1a2b, 7, 1, 2, "    "},
      {FIELD_DEPTH, 0, 0, 0, 0, 3, "*03| " + std::string(6, ' ')},
      {FIELD_IRQL, 0, 0, 0, 2, 0, "I02| "},
      {FIELD_IRQL, 0, 0, 0, 0, 0, "   | "},
      {FIELD_CONTEXT_THREAD, 0, 0, 0xdeadbeef, 0, 0, "deadbeef| "},
      {FIELD_TIME, 86400000 + 1, 0, 0, 0, 0, "00:00:00.001| "},
      {FIELD_TIME | FIELD_OS_THREAD | FIELD_CONTEXT_THREAD | FIELD_IRQL | FIELD_DEPTH, 0, 1, 2, 3, 1,
       "00:00:00.000 00000001 00000002 I03 *01| " "  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Prefix(c.mask, c.time, c.os, c.ctx, c.irql, c.depth), c.text) << c.mask;
}

TEST(LinePrefix, SmallBuffersAndDeepIndentation) {
  EXPECT_EQ(Prefix(FIELD_DEFAULT, 0, 0, 0, 0, 0, 40), "");
  // 60 bytes: a prefix area of 20 with its terminator; the time and the
  // thread field do not both fit, so the text is cut.
  EXPECT_EQ(Prefix(FIELD_DEFAULT, 3723004, 0x1a2b, 0, 0, 0, 60), "01:02:03.004 00001a");
  // Indentation that does not fit ends in "& " at the end of the area.
  const std::string deep = Prefix(0, 0, 0, 0, 0, 200, 100);
  // 100 - 40 leaves 60 bytes, 59 without the terminator. Depth 200 asks for 400 spaces, so 57 are
  // written and the "& " mark takes the last two places.
  EXPECT_EQ(deep.size(), 59u);
  EXPECT_EQ(deep.substr(57), "& ");
  EXPECT_EQ(deep.find_first_not_of(' '), 57u);
}

// The status is checked here, so failure tests can ignore the returned text.
std::string Format(TlvBuffer& b, std::uint32_t expect = 0, std::size_t size = 1024) {
  std::vector<char> line(size);
  EXPECT_EQ(FormatRecord(b, line.data(), size, 0), expect);
  return std::string(line.data());
}

TEST(RecordFormatter, Tags) {
  {
    TlvBuffer b(4);
    Header(b, 0, 0, 0, 0, 0);
    // The return value follows the name. Nonzero prints as hex with 0x, zero as a plain 0.
    b << "Open" << std::uint32_t(5);
    EXPECT_EQ(Format(b), "<<Open return(0x5)\n");
  }
  {
    TlvBuffer b(4);
    Header(b, 0, 0, 0, 0, 0);
    b << "Close" << std::uint32_t(0);
    EXPECT_EQ(Format(b), "<<Close return(0)\n");
  }
  {
    TlvBuffer b(5);
    Header(b, 0, 0, 0, 0, 0);
    // The third number selects the context text: 33 has a name here, while 40 and 0 fall back to
    // "unknown context".
    b << std::int32_t(3) << std::int32_t(-1) << std::uint32_t(40);
    EXPECT_EQ(Format(b), "qkapFn3 @-1 - unknown context\n");
  }
  {
    TlvBuffer b(5);
    Header(b, 0, 0, 0, 0, 0);
    b << std::int32_t(1) << std::int32_t(2) << std::uint32_t(33);
    EXPECT_EQ(Format(b), "qkapFn1 @2 - RAISE_IF_ASYNC_EXCEPTION\n");
  }
  {
    TlvBuffer b(5);
    Header(b, 0, 0, 0, 0, 0);
    b << std::int32_t(INT32_MIN) << std::int32_t(INT32_MAX) << std::uint32_t(0);
    EXPECT_EQ(Format(b), "qkapFn-2147483648 @2147483647 - unknown context\n");
  }
  {
    TlvBuffer b(1);
    Header(b, 0, 0, 0, 0, 1);
    // Text of tag 1 is copied as it is: no line end is added, unlike for the other tags here.
    b << "no line end";
    EXPECT_EQ(Format(b), "  no line end");
  }
  {
    TlvBuffer b(3);
    Header(b, 0, 0, 0, 0, 0);
    b << "Fn";
    EXPECT_EQ(Format(b), ">>Fn\n");
  }
  {
    TlvBuffer b(6);
    Header(b, 0, 0, 0, 0, 0);
    b << "target";
    EXPECT_EQ(Format(b), "INVOKE target\n");
  }
  {
    TlvBuffer b(7);
    Header(b, 0, 0, 0, 0, 0);
    // The number picks the word and the name follows it with no space between; a number without a
    // word gives "Unknown".
    b << std::uint32_t(2) << "worker";
    EXPECT_EQ(Format(b), "FORK CHILDworker\n");
    TlvBuffer c(7);
    Header(c, 0, 0, 0, 0, 0);
    c << std::uint32_t(9) << "x";
    EXPECT_EQ(Format(c), "FORK Unknownx\n");
  }
  {
    // Tag 2 needs no common header, so an empty record is valid. With 10 bytes the message is cut
    // to 9 characters and a terminator, still with status 0.
    TlvBuffer b(2);
    EXPECT_EQ(Format(b), "*** TRACEPOINT DATA OVERRUN ***\n");
    TlvBuffer c(2);
    EXPECT_EQ(Format(c, 0, 10), "*** TRACE");
  }
}

TEST(RecordFormatter, UnknownTags) {
  TlvBuffer b(0x20);
  // For an unknown tag no header is assumed: the dump starts at the first value byte and stops
  // after 40, while len gives the full 100 (0x64).
  for (int i = 0; i < 100; ++i) b << std::uint8_t(i);
  const std::string text = Format(b);
  std::string expect = "Unknown TLV; tag=0x20 len=0x64\n";
  for (int i = 0; i < 40; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", i);
    expect += hex;
  }
  EXPECT_EQ(text, expect + "\n");
  TlvBuffer empty(0);
  EXPECT_EQ(Format(empty), "Unknown TLV; tag=0 len=0\n\n");
  // Fewer byte values when the room is short.
  TlvBuffer c(0);
  for (int i = 0; i < 100; ++i) c << std::uint8_t(0xAB);
  // The first line takes 28 bytes, three "ab " groups 9, the line end and terminator 2: 39 of 40.
  // A fourth group would need 42.
  EXPECT_EQ(Format(c, 0, 40), "Unknown TLV; tag=0 len=0x64\nab ab ab \n");
}

TEST(RecordFormatter, Failures) {
  {
    TlvBuffer b(3);
    Header(b, 0, 0, 0, 0, 0);
    // A char16_t string is stored as another item type than the narrow string that tag 3 reads.
    b << u"wide";
    Format(b, QKSTATUS_WRONG_TAG);
  }
  {
    TlvBuffer b(3);
    Header(b, 0, 0, 0, 0, 0);
    b << std::string(2000, 'n').c_str();
    Format(b, QKSTATUS_TOO_BIG);
  }
  {
    TlvBuffer b(4);
    Header(b, 0, 0, 0, 0, 0);
    b << "Open";  // return value missing
    Format(b, QKSTATUS_END_OF_TLV);
  }
  {
    TlvBuffer b(1);
    // One element keeps data() a real pointer while the size passed is 0, which leaves no room
    // even for a terminator.
    std::vector<char> line(1);
    EXPECT_EQ(FormatRecord(b, line.data(), 0, 0), QKSTATUS_TOO_BIG);
  }
}

TEST(RecordFormatter, RawBodiesUntilDecoders) {
  TlvBuffer p(9);
  Header(p, 0, 0, 0, 0, 0);
  // The format string is printed unexpanded and the argument follows as little-endian bytes: 42 is
  // 2a 00 00 00.
  p << "%d" << std::uint32_t(42);
  EXPECT_EQ(Format(p), ">>%d { 2a 00 00 00 }\n");
  TlvBuffer r(11);
  Header(r, 0, 0, 0, 0, 0);
  const std::uint8_t bytes[3] = {1, 0xfe, 3};
  r.PutItem(bytes, 3, TLV_ITEM_BYTES);
  EXPECT_EQ(Format(r), "RingTrace 01 fe 03\n");
}

}  // namespace
}  // namespace qk::loglister
