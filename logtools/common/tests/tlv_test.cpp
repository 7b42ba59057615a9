/*
 * Checks TlvBuffer against wire bytes that the tests build themselves. Wire lays out the 8-byte
 * header and value by hand, Pattern supplies recognisable data, and Packed flattens a buffer so
 * that the two forms can be compared. The first group of tests works on raw bytes, block
 * boundaries, Parse and Pack; the TlvItems group covers typed items with their own 4-byte headers.
 * Many sizes are picked around the 256-byte block, and many tests look at the sticky status as
 * well as the return code.
 */
#include "logtools/common/tlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qk::logtools {
namespace {

// Lays out signature (4 bytes), tag (2) and length (2) in little-endian order, then the value,
// without using TlvBuffer's own packing code. A value of 300 bytes, 0x012C, gives the length bytes
// 0x2C, 0x01. Passing kDeadSignature makes a record that Parse must reject.
std::vector<std::uint8_t> Wire(std::uint16_t tag, const std::vector<std::uint8_t>& value,
                               std::uint32_t sig = TlvBuffer::kSignature) {
  const std::uint8_t head[8] = {std::uint8_t(sig),      std::uint8_t(sig >> 8), std::uint8_t(sig >> 16),
                                std::uint8_t(sig >> 24), std::uint8_t(tag),      std::uint8_t(tag >> 8),
                                std::uint8_t(value.size()), std::uint8_t(value.size() >> 8)};
  // Sized once, so no growing insert into an 8-byte vector.
  std::vector<std::uint8_t> w(sizeof head + value.size());
  std::copy(std::begin(head), std::end(head), w.begin());
  std::copy(value.begin(), value.end(), w.begin() + sizeof head);
  return w;
}

// Gives 3, 10, 17 and so on, wrapping at 256: index 36 is 255 and index 37 is 6. The sequence
// repeats only after 256 bytes, so data shifted by fewer bytes fails a comparison.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// Hands Pack exactly WireSize() bytes, so each use also checks that the two agree on the size.
std::vector<std::uint8_t> Packed(const TlvBuffer& b) {
  std::vector<std::uint8_t> out(b.WireSize());
  EXPECT_EQ(b.Pack(out.data(), out.size()), 0u);
  return out;
}

// A block holds 256 bytes. Filling it exactly must not start a second one; byte 257 must.
TEST(TlvBuffer, BlockBoundary) {
  TlvBuffer b(7);
  const auto v = Pattern(257);
  ASSERT_EQ(b.AppendBytes(v.data(), 256), 0u);
  EXPECT_EQ(b.BlockCount(), 1u);
  ASSERT_EQ(b.AppendBytes(v.data() + 256, 1), 0u);
  EXPECT_EQ(b.BlockCount(), 2u);
  EXPECT_EQ(b.PayloadLength(), 257u);
  EXPECT_EQ(Packed(b), Wire(7, v));
}

TEST(TlvBuffer, NumberSplitOverBlocks) {
  TlvBuffer b(1);
  // 254 bytes leave two free in the first block, so the 4-byte number that follows is cut in half
  // by the boundary.
  const auto filler = Pattern(254);
  b.AppendBytes(filler.data(), filler.size());
  b << std::uint32_t(0xA1B2C3D4) << std::int64_t(-5) << std::int16_t(-2) << std::uint8_t(9);
  EXPECT_EQ(b.BlockCount(), 2u);
  // A null destination skips the filler without copying it.
  ASSERT_EQ(b.ReadBytes(nullptr, 254, true), 0u);
  std::uint32_t u = 0;
  std::int64_t s = 0;
  std::int16_t h = 0;
  std::uint8_t c = 0;
  b >> u >> s >> h >> c;
  EXPECT_EQ(u, 0xA1B2C3D4u);
  EXPECT_EQ(s, -5);
  EXPECT_EQ(h, -2);
  EXPECT_EQ(c, 9);
  EXPECT_EQ(b.Status(), 0u);
}

// A read that asks for too much still delivers what there is and zeroes the rest, but the read
// position stays where it was. The status keeps the error through later good reads until Rewind.
TEST(TlvBuffer, ReadPastEndConsumesNothing) {
  TlvBuffer b(1);
  const std::uint8_t three[3] = {1, 2, 3};
  b.AppendBytes(three, 3);
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(b.ReadBytes(out, 4, true), QKSTATUS_END_OF_TLV);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(b.Status(), QKSTATUS_END_OF_TLV);
  std::uint8_t again[3] = {};
  EXPECT_EQ(b.ReadBytes(again, 3, true), 0u);  // the 3 bytes are still there
  EXPECT_EQ(0, memcmp(again, three, 3));
  EXPECT_EQ(b.Status(), QKSTATUS_END_OF_TLV);  // sticky
  b.Rewind();
  EXPECT_EQ(b.Status(), 0u);
}

// After 100 of 600 bytes are read, 500 remain over three blocks: 156, 256 and 88. The failed read
// passes through all three, so the position has to be put back in each of them for the second read
// to see the same 500 bytes.
TEST(TlvBuffer, ReadPastEndAcrossBlocksRestores) {
  TlvBuffer b(1);
  const auto v = Pattern(600);
  b.AppendBytes(v.data(), v.size());
  ASSERT_EQ(b.ReadBytes(nullptr, 100, true), 0u);
  std::vector<std::uint8_t> big(600);
  EXPECT_EQ(b.ReadBytes(big.data(), 600, true), QKSTATUS_END_OF_TLV);
  EXPECT_EQ(0, memcmp(big.data(), v.data() + 100, 500));
  EXPECT_EQ(big[599], 0);
  std::vector<std::uint8_t> rest(500);
  EXPECT_EQ(b.ReadBytes(rest.data(), 500, true), 0u);
  EXPECT_EQ(0, memcmp(rest.data(), v.data() + 100, 500));
}

TEST(TlvBuffer, ParseResults) {
  TlvBuffer b;
  // Starts at a value Parse would not produce here, so the zero below shows that a failed Parse
  // writes it too.
  std::size_t used = 99;
  const auto rec = Wire(3, Pattern(10));
  // Seven bytes cannot hold the 8-byte header; the next call has the header but lacks the last
  // value byte. Both mean that more input is needed, unlike a bad signature.
  EXPECT_EQ(b.Parse(rec.data(), 7, &used), QKSTATUS_PARTIAL_TLV);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(b.Parse(rec.data(), rec.size() - 1, &used), QKSTATUS_PARTIAL_TLV);
  const auto dead = Wire(3, Pattern(10), TlvBuffer::kDeadSignature);
  EXPECT_EQ(b.Parse(dead.data(), dead.size(), &used), QKSTATUS_BAD_TLV_SIG);
  EXPECT_EQ(b.Parse(rec.data(), rec.size(), &used), 0u);
  EXPECT_EQ(used, rec.size());
  EXPECT_EQ(b.Tag(), 3);
}

// A buffer can be parsed into again without a Reset. The short second record must drop the two
// extra blocks of the first, and the old bytes still lying in the first block must not become
// readable.
TEST(TlvBuffer, ParseAfterParse) {
  TlvBuffer b;
  std::size_t used = 0;
  const auto big = Wire(5, Pattern(600));
  ASSERT_EQ(b.Parse(big.data(), big.size(), &used), 0u);
  EXPECT_EQ(b.BlockCount(), 3u);
  EXPECT_EQ(Packed(b), big);
  const auto small = Wire(6, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  std::vector<std::uint8_t> stream = small;
  stream.push_back(0xEE);  // trailing bytes are not taken
  ASSERT_EQ(b.Parse(stream.data(), stream.size(), &used), 0u);
  EXPECT_EQ(used, small.size());
  EXPECT_EQ(b.BlockCount(), 1u);
  EXPECT_EQ(b.PayloadLength(), 10u);
  std::uint8_t out[11] = {};
  EXPECT_EQ(b.ReadBytes(out, 10, true), 0u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[9], 19);
  // Byte 11 would be left over from the 600-byte record; writeEnd at 10 keeps it out of reach.
  EXPECT_EQ(b.ReadBytes(out, 1, true), QKSTATUS_END_OF_TLV);
}

TEST(TlvBuffer, PackSizes) {
  TlvBuffer b(2);
  const auto v = Pattern(300);
  b.AppendBytes(v.data(), v.size());
  // 300 value bytes plus the 8-byte header make 308, so 307 is one short. The 0xCC fill shows
  // whether a refused Pack wrote anything.
  std::vector<std::uint8_t> flat(308, 0xCC);
  EXPECT_EQ(b.Pack(flat.data(), 307), QKSTATUS_TLV_TOO_BIG);
  EXPECT_EQ(flat[0], 0xCC);
  EXPECT_EQ(b.Pack(flat.data(), 308), 0u);
  EXPECT_EQ(flat, Wire(2, v));
}

// The chain of blocks can hold more than the 16-bit length field can express. Appending 65536
// bytes therefore works and the refusal comes from Pack; 65535, stored as FF FF, is the largest
// value that packs.
TEST(TlvBuffer, ValueOverLengthFieldIsRefused) {
  TlvBuffer b(2);
  const auto v = Pattern(65536);
  ASSERT_EQ(b.AppendBytes(v.data(), v.size()), 0u);
  std::vector<std::uint8_t> flat(65536 + 100, 0xCC);
  EXPECT_EQ(b.Pack(flat.data(), flat.size()), QKSTATUS_TLV_TOO_BIG);
  for (auto c : flat) ASSERT_EQ(c, 0xCC);
  b.Reset();
  ASSERT_EQ(b.AppendBytes(v.data(), 65535), 0u);
  EXPECT_EQ(b.Pack(flat.data(), flat.size()), 0u);
  EXPECT_EQ(flat[6], 0xFF);
  EXPECT_EQ(flat[7], 0xFF);
}

TEST(TlvBuffer, FailedAllocationLeavesBufferAsBefore) {
  TlvBuffer b(2);
  const auto v = Pattern(1000);
  b.AppendBytes(v.data(), 200);
  // 200 bytes are in the block, so 56 more fit and 944 need new blocks. Two allocations take 512
  // of them and the third fails, which means the undo has both a grown first block and two new
  // ones to deal with.
  SetTlvBlockAllocationLimitForTesting(2);
  EXPECT_EQ(b.AppendBytes(v.data(), 1000), QKSTATUS_OUT_OF_MEMORY);
  // The limit is shared by the whole process, so it has to be lifted before other buffers grow.
  SetTlvBlockAllocationLimitForTesting(-1);
  EXPECT_EQ(b.PayloadLength(), 200u);
  EXPECT_EQ(b.BlockCount(), 1u);
  EXPECT_EQ(b.Status(), QKSTATUS_OUT_OF_MEMORY);
  // Clears the status only; the 200 bytes stay, and the next append brings them to 300.
  b.Rewind();
  EXPECT_EQ(b.AppendBytes(v.data(), 100), 0u);
  EXPECT_EQ(b.PayloadLength(), 300u);
}

// Reset drops the data and the extra blocks, but the tag survives, so the buffer packs to a bare
// header with length 0.
TEST(TlvBuffer, ResetKeepsTag) {
  TlvBuffer b(9);
  const auto v = Pattern(700);
  b.AppendBytes(v.data(), v.size());
  b.Reset();
  EXPECT_EQ(b.Tag(), 9);
  EXPECT_EQ(b.PayloadLength(), 0u);
  EXPECT_EQ(b.BlockCount(), 1u);
  EXPECT_EQ(Packed(b), Wire(9, {}));
}

// The length field ends at byte 8. With less than that the answer is false and the 8 bytes needed
// to find out; with the header it is the full 308, though the value itself need not have arrived.
TEST(TlvBuffer, NeededLength) {
  const auto rec = Wire(1, Pattern(300));
  std::size_t needed = 0;
  EXPECT_FALSE(TlvBuffer::NeededLength(rec.data(), 7, &needed));
  EXPECT_EQ(needed, 8u);
  EXPECT_TRUE(TlvBuffer::NeededLength(rec.data(), 8, &needed));
  EXPECT_EQ(needed, 308u);
}

TEST(TlvItems, Strings) {
  TlvBuffer b(1);
  b.PutString("123456789");
  b.PutString("1234567890");
  b.PutString(nullptr);
  // Nine characters and the terminator fit exactly; the ten-character string is one too long.
  char buf[10];
  EXPECT_EQ(b.GetString(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "123456789");
  std::size_t size = 0;
  EXPECT_TRUE(b.PeekStringSize(&size));
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(b.GetString(buf, sizeof buf), QKSTATUS_VALUE_TOO_BIG);
  EXPECT_EQ(b.Status(), QKSTATUS_VALUE_TOO_BIG);
  b.Rewind();
  // A refused item stays unread. Rewind clears the error but also goes back to the start, so the
  // first item, 4 header bytes and 9 characters, is skipped by hand.
  EXPECT_EQ(b.ReadBytes(nullptr, 4 + 9, true), 0u);  // past the first item
  char big[40];
  b >> big;
  EXPECT_STREQ(big, "1234567890");
  // The null pointer was stored as an item of length 0 and comes back as an empty string.
  EXPECT_EQ(b.GetString(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  // With no room even for the terminator the call fails before it looks for an item.
  EXPECT_EQ(b.GetString(buf, 0), QKSTATUS_VALUE_TOO_BIG);
  EXPECT_EQ(TlvBuffer::SizeWithString(b, "abc"), b.WireSize() + 7);
}

TEST(TlvItems, WideStrings) {
  TlvBuffer b(1);
  b << u"h\u00e9llo" << u"";
  std::size_t size = 0;
  EXPECT_TRUE(b.PeekWideStringSize(&size));
  // Sizes are in bytes: five code units are 10, and the terminator adds 2.
  EXPECT_EQ(size, 12u);
  char16_t small[3];
  EXPECT_EQ(b.GetWideString(small, sizeof small), QKSTATUS_VALUE_TOO_BIG);
  b.Rewind();
  char16_t buf[40];
  b >> buf;
  EXPECT_EQ(std::u16string(buf), u"h\u00e9llo");
  EXPECT_EQ(b.GetWideString(buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(b.GetWideString(buf, 1), QKSTATUS_VALUE_TOO_BIG);
  // The wire holds little-endian code units.
  const auto w = Packed(b);
  // Offset 8 is just after the record header: type in bytes 8 and 9, length in 10 and 11, text
  // from 12.
  EXPECT_EQ(w[8], 0x06);
  EXPECT_EQ(w[9], 0x02);
  EXPECT_EQ(w[12], 'h');
  EXPECT_EQ(w[13], 0);
  EXPECT_EQ(w[14], 0xE9);
  EXPECT_EQ(TlvBuffer::SizeWithWideString(b, u"ab"), b.WireSize() + 8);
}

// In place only when the whole item of the type is in the first block;
// otherwise nothing moves and the status stays, so GetItem can follow.
TEST(TlvItems, ItemTakenInPlace) {
  const auto bytes = Pattern(200);
  TlvBuffer b(11);
  b.PutItem(bytes.data(), 200, TLV_ITEM_BYTES);
  // The first item takes 204 bytes and leaves 52. This one's header and 48 data bytes go there,
  // the other 12 into the next block.
  b.PutItem(bytes.data(), 60, TLV_ITEM_BYTES);  // crosses into the second block
  std::uint16_t length = 0;
  const std::uint8_t* first = b.TakeItemInPlace(TLV_ITEM_BYTES, &length);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(length, 200u);
  EXPECT_EQ(std::vector<std::uint8_t>(first, first + length), bytes);
  EXPECT_EQ(b.UnreadLength(), 64u);

  EXPECT_EQ(b.TakeItemInPlace(TLV_ITEM_STRING, &length), nullptr);  // wrong type
  EXPECT_EQ(b.TakeItemInPlace(TLV_ITEM_BYTES, &length), nullptr);   // cut by the block end
  EXPECT_EQ(b.UnreadLength(), 64u);
  EXPECT_EQ(b.Status(), 0u);
  std::uint8_t second[60];
  // GetItem copies, so it can join the two pieces that could not be handed out as one pointer.
  EXPECT_EQ(b.GetItem(second, sizeof second, &length, TLV_ITEM_BYTES), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(second, second + 60), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 60));
  EXPECT_EQ(b.TakeItemInPlace(TLV_ITEM_BYTES, &length), nullptr);  // nothing left
  EXPECT_EQ(b.Status(), 0u);
}

TEST(TlvItems, WrongTagConsumesNothing) {
  TlvBuffer b(1);
  b.PutWideString(u"x");
  char buf[8];
  std::uint16_t len = 0;
  // The item is wide, so asking for a narrow string fails and leaves it unread; the peek with the
  // right type still finds its 2 bytes.
  EXPECT_EQ(b.GetItem(buf, sizeof buf, &len, TLV_ITEM_STRING), QKSTATUS_WRONG_TAG);
  EXPECT_EQ(b.Status(), QKSTATUS_WRONG_TAG);
  std::uint16_t peeked = 0;
  EXPECT_EQ(b.PeekItemHeader(&peeked, TLV_ITEM_WIDE_STRING), 0u);
  EXPECT_EQ(peeked, 2u);
  EXPECT_EQ(b.Status(), QKSTATUS_WRONG_TAG);  // peeking does not touch it
  TlvBuffer empty(1);
  EXPECT_EQ(empty.PeekItemHeader(&peeked, TLV_ITEM_STRING), QKSTATUS_END_OF_TLV);
  EXPECT_EQ(peeked, 0u);
  EXPECT_EQ(empty.Status(), 0u);
}

// Once a read has failed, PutString returns that earlier error and adds nothing, not even a
// header.
TEST(TlvItems, FailedBufferIsNotExtended) {
  TlvBuffer b(1);
  std::uint32_t n = 0;
  b >> n;  // past the end: sticky failure
  EXPECT_EQ(b.PutString("abc"), QKSTATUS_END_OF_TLV);
  EXPECT_EQ(b.PayloadLength(), 0u);
}

TEST(TlvItems, IdValues) {
  TlvBuffer b(8);
  const std::uint8_t idb[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Id80 id(idb);
  QKaddr a;
  a.w[0] = 1, a.w[3] = 0x80000000;
  const ScopedQkid sq(Qkid(0x40000105), id);
  b << a << Qkid(0x40000105) << id << sq;
  // The same ten bytes under other item types; each has to be read back with the type it was
  // written with.
  b.PutId80(id, TLV_ITEM_ID80_P);
  b.PutId80(id, TLV_ITEM_ID80_S);
  enum Colour { Red = 3 };
  b << Red;
  QKaddr a2;
  Qkid q2;
  Id80 i2, p2, s2;
  ScopedQkid sq2;
  Colour c2{};
  b >> a2 >> q2 >> i2 >> sq2;
  EXPECT_EQ(b.GetId80(p2, TLV_ITEM_ID80_P), 0u);
  EXPECT_EQ(b.GetId80(s2, TLV_ITEM_ID80_S), 0u);
  b >> c2;
  EXPECT_EQ(b.Status(), 0u);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(q2, Qkid(0x40000105));
  EXPECT_EQ(i2, id);
  EXPECT_EQ(p2, id);
  EXPECT_EQ(s2, id);
  EXPECT_EQ(sq2, sq);
  EXPECT_EQ(c2, Red);
  // Each id item is its bytes plus a 4-byte header, such as 16 + 4 for the QKaddr. The enum goes
  // in as a bare 4-byte number without one.
  EXPECT_EQ(b.PayloadLength(), 20u + 8 + 14 + 18 + 14 + 14 + 4);
  // A failed get leaves the null value and a sticky status.
  Qkid q3(0x40000001);
  b >> q3;
  EXPECT_TRUE(q3.IsNull());
  EXPECT_EQ(b.Status(), QKSTATUS_END_OF_TLV);
}

// The bytes would fit, but the stored type differs from the one >> asks for. The old contents of
// the target are replaced by the null id.
TEST(TlvItems, ItemOfWrongIdTypeFails) {
  TlvBuffer b(8);
  const std::uint8_t idb[10] = {1};
  b.PutId80(Id80(idb), TLV_ITEM_ID80_P);
  Id80 got(idb);
  b >> got;  // asks for the G type
  EXPECT_TRUE(got.IsNull());
  EXPECT_EQ(b.Status(), QKSTATUS_WRONG_TAG);
}

}  // namespace
}  // namespace qk::logtools
