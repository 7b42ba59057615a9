// RingTrace log records: the raw-bytes item taken from the record, and
// Urgent records that carry a whole nested record in its wire form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logtools/common/tlv.h"
#include "logtools/loglister/ringtrace/ringtrace.h"
#include "logtools/loglister/ringtrace/rtdecode.h"
#include "logtools/loglister/ringtrace/rtrecord.h"

namespace qk::ringtrace {
namespace {

using logtools::TlvBuffer;
using Bytes = std::vector<std::uint8_t>;

// A tag 11 record: the 14-byte common header, then the item.
void Fill(TlvBuffer& rec, std::uint32_t contextThread, const Bytes& item, std::uint16_t type) {
  Bytes header(14, 0);
  // The context thread sits in header bytes 8 to 11, low byte first: 0x1a2b becomes 2b 1a 00 00.
  // The other header bytes stay zero.
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<std::uint8_t>(contextThread >> (8 * i));
  ASSERT_EQ(rec.AppendBytes(header.data(), header.size()), 0u);
  ASSERT_EQ(rec.PutItem(item.data(), static_cast<std::uint16_t>(item.size()), type), 0u);
}

// Packs the record into exactly WireSize bytes, giving the form that an Urgent op carries after
// its op code.
Bytes Wire(std::uint32_t contextThread, const Bytes& item) {
  TlvBuffer rec(11);
  Fill(rec, contextThread, item, logtools::TLV_ITEM_BYTES);
  Bytes wire(rec.WireSize());
  EXPECT_EQ(rec.Pack(wire.data(), wire.size()), 0u);
  return wire;
}

struct Listed {
  std::uint32_t rc;
  std::string text;
};

// Skips the 14-byte header first, because the body formatter reads the item at the record's
// current position. The extra '#' past the given room must survive the call. With no room there
// may be no terminator, so the text is not read then.
Listed Body(TlvBuffer& rec, std::size_t room = 512) {
  rec.ReadBytes(nullptr, 14, true);
  std::vector<char> line(room + 1, '#');
  std::uint32_t rc = FormatRingTraceBody(rec, line.data(), room, 0xFF);
  EXPECT_EQ(line[room], '#');
  return {rc, room > 0 ? std::string(line.data()) : std::string()};
}

TEST(RingTraceRecord, ListsTheBytesItem) {
  TlvBuffer rec(11);
  // The op code comes high byte first (54 09 is 0x5409), its operands low byte first (00 10 00 C0
  // is 0xc0001000).
  Fill(rec, 0, {0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}, logtools::TLV_ITEM_BYTES);
  Listed l = Body(rec);
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.text, ">> FlushAllDirty ctx=c0001000\n");
}

TEST(RingTraceRecord, OtherItemIsUnintelligible) {
  std::uint32_t before = TheRtContext().recordCount;
  TlvBuffer rec(11);
  Fill(rec, 0, {'a', 'b'}, logtools::TLV_ITEM_STRING);
  Listed l = Body(rec);
  EXPECT_EQ(l.rc, logtools::QKSTATUS_WRONG_TAG);
  EXPECT_EQ(l.text, "some unintelligible RT thing\n");
  // A record whose item cannot be used must leave the count of records unchanged.
  EXPECT_EQ(TheRtContext().recordCount, before);

  TlvBuffer cut(11);
  Fill(cut, 0, {'a', 'b'}, logtools::TLV_ITEM_STRING);
  // Room for five characters holds "some" and the terminator.
  l = Body(cut, 5);
  EXPECT_EQ(l.text, "some");

  TlvBuffer none(11);
  Fill(none, 0, {}, logtools::TLV_ITEM_BYTES);
  // Skipping the 4 bytes of the empty item as well leaves nothing to read, which has its own
  // status but the same text.
  none.ReadBytes(nullptr, 14 + 4, true);
  char line[64];
  EXPECT_EQ(FormatRingTraceBody(none, line, sizeof line, 0xFF), logtools::QKSTATUS_END_OF_TLV);
  EXPECT_STREQ(line, "some unintelligible RT thing\n");
  EXPECT_EQ(FormatRingTraceBody(none, line, 0, 0xFF), logtools::QKSTATUS_TOO_BIG);
}

TEST(RingTraceRecord, LongByteStringsUseAHeapBuffer) {
  Bytes item = {0x54, 0x17, 0x0a, 0, 0, 0, 0x0b, 0, 0, 0};
  // Each round adds an ld and an rcs of four bytes. With the 10 bytes before them the item has 10
  // + 37 * 8 = 306 bytes, just over the 300 asserted below. The last round, i = 0x25, gives ld=125
  // and rcs=225.
  for (std::uint8_t i = 1; i <= 37; ++i) item.insert(item.end(), {i, 1, 0, 0, i, 2, 0, 0});
  ASSERT_GT(item.size(), 300u);
  TlvBuffer rec(11);
  Fill(rec, 0, item, logtools::TLV_ITEM_BYTES);
  Listed l = Body(rec, 2048);
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.text.rfind("   newLdaByQkaddr ctx=a;  lda=b;  ld=101;  rcs=201", 0), 0u);
  EXPECT_NE(l.text.find(";  ld=125;  rcs=225\n"), std::string::npos);
}

// The record formatter's part for a nested record: a context-thread prefix
// (mask 4), then the RingTrace body.
std::size_t NestedLister(std::span<const std::uint8_t> wire, char* text, std::size_t size, std::uint32_t mask) {
  EXPECT_EQ(mask, 4u);
  TlvBuffer rec;
  std::size_t used = 0;
  // On a failed parse or another tag the text is left unwritten, and the caller learns just how
  // many bytes were used.
  if (rec.Parse(wire.data(), wire.size(), &used) != 0 || rec.Tag() != 11) return used;
  std::uint8_t header[14];
  rec.ReadBytes(header, sizeof header, true);
  // The cast keeps the top byte unsigned while it is shifted into bit 31.
  std::uint32_t ctx = header[8] | header[9] << 8 | header[10] << 16 | static_cast<std::uint32_t>(header[11]) << 24;
  // Without a context thread eight blanks take the place of the digits, so the prefix is 10
  // characters wide either way.
  int n = ctx != 0 ? std::snprintf(text, size, "%08x| ", ctx) : std::snprintf(text, size, "%8s| ", "");
  FormatRingTraceBody(rec, text + n, size - n, mask);
  return used;
}

class RingTraceNestedRecord : public testing::Test {
 protected:
  // The lister is set through a free function and would outlast the fixture, so TearDown takes it
  // out again.
  void SetUp() override { SetRtNestedLister(NestedLister); }
  void TearDown() override { SetRtNestedLister(nullptr); }
};

TEST_F(RingTraceNestedRecord, UrgentShowsTheNestedLine) {
  Bytes inner = Wire(0x1a2b, {0x54, 0x0C, 0x00, 0x4f, 0x2a, 0xc1, 0x45, 0x00, 0x66, 0xE6});
  TlvBuffer rec(11);
  Bytes item = {0x58, 0x00};
  item.insert(item.end(), inner.begin(), inner.end());
  Fill(rec, 0, item, logtools::TLV_ITEM_BYTES);
  // The nested text starts with "00001a2b| ". That prefix becomes the ctx value and the rest
  // becomes Msg, with a single newline at the end.
  EXPECT_EQ(Body(rec).text, "   Urgent ctx=1a2b Msg=<< Flush ctx=c12a4f00 status=QKSTATUS_TOO_BIG(0xe6660045)\n");
}

TEST_F(RingTraceNestedRecord, WithoutContextThreadTheValueIsZero) {
  Bytes inner = Wire(0, {0x54, 0x09, 0x01, 0, 0, 0});
  Bytes item = {0x58, 0x00};
  item.insert(item.end(), inner.begin(), inner.end());
  TlvBuffer rec(11);
  Fill(rec, 0, item, logtools::TLV_ITEM_BYTES);
  EXPECT_EQ(Body(rec).text, "   Urgent ctx=0 Msg=>> FlushAllDirty ctx=1\n");
}

TEST_F(RingTraceNestedRecord, BrokenNestedRecordShowsNothing) {
  Bytes inner = Wire(0x1a2b, {0x54, 0x09, 0x01, 0, 0, 0});
  inner[0] ^= 0xFF;  // bad signature
  Bytes item = {0x58, 0x00};
  item.insert(item.end(), inner.begin(), inner.end());
  TlvBuffer rec(11);
  Fill(rec, 0, item, logtools::TLV_ITEM_BYTES);
  // Even the Urgent name is left out when the nested record cannot be parsed.
  EXPECT_EQ(Body(rec).text, "\n");
}

TEST_F(RingTraceNestedRecord, DeepNestingStopsAtItsBound) {
  Bytes wire = Wire(0x1, {0x54, 0x09, 0x01, 0, 0, 0});
  // Eight Urgent records are wrapped around one FlushAllDirty. The lister gives up after
  // kRtMaxNesting levels, so the expected text is that many Urgent prefixes and one newline, and
  // the innermost op does not appear.
  for (int i = 0; i < 8; ++i) {
    Bytes item = {0x58, 0x00};
    item.insert(item.end(), wire.begin(), wire.end());
    wire = Wire(0x1, item);
  }
  TlvBuffer rec;
  std::size_t used = 0;
  ASSERT_EQ(rec.Parse(wire.data(), wire.size(), &used), 0u);
  Listed l = Body(rec, 1024);
  EXPECT_EQ(l.rc, 0u);
  std::string level = "   Urgent ctx=1 Msg=";
  std::string expect;
  for (int i = 0; i < kRtMaxNesting; ++i) expect += level;
  EXPECT_EQ(l.text, expect + "\n");
}

}  // namespace
}  // namespace qk::ringtrace
