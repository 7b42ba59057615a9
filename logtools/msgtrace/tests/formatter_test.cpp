/*
 * Checks the trace formatter and its value types against tables of hex input and expected text.
 * Hex turns a table's text into bytes, a Collect gathers what the formatter writes, and Take
 * flushes and hands over the text so far. Many cases also check how many bytes were consumed,
 * since a wrong count would spoil whatever is formatted next. The fixture fixes the time zone, on
 * which the expected local times depend.
 */
#include "logtools/msgtrace/traceformatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace qk::msgtrace {
namespace {

// Spaces may stand between pairs but not inside one, and a single digit left at the end is
// dropped. The empty text gives no bytes, which the cases for empty values use.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A formatter that keeps its output in memory. The write counters run on over several calls of
// Take, while the text starts afresh each time.
class Collect : public TraceFormatter {
 public:
  explicit Collect(std::uint32_t flags = kBrief, const logtools::Id80* spa = nullptr, const char* pool = nullptr)
      : TraceFormatter(flags, spa, pool) {}
  std::string Take() {
    // Without the flush, text still in the formatter's buffer would be missing from the result.
    Flush();
    std::string t;
    t.swap(m_text);
    return t;
  }
  int writes = 0;
  std::size_t largestWrite = 0;

 protected:
  void Write(const char* text, std::size_t length) override {
    m_text.append(text, length);
    ++writes;
    largestWrite = std::max(largestWrite, length);
  }

 private:
  std::string m_text;
};

// Local time five hours behind UTC without summer time, so a conversion to
// local time shows.
class FormatterTest : public testing::Test {
 protected:
  // Setting TZ alone may not reach the C library's time zone state, so tzset follows it. TearDown
  // goes to UTC rather than back to the earlier setting.
  void SetUp() override {
    ::setenv("TZ", "EST5", 1);
    ::tzset();
  }
  void TearDown() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// One format applied to one value: the expected text and the number of bytes the returned pointer
// must have advanced.
struct ValueCase {
  const char* format;
  const char* value;  // hex
  const char* text;
  std::size_t consumed;
};

// 1998-03-07 14:05:09 UTC as a FILETIME and as seconds since 1970.
constexpr char kFileTime[] = "80 d8 a4 09 d2 49 bd 01";
// Little-endian 0x35015415, which is 889279509 seconds.
constexpr char kSeconds[] = "15 54 01 35";

TEST_F(FormatterTest, FormatValueConversions) {
  const ValueCase cases[] = {
      // Numbers: little-endian, no sign extension below 8 bytes.
      {"%d", "ff ff ff ff", "4294967295", 4},
      {"%Id", "ff ff ff ff ff ff ff ff", "-1", 8},
      {"%bn", "80", "128", 1},
      {"%hu", "34 12", "4660", 2},
      {"%lx", "2a 00 00 00", "0000002a", 4},
      {"%Ix", "01 02 03 04 05 06 07 08", "0807060504030201", 8},
      {"%hv", "05 80", "1000000000000101", 2},
      {"%bv", "03", "00000011", 1},
      // Times: T as it is, t and y in local time, Y in UTC.
      {"%T", kFileTime, "3/7/1998 14:05:09", 8},
      {"%t", kFileTime, "3/7/1998 9:05:09", 8},
      {"%T", "ff ff ff ff ff ff ff ff", "**BAD TIME**", 8},
      {"%Y", kSeconds, "3/7/1998 14:05:09", 4},
      {"%y", kSeconds, "3/7/1998 9:05:09", 4},
      {"%Y", "00 00 00 00", "1/1/1970 0:00:00", 4},
      // Ids.
      {"%C", "05 01 00 40", "40000105", 4},
      {"%C", "05 01 00 80", "00000000", 4},
      {"%P", "01 00 00 00 02 00 00 00", "0000000200000001", 8},
      {"%G", "01 02 03 04 05 06 07 08 09 0a", "0a090807060504030201", 10},
      {"%N", "05 01 00 40 01 02 03 04 05 06 07 08 09 0a", "0a090807060504030201.40000105", 14},
      // Texts: 0 as ".", anything outside 0x20-0x7E as "~".
      {"%s", "61 00 01 62", "a.~b", 4},
      {"%S", "41 00 00 00 e9 00 42", "A.~", 6},
      {"%S", "", "", 0},
      // Member sets: at most 8 bytes read, the whole value consumed.
      {"%M", "8e 05 00 00 00 00 00 00", "1-3,7,8,10", 8},
      {"%M", "0e", "1-3", 1},
      {"%M", "00 00 00 00 01 00 00 80 ff", "32,63", 9},
      {"%M", "", "", 0},
      // Skipped bytes, unknown conversions, the end of the format.
      {"%b$%bx", "01 02", "02", 2},
      {"%q|", "01 02 03 04", "%|", 4},
      {"ab%", "01 02 03 04 05", "ab", 4},
      {"ab%h", "01 02 03", "ab", 2},
      // Too few bytes for the size: **END**, everything consumed.
      {"%lx", "01 02", "**END**", 2},
      {"x%C", "01 02 03", "x**END**", 3},
      {"ab%", "01 02", "ab**END**", 2},
      {"%<%C %>", "", "**END**", 0},
      // Repeats.
      {"%<%bx %>", "01 02", "01 02 ", 2},
      {"a%>b", "01", "a>b", 0},
      {"%<-%>", "01 02", "->", 0},
      {"[%<%bx%>]", "01 02 03", "[010203]", 3},
      // Addresses: u16 family, u16 length, the bytes.
      {"%A", "02 00 06 00 0f a0 0a 00 00 05", "10.0.0.5:4000", 10},
      {"%A", "02 00 04 00 0f a0 0a 00", "#0fa00a00", 8},
      {"%A", "11 00 04 00 0a 0b 0c 0d ee", "#0a0b0c0d", 8},
      {"%A", "02 00 00 00", "<null>", 4},
      {"%A", "03 00 0f 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e", "???", 19},
      {"%A|", "03 00 0a 00 01 02", "**END**", 6},
      {"%A", "00 00 05 00 68 69 00 7f", "hi.~", 8},
  };
  for (const auto& c : cases) {
    // A new formatter for each case, so nothing left by one can affect the next.
    Collect f;
    const auto value = Hex(c.value);
    const std::uint8_t* after = f.FormatValue(c.format, value.data(), value.size());
    EXPECT_EQ(f.Take(), c.text) << c.format << " over " << c.value;
    // The distance from the start is the consumed count; for an empty value it is zero.
    EXPECT_EQ(static_cast<std::size_t>(after - value.data()), c.consumed) << c.format << " over " << c.value;
  }
}

TEST_F(FormatterTest, NetAddrTextForEveryFamilyAndCount) {
  struct Case {
    std::uint16_t count, family;
    const char* bytes;
    const char* text;
  } cases[] = {
      {6, 2, "0f a0 0a 00 00 05", "10.0.0.5:4000"},
      {14, 2, "00 50 c0 a8 01 02", "192.168.1.2:80"},
      {0, 2, "0f a0 0a 00 00 05", "<null>"},
      {0, 17, "", "<null>"},
      {4, 17, "0a 0b 0c 0d", "#0a0b0c0d"},
      {5, 2, "0a 0b 0c 0d 0e", "#0a0b0c0d0e"},
      {14, 6, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d", "#000102030405060708090a0b0c0d"},
      {15, 6, "", "???"},
      {16, 2, "", "???"},
  };
  for (const auto& c : cases) {
    NetAddr a;
    a.count = c.count;
    a.family = c.family;
    const auto bytes = Hex(c.bytes);
    // Nothing limits the copy, so a case may list at most 14 bytes. Those it leaves out stay zero.
    std::copy(bytes.begin(), bytes.end(), a.bytes);
    EXPECT_EQ(NetAddrText(a), c.text) << c.count << "/" << c.family;
  }
  NetAddr parsed;
  ASSERT_TRUE(NetAddr::Parse("10.0.0.5:4000", parsed));
  EXPECT_EQ(NetAddrText(parsed), "10.0.0.5:4000");
  // Hex digits are read in either case and printed in lower case.
  ASSERT_TRUE(NetAddr::Parse("#0a0B0c", parsed));
  EXPECT_EQ(NetAddrText(parsed), "#0a0b0c");
  // Each text fails for its own reason: no port, three octets, an octet over 255, a port over
  // 65535, an odd digit, no digits, digits that aren't hex, and neither form at all.
  for (const char* bad : {"10.0.0.5", "10.0.0:1", "10.0.0.256:1", "1.2.3.4:65536", "#0a0", "#", "#zz", "x"})
    EXPECT_FALSE(NetAddr::Parse(bad, parsed)) << bad;
}

TEST_F(FormatterTest, MemberSetRunsAndSetOperations) {
  // The temporary vector lives until the end of this statement, which is long enough because
  // FromBytes copies the bytes.
  MemberSet a = MemberSet::FromBytes(Hex("8e 05").data(), 2);  // 1-3,7,8,10
  EXPECT_EQ(a.Count(), 6);
  MemberSet b;
  // Shares 2, 3 and 10 with a, so the four operations give different results: 6 + 6 - 3 makes 9 in
  // the union and 6 + 6 - 2 * 3 makes 6 in the symmetric difference.
  for (int m : {2, 3, 4, 10, 40, 63}) b.Add(m);
  struct Case {
    MemberSet set;
    const char* text;
    int count;
  } cases[] = {
      {a.Intersection(b), "2,3,10", 3},
      {a.Union(b), "1-4,7,8,10,40,63", 9},
      {a.SymmetricDifference(b), "1,4,7,8,40,63", 6},
      {a.Difference(b), "1,7,8", 3},
      {MemberSet(), "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set.Text(), c.text);
    EXPECT_EQ(c.set.Count(), c.count) << c.text;
  }
  // Members just outside 0 to 63 are ignored and leave the count alone.
  b.Add(64);
  b.Add(-1);
  EXPECT_EQ(b.Count(), 6);
}

TEST_F(FormatterTest, PolicyDataCopiesDeeplyAndNodeNamesStopAtThirtyThree) {
  std::uint8_t block[PolicyData::kBlockSize] = {1, 2, 3};
  PolicyData p(7, block), plain(7, nullptr);
  PolicyData copy = p;
  // Changing the source array afterwards shows that p and its copy hold their own bytes.
  block[0] = 9;
  EXPECT_EQ(copy.Block()[0], 1);
  EXPECT_TRUE(copy == p);
  EXPECT_FALSE(copy == plain);
  // Assigning a value without a block must remove the one copy had.
  copy = plain;
  EXPECT_TRUE(copy == plain);
  EXPECT_EQ(copy.Block(), nullptr);

  // 33 characters and the terminator just fill the array. One more gives the empty name, not a
  // shortened one.
  EXPECT_STREQ(NodeName(std::string(33, 'n').c_str()).Text(), std::string(33, 'n').c_str());
  EXPECT_STREQ(NodeName(std::string(34, 'n').c_str()).Text(), "");
  const std::u16string wide(33, u'w');
  EXPECT_EQ(std::u16string(NodeWName(wide.c_str()).Text()), wide);
  EXPECT_EQ(std::u16string(NodeWName((wide + u"w").c_str()).Text()), u"");
}

// Nested fields are indented by four spaces a level. In the second case the outer message has 12
// bytes: an inner message of 8, then a 4-byte header claiming 9 more that aren't there. In the
// fifth, a length of 6 leaves two bytes after the 4-byte status, shown as unknown, while the final
// 77 lies outside the record and isn't consumed. A length of ff ff prints as -1.
TEST_F(FormatterTest, FormatTlvIndentsFieldsAndLeavesTheDepthAtMinusOne) {
  struct Case {
    const char* bytes;
    const char* text;
    std::size_t consumed;
  } cases[] = {
      {"3a 40 08 00 09 00 04 00 05 01 00 40",
       "\r\nTag=403a/JoinPool Len=8 \r\n    Tag=0009/NodeId Len=4 Value=40000105", 12},
      // A message in a message, and a field of the message that runs past it.
      {"00 40 0c 00 01 40 04 00 0b 00 00 00 0b 00 09 00",
       "\r\nTag=4000/MemberPulse Len=12 \r\n    Tag=4001/MemberShutdown Len=4 \r\n        Tag=000b/Status Len=0 "
       "Value=**END**\r\n    Tag=000b/Status Len=9 **BAD LEN** **END**",
       16},
      {"01 02 03", "\r\n**RUNT TLV** 01 02 03 ", 3},
      {"0b 00 06 00 01 02 03", "\r\nTag=000b/Status Len=6 **BAD LEN** 01 02 03 ", 7},
      {"0b 00 06 00 2a 00 00 00 ff ee 77", "\r\nTag=000b/Status Len=6 Value=0000002a **UNK** ff ee ", 10},
      {"30 00 02 00 01 02", "\r\nTag=0030/**UNK TAG** Len=2 Value=01 02 ", 6},
      {"0b 00 ff ff", "\r\nTag=000b/Status Len=-1 **BAD LEN** **END**", 4},
  };
  for (const auto& c : cases) {
    Collect f;
    const auto bytes = Hex(c.bytes);
    const std::uint8_t* after = f.FormatTlv(bytes.data(), bytes.size());
    EXPECT_EQ(f.Take(), c.text) << c.bytes;
    EXPECT_EQ(static_cast<std::size_t>(after - bytes.data()), c.consumed) << c.bytes;
    // The depth must be back at -1 after bad input too, or the next record would start with the
    // wrong indentation.
    EXPECT_EQ(f.Depth(), -1) << c.bytes;
  }
}

// The result is 1 for a match, 0 for a different value and -1 when no usable field is found. Names
// compare without regard to case, also outside ASCII: E9 in the filter matches C9 in the message.
// The lengths in the table count everything after the 4-byte header, so 0e is a field header of 4
// and an id of 10.
TEST_F(FormatterTest, MatchesWalkOnlyTheDirectFieldsOfOneWholeMessage) {
  const std::uint8_t spaBytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const logtools::Id80 spa(spaBytes);
  Collect f(TraceFormatter::kBrief, &spa, "Pool\xE9");
  const std::string spaField = "24 00 0a 00 01 02 03 04 05 06 07 08 09 0a";
  const std::string otherSpa = "24 00 0a 00 01 02 03 04 05 06 07 08 09 0b";
  const std::string pool = "01 00 0a 00 70 00 4f 00 4f 00 6c 00 c9 00";  // "pOOl" and E acute capital
  struct Case {
    std::string message;
    int spa, pool;
  } cases[] = {
      {"3a 40 0e 00 " + spaField, 1, -1},
      {"3a 40 0e 00 " + otherSpa, 0, -1},
      // A spa field of another length is passed over.
      {"3a 40 14 00 24 00 02 00 01 02 " + spaField, 1, -1},
      {"3a 40 0e 00 " + pool, -1, 1},
      {"3a 40 0c 00 01 00 08 00 70 00 6f 00 6f 00 6c 00", -1, 0},
      {"3a 40 1c 00 " + pool + " 01 00 0a 00 78 00 78 00 78 00 78 00 78 00", -1, 1},
      // Not one whole message: trailing bytes, a short count, a field running past.
      {"3a 40 0e 00 " + spaField + " 00", -1, -1},
      {"3a 40", -1, -1},
      {"3a 40 08 00 24 00 0a 00 01 02 03 04", -1, -1},
      // A field inside a nested message does not count.
      {"3a 40 12 00 00 40 0e 00 " + spaField, -1, -1},
  };
  for (const auto& c : cases) {
    const auto m = Hex(c.message);
    EXPECT_EQ(f.MatchesSpaId(m.data(), m.size()), c.spa) << c.message;
    EXPECT_EQ(f.MatchesPoolName(m.data(), m.size()), c.pool) << c.message;
  }
}

// A record of the file's layout: header, then payload.
std::vector<std::uint8_t> Record(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
  // The 34 header bytes are zero apart from the type and the length, so a test sets just the
  // fields it cares about. The length covers header and payload and has 16 bits, which limits the
  // payload to 65501 bytes.
  std::vector<std::uint8_t> r(34 + payload.size(), 0);
  std::copy(payload.begin(), payload.end(), r.begin() + 34);
  r[0] = static_cast<std::uint8_t>(type);
  r[1] = static_cast<std::uint8_t>(type >> 8);
  const std::size_t length = 34 + payload.size();
  r[2] = static_cast<std::uint8_t>(length);
  r[3] = static_cast<std::uint8_t>(length >> 8);
  return r;
}

TEST_F(FormatterTest, TextsLongerThanTheBufferComeOutWholeInBufferSizedWrites) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<std::uint8_t> payload(text.begin(), text.end());
  payload.push_back(0);
  const auto record = Record(kTraceText, payload);
  Collect f;
  f.FormatRecord(record.data(), record.size());
  const std::string out = f.Take();
  // The text must be unbroken in the joined output, wherever the writes were split. The thread
  // number is zero because Record leaves it so.
  EXPECT_NE(out.find(" Tid=0000 " + text + "\r\n"), std::string::npos);
  EXPECT_GE(f.writes, 2);
  // The largest write has exactly the buffer's size, so the buffer is filled to the end before it
  // is written out.
  EXPECT_EQ(f.largestWrite, TraceFormatter::kBufferSize);
}

TEST_F(FormatterTest, RecordTimesCutTheirMillisecondsAndShortRecordsAreRefused) {
  // 1998-03-07 14:05:09.9999999 UTC.
  auto record = Record(kTraceFileClosed, {});
  // Units of 100 nanoseconds since 1601, one short of 14:05:10. Rounding would move the time to
  // the next second; the expected text ends in 09.999. Its hour is 09 because the fixture's zone
  // is five hours behind.
  const std::uint64_t ticks = 125337531099999999ull;
  for (int i = 0; i < 8; ++i) record[8 + i] = static_cast<std::uint8_t>(ticks >> (8 * i));
  record[4] = 0xab;
  Collect f;
  f.FormatRecord(record.data(), record.size());
  EXPECT_EQ(f.Take(), "3/7/1998 09:05:09.999 Tid=00ab File closed\r\n");
  // An impossible time spoils only the time text; the thread number and the message are still
  // printed.
  for (int i = 8; i < 16; ++i) record[i] = 0xff;
  f.FormatRecord(record.data(), record.size());
  EXPECT_EQ(f.Take(), "**FORMATTING ERROR** 00:00:00.000 Tid=00ab File closed\r\n");
  // One less than the 34 header bytes, so the record is refused although the buffer itself is
  // still long enough.
  record[2] = 33;
  f.FormatRecord(record.data(), record.size());
  EXPECT_EQ(f.Take(), "**BAD RECLEN**\r\n");
}

TEST_F(FormatterTest, MulticastAndNonIPv4PeersAreNeverLookedUp) {
  Collect f(TraceFormatter::kBrief | TraceFormatter::kHostNames);
  NetAddr a;
  ASSERT_TRUE(NetAddr::Parse("224.0.0.0:1", a));
  // Asserted rather than expected, because the next line dereferences the result.
  ASSERT_NE(f.HostName(a), nullptr);
  EXPECT_EQ(*f.HostName(a), "multicast");
  ASSERT_TRUE(NetAddr::Parse("239.255.255.255:1", a));
  ASSERT_NE(f.HostName(a), nullptr);
  EXPECT_EQ(*f.HostName(a), "multicast");
  ASSERT_TRUE(NetAddr::Parse("#0a0b0c0d", a));
  EXPECT_EQ(f.HostName(a), nullptr);
  // The count is still 4, below the 6 bytes that a port and an address need, so the family alone
  // doesn't make it IPv4.
  a.family = 2;  // IPv4 family with too few bytes
  EXPECT_EQ(f.HostName(a), nullptr);
}

}  // namespace
}  // namespace qk::msgtrace
