/*
 * Checks the id types, their narrow and wide text holders, the hex helpers under those texts, and
 * 128-bit arithmetic on QKaddr. Expected values are written out as literals, so the tests pin byte
 * order, text form and what a rejected text leaves behind. Many cases run from tables, with the
 * same input given to the char and char16_t forms and both held to one expected text. The tests
 * share just a constant byte array and two text converters, so they can run in any order.
 */
#include "logtools/common/ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qk::logtools {
namespace {

// Ten different bytes, so a swapped or lost one shows. As text they read backwards, 0a09 first and
// 01 last, because byte 9 is printed first.
const std::uint8_t kIdBytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Keeps the low byte of each unit, which is enough for the hex digits and null texts compared
// here.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The expected values fit number << 8 | index | 0x40000000, with the number cut to 22 bits. Index
// 63 and number 1 give 0x4000013F; 0x7FFFFFFF is cut to 0x3FFFFF and gives 0x7FFFFF05. Number
// 0x400000 is zero after the cut and gives the null value, as do the indexes 64 and -1.
TEST(Qkid, MakeAndParts) {
  struct Case {
    int index;
    std::uint32_t number;
    std::uint32_t value;
  } cases[] = {
      {63, 1, 0x4000013F}, {64, 1, 0}, {0, 0x400000, 0}, {-1, 1, 0},
      {0, 1, 0x40000100},  {5, 0x7FFFFFFF, 0x7FFFFF05},
  };
  for (const auto& c : cases) EXPECT_EQ(Qkid::Make(c.index, c.number).Value(), c.value) << c.index;
  const Qkid q = Qkid::Make(5, 0x123);
  EXPECT_EQ(q.Index(), 5);
  EXPECT_EQ(q.Number(), 0x123);
  // A null Qkid reports -1 for both parts, so its index cannot be mistaken for index 0.
  EXPECT_EQ(Qkid().Index(), -1);
  EXPECT_EQ(Qkid().Number(), -1);
  EXPECT_EQ(Qkid(0x7FFFFFFF).Bits(), 0x3FFFFFFFu);
}

// The lowest byte comes first, and the top two bits of the last byte must be 01. 0x80 and 0xC0
// there give null, while 0x40 is accepted.
TEST(Qkid, Bytes) {
  const std::uint8_t bad[4] = {5, 1, 0, 0x80}, good[4] = {5, 1, 0, 0x40}, top[4] = {5, 1, 0, 0xC0};
  EXPECT_TRUE(Qkid::FromBytes(bad).IsNull());
  EXPECT_TRUE(Qkid::FromBytes(top).IsNull());
  EXPECT_EQ(Qkid::FromBytes(good).Value(), 0x40000105u);
  std::uint8_t out[4];
  Qkid(0x40000105).ToBytes(out);
  EXPECT_EQ(0, memcmp(out, good, 4));
}

// The low word is stored first but printed last, so bytes 01 to 08 come out as the text
// 0807060504030201.
TEST(PermaQkid, BytesAndHash) {
  EXPECT_EQ(PermaQkid(1, 1).Hash(), 1045749661u);
  const std::uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const PermaQkid p = PermaQkid::FromBytes(b);
  EXPECT_EQ(p.Low(), 0x04030201u);
  EXPECT_EQ(p.High(), 0x08070605u);
  std::uint8_t out[8];
  p.ToBytes(out);
  EXPECT_EQ(0, memcmp(out, b, 8));
  EXPECT_STREQ(PermaQkidText(p).Text(), "0807060504030201");
}

// The bytes are chosen to catch two mistakes: a signed compare would put 0x80 below 0x7F, and a
// compare starting at byte 9 would let 0xFF win for y.
TEST(Id80, CompareIsUnsignedByteOrder) {
  std::uint8_t a[10] = {}, b[10] = {};
  a[0] = 0x80;
  b[0] = 0x7F;
  b[9] = 0xFF;
  const Id80 x(a), y(b);
  EXPECT_EQ(x.Compare(y), 1);
  EXPECT_EQ(y.Compare(x), -1);
  EXPECT_EQ(x.Compare(x), 0);
  EXPECT_TRUE(x > y && x >= y && y < x && y <= x && x != y && !(x == y));
  EXPECT_TRUE(Id80::Null.IsNull());
  Id80 c;
  c.Assign(x);
  EXPECT_EQ(c, x);
}

TEST(ScopedQkid, CompareHashAndBytes) {
  const Id80 id(kIdBytes);
  const ScopedQkid lo(Qkid(0x40000105), id), hi(Qkid(0x7FFFFF00), id);
  EXPECT_LT(lo, hi);  // equal ids: Qkid words compared unsigned
  std::uint8_t otherBytes[10] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The other id starts with 0 instead of 1, so lo is greater although its Qkid word is the
  // smaller of the two.
  EXPECT_GT(lo, ScopedQkid(Qkid(0x7FFFFF00), Id80(otherBytes)));  // id first
  // The first four id bytes make 0x04030201. Shifting by 8 drops the 04, and the Qkid's index 5
  // fills the low byte, giving 0x03020105.
  EXPECT_EQ(lo.Hash(), 0x04030201u << 8 | 5);
  EXPECT_EQ(ScopedQkid(Qkid(), id).Hash(), 0xFFFFFFFFu);
  // The Qkid takes bytes 0 to 3, lowest first, and the ten id bytes follow from byte 4.
  std::uint8_t b[14];
  lo.ToBytes(b);
  EXPECT_EQ(b[0], 0x05);
  EXPECT_EQ(b[3], 0x40);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(ScopedQkid::FromBytes(b), lo);
  EXPECT_TRUE(ScopedQkid::Null.IsNull());
}

// Every holder, narrow and wide, from texts: what it holds afterwards.
TEST(TextHolders, FromText) {
  // An empty held text means the input was rejected. Except for addr, a text must have the
  // holder's full length, so "::" stands for exactly two zeros: "400::105" has 8 characters and
  // becomes 40000105, while "4::5" is too short. An addr may be shorter: "::" grows to fill 32
  // digits, and a text without it is filled with zeros on the left. A single colon or a second
  // "::" is refused, and letter case is kept.
  struct Case {
    const char* kind;
    const char* in;
    const char* held;
  } cases[] = {
      {"qkid", "400::105", "40000105"},
      {"qkid", "40000105", "40000105"},
      {"qkid", "4000ABcd", "4000ABcd"},
      {"qkid", "4::5", ""},
      {"qkid", "400001050", ""},
      {"qkid", "4000010", ""},
      {"qkid", "4000:105", ""},
      {"qkid", "4::0::05", ""},
      {"qkid", "4000010g", ""},
      {"qkid", "", ""},
      {"perma", "0807060504030201", "0807060504030201"},
      {"perma", "08::0201", ""},
      {"perma", "080706050403::01", "0807060504030001"},
      {"id80", "0a090807060504030201", "0a090807060504030201"},
      {"id80", "0a09::07060504030201", "0a090007060504030201"},
      {"id80", "0a0908070605040302", ""},
      {"scoped", "0a090807060504030201.40000105", "0a090807060504030201.40000105"},
      {"scoped", "0a090807060504030201.4000010", ""},
      {"scoped", "0a090807060504030201:40000105", ""},
      {"addr", "1", "00000000000000000000000000000001"},
      {"addr", "::1", "00000000000000000000000000000001"},
      {"addr", "1::", "10000000000000000000000000000000"},
      {"addr", "ab::cd", "ab0000000000000000000000000000cd"},
      {"addr", "123456789012345678901234567890123", ""},
      {"addr", "1::2::3", ""},
      {"addr", "", ""},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    const std::u16string w = Wide(c.in);
    std::string narrow, wide;
    // The kind picks the holder type. A new kind needs a line of its own here, since without one
    // both texts stay empty and would agree with a row that expects a rejection.
    if (kind == "qkid") narrow = QkidText(c.in).Text(), wide = Narrow(QkidWText(w.c_str()).Text());
    if (kind == "perma") narrow = PermaQkidText(c.in).Text(), wide = Narrow(PermaQkidWText(w.c_str()).Text());
    if (kind == "id80") narrow = Id80Text(c.in).Text(), wide = Narrow(Id80WText(w.c_str()).Text());
    if (kind == "scoped") narrow = ScopedQkidText(c.in).Text(), wide = Narrow(ScopedQkidWText(w.c_str()).Text());
    if (kind == "addr") narrow = QKaddrText(c.in).Text(), wide = Narrow(QKaddrWText(w.c_str()).Text());
    EXPECT_EQ(narrow, c.held) << kind << " " << c.in;
    EXPECT_EQ(wide, c.held) << kind << " wide " << c.in;
  }
}

// The casts choose between the overloads for a value pointer and a text pointer. Address holders
// show "<NULL>" where the other types show "(null)", and both spellings are pinned.
TEST(TextHolders, NullPointers) {
  EXPECT_STREQ(QkidText(static_cast<const Qkid*>(nullptr)).Text(), "(null)");
  EXPECT_STREQ(QkidText(static_cast<const char*>(nullptr)).Text(), "(null)");
  EXPECT_STREQ(PermaQkidText(static_cast<const PermaQkid*>(nullptr)).Text(), "(null)");
  EXPECT_STREQ(Id80Text(static_cast<const Id80*>(nullptr)).Text(), "(null)");
  EXPECT_STREQ(ScopedQkidText(static_cast<const ScopedQkid*>(nullptr)).Text(), "(null)");
  EXPECT_STREQ(QKaddrText(static_cast<const QKaddr*>(nullptr)).Text(), "<NULL>");
  EXPECT_STREQ(QKaddrText(static_cast<const char*>(nullptr)).Text(), "<NULL>");
  EXPECT_EQ(Narrow(QKaddrWText(static_cast<const QKaddr*>(nullptr)).Text()), "<NULL>");
  EXPECT_EQ(Narrow(QkidWText(static_cast<const Qkid*>(nullptr)).Text()), "(null)");
}

TEST(TextHolders, FromValuesAndBack) {
  const Id80 id(kIdBytes);
  const ScopedQkid sq(Qkid(0x40000105), id);
  EXPECT_STREQ(QkidText(Qkid()).Text(), "00000000");
  EXPECT_STREQ(QkidText(Qkid(0x40000105)).Text(), "40000105");
  EXPECT_STREQ(Id80Text(id).Text(), "0a090807060504030201");
  EXPECT_STREQ(ScopedQkidText(sq).Text(), "0a090807060504030201.40000105");
  EXPECT_EQ(Narrow(ScopedQkidWText(sq).Text()), "0a090807060504030201.40000105");
  QKaddr a;
  // Words 1 and 2 are left at their initial zero and show up as the sixteen zeros in the middle of
  // the text; word 3 is printed first.
  a.w[3] = 0x01020304;
  a.w[0] = 0xA0B0C0D0;
  EXPECT_STREQ(QKaddrText(a).Text(), "010203040000000000000000a0b0c0d0");
  EXPECT_STREQ(QKaddrText(&a).Text(), "010203040000000000000000a0b0c0d0");

  // Round trips through text for all five types, narrow and wide.
  EXPECT_EQ(QkidText(QkidText(Qkid(0x40000105)).Text()).ToQkid(), Qkid(0x40000105));
  // The inner holder is a temporary that lives until the end of the full expression, so its text
  // is still there while the outer holder parses it.
  EXPECT_EQ(QkidWText(QkidWText(Qkid(0x7FFFFFFF)).Text()).ToQkid(), Qkid(0x7FFFFFFF));
  const PermaQkid p(0xDEADBEEF, 0x01234567);
  EXPECT_EQ(PermaQkidText(PermaQkidText(p).Text()).ToPermaQkid(), p);
  EXPECT_EQ(PermaQkidWText(PermaQkidWText(p).Text()).ToPermaQkid(), p);
  EXPECT_EQ(Id80Text(Id80Text(id).Text()).ToId80(), id);
  EXPECT_EQ(Id80WText(Id80WText(id).Text()).ToId80(), id);
  EXPECT_EQ(ScopedQkidText(ScopedQkidText(sq).Text()).ToScopedQkid(), sq);
  EXPECT_EQ(ScopedQkidWText(ScopedQkidWText(sq).Text()).ToScopedQkid(), sq);
  EXPECT_EQ(QKaddrText(QKaddrText(a).Text()).ToQKaddr(), a);
  EXPECT_EQ(QKaddrWText(QKaddrWText(a).Text()).ToQKaddr(), a);
}

// Converting a rejected text gives the null or zero value, not an error. "80000105" is proper hex
// but its top bits are not 01, so it ends up null as well.
TEST(TextHolders, ParseFailures) {
  EXPECT_TRUE(QkidText("").ToQkid().IsNull());
  EXPECT_TRUE(QkidText("80000105").ToQkid().IsNull());  // not a valid Qkid
  EXPECT_FALSE(QkidText("4::5").IsSet());
  EXPECT_TRUE(QkidText("40000105").IsSet());
  EXPECT_FALSE(PermaQkidText("xyz").IsSet());
  QKaddr one;
  one.w[0] = 1;
  EXPECT_EQ(QKaddrText("1").ToQKaddr(), one);
  EXPECT_EQ(QKaddrText("::1").ToQKaddr(), one);
  EXPECT_TRUE(QKaddrText("zz").ToQKaddr().IsZero());
  // Scoped: id all zeros, or a null Qkid, gives the null value.
  EXPECT_TRUE(ScopedQkidText("00000000000000000000.40000105").ToScopedQkid().IsNull());
  EXPECT_TRUE(ScopedQkidText("0a090807060504030201.00000000").ToScopedQkid().IsNull());
  EXPECT_TRUE(ScopedQkidText("0a090807060504030201.80000105").ToScopedQkid().IsNull());
  // This text and the next have the full 29 characters, but the dot is not after digit 20. Length
  // alone is therefore not enough to be accepted.
  EXPECT_TRUE(ScopedQkidText("0a0908070605040302.0140000105").ToScopedQkid().IsNull());
  EXPECT_TRUE(ScopedQkidText("0a09080706050403020140000105.").ToScopedQkid().IsNull());
  EXPECT_TRUE(ScopedQkidText("").ToScopedQkid().IsNull());
}

// The four words are one two's complement number with its sign in the top bit of w3. It prints as
// a minus and a magnitude without leading zeros, but zero keeps one digit. The lowest value is the
// longest text: a minus and 32 digits. {0, 1, 0, 0} is 2 to the power 32, so the zeros of its low
// word must stay.
TEST(TextHolders, SetSigned) {
  struct Case {
    std::uint32_t w0, w1, w2, w3;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, "0"},
      {0x1F, 0, 0, 0, "1f"},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "-1"},
      {0, 0, 0, 0x80000000, "-80000000000000000000000000000000"},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, "7fffffffffffffffffffffffffffffff"},
      {0, 1, 0, 0, "100000000"},
  };
  for (const auto& c : cases) {
    QKaddr a;
    a.w[0] = c.w0, a.w[1] = c.w1, a.w[2] = c.w2, a.w[3] = c.w3;
    QKaddrText t;
    t.SetSigned(a);
    EXPECT_STREQ(t.Text(), c.text);
    QKaddrWText wt;
    wt.SetSigned(a);
    EXPECT_EQ(Narrow(wt.Text()), c.text);
  }
}

// Bytes are held lowest first and printed from the last one down. Without padding, leading zero
// bytes are dropped whole, not digit by digit: {0, 0, 0x12, 0} gives "120000", 0x0A keeps its zero
// as "0a", and four zero bytes still give "00". The returned pointer is at the terminator.
TEST(HexHelpers, FormatHex) {
  struct Case {
    std::uint8_t bytes[4];
    std::size_t count;
    bool pad;
    const char* text;
  } cases[] = {
      {{0, 0, 0x12, 0}, 4, false, "120000"}, {{0, 0, 0, 0}, 4, false, "00"},
      {{0, 0, 0x12, 0}, 4, true, "00120000"}, {{0x0A, 0, 0, 0}, 4, false, "0a"},
      {{0xFF, 0x01, 0, 0}, 2, false, "01ff"},
  };
  for (const auto& c : cases) {
    char out[16];
    char* end = FormatHex(c.bytes, c.count, out, sizeof out, c.pad);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(end, out + strlen(c.text));
    char16_t wout[16];
    ASSERT_NE(FormatHex(c.bytes, c.count, wout, 16, c.pad), nullptr);
    EXPECT_EQ(Narrow(wout), c.text);
  }
  char small[8] = "keep";
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(FormatHex(four, 4, small, 8, true), nullptr);  // needs 9
  // A buffer that is too small is refused before anything is written, so the old text survives.
  EXPECT_STREQ(small, "keep");
  char exact[9];
  EXPECT_NE(FormatHex(four, 4, exact, 9, true), nullptr);
  EXPECT_STREQ(exact, "04030201");
}

// Every digit value in every position, against the printf form.
TEST(HexHelpers, HexDigitsOfAWord) {
  const std::uint32_t values[] = {0, 9, 0xa, 0xf, 0x10, 0x9f, 0xa0, 0x01234567, 0x89abcdef,
                                  0xfedcba98, 0x76543210, 0x80000000, 0xffffffff};
  for (std::uint32_t v : values) {
    // got starts zeroed, so its ninth byte ends the text even if PutHexDigits8 writes just the
    // eight digits.
    char expect[9], got[9] = {};
    std::snprintf(expect, sizeof expect, "%08x", v);
    EXPECT_EQ(PutHexDigits8(got, v), got + 8);
    EXPECT_STREQ(got, expect);
  }
}

// Digits are taken from the right, so an odd count works: "abc" gives 0xbc and then 0x0a. Two
// bytes hold at most four digits, which is why "12345" fails; an empty text and a leading space
// fail too.
TEST(HexHelpers, ParseHex) {
  struct Case {
    const char* text;
    bool ok;
    std::uint8_t b0, b1;
  } cases[] = {
      {"1", true, 0x01, 0},    {"abc", true, 0xbc, 0x0a}, {"ABCD", true, 0xCD, 0xAB},
      {"", false, 0, 0},       {"12345", false, 0, 0},    {"1g", false, 0, 0},
      {"g1", false, 0, 0},     {"0000", true, 0, 0},      {" 1", false, 0, 0},
  };
  for (const auto& c : cases) {
    // The 0x55 filling shows that bytes above the parsed digits are cleared: "1" must leave b[1]
    // at 0. After a failure the bytes are not looked at.
    std::uint8_t b[2] = {0x55, 0x55};
    EXPECT_EQ(ParseHex(c.text, b, 2), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(b[0], c.b0) << c.text;
      EXPECT_EQ(b[1], c.b1) << c.text;
    }
    const std::u16string w = Wide(c.text);
    std::uint8_t wb[2];
    EXPECT_EQ(ParseHex(w.c_str(), wb, 2), c.ok) << c.text;
  }
}

// The result is the length of the source text, not of what was written: "12" returns 2 even when
// padded to eight digits, and "1::2" returns 4. Zero means refused, and the output is then
// emptied. The last argument asks for zero padding, but "::" is expanded to full width without it.
TEST(HexHelpers, CopyHexTextAndNull) {
  char out[9];
  EXPECT_EQ(CopyHexText(out, 9, "12", false), 2u);
  EXPECT_STREQ(out, "12");
  EXPECT_EQ(CopyHexText(out, 9, "12", true), 2u);
  EXPECT_STREQ(out, "00000012");
  EXPECT_EQ(CopyHexText(out, 9, "1::2", false), 4u);
  EXPECT_STREQ(out, "10000002");
  EXPECT_EQ(CopyHexText(out, 9, "123456789", false), 0u);  // not shorter than capacity
  EXPECT_STREQ(out, "");
  EXPECT_EQ(CopyHexText(out, 9, "12:3", false), 0u);
  EXPECT_STREQ(out, "");
  SetNullText(out);
  EXPECT_STREQ(out, "(null)");
  char16_t w[9];
  SetNullText(w);
  EXPECT_EQ(Narrow(w), "(null)");
}

// The first two steps carry out of word 0 and borrow back into it. Zero minus one then gives d
// with all bits set, which the compares read differently: Compare128 takes it as unsigned and
// larger than 1, Compare128WithLong as negative and below 0.
TEST(Int128, ArithmeticAndCompare) {
  QKaddr a, b;
  a.w[0] = 0xFFFFFFFF;
  b.w[0] = 1;
  Add128(a, b);
  EXPECT_EQ(a.w[0], 0u);
  EXPECT_EQ(a.w[1], 1u);
  Sub128(a, b);
  EXPECT_EQ(a.w[0], 0xFFFFFFFFu);
  EXPECT_EQ(a.w[1], 0u);
  QKaddr zero, d;
  Difference128(d, zero, b);  // wraps to all ones
  for (auto w : d.w) EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(CompareDifference128(zero, b), -1);
  EXPECT_EQ(CompareDifference128(b, zero), 1);
  EXPECT_EQ(CompareDifference128(b, b), 0);
  EXPECT_EQ(Compare128(d, b), 1);
  EXPECT_EQ(Compare128(b, d), -1);
  EXPECT_EQ(Compare128(b, b), 0);
  EXPECT_EQ(Compare128WithLong(b, 1), 0);
  EXPECT_EQ(Compare128WithLong(b, 2), -1);
  EXPECT_EQ(Compare128WithLong(d, 0), -1);  // word 3 negative
  QKaddr big;
  big.w[2] = 1;
  EXPECT_EQ(Compare128WithLong(big, 0x7FFFFFFF), 1);
}

TEST(Int128, ShiftsMasksAndCounts) {
  QKaddr one, r;
  one.w[0] = 1;
  ShiftLeft128(r, one, 127);
  EXPECT_EQ(r.w[3], 0x80000000u);
  // Source and result are the same object here, so the shift has to work in place.
  ShiftRight128(r, r, 127);
  EXPECT_EQ(r, one);
  ShiftLeft128(r, one, 33);
  EXPECT_EQ(r.w[1], 2u);
  EXPECT_EQ(LeadingZeroBits128(one), 127u);
  EXPECT_EQ(TrailingZeroBits128(r), 33u);
  EXPECT_EQ(CommonPrefixBits128(one, one), 128u);
  // one has bit 0 set and r has bit 33, so they first differ at bit 33, and the 127 - 33 = 94 bits
  // above it agree.
  EXPECT_EQ(CommonPrefixBits128(one, r), 94u);
  QKaddr m;
  // The first count sets bits from the top and the second from the bottom. 4 and 8 give F in the
  // top digit and FF in the low byte; 100 and 29 overlap, and the mask is then all ones.
  MaskFromBitRange(m, 4, 8);
  EXPECT_EQ(m.w[3], 0xF0000000u);
  EXPECT_EQ(m.w[0], 0xFFu);
  EXPECT_EQ(m.w[1] | m.w[2], 0u);
  MaskFromBitRange(m, 100, 29);
  for (auto w : m.w) EXPECT_EQ(w, 0xFFFFFFFFu);
  MaskFromBitRange(m, 0, 0);
  EXPECT_TRUE(m.IsZero());
  QKaddr v;
  v.w[0] = 0x1234;
  // Shifting out returns the byte that falls off, 0x34, and leaves 0x12. Shifting in moves that up
  // by a byte and puts 0xAB below it.
  EXPECT_EQ(ShiftOutLowByte128(v), 0x34);
  EXPECT_EQ(v.w[0], 0x12u);
  ShiftInLowByte128(v, 0xAB);
  EXPECT_EQ(v.w[0], 0x12ABu);
  QKaddr x, y, o;
  x.w[0] = 0xF0F0;
  y.w[0] = 0x0FF0;
  Xor128(o, x, y);
  EXPECT_EQ(o.w[0], 0xFF00u);
  And128(o, x, y);
  EXPECT_EQ(o.w[0], 0x00F0u);
  Or128(o, x, y);
  EXPECT_EQ(o.w[0], 0xFFF0u);
  Not128(o, x);
  EXPECT_EQ(o.w[0], ~0xF0F0u);
  EXPECT_EQ(o.w[3], 0xFFFFFFFFu);
  AndLow32(o, x, 0xFF);
  EXPECT_EQ(o.w[0], 0xF0u);
  OrLow32(o, x, 0xF);
  EXPECT_EQ(o.w[0], 0xF0FFu);
}

// Negative numbers extend their sign through the upper words and 7 leaves them zero, but
// 0x66666666 is repeated in all four words.
TEST(Int128, FromLongAndBytes) {
  QKaddr a;
  Int128FromLong(a, -2);
  EXPECT_EQ(a.w[0], 0xFFFFFFFEu);
  EXPECT_EQ(a.w[3], 0xFFFFFFFFu);
  Int128FromLong(a, 7);
  EXPECT_EQ(a.w[0], 7u);
  EXPECT_EQ(a.w[1], 0u);
  Int128FromLong(a, 0x66666666);
  for (auto w : a.w) EXPECT_EQ(w, 0x66666666u);
  const std::uint8_t be[3] = {0x01, 0x02, 0x03};
  Int128FromBytes(a, be, 3, 0);
  EXPECT_EQ(a.w[0], 0x010203u);
  // The first byte is the highest. 0x010203 moved up 12 bits is 0x10203000; moved up 124 bits,
  // just the low digit 3 still fits, at the top of word 3.
  Int128FromBytes(a, be, 3, 12);  // one whole byte, then 4 bits
  EXPECT_EQ(a.w[0], 0x10203000u);
  Int128FromBytes(a, be, 3, 124);  // bytes beyond the top are dropped
  EXPECT_EQ(a.w[3], 0x30000000u);
}

// Word 0 is shifted right by 12 for a page size of 4096 and by 7 for 512, then the other words are
// added: 0x12345 >> 12 is 0x12, plus 1 + 2 + 3.
TEST(Int128, PageHashAndByteHelpers) {
  QKaddr a;
  a.w[0] = 0x12345;
  a.w[1] = 1;
  a.w[2] = 2;
  a.w[3] = 3;
  EXPECT_EQ(QKaddr::PageHash(a, 4096), 0x12u + 6);
  EXPECT_EQ(QKaddr::PageHash(a, 512), (0x12345u >> 7) + 6);
  const std::uint8_t src[4] = {1, 2, 3, 4};
  std::uint8_t dst[4];
  ReverseBytes(src, 4, dst);
  EXPECT_EQ(dst[0], 4);
  EXPECT_EQ(dst[3], 1);
  std::uint8_t s16[16], d16[16];
  for (int i = 0; i < 16; ++i) s16[i] = static_cast<std::uint8_t>(i);
  // The pointer returned is the advanced source, not the destination.
  EXPECT_EQ(CopyBytes16Advance(s16, d16), s16 + 16);
  EXPECT_EQ(0, memcmp(s16, d16, 16));
  std::uint8_t b[16];
  // Word 0 comes first and each word has its lowest byte first, so word 3 starts at byte 12.
  a.ToBytes(b);
  EXPECT_EQ(b[0], 0x45);
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b[12], 3);
  EXPECT_EQ(QKaddr::FromBytes(b), a);
}

}  // namespace
}  // namespace qk::logtools
