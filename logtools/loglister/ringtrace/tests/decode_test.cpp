// RingTrace byte strings listed through the op tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logtools/loglister/ringtrace/ringtrace.h"
#include "logtools/loglister/ringtrace/rtdecode.h"

namespace qk::ringtrace {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lists into exactly size bytes and keeps one '#' behind them as a guard against overruns. The
// returned pointer must stand on the terminator, so size has to be at least 1: with 0 nothing is
// written and the first check fails.
std::string List(const Bytes& bytes, std::size_t size = 1024) {
  std::vector<char> line(size + 1, '#');
  char* end = ListRingTraceBytes(bytes, line.data(), line.data() + size);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(line[size], '#') << "wrote past the end";
  return std::string(line.data(), end);
}

// Builds a new vector, so a caller may pass the same vector it assigns the result to.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Low byte first, as operands are stored.
Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// High byte first, unlike the operands: 0x5409 becomes 54 09.
Bytes Op(std::uint16_t op) { return {static_cast<std::uint8_t>(op >> 8), static_cast<std::uint8_t>(op)}; }

// Reads as the 32-bit value 0x40000105 and is listed as 40000105.
const Bytes kNode = {0x05, 0x01, 0x00, 0x40};

// One record without a prefix and with prefixes of one, two and four bytes must give the same
// line. The first byte decides the length: 80 stands alone, C0 takes one more byte and E0 three
// more. The 54 58 inside the last prefix must therefore not be taken for an op code. The remaining
// cases show the exit arrow and the three blanks of an event.
TEST(RingTraceDecode, HeaderAndPrefixForms) {
  const std::string expect = ">> FlushAllDirty ctx=c0001000\n";
  EXPECT_EQ(List({0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}), expect);
  EXPECT_EQ(List({0x80, 0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}), expect);
  EXPECT_EQ(List({0xC0, 0x77, 0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}), expect);
  EXPECT_EQ(List({0xE0, 0x54, 0x58, 0x00, 0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}), expect);
  EXPECT_EQ(List({0x54, 0x0A, 0x00, 0x10, 0x00, 0xC0}), "<< FlushAllDirty ctx=c0001000\n");
  EXPECT_EQ(List(Cat({Op(0x5418), U32(0xc1f00010)})), "   delLda lda=c1f00010\n");
}

// A record that ends early still lists its fields. In the second case the single byte 01 is the
// low byte of ctx and the three missing ones count as zeros, which gives ctx=1.
TEST(RingTraceDecode, MissingOperandsReadAsZeros) {
  EXPECT_EQ(List({0x54, 0x00}), ">> AddVolatileSpace ctx=0 size=0x0 objId=*unknown objIdSubsystem*(0x0)\n");
  EXPECT_EQ(List({0x54, 0x00, 0x01}), ">> AddVolatileSpace ctx=1 size=0x0 objId=*unknown objIdSubsystem*(0x0)\n");
}

// The op code is widened with its sign, so 0x9001 shows as 0xffff9001. It needs the 80 prefix in
// front, because a leading 90 is itself taken as a one-byte prefix: 90 01 00 leaves op 0x0100. The
// low bytes 8C, 4A, 73 and 04 equal the row counts 140, 74, 115 and 4 of their tables, so they
// fall just past the rows. Empty input reads as op 0, which prints without 0x.
TEST(RingTraceDecode, UnexpectedOps) {
  EXPECT_EQ(List({0x80, 0x90, 0x01}), "Unexpected RingTrace operation: 0xffff9001\n");
  EXPECT_EQ(List({0x59, 0x00}), "Unexpected RingTrace operation: 0x5900\n");
  EXPECT_EQ(List({0x54, 0x8C}), "Unexpected RingTrace operation: 0x548c\n");
  EXPECT_EQ(List({0x90, 0x01, 0x00}), "Unexpected RingTrace operation: 0x100\n");
  EXPECT_EQ(List({0x55, 0x4A, 1, 2, 3, 4}), "Unexpected RingTrace operation: 0x554a\n");
  EXPECT_EQ(List({0x57, 0x73}), "Unexpected RingTrace operation: 0x5773\n");
  EXPECT_EQ(List({0x58, 0x04}), "Unexpected RingTrace operation: 0x5804\n");
  EXPECT_EQ(List({}), "Unexpected RingTrace operation: 0\n");
}

// The thread's context outlives a call, so the same record listed twice must not lose its header
// the second time.
TEST(RingTraceDecode, ConsecutiveRecordsEachGetAHeader) {
  Bytes rec = Cat({Op(0x5440), U32(0x11), U32(0x22)});
  EXPECT_EQ(List(rec), ">> RcsDropPage ctx=11 rcs=0x22\n");
  EXPECT_EQ(List(rec), ">> RcsDropPage ctx=11 rcs=0x22\n");
  // Objects are joined by ";  " and shown without 0x, while the rcs of RcsDropPage above is a
  // plain field and has it. The bytes 21 02, taken in half bytes from the low end, give curAm 1,
  // reqAm 2 and action 2.
  EXPECT_EQ(List(Cat({Op(0x540F), U32(1), U32(2), U32(3), {0x21, 0x02, 0x00, 0x00, 0x00}})),
            ">> Foyer ctx=1;  ld=2;  rcs=3 curAm=AM_READ(0x1) reqAm=AM_WRITE(0x2) "
            "action=LR_LOCAL_IMMEDIATE(0x2) localReq=AM_NONE(0x0) curReq=AM_NONE(0x0) cs=CS_NONE(0x0) "
            "rn=NOT_THE_RN(0x0) wrts=0x0 dequeuer=false isGrd=false RcsAvail=AVAILABLE(0x0)\n");
}

// A line of size bytes holds the first size - 1 characters of the whole text, wherever the cut
// falls: inside the header, a name or a value. Size 1 leaves just the terminator.
TEST(RingTraceDecode, CutLineHasNoLineEnd) {
  Bytes rec = Cat({Op(0x540B), U32(0xc12a4f00), Bytes(16, 0x11), U32(0x2000)});
  std::string whole = List(rec);
  EXPECT_EQ(whole, ">> Flush ctx=c12a4f00 qkaddr=11111111111111111111111111111111 size=0x2000\n");
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{10}, std::size_t{30}, whole.size() - 1, whole.size()}) {
    std::string cut = List(rec, size);
    EXPECT_EQ(cut, whole.substr(0, size - 1)) << size;
  }
  // Room for the text and its terminator, not for the line end as well.
  EXPECT_EQ(List(rec, whole.size()), whole.substr(0, whole.size() - 1));
  // whole already counts its line end, so one byte more makes room for the terminator too.
  EXPECT_EQ(List(rec, whole.size() + 1), whole);
  char none = '#';
  // An empty range gives back its start and leaves the byte there untouched.
  EXPECT_EQ(ListRingTraceBytes(rec, &none, &none), &none);
  EXPECT_EQ(none, '#');
}

TEST(RingTraceDecode, LongByteStringsListAsFarAsTheLineAllows) {
  // newLdaByQkaddr with 37 pairs: a 300-byte string.
  Bytes rec = Cat({Op(0x5417), U32(0xa), U32(0xb)});
  // No pair starts with 0, since that would end the list. The size is 2 for the op, 8 for ctx and
  // lda and 37 * 8 for the pairs, 306 in all. The last pair has i = 37 = 0x25, hence ld=125 and
  // rcs=225.
  for (std::uint32_t i = 1; i <= 37; ++i) rec = Cat({rec, U32(0x100 + i), U32(0x200 + i)});
  ASSERT_EQ(rec.size(), 306u);
  std::string text = List(rec, 4096);
  EXPECT_EQ(text.substr(0, 34), "   newLdaByQkaddr ctx=a;  lda=b;  ");
  EXPECT_NE(text.find(";  ld=125;  rcs=225\n"), std::string::npos);
  EXPECT_EQ(List(rec, 200).size(), 199u);
}

// The retries operand is present both times but is listed only when the status is not 0.
TEST(RingTraceDecode, FoyerExitRetries) {
  EXPECT_EQ(List(Cat({Op(0x5410), U32(1), U32(0), U32(7)})), "<< Foyer ctx=1 status=QKSTATUS_SUCCESS(0x0)\n");
  EXPECT_EQ(List(Cat({Op(0x5410), U32(1), U32(0xE6660009), U32(7)})),
            "<< Foyer ctx=1 status=QKSTATUS_REJECTED(0xe6660009) retries=0x7\n");
}

// One word packs several fields. Its low byte 0x85 gives am 5 and the dirty bit 0x80; 0x62 gives
// am 2 and cached 3, from bits 5 and 6. The rest is the offset: 0x1A00 lists as 0x1aff and 0x300
// as 0x3ff, while 0x10000 and 0 stay as they are.
TEST(RingTraceDecode, BufpinWord) {
  EXPECT_EQ(List(Cat({Op(0x5402), U32(0x10), U32(0x00001A85), U32(0x99)})),
            ">> BufpinA ld=10 am=AM_CVT_READ(0x5) dirty=true cached=present(0x0) offset=0x1aff pBcb=0x99\n");
  EXPECT_EQ(List(Cat({Op(0x5402), U32(0x10), U32(0x00010085), U32(0x99)})),
            ">> BufpinA ld=10 am=AM_CVT_READ(0x5) dirty=true cached=present(0x0) offset=0x10000 pBcb=0x99\n");
  EXPECT_EQ(List(Cat({Op(0x5402), U32(0x10), U32(0x00000062), U32(0)})),
            ">> BufpinA ld=10 am=AM_WRITE(0x2) dirty=false cached=dropped(0x3) offset=0x0 pBcb=0x0\n");
  // Here the status comes before the packed word in the operands, yet am, taken from that word, is
  // listed ahead of the status.
  EXPECT_EQ(List(Cat({Op(0x5404), U32(0x10), U32(0xE6660045), U32(0x00000301)})),
            ">> BufpinU ld=10 am=AM_READ(0x1) status=QKSTATUS_TOO_BIG(0xe6660045) offset=0x3ff\n");
}

// Pairs are read until an ld of 0 or the end of the input. In the second case the 0 hides the 3
// and 4 behind it. In the third the input ends after ld=3, so its rcs reads as 0 and the list
// stops there.
TEST(RingTraceDecode, NewLdaPairs) {
  EXPECT_EQ(List(Cat({Op(0x5417), U32(0xa), U32(0xb), U32(0)})), "   newLdaByQkaddr ctx=a;  lda=b\n");
  EXPECT_EQ(List(Cat({Op(0x5417), U32(0xa), U32(0xb), U32(1), U32(2), U32(0), U32(3), U32(4)})),
            "   newLdaByQkaddr ctx=a;  lda=b;  ld=1;  rcs=2\n");
  EXPECT_EQ(List(Cat({Op(0x5417), U32(0xa), U32(0xb), U32(1), U32(2), U32(3)})),
            "   newLdaByQkaddr ctx=a;  lda=b;  ld=1;  rcs=2;  ld=3;  rcs=0\n");
}

// The operands vary in length, so a wrong step in one shifts all that follow. The cs and rn bytes
// are masked as well: in the last case 0xF9 gives cs 1 and 0xFC gives rn 0, because only its two
// low bits count.
TEST(RingTraceDecode, CsStateOwnerPart) {
  // Bits 0 and 2 are set, which lists as children={0,2}.
  Bytes mask5 = {0x05, 0, 0, 0, 0, 0, 0, 0};
  // One queue entry: the count, a channel of a number and a node, the coher value, the mode 2 for
  // AM_WRITE and a last byte that lists as {none}.
  Bytes lockq = Cat({{0x01}, U32(0x12), kNode, U32(3), {0x02}, {0x07}});
  EXPECT_EQ(List(Cat({Op(0x543E), U32(0x77), {0x05}, kNode, {0x01, 0x00, 0x00}, mask5, {0x02}, kNode, lockq})),
            "   RcsCsState rcs=77 cs=CS_OWNER(0x5) copyParent=40000105 children={0,2} rn=IS_THE_RN(0x2) "
            "rnQkid=40000105 lockq={[0]{ch={0x12,40000105},coher=0x3,AM_WRITE,{none}}}\n");
  // FF FF after the leading 01 means unknown children, and no mask follows: the next byte, 03, is
  // already rn. A queue count of 0 lists as {}.
  EXPECT_EQ(List(Cat({Op(0x543E), U32(0x77), {0x04}, kNode, {0x01, 0xFF, 0xFF}, {0x03}, kNode, {0x00}})),
            "   RcsCsState rcs=77 cs=CS_PRE_OWNER(0x4) copyParent=40000105 children=<unknown> rn=POST_RN(0x3) "
            "rnQkid=40000105 lockq={}\n");
  // A children byte of 0 has nothing behind it. With CS_COPY the line ends at rn, although a node
  // and an empty queue follow in the input.
  EXPECT_EQ(List(Cat({Op(0x543E), U32(0x77), {0x01}, kNode, {0x00}, {0x01}, kNode, {0x00}})),
            "   RcsCsState rcs=77 cs=CS_COPY(0x1) copyParent=40000105 children={} rn=PRE_RN(0x1)\n");
  // Only bits 0-2 are cs.
  EXPECT_EQ(List(Cat({Op(0x543E), U32(0x77), {0xF9}, kNode, {0x00}, {0xFC}})),
            "   RcsCsState rcs=77 cs=CS_COPY(0x1) copyParent=40000105 children={} rn=NOT_THE_RN(0x0)\n");
}

// The guarded operand is in the input each time; the value read before it decides whether it is
// listed. An rn of 0 hides the owner, and a flag byte of 0 hides relocat.
TEST(RingTraceDecode, ConditionalOperands) {
  EXPECT_EQ(List(Cat({Op(0x544A), U32(0x77), {0x00}, kNode})), "   RcsRnState rcs=77 rn=NOT_THE_RN(0x0)\n");
  EXPECT_EQ(List(Cat({Op(0x544A), U32(0x77), {0x01}, kNode})),
            "   RcsRnState rcs=77 rn=PRE_RN(0x1) owner=40000105\n");
  Bytes addr(16, 0xAB);
  EXPECT_EQ(List(Cat({Op(0x545D), U32(1), kNode, U32(2), {0x00}, addr})),
            ">> RfiPushRn ctx=1 dst=40000105 rcs=0x2 isGrd=false\n");
  EXPECT_EQ(List(Cat({Op(0x545D), U32(1), kNode, U32(2), {0x03}, addr})),
            ">> RfiPushRn ctx=1 dst=40000105 rcs=0x2 isGrd=true relocat=abababababababababababababababab\n");
}

// The bytes AC AA form 0xAAAC, which widens to 0xffffaaac yet still finds its name. FE FF shows as
// -2 in a decimal field. The single byte 80 becomes 0xffffff80, matches no row and gets the
// table's default text.
TEST(RingTraceDecode, NarrowOperandsAreWidenedWithTheirSign) {
  EXPECT_EQ(List(Cat({Op(0x5454), U32(1), U32(0), U32(2), U32(0), {0xAC, 0xAA}})),
            "<< RfiInvalidate ctx=1 status=QKSTATUS_SUCCESS(0x0) nonce=0x2 remstat=QKSTATUS_SUCCESS(0x0) "
            "cleanTag=cleanTag(0xffffaaac)\n");
  EXPECT_EQ(List(Cat({Op(0x5505), U32(1), U32(0), U32(0), {0xFE, 0xFF}})),
            "   DoReconcileRx ctx=1 status=QKSTATUS_SUCCESS(0x0) remstat=QKSTATUS_SUCCESS(0x0) remopcode=-2\n");
  EXPECT_EQ(List(Cat({Op(0x544B), U32(1), {0x80}})), "   RcsVState rcs=1 RcsAvail=Invalid_RcsAvailable_Value(0xffffff80)\n");
}

// The enabled value follows from the op and not from an operand, and ctx stays 0 even when bytes
// follow. The dropped event carries the op code of the lost record, high byte first: 54 0B names
// Flush. A code without a row gives the bogus text, and 0 or a missing code gives the end text.
TEST(RingTraceDecode, ControlRecords) {
  EXPECT_EQ(List({0x58, 0x01}), "   RT Tracepoint Enabled ctx=0 enabled=true\n");
  EXPECT_EQ(List({0x58, 0x01, 0x01, 0x02, 0x03}), "   RT Tracepoint Enabled ctx=0 enabled=true\n");
  EXPECT_EQ(List({0x58, 0x02}), "   RT Tracepoint Disabled ctx=0 enabled=false\n");
  EXPECT_EQ(List({0x58, 0x03, 0x54, 0x0B}), "   ***Dropped Event; was too long*** ctx=0 Msg=Flush\n");
  EXPECT_EQ(List({0x58, 0x03, 0x54, 0xF0}), "   ***Dropped Event; was too long*** ctx=0 Msg=***BOGUS OP***\n");
  EXPECT_EQ(List({0x58, 0x03, 0x00, 0x00}), "   ***Dropped Event; was too long*** ctx=0 Msg=***the end***\n");
  EXPECT_EQ(List({0x58, 0x03}), "   ***Dropped Event; was too long*** ctx=0 Msg=***the end***\n");
}

TEST(RingTraceDecode, FileSystemOps) {
  // Lengths include their own two bytes: 12 for the whole operand, 6 for "ab" and 4 for "c" in
  // 16-bit characters. The parts are joined by a backslash.
  Bytes path = {0x0C, 0x00, 0x06, 0x00, 0x61, 0x00, 0x62, 0x00, 0x04, 0x00, 0x63, 0x00};
  EXPECT_EQ(List(Cat({Op(0x573C), U32(0x5), path, U32(1), U32(2), U32(3), U32(4), U32(5), U32(6)})),
            ">> OpenCreate qkfs=5 Path=ab\\c Options=0x1 Disp=0x2 Attr=0x3 Access=0x4 Share=0x5 Flags=0x6\n");
  Bytes addr(16, 0);
  // The first byte in memory is listed as the last two digits. Offset and Length take eight bytes
  // each, of which the line shows the low four: 1 and 3, not the 2 and 4 above them.
  addr[0] = 1;
  EXPECT_EQ(List(Cat({Op(0x5738), U32(0x5), U32(9), addr, {1, 0, 0, 0, 2, 0, 0, 0}, {3, 0, 0, 0, 4, 0, 0, 0},
                      U32(7), U32(8)})),
            ">> LockFile qkfs=5 IoRequest=0x9 qkaddr=00000000000000000000000000000001 Offset=0x1 Length=0x3 "
            "Key=0x7 Flags=0x8\n");
  // Both flags come from one byte: 0x02 leaves quorum false and sets WorkQueued.
  EXPECT_EQ(List(Cat({Op(0x574B), U32(0x5), {0x02}})), "<< QuorumCallback qkfs=5 quorum=false WorkQueued=true\n");
  EXPECT_EQ(List(Cat({Op(0x5701), U32(0x5), U32(0xE7770009)})),
            "<< AcknowledgeNotification qkfs=5 Status=QKFS_NOT_FOUND(0xe7770009)\n");
}

// The membership operand has its own count, here 1 with one pair of number and node, independent
// of famTotalMembers=3. famState is named in Fam::State but plain hex in JoinFamily, so the layout
// of the op decides, not the field name.
TEST(RingTraceDecode, FamilyOps) {
  Bytes members = Cat({U32(1), U32(0x10), kNode});
  EXPECT_EQ(List(Cat({Op(0x5601), U32(0xf), U32(2), U32(1), kNode, U32(3), members})),
            "   Fam::State fam=f famRefCount=0x2 famState=FS_Family_Recovering_P1(0x1) node=40000105 "
            "famTotalMembers=0x3 famMembership=1:{(0x10 40000105)}\n");
  EXPECT_EQ(List(Cat({Op(0x560C), U32(0xf), U32(3)})), "   FamMgr::State fmgr=f fmgrState=FM_SHUTDOWN(0x3)\n");
  EXPECT_EQ(List(Cat({Op(0x5735), U32(5), Bytes(16, 0), U32(1), U32(2), U32(0)})),
            "   JoinFamily qkfs=5 famHandle=00000000000000000000000000000000 famMemberId=0x1 famState=0x2 "
            "status=QKSTATUS_SUCCESS(0x0)\n");
}

// Covers operands with shapes of their own: size16 takes two bytes, cores is a count byte followed
// by nodes, and a channel is a number and a node. pseState and TimeMark are signed, so 0xFFFFFFFF
// lists as -1.
TEST(RingTraceDecode, EngineJournalOps) {
  Bytes addr(16, 0);
  EXPECT_EQ(List(Cat({Op(0x5506), U32(1), addr, {0x10, 0x00}, {0x01}, kNode})),
            ">> DriveClanAct ctx=1 qkaddr=00000000000000000000000000000000 size16=0x10 cores=qkids={40000105}\n");
  EXPECT_EQ(List(Cat({Op(0x553A), U32(1), addr, U32(4), U32(0xFFFFFFFF)})),
            ">> MigrateReplacecore ctx=1 qkaddr=00000000000000000000000000000000 pages=0x4 pseState=-1\n");
  EXPECT_EQ(List(Cat({Op(0x5467), U32(1), U32(0x12), kNode, U32(2), U32(3), U32(0x13), kNode})),
            ">> RfiStartGrdRebuild ctx=1 dstCh={0x12,40000105} reason=0x2 counter=0x3 ch={0x13,40000105}\n");
  EXPECT_EQ(List(Cat({Op(0x541F), U32(1), U32(3)})), "   LocalStateChange ctx=1 engineState=NORMAL(0x3)\n");
  EXPECT_EQ(List(Cat({Op(0x542A), U32(1), U32(0xFFFFFFFE)})), "   MarkTime ctx=1 TimeMark=-2\n");
}

// Lists a nested wire record as if it were a RingTrace record behind a
// context-thread prefix, the way the record formatter does.
std::size_t FakeNestedLister(std::span<const std::uint8_t> wire, char* text, std::size_t size, std::uint32_t mask) {
  // The field mask and the text size that the Urgent op is expected to pass.
  EXPECT_EQ(mask, 4u);
  EXPECT_EQ(size, 200u);
  // Returning 0 with the text left empty stands for a record that could not be loaded.
  if (wire.empty()) return 0;
  // The Urgent op splits the text at this separator: the part before it becomes ctx, without its
  // leading zeros, and the part after it becomes Msg.
  int n = std::snprintf(text, size, "%08x| ", 0xabcdu);
  ListRingTraceBytes(wire, text + n, text + size);
  return wire.size();
}

// Installs the lister for each test and removes it again, because the test without a lister relies
// on none being set.
class RingTraceUrgent : public testing::Test {
 protected:
  void SetUp() override { SetRtNestedLister(FakeNestedLister); }
  void TearDown() override { SetRtNestedLister(nullptr); }
};

// The nested listing ends its own line, yet the result has a single line end.
TEST_F(RingTraceUrgent, ListsTheNestedRecordAsMsg) {
  EXPECT_EQ(List({0x58, 0x00, 0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}),
            "   Urgent ctx=abcd Msg=>> FlushAllDirty ctx=c0001000\n");
  // Nothing to list: no separator, so the op writes nothing.
  EXPECT_EQ(List({0x58, 0x00}), "\n");
}

// Three records are listed here, but the nested ones work on the same thread's context, which must
// come back as the outer record left it: the count grows by 1, not 3, and nesting returns to 0.
TEST_F(RingTraceUrgent, TheOuterRecordSurvivesNesting) {
  std::uint32_t before = TheRtContext().recordCount;
  Bytes rec = {0x58, 0x00, 0x58, 0x00, 0x54, 0x09, 0x00, 0x10, 0x00, 0xC0};
  EXPECT_EQ(List(rec), "   Urgent ctx=abcd Msg=   Urgent ctx=abcd Msg=>> FlushAllDirty ctx=c0001000\n");
  EXPECT_EQ(TheRtContext().recordCount, before + 1);
  EXPECT_EQ(TheRtContext().nesting, 0);
}

// Fifty Urgent ops lie around one FlushAllDirty, which is never reached. The four levels expected
// take 4 * 23 = 92 characters, well inside the 200-byte nested text, so it is the nesting limit
// that ends the line and not a full buffer.
TEST_F(RingTraceUrgent, NestingIsBounded) {
  Bytes rec;
  for (int i = 0; i < 50; ++i) rec = Cat({rec, {0x58, 0x00}});
  rec = Cat({rec, {0x54, 0x09, 0x00, 0x10, 0x00, 0xC0}});
  std::string text = List(rec);
  // Four nested records are listed; the Urgent op of the fourth writes nothing.
  std::string level = "   Urgent ctx=abcd Msg=";
  std::string expect;
  for (int i = 0; i < kRtMaxNesting; ++i) expect += level;
  EXPECT_EQ(text, expect + "\n");
  EXPECT_EQ(TheRtContext().nesting, 0);
}

// The op header belongs to each record, whatever number the count of
// records gives it (it wraps after 2^32), and each thread lists in a
// context of its own.
TEST(RingTraceDecode, EveryRecordHasItsHeader) {
  const Bytes rec = Cat({Op(0x5409), U32(0xC0001000)});
  const std::string expect = ">> FlushAllDirty ctx=c0001000\n";
  // The next record moves these counts to 0x7FFFFFFF and, by wrapping, to 0.
  for (std::uint32_t count : {0x7FFFFFFEu, 0xFFFFFFFFu}) {
    TheRtContext().recordCount = count;
    EXPECT_EQ(List(rec), expect);
    TheRtContext().recordCount = count;  // the same number again
    EXPECT_EQ(List(rec), expect) << std::hex << count;
  }
  std::string other;
  std::thread([&] { other = List(rec); }).join();
  EXPECT_EQ(other, expect);
  // The last listing here wrapped the count from 0xFFFFFFFF to 0. A context shared with the other
  // thread would show 1.
  EXPECT_EQ(TheRtContext().recordCount, 0u);
}

// A plain TEST outside the fixture, so no lister is set and just the line end is written.
TEST(RingTraceUrgentWithoutLister, WritesNothing) { EXPECT_EQ(List({0x58, 0x00, 0x54, 0x09}), "\n"); }

// The op code comes as a number, so no prefix is looked for and 0x9001 needs no 80 in front to be
// taken as an op. The second call starts the same buffer afresh.
TEST(RingTraceDecode, ListOpTakesOpAndOperandsApart) {
  std::vector<char> line(256);
  Bytes operands = Cat({U32(0x11), U32(0xE6660045)});
  char* end = ListRingTraceOp(0x540C, operands, line.data(), line.data() + line.size());
  EXPECT_EQ(std::string(line.data(), end), "<< Flush ctx=11 status=QKSTATUS_TOO_BIG(0xe6660045)\n");
  end = ListRingTraceOp(0x9001, operands, line.data(), line.data() + line.size());
  EXPECT_EQ(std::string(line.data(), end), "Unexpected RingTrace operation: 0xffff9001\n");
}

}  // namespace
}  // namespace qk::ringtrace
