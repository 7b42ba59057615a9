/*
 * Checks the helpers that take a message header apart: one finds header lines that programs may
 * read in different ways, one splits off the next field, and others turn a field value into a
 * number, list, entity tags, date or chunk size. GetHeader() yields a value that still has its
 * line end, and the value readers are called with text in that form. Most tests run on a fixture
 * that collects trace output in one string, so the wording of a failure can be checked together
 * with its result.
 */
#include "proxy/server/http/header_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proxy/server/http/http_trace.h"

namespace qk::http {
namespace {

// TEST_F names the suite after the fixture, so the alias below lets these tests appear under
// HttpHeaderFields.
class TraceCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The date test compares with a fixed time_t, which must not depend on the time zone of the
    // machine; tzset() makes the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    SetTraceLevel(1);
    SetTraceSink([this](std::string_view line) { lines += line; });
  }
  // The sink captures this, so it has to go before the fixture is destroyed, or a later trace line
  // would be added to a dead string.
  void TearDown() override { SetTraceSink(nullptr); }
  std::string lines;
};

using HttpHeaderFields = TraceCapture;

TEST(HttpHeaderShape, LinesAServerMayReadDifferently) {
  struct Case {
    const char* head;
    bool unread;
  } cases[] = {
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\nX-A: b c:d\r\n\r\n", false},
      {"GET http://h/ HTTP/1.1\r\n\r\n", false},
      {"GET http://h/ HTTP/1.1\nHost:h\n\n", false},
      // A value may hold blanks, tabs and colons; a line without a colon is no field.
      {"GET http://h/ HTTP/1.1\r\nX-A:\t one : two\r\nnot a field\r\n\r\n", false},
      {"GET http://h/ HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nContent-Length\t: 3\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\nTwo Words: x\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\r\nX-A: one\n\ttwo\n\n", true},
      {"GET http://h/ HTTP/1.1\r\n Host: h\r\n\r\n", true},
      {"GET http://h/ HTTP/1.1\rX-A : b\r\r", true},
      // Only the head counts: what follows its empty line is the body.
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 9\r\n\r\n X : y\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsUnreadHeaderLine(c.head), c.unread) << c.head;
}

// The name comes back in lower case, while the value keeps its case, its folds and its line end.
// Blanks and tabs between colon and value are skipped.
TEST_F(HttpHeaderFields, GetHeaderSplitsNameValueAndLineLength) {
  struct Case {
    std::string text;
    bool ok;
    // Marks the empty line that ends the head. It is a success with length 2 or 1, so a caller has
    // to test this flag as well as the optional.
    bool empty;
    std::string name;
    // Counts the whole field with line ends and folded lines, which is the step to the next field.
    // X-Long takes 13 + 6 + 8 = 27 bytes.
    std::size_t length;
    std::string value;
  } cases[] = {
      {"Host: a.example\r\nX: y\r\n", true, false, "host", 17, "a.example\r\n"},
      {"Content-TYPE:\t text/html\nNext: 1\n", true, false, "content-type", 25, "text/html\n"},
      {"X-Long: one\r\n two\r\n\tthree\r\nY: z\r\n", true, false, "x-long", 27, "one\r\n two\r\n\tthree\r\n"},
      {"Lone: cr\rNext: 1\r", true, false, "lone", 9, "cr\r"},
      {"\r\nbody", true, true, "", 2, ""},
      {"\nbody", true, true, "", 1, ""},
      {"No-End: value", false, false, "", 0, ""},
      {"no colon here\r\n", false, false, "", 0, ""},
      {"", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto h = GetHeader(c.text);
    ASSERT_EQ(h.has_value(), c.ok) << c.text;
    // A failed call returns an empty optional, which must not be dereferenced below.
    if (!c.ok) continue;
    EXPECT_EQ(h->empty, c.empty) << c.text;
    EXPECT_EQ(h->name, c.name) << c.text;
    EXPECT_EQ(h->lineLength, c.length) << c.text;
    EXPECT_EQ(std::string(h->value), c.value) << c.text;
  }
}

TEST_F(HttpHeaderFields, GetHeaderFailureTexts) {
  EXPECT_FALSE(GetHeader("A: b"));
  EXPECT_EQ(lines, "Header Termination Line not found in HTTP message.\n");
  lines.clear();
  EXPECT_FALSE(GetHeader("ab\r\n"));
  EXPECT_EQ(lines, "Header Name not found in HTTP message.\n");
  lines.clear();
  // A default string_view holds a null pointer, which gets its own message instead of the one for
  // a missing line end.
  EXPECT_FALSE(GetHeader(std::string_view()));
  EXPECT_EQ(lines, "Invalid pointer passed to GetHeader().\n");
}

// The digits must be followed by a line end inside the view, so a bare "42" fails. Leading folds
// and trailing blanks are skipped, a sign is refused, and a number too large for 64 bits fails
// instead of wrapping.
TEST_F(HttpHeaderFields, IntegerValues) {
  struct Case {
    const char* value;
    bool ok;
    std::int64_t out;
  } cases[] = {
      {"123\r\n", true, 123},         {"0 \r\n", true, 0},
      {"\r\n 42\r\n", true, 42},      {"12a\r\n", false, 0},
      {"\r\n", false, 0},             {"-5\r\n", false, 0},
      {"42", false, 0},  // no terminator inside the view
      {"3000000000\r\n", true, 3000000000LL},
      {"99999999999999999999999\r\n", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a call that reports success without storing a number is noticed.
    std::int64_t out = -1;
    EXPECT_EQ(GetIntFieldValue(c.value, out), c.ok) << c.value;
    if (c.ok) { EXPECT_EQ(out, c.out) << c.value; }
  }
}

TEST_F(HttpHeaderFields, FieldNamesAndValues) {
  FieldList items;
  // A comma inside quotes does not split an item, and the quotes are taken off. Names are put in
  // lower case, but the value Y keeps its case. Blanks around the equals sign and the fold before
  // x are dropped.
  ASSERT_TRUE(GetFieldNamesAndValues("No-Cache, Max-Age = 60 ,private=\"a, b\",\r\n\tx=Y\r\n", items));
  FieldList want = {{"no-cache", ""}, {"max-age", "60"}, {"private", "a, b"}, {"x", "Y"}};
  EXPECT_EQ(items, want);
  EXPECT_FALSE(GetFieldNamesAndValues("a=\"open\r\n", items));
  // The trace string is not cleared between the two failures, hence a search instead of a
  // comparison.
  EXPECT_NE(lines.find("without an end quote"), std::string::npos);
  EXPECT_FALSE(GetFieldNamesAndValues(" , ,\r\n", items));
  EXPECT_NE(lines.find("without any field names and values"), std::string::npos);
}

TEST_F(HttpHeaderFields, EntityTags) {
  std::vector<std::string> tags;
  // Quotes and the W/ prefix stay part of the tag, so weak and strong tags remain distinct. A
  // comma or a blank separates tags, but the blank inside "b c" does not.
  ASSERT_TRUE(GetEntityTags("\"a\", W/\"b c\" *\r\n", tags));
  EXPECT_EQ(tags, (std::vector<std::string>{"\"a\"", "W/\"b c\"", "*"}));
  EXPECT_FALSE(GetEntityTags("\"open\r\n", tags));
  EXPECT_FALSE(GetEntityTags("\r\n", tags));
}

// The two-digit year 94 must come out as 1994, and day and month names match in any case. A
// misspelt name, missing seconds or a negative day make the whole date fail.
TEST_F(HttpHeaderFields, DatesInAllThreeForms) {
  const std::time_t want = 784111777;  // 1994-11-06 08:49:37 UTC
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", true},
      {"sun, 06 nov 1994 08:49:37 GMT\r\n", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT\r\n", true},
      {"Sun Nov  6 08:49:37 1994\r\n", true},
      {"Sun, 06 Nox 1994 08:49:37 GMT\r\n", false},
      {"Sux, 06 Nov 1994 08:49:37 GMT\r\n", false},
      {"Sun, 06 Nov 1994 08:49 GMT\r\n", false},
      {"Sun, -6 Nov 1994 08:49:37 GMT\r\n", false},
      {"0\r\n", false},
      {"\r\n", false},
  };
  for (const auto& c : cases) {
    std::time_t t = 0;
    EXPECT_EQ(GetHttpDate(c.value, t), c.ok) << c.value;
    if (c.ok) { EXPECT_EQ(t, want) << c.value; }
  }
}

// Sizes are hexadecimal, so 1a is 16 + 10 = 26, and anything from the semicolon on is ignored. The
// long row of zeros ending in 1 passes while the shorter 1000000000000000 fails: the limit is on
// the value, not on the number of digits.
TEST_F(HttpHeaderFields, ChunkSizes) {
  struct Case {
    const char* line;
    bool ok;
    std::uint64_t size;
  } cases[] = {
      {"1a\r\n", true, 26},        {"FF;ext=1\r\n", true, 255},  {"0\r\n", true, 0},
      {"10 \r\n", true, 16},       {"\r\n", false, 0},           {"x1\r\n", false, 0},
      {"1x\r\n", false, 0},        {"0000000000000000001\r\n", true, 1},
      {"1000000000000000\r\n", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t size = 99;
    EXPECT_EQ(GetChunkSize(c.line, size), c.ok) << c.line;
    if (c.ok) { EXPECT_EQ(size, c.size) << c.line; }
  }
}

TEST_F(HttpHeaderFields, HexDumpLayout) {
  // CR, LF, 01 and ff have no printable form and show as four dots. The text column is padded to
  // 16 characters.
  std::string dump = HexDump(std::string("GET /\r\n\x01\xff", 9));
  // Nine bytes: seven missing cells of three blanks, seven blanks of text.
  EXPECT_EQ(dump, "    47 45 54 20 2f 0d 0a 01 ff " + std::string(21, ' ') + "    |GET /....       |\n");
  // Seventeen bytes need a second row for the last one. Twice the size of a single row proves that
  // a short row is padded to full width.
  EXPECT_EQ(HexDump(std::string(17, 'a')).size(), 2 * dump.size());
}

}  // namespace
}  // namespace qk::http
