/*
 * Checks the printf body formatter against records built by hand. Body collects the bytes of a
 * format item and its arguments, Load wraps them as a tag 8 record and parses it, and Format runs
 * UnpackPrintf in a guarded buffer. RunTable does this for a list of cases and compares text and
 * status. In each case the format must be added first and the arguments after it in the order the
 * conversions read them, star widths and precisions before their values. The last two tests call
 * the helper functions directly.
 */
#include "logtools/loglister/printf/printfdecode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "logtools/common/status.h"
#include "logtools/loglister/format.h"

namespace qk::printfdecode {
namespace {

using namespace qk::logtools;

// The hook LogLister calls printf bodies through.
static_assert(std::is_same_v<decltype(&FormatPrintfBody), loglister::PrintfBodyFormatter>);

// A record body written byte by byte from the record format (u16 type,
// u16 length, bytes; plain numbers little-endian), not through TlvBuffer's
// own writers.
class Body {
 public:
  Body& Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) m_bytes.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  // Writes the lowest byte first: the value 0x1234 in 2 bytes becomes 34 12.
  Body& Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Body& I16(std::int16_t v) { return Le(static_cast<std::uint16_t>(v), 2); }
  Body& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
  Body& U32(std::uint32_t v) { return Le(v, 4); }
  Body& U64(std::uint64_t v) { return Le(v, 8); }
  // The length counts bytes and excludes the type and length fields: Str("a") gives 03 02 01 00
  // 61. No terminator is stored.
  Body& Item(std::uint16_t type, const std::vector<std::uint8_t>& bytes) {
    Le(type, 2);
    Le(bytes.size(), 2);
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Body& Str(const std::string& s) { return Item(0x203, std::vector<std::uint8_t>(s.begin(), s.end())); }
  Body& Fmt(const std::string& s) { return Str(s); }
  Body& WStr(const std::u16string& s) {
    std::vector<std::uint8_t> b;
    // Each unit becomes two bytes, low byte first, so the item length is twice the number of
    // units.
    for (char16_t u : s) {
      b.push_back(static_cast<std::uint8_t>(u));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return Item(0x206, b);
  }
  // Id items from their text form (last byte first).
  Body& IdItem(std::uint16_t type, const std::string& hex) {
    std::vector<std::uint8_t> b;
    // Takes the hex pairs from the end: "40000105" is stored as 05 01 00 40. Stopping below 2
    // keeps the unsigned index from wrapping.
    for (std::size_t i = hex.size(); i >= 2; i -= 2) b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i - 2, 2), nullptr, 16)));
    return Item(type, b);
  }
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Loads the body as the value of a tag 8 record.
void Load(TlvBuffer& record, const Body& body) {
  std::vector<std::uint8_t> wire;
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wire.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The record starts with a fixed four-byte number, then the tag and the value length in two
  // bytes each, so a body must stay below 65536 bytes.
  le(0x564C5403u, 4);
  le(8, 2);
  le(static_cast<std::uint32_t>(body.Bytes().size()), 2);
  wire.insert(wire.end(), body.Bytes().begin(), body.Bytes().end());
  std::size_t used = 0;
  // A failed ASSERT leaves only this function, not the test that called it. It also needs the
  // function to return void.
  ASSERT_EQ(record.Parse(wire.data(), wire.size(), &used), 0u);
  // Parse must take the whole input; a wrong length field in the record would show here.
  ASSERT_EQ(used, wire.size());
}

struct Result {
  std::uint32_t rc;
  std::string text;
};

// Formats into room bytes of a larger buffer and checks that nothing past
// the room was touched.
Result Format(const Body& body, std::size_t room = 1024) {
  TlvBuffer record;
  Load(record, body);
  // The 16 extra bytes keep their fill value unless the formatter writes past the room.
  std::vector<char> buffer(room + 16, '\x7f');
  const std::uint32_t rc = UnpackPrintf(record, buffer.data(), room);
  for (std::size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x7f') << "written past the room at " << i;
  // With a room of 0 nothing may be written, so there is no terminator to look for.
  if (room == 0) return {rc, std::string()};
  // Searches only inside the room. If no terminator is found, the text is not read as a C string,
  // which could run past the buffer.
  const void* nul = std::memchr(buffer.data(), 0, room);
  EXPECT_NE(nul, nullptr) << "not terminated inside the room";
  return {rc, nul ? std::string(buffer.data()) : std::string()};
}

struct Case {
  const char* what;
  Body body;
  std::string text;
  // Left out, it expects 0. That also holds for the tables with missing arguments, because
  // UnpackPrintf stops there without reporting a failure.
  std::uint32_t rc = 0;
};

void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Uses the default room of 1024, so no case in a table is cut by the room.
    const Result r = Format(c.body);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.rc, c.rc) << c.what;
  }
}

TEST(UnpackPrintf, IntegerConversionsFlagsAndWidths) {
  RunTable({
      {"widths and zero padding", Body().Fmt("%5d|%-5d|%05d").I32(42).I32(42).I32(-42), "   42|42   |-0042"},
      {"left with zero pads zeros after", Body().Fmt("%-05d").I32(7), "70000"},
      {"plus and blank signs", Body().Fmt("%+d|% d|%+ d|% +d|%+d").I32(5).I32(5).I32(5).I32(5).I32(-5), "+5| 5|+5|+5|-5"},
      {"sign before zero padding", Body().Fmt("%+06d|% 06d").I32(42).I32(42), "+00042| 00042"},
      {"flags repeated in any order", Body().Fmt("%-+-+6d|").I32(3), "+3    |"},
      {"i is d; l and L are 4 bytes", Body().Fmt("%i %ld %Ld").I32(-1).I32(INT_MIN).I32(INT_MAX), "-1 -2147483648 2147483647"},
      {"u o x X", Body().Fmt("%u %o %x %X").U32(0xFFFFFFFFu).U32(8).U32(255).U32(0xABCDEF), "4294967295 10 ff ABCDEF"},
      {"h reads 2 bytes signed", Body().Fmt("%hd").Raw({0xFF, 0xFF}), "-1"},
      {"h reads 2 bytes unsigned", Body().Fmt("%hu").Raw({0xFF, 0xFF}), "65535"},
      {"h then the next argument", Body().Fmt("%hx,%d").Raw({0x34, 0x12}).I32(9), "1234,9"},
      {"I64 unsigned", Body().Fmt("%I64u").U64(~0ull), "18446744073709551615"},
      {"I64 signed minimum", Body().Fmt("%I64d").U64(0x8000000000000000ull), "-9223372036854775808"},
      {"I64 hex and octal", Body().Fmt("%I64x %I64o").U64(0x123456789abcdef0ull).U64(1ull << 63),
       "123456789abcdef0 1000000000000000000000"},
      {"I32 is not a size: I is used up, 32d is text", Body().Fmt("%I32d %d").I32(7), "32d 7"},
      {"I6 is not a size either", Body().Fmt("%I6x|%d").I32(1), "6x|1"},
      {"size letters repeat, the last counts", Body().Fmt("%hlhd|%lhd").Raw({0xFE, 0xFF}).Raw({0xFD, 0xFF}), "-2|-3"},
      {"I64 then h is short", Body().Fmt("%I64hd").Raw({0xFF, 0xFF}), "-1"},
      {"precision is minimum digits", Body().Fmt("%.4d|%.4d|%6.3d").I32(7).I32(-7).I32(5), "0007|-0007|   005"},
      {"precision 0 still writes one digit", Body().Fmt("%.0d|%.d").I32(0).I32(0), "0|0"},
      {"precision above 100 is 100", Body().Fmt("%.150d").I32(5), std::string(99, '0') + "5"},
      {"width from the record", Body().Fmt("%*d|%-*d|").I32(5).I32(42).I32(4).I32(1), "   42|1   |"},
      {"negative width pads nothing", Body().Fmt("%*d|").I32(-5).I32(42), "42|"},
      {"precision from the record", Body().Fmt("%.*d").I32(3).I32(7), "007"},
      {"precision from the record above 100", Body().Fmt("%.*u").I32(1000).U32(1), std::string(99, '0') + "1"},
      {"negative precision from the record counts as none", Body().Fmt("%.*x").I32(-3).U32(0x1f), "1f"},
  });
}

// Covers where the prefix appears and where the zeros go. "%#08X" of 255 has 0XFF as its text, and
// the four missing places are filled after 0X: 0X0000FF. "%-06x" of 1 gets the prefix from the 0
// flag, and its three zeros then follow the text: 0x1000.
TEST(UnpackPrintf, PrefixRuleOfOctalAndHex) {
  RunTable({
      {"alternate forms", Body().Fmt("%#x %#o %#X").U32(255).U32(8).U32(255), "0xff 010 0XFF"},
      {"alternate forms of zero", Body().Fmt("%#x %#o %#X").U32(0).U32(0).U32(0), "0 0 0"},
      {"alternate with blank padding", Body().Fmt("%#8x|%-#8x|").U32(255).U32(255), "    0xff|0xff    |"},
      {"alternate with zero padding", Body().Fmt("%#08X").U32(255), "0X0000FF"},
      // A "0" pad or a precision gives the prefix without "#", and for 0 too.
      {"zero padding gives the prefix", Body().Fmt("%08x|%05o|%04X").U32(255).U32(8).U32(10), "0x0000ff|00010|0X0A"},
      {"zero padding gives the prefix of zero", Body().Fmt("%#05x").U32(0), "0x000"},
      {"precision gives the prefix", Body().Fmt("%.4x|%.3o|%.0X").U32(255).U32(8).U32(0), "0x00ff|0010|0X0"},
      {"left and zero pad after the prefixed text", Body().Fmt("%-06x|").U32(1), "0x1000|"},
      {"u and d get no prefix", Body().Fmt("%#u|%#d").U32(8).I32(8), "8|8"},
  });
}

// Two-byte characters show their low byte only, so 'a' with a high byte of 0x12 is still a. A
// percent sign takes a width like any conversion: "%5%" gives four blanks and the sign. An unknown
// letter reads no argument, so in "a%qb%d" the number goes to %d.
TEST(UnpackPrintf, PointerAndCharacter) {
  RunTable({
      {"p is 8 upper-case digits", Body().Fmt("%p|%p").U32(0x1234).U32(0xabcdef12u), "00001234|ABCDEF12"},
      {"p with a precision", Body().Fmt("%.3p|%.10p").U32(0x1234).U32(0xabcdef12u), "1234|00ABCDEF12"},
      {"p with sizes still reads 4 bytes", Body().Fmt("%I64p,%hp").U32(1).U32(2), "00000001,00000002"},
      {"p takes no sign and no prefix", Body().Fmt("%+#p").U32(1), "00000001"},
      {"c and C: low byte of 2", Body().Fmt("%c%C%lc%hC").Raw({'a', 0x12}).Raw({'b', 0}).Raw({'c', 0}).Raw({'d', 0}), "abcd"},
      {"c padded", Body().Fmt("%3c|%-3c|").Raw({'x', 0}).Raw({'y', 0}), "  x|y  |"},
      {"c of a zero writes nothing", Body().Fmt("[%c]%d").Raw({0, 0}).I32(1), "[]1"},
      {"percent", Body().Fmt("100%% %5%|%-3%|").I32(0), "100%     %|%  |"},
      {"unknown conversion reads nothing", Body().Fmt("a%qb%d").I32(1), "ab1"},
      {"unknown conversion is still padded", Body().Fmt("[%3q]").I32(1), "[   ]"},
  });
}

TEST(UnpackPrintf, Strings) {
  // The longest strings that fit: 103 characters or 51 units, plus the terminator. One more makes
  // the read fail, the BAD text takes the argument's place and the rest of the format is not
  // shown.
  const std::string s103(103, 'n');
  const std::u16string w51(51, u'w');
  RunTable({
      {"narrow", Body().Fmt("<%s>").Str("hello"), "<hello>"},
      {"narrow with h and I64", Body().Fmt("%hs|%I64s").Str("a").Str("b"), "a|b"},
      {"wide by l, L, S, lS", Body().Fmt("%ls|%Ls|%S|%lS").WStr(u"a").WStr(u"b").WStr(u"c").WStr(u"d"), "a|b|c|d"},
      {"narrow by hS and I64S", Body().Fmt("%hS|%I64S").Str("x").Str("y"), "x|y"},
      {"wide keeps each unit's low byte", Body().Fmt("%S").WStr(u"\u20ac\u00e9z"), "\xac\xe9z"},
      {"wide stops at a unit whose low byte is zero", Body().Fmt("%S|").WStr(u"ab\u0100cd"), "ab|"},
      {"precision cuts", Body().Fmt("%.3s|%.0s|%.9s").Str("abcdef").Str("abc").Str("abc"), "abc||abc"},
      {"width pads", Body().Fmt("%6s|%-6s|%06s").Str("abc").Str("abc").Str("abc"), "   abc|abc   |000abc"},
      {"empty string", Body().Fmt("[%s]").Str(""), "[]"},
      {"narrow of 103 characters", Body().Fmt("%s").Str(s103), s103},
      {"narrow of 104 characters is bad", Body().Fmt("%s|%d").Str(s103 + "n").I32(1), "BAD '%s' CONVERSION"},
      {"wide of 51 units", Body().Fmt("%S").WStr(w51), std::string(51, 'w')},
      {"wide of 52 units is bad", Body().Fmt("%S|%d").WStr(w51 + u"w").I32(1), "BAD '%S' CONVERSION"},
      {"wide item where narrow is wanted stops the walk", Body().Fmt("%s then %d").WStr(u"x").I32(5), "BAD '%s' CONVERSION"},
      {"narrow item where wide is wanted", Body().Fmt("%ls then %d").Str("x").I32(5), "BAD '%S' CONVERSION"},
      {"missing string", Body().Fmt("a %s b"), "a BAD '%s' CONVERSION"},
      {"bad text is cut by the precision too", Body().Fmt("%.3s|").I32(0), "BAD"},
  });
}

TEST(UnpackPrintf, ProductConversions) {
  // Ten bytes as 20 hex digits, all different, so a wrong byte order shows. The P item changes the
  // first pair to 11 to tell it apart from its neighbours.
  const std::string id = "0a090807060504030201";
  // Ids are stored last byte first. The DN item holds 14 bytes: four for 40000105, then ten for
  // the part printed ahead of the dot. Cut after the first four, it still shows 40000105, behind
  // 20 zeros. DG on a P item prints zeros and sets the status, so neither the bar nor %d appears.
  RunTable({
      {"DC", Body().Fmt("%DC").IdItem(0x201, "40000105"), "40000105"},
      {"DC of a value that is not a Qkid", Body().Fmt("%DC").IdItem(0x201, "80000105"), "00000000"},
      {"DA", Body().Fmt("%DA").IdItem(0x200, "000102030405060708090a0b0c0d0e0f"), "000102030405060708090a0b0c0d0e0f"},
      {"DG DP DS", Body().Fmt("%DG %DP %DS").IdItem(0x208, id).IdItem(0x209, "11" + id.substr(2)).IdItem(0x20A, id),
       id + " 11" + id.substr(2) + " " + id},
      {"DN", Body().Fmt("%DN").Item(0x20B, {0x05, 0x01, 0x00, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       id + ".40000105"},
      {"D with width", Body().Fmt("[%10DC][%-10DC]").IdItem(0x201, "40000001").IdItem(0x201, "40000002"),
       "[  40000001][40000002  ]"},
      {"D with precision is not cut", Body().Fmt("%.2DC").IdItem(0x201, "40000001"), "40000001"},
      {"DZ reads nothing and prints Z", Body().Fmt("%DZ%d").I32(3), "Z3"},
      {"D at the end of the format", Body().Fmt("x%D"), "x"},
      {"DG of a P item is zeros and stops", Body().Fmt("%DG|%d").IdItem(0x209, id).I32(1), std::string(20, '0')},
      {"DA missing", Body().Fmt("%DA|"), std::string(32, '0')},
      {"DN of a short item", Body().Fmt("%DN").Item(0x20B, {0x05, 0x01, 0x00, 0x40}),
       std::string(20, '0') + ".40000105"},
  });
}

TEST(UnpackPrintf, MissingArgumentsAndTheStickyStatus) {
  // A read past the end keeps the bytes it found and takes the others as 0: 34 12 gives 1234, and
  // 01 02 03 as a 64-bit value gives 30201. The conversion that met the end is still written, and
  // nothing after it. A missing star precision reads as 0 and counts as given, which cuts the BAD
  // text to nothing.
  RunTable({
      {"missing number prints zero and stops", Body().Fmt("%d %d|tail").I32(5), "5 0"},
      {"cut number keeps the bytes found", Body().Fmt("%x|%d").Raw({0x34, 0x12}), "1234"},
      {"missing width", Body().Fmt("%*d|"), "0"},
      {"missing precision: 0, so the bad text is cut away", Body().Fmt("%.*s|"), ""},
      {"missing 64-bit", Body().Fmt("%I64x|").Raw({1, 2, 3}), "30201"},
      {"stop before the next literal", Body().Fmt("%c.").Raw({'z'}), "z"},
      {"a conversion cut by the end of the format", Body().Fmt("abc%-05.3I64"), "abc"},
      {"a lone percent at the end", Body().Fmt("abc%"), "abc"},
      {"extra arguments are ignored", Body().Fmt("%d").I32(1).I32(2), "1"},
      {"empty format", Body().Fmt(""), ""},
  });
}

TEST(UnpackPrintf, FormatItem) {
  // 197 letters and "%d" make 199 characters, which with the terminator just fill the 200 bytes
  // UnpackPrintf has for a format. The next case adds one more and must fail with an empty text.
  const std::string f199 = std::string(197, 'f') + "%d";
  Result r = Format(Body().Fmt(f199).I32(12));
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.text, std::string(197, 'f') + "12");
  r = Format(Body().Fmt(f199 + "x").I32(12));
  EXPECT_EQ(r.rc, QKSTATUS_VALUE_TOO_BIG);
  EXPECT_EQ(r.text, "");

  // A plain number first, a wide string and an empty record all lack the narrow string item that
  // must lead the body.
  r = Format(Body().I32(7));
  EXPECT_EQ(r.rc, QKSTATUS_WRONG_TAG);
  EXPECT_EQ(r.text, "");
  r = Format(Body().WStr(u"%d"));
  EXPECT_EQ(r.rc, QKSTATUS_WRONG_TAG);
  r = Format(Body());
  EXPECT_EQ(r.rc, QKSTATUS_WRONG_TAG);
  // A format item longer than the record.
  r = Format(Body().Raw({0x03, 0x02, 0x10, 0x00, 'a', 'b'}));
  // The item header claims 16 bytes but two follow. The peek accepts the header, so the status
  // comes from reading the format itself.
  EXPECT_EQ(r.rc, QKSTATUS_END_OF_TLV);
  EXPECT_EQ(r.text, "");
}

TEST(UnpackPrintf, Room) {
  const Body body = Body().Fmt("abc%5d").I32(42);  // "abc   42", 8 characters
  // Eight characters need a room of 9. In a room of 5, "abc" leaves space for one of the three
  // padding blanks; in a room of 1, only the terminator fits.
  struct {
    std::size_t room;
    std::string text;
    std::uint32_t rc;
  } cases[] = {
      {9, "abc   42", 0},
      {8, "abc   4", QKSTATUS_FORMATTED_TOO_BIG},
      {5, "abc ", QKSTATUS_FORMATTED_TOO_BIG},
      {1, "", QKSTATUS_FORMATTED_TOO_BIG},
      {0, "", QKSTATUS_FORMATTED_TOO_BIG},
  };
  for (const auto& c : cases) {
    const Result r = Format(body, c.room);
    EXPECT_EQ(r.text, c.text) << c.room;
    EXPECT_EQ(r.rc, c.rc) << c.room;
  }
  // An empty format loses nothing, so a room of 1 is enough for status 0.
  EXPECT_EQ(Format(Body().Fmt(""), 1).rc, 0u);
}

// Widths far beyond any line: the text is cut at the room, and the walk
// does not pad on towards the width.
TEST(UnpackPrintf, HugeWidthsAreBoundedByTheRoom) {
  // Every case gets a room of 64 and so shows 63 characters. With left alignment the digit comes
  // first and 62 blanks follow. The zero padded hex shows 0x and 61 zeros, its digit lost in the
  // cut. The huge precision is first limited to 100 digits, of which the leading 63 zeros remain.
  struct {
    const char* what;
    Body body;
    std::string text;
  } cases[] = {
      {"digits", Body().Fmt("%2147483647d").I32(1), std::string(63, ' ')},
      {"digits beyond int", Body().Fmt("%99999999999999999999999d").I32(1), std::string(63, ' ')},
      {"star", Body().Fmt("%*d").I32(INT_MAX).I32(1), std::string(63, ' ')},
      {"left star", Body().Fmt("%-*d").I32(INT_MAX).I32(1), "1" + std::string(62, ' ')},
      {"zero padded hex", Body().Fmt("%0*x").I32(INT_MAX).U32(1), "0x" + std::string(61, '0')},
      {"many huge conversions", Body().Fmt("%*s%*s%*s").I32(INT_MAX).Str("a").I32(INT_MAX).Str("b").I32(INT_MAX).Str("c"),
       std::string(63, ' ')},
      {"precision digits beyond int", Body().Fmt("%.99999999999999999999d").I32(1), std::string(63, '0')},
  };
  for (const auto& c : cases) {
    const Result r = Format(c.body, 64);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.rc, QKSTATUS_FORMATTED_TOO_BIG) << c.what;
  }
}

// Arguments that run over the 256-byte blocks of the record.
TEST(UnpackPrintf, ArgumentsAcrossBlocks) {
  std::string format;
  std::string expected;
  // Kept apart from the format, which must come first in the record but is complete only after the
  // loop.
  Body args;
  for (int i = 0; i < 40; ++i) {
    format += "%I64x,";
    args.U64(0x0102030405060708ull * (i + 1));
    char text[24];
    // The cast matches %llx, as std::uint64_t may be a different type of the same size.
    std::snprintf(text, sizeof text, "%llx,", static_cast<unsigned long long>(0x0102030405060708ull * (i + 1)));
    expected += text;
  }
  // Each conversion takes 6 characters, so 198 keeps exactly 33 of the 40. The values left over
  // are extra arguments, which are ignored.
  format.resize(198);  // keep it a valid format
  Body body = Body().Fmt(format);
  for (std::uint8_t b : args.Bytes()) body.Raw({b});
  TlvBuffer record;
  Load(record, body);
  // Makes sure the record really spans blocks. The format item takes 202 bytes and the values 320,
  // well over one block of 256.
  ASSERT_GT(record.BlockCount(), 1u);
  std::vector<char> out(2048);
  ASSERT_EQ(UnpackPrintf(record, out.data(), out.size()), 0u);
  const std::size_t shown = std::string(out.data()).size();
  // The comparison below accepts any correct beginning, even a very short one, so this makes sure
  // the walk did not stop early. The 33 values give 546 characters.
  EXPECT_GT(shown, 300u);
  EXPECT_EQ(std::string(out.data()), expected.substr(0, shown));
}

TEST(FormatNumber, BasesPrecisionsAndTheHighWord) {
  struct {
    std::uint32_t low, high;
    unsigned base;
    int precision;
    const char* text;
  } cases[] = {
      {0, 0, 10, 0, "0"},
      {0, 0, 16, 3, "000"},
      {255, 0, 8, 5, "00377"},
      {0xdeadbeef, 0, 16, 0, "deadbeef"},
      {0, 1, 16, 0, "100000000"},
      {0xFFFFFFFF, 0xFFFFFFFF, 10, 0, "18446744073709551615"},
      {1, 0, 10, 500, nullptr},  // 100 digits at most
  };
  for (const auto& c : cases) {
    // Exactly the space FormatNumber asks for: 100 digits and the terminator.
    char out[kMaxPrecision + 1];
    char* end = FormatNumber(out, c.low, c.high, c.base, c.precision);
    // A null text stands for the case that asks for 500 digits and gets 100: 99 zeros and a 1.
    const std::string want = c.text ? c.text : std::string(99, '0') + "1";
    EXPECT_EQ(std::string(out), want);
    // The returned pointer must stand on the terminator, because UnpackPrintf computes lengths
    // from it.
    EXPECT_EQ(end, out + want.size());
  }
  // Digits, the dash and the capital Z must stay as they are.
  char text[] = "0xab-Zq";
  UpperCase(text);
  EXPECT_STREQ(text, "0XAB-ZQ");
}

TEST(FormatProductValue, LettersAndOthers) {
  TlvBuffer record;
  // The number after the id shows how far the reads went: the unknown letter must take nothing,
  // and C only its own item, so that 77 comes next.
  Load(record, Body().IdItem(0x201, "40000105").I32(77));
  char out[kProductValueRoom];
  // A known text in the buffer shows that a refused letter writes nothing, not even a terminator.
  std::strcpy(out, "untouched");
  EXPECT_EQ(FormatProductValue(record, "Q", out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(FormatProductValue(record, "C", out), 1);
  EXPECT_STREQ(out, "40000105");
  std::int32_t next = 0;
  record >> next;
  EXPECT_EQ(next, 77);
  // A small room cuts the text.
  TlvBuffer again;
  Load(again, Body().IdItem(0x201, "40000105"));
  // A room of 4 holds three characters and the terminator. The result is still 1, so the caller is
  // not told of the cut.
  EXPECT_EQ(FormatProductValue(again, "C", out, 4), 1);
  EXPECT_STREQ(out, "400");
}

}  // namespace
}  // namespace qk::printfdecode
