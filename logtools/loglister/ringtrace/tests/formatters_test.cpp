// Value formatters and compound operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtools/common/ids.h"
#include "logtools/loglister/ringtrace/rtfields.h"

namespace qk::ringtrace {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Looks up the nth row of that name, counting from 1, because some names have two rows with
// different formatters. A missing row fails the test and gives an empty string, since EXPECT_NE
// alone would let the null descriptor be dereferenced.
std::string Format(const char* field, RtFieldValue value, int nth = 1) {
  const RtFieldDesc* d = RtFindFieldDesc(field, nth);
  EXPECT_NE(d, nullptr) << field;
  if (d == nullptr) return "";
  RtTextBuffer<300> text;
  d->format(text.out, *d, value);
  return text.c_str();
}

// Runs one compound formatter over the bytes and returns its text. The reader's cursor minus its
// start tells how many operand bytes were consumed, which matters because the next operand is read
// from there. N sets the text buffer, so a formatter with a larger bound can be given its own
// size.
template <std::size_t N = kRtCompoundTextSize>
std::string Compound(void (*format)(RtReader&, RtOut&), const Bytes& bytes, std::size_t* used = nullptr) {
  RtReader r(bytes.data(), bytes.size());
  RtTextBuffer<N> text;
  format(r, text.out);
  if (used != nullptr) *used = static_cast<std::size_t>(r.cursor - r.data);
  return text.c_str();
}

std::string Path(const Bytes& bytes, std::size_t* used = nullptr) {
  // Being static, the scratch keeps what an earlier path left in it, so the expected texts must
  // come out right without a cleared scratch.
  static std::uint8_t scratch[kRtPathScratchSize];
  RtReader r(bytes.data(), bytes.size());
  RtTextBuffer<kRtPathTextSize> text;
  RtFormatPath(r, text.out, scratch);
  if (used != nullptr) *used = static_cast<std::size_t>(r.cursor - r.data);
  return text.c_str();
}

// Joins the pieces in order, so that operand strings can be spelled out field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Numbers lie low byte first in the operands: 05 01 00 40 is the id 0x40000105.
const Bytes kNode = {0x05, 0x01, 0x00, 0x40};
const Bytes kAddress = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
// The text runs from the last byte of the address to the first, two hex digits each, so 0x1f leads
// and 0x10 closes it.
const char* kAddressText = "1f1e1d1c1b1a19181716151413121110";

// Compiled ops write a field as its name and then the formatter's value
// part: for every row, and values that take each formatter's branches,
// that must be the formatter's text exactly.
TEST(RingTraceFormatters, ValuePartsCompleteTheName) {
  static const std::uint8_t kAddress[16] = {0xcd, 0xab, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  const RtFieldValue values[] = {
      RtFieldValue::Of(0),          RtFieldValue::Of(5),           RtFieldValue::Of(0xFFFFFFFFu),
      RtFieldValue::Of(0x10002ull), RtFieldValue::Of(0x1234567890ull), RtFieldValue::Bytes(nullptr),
  };
  for (std::size_t i = 0; i < kRtFieldDescCount; ++i) {
    const RtFieldDesc& d = kRtFieldDescs[i];
    SCOPED_TRACE(d.name);
    const RtValueWriter value = RtValueWriterOf(d.format);
    ASSERT_NE(value, nullptr);
    std::vector<RtFieldValue> cases(std::begin(values), std::end(values));
    // Address and text formatters take bytes instead of numbers, so the numeric cases are replaced
    // for them. The null pointer stays in, as both ways of writing must agree on it too.
    if (d.format == RtFormatQkaddr) cases = {RtFieldValue::Bytes(nullptr), RtFieldValue::Bytes(kAddress)};
    if (d.format == RtFormatText) cases = {RtFieldValue::Bytes(nullptr), RtFieldValue::Bytes("a{b}")};
    for (const RtFieldValue& v : cases) {
      RtTextBuffer<300> whole, parts;
      d.format(whole.out, d, v);
      RtWriteFieldName(parts.out, d);
      value(parts.out, d, v);
      EXPECT_STREQ(parts.c_str(), whole.c_str());
    }
  }
}

// Ids go straight into the line: the same text as the id text holders
// give, cut the same way at every room.
TEST(RingTraceFormatters, IdsAsTheTextHoldersWriteThem) {
  const std::uint32_t qkids[] = {0, 0x40000105, 0xdeadbeef, 7};
  const std::uint8_t address[16] = {0xcd, 0xab, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0xf0};
  // An id shows as 8 digits and an address as 32, so rooms from 1 to 40 cover cut and whole text
  // for both, and still fit the 48-character buffers.
  for (std::size_t room = 1; room <= 40; ++room) {
    for (std::uint32_t v : qkids) {
      RtTextBuffer<48> got, expect;
      // Pulling the end in shortens the buffer as the writer sees it. Both sides get the same
      // room, so a difference can come only from how they write.
      got.out.end = got.out.pos + room;
      expect.out.end = expect.out.pos + room;
      RtPutQkid(got.out, v);
      RtPut(expect.out, logtools::QkidText(logtools::Qkid(v)).c_str());
      EXPECT_STREQ(got.c_str(), expect.c_str()) << room;
      // The write position is compared as well as the text: a wrong one would misplace whatever is
      // put into the line next.
      EXPECT_EQ(got.out.pos - got.text, expect.out.pos - expect.text);
    }
    RtTextBuffer<48> got, expect;
    got.out.end = got.out.pos + room;
    expect.out.end = expect.out.pos + room;
    RtPutQkaddr(got.out, address);
    RtPut(expect.out, logtools::QKaddrText(logtools::QKaddr::FromBytes(address)).c_str());
    EXPECT_STREQ(got.c_str(), expect.c_str()) << room;
    EXPECT_EQ(got.out.pos - got.text, expect.out.pos - expect.text);
  }
}

TEST(RingTraceFormatters, PlainValues) {
  EXPECT_EQ(Format("size", RtFieldValue::Of(0x1234)), "size=0x1234");
  EXPECT_EQ(Format("size", RtFieldValue::Of(0)), "size=0x0");
  // Just the low 32 bits are shown: 0x1234567890 loses its leading 0x12.
  EXPECT_EQ(Format("Offset", RtFieldValue::Of(0x1234567890ull)), "Offset=0x34567890");
  // The second Length row has the 64-bit hex formatter, and its expected text is the low half as
  // well: 0x100000002 gives 0x2.
  EXPECT_EQ(Format("Length", RtFieldValue::Of(0x100000002ull), 2), "Length=0x2");
  // Decimal fields are signed, so all 32 bits set reads as -1.
  EXPECT_EQ(Format("pseState", RtFieldValue::Of(0xFFFFFFFFu)), "pseState=-1");
  // A value of 2 shows that true means nonzero, not equal to 1.
  EXPECT_EQ(Format("dirty", RtFieldValue::Of(2)), "dirty=true");
  EXPECT_EQ(Format("dirty", RtFieldValue::Of(0)), "dirty=false");
  EXPECT_EQ(Format("node", RtFieldValue::Of(0x40000105)), "node=40000105");
  EXPECT_EQ(Format("node", RtFieldValue::Of(0)), "node=00000000");
  EXPECT_EQ(Format("qkaddr", RtFieldValue::Bytes(kAddress.data())), std::string("qkaddr=") + kAddressText);
  EXPECT_EQ(Format("Msg", RtFieldValue::Bytes("hello")), "Msg=hello");
  // The second ld row is marked as a reference, so its value tells a ref (1) from a deref (0) and
  // is not shown as a number.
  EXPECT_EQ(Format("ld", RtFieldValue::Of(1), 2), "ld=ref");
  EXPECT_EQ(Format("ld", RtFieldValue::Of(0), 2), "ld=deref");
}

TEST(RingTraceFormatters, NamedValuesAndStatus) {
  // A value with no row of its own takes the name from the table's closing row, and the hex number
  // still follows, so nothing is lost from the line. Here 10 has no name while 11 does.
  EXPECT_EQ(Format("am", RtFieldValue::Of(10)), "am=AM_*BOGUS*(0xa)");
  EXPECT_EQ(Format("am", RtFieldValue::Of(11)), "am=AM_FLUSH(0xb)");
  EXPECT_EQ(Format("objId", RtFieldValue::Of(0)), "objId=*unknown objIdSubsystem*(0x0)");
  // This field is looked up by its low 16 bits but printed whole: 0xffffaaac is found as 0xaaac.
  // The same holds for famMsgOpCode below, where 0x10011 is found as 0x11.
  EXPECT_EQ(Format("cleanTag", RtFieldValue::Of(0xFFFFAAACu)), "cleanTag=cleanTag(0xffffaaac)");
  EXPECT_EQ(Format("famMsgOpCode", RtFieldValue::Of(0x10011)), "famMsgOpCode=OP_JOIN_REQUEST(0x10011)");
  // The two famState rows give different text for the same value: the second names it, the first
  // shows plain hex.
  EXPECT_EQ(Format("famState", RtFieldValue::Of(1), 2), "famState=FS_Family_Recovering_P1(0x1)");
  EXPECT_EQ(Format("famState", RtFieldValue::Of(1), 1), "famState=0x1");
  EXPECT_EQ(Format("engineState", RtFieldValue::Of(12)), "engineState=TIDYING(0xc)");
  EXPECT_EQ(Format("engineState", RtFieldValue::Of(13)), "engineState=*unknown local state*(0xd)");
  EXPECT_EQ(Format("status", RtFieldValue::Of(0)), "status=QKSTATUS_SUCCESS(0x0)");
  EXPECT_EQ(Format("Status", RtFieldValue::Of(0)), "Status=QKFS_STATUS_SUCCESS(0x0)");
  EXPECT_EQ(Format("status", RtFieldValue::Of(0xE6660045u)), "status=QKSTATUS_TOO_BIG(0xe6660045)");
  EXPECT_EQ(Format("remstat", RtFieldValue::Of(0xE6660004u)), "remstat=UnknownStatus(0xe6660004)");
  // A status field searches one table. The code 0xe7770003 is unknown to killStat but has a name
  // under Status, which uses the file system's codes.
  EXPECT_EQ(Format("killStat", RtFieldValue::Of(0xE7770003u)), "killStat=UnknownStatus(0xe7770003)");
  EXPECT_EQ(Format("Status", RtFieldValue::Of(0xE7770003u)), "Status=QKFS_INVALID_OPERATION(0xe7770003)");
}

TEST(RingTraceCompounds, Locater) {
  // The first byte picks the form: 1 is followed by a node id, 2 by a 16-byte address, and the
  // other values tried here, 0 and 7, give none.
  EXPECT_EQ(Compound(RtFormatLocater, {0x01, 0x05, 0x01, 0x00, 0x40}), "{grd=40000105}");
  EXPECT_EQ(Compound(RtFormatLocater, {0x07}), "{none}");
  EXPECT_EQ(Compound(RtFormatLocater, {0x00}), "{none}");
  EXPECT_EQ(Compound(RtFormatLocater, Cat({{0x02}, kAddress, {0x00}})),
            std::string("{gdd={rel=") + kAddressText + "}}");
  // After the address comes a count byte. With 0 the core part is left out, as above; with 2, two
  // node ids follow and are listed in order.
  EXPECT_EQ(Compound(RtFormatLocater, Cat({{0x02}, kAddress, {0x02}, kNode, {0x06, 0x01, 0x00, 0x40}})),
            std::string("{gdd={rel=") + kAddressText + ",core={40000105,40000106}}}");
  // Missing bytes read as zeros.
  EXPECT_EQ(Compound(RtFormatLocater, {0x01, 0x05}), "{grd=00000005}");
}

TEST(RingTraceCompounds, ChannelAndNodeLists) {
  EXPECT_EQ(Compound(RtFormatChannel, Cat({{0x12, 0, 0, 0}, kNode})), "{0x12,40000105}");
  // A zero channel number is written as a bare 0 without the 0x prefix, unlike coher=0x0 in the
  // lock queue.
  EXPECT_EQ(Compound(RtFormatChannel, Cat({{0, 0, 0, 0}, kNode})), "{0,40000105}");
  EXPECT_EQ(Compound(RtFormatQkidList, {0x00}), "qkids={}");
  EXPECT_EQ(Compound(RtFormatQkidList, Cat({{0x02}, kNode, kNode})), "qkids={40000105,40000105}");
  // A count beyond the operands ends with them.
  EXPECT_EQ(Compound(RtFormatQkidList, Cat({{0xFF}, kNode})), "qkids={40000105}");
  EXPECT_EQ(Compound(RtFormatMembership, {0, 0, 0, 0}), "0:{}");
  // The membership count takes four bytes, not one as in the id list, and each member is a
  // four-byte number followed by a node id.
  EXPECT_EQ(Compound(RtFormatMembership, Cat({{2, 0, 0, 0}, {7, 0, 0, 0}, kNode, {8, 0, 0, 0}, kNode})),
            "2:{(0x7 40000105),(0x8 40000105)}");
  // The count is shown as a signed decimal, and a negative one lists no members.
  EXPECT_EQ(Compound(RtFormatMembership, {0xFF, 0xFF, 0xFF, 0xFF}), "-1:{}");
}

TEST(RingTraceCompounds, ChildSet) {
  std::size_t used = 0;
  // A first byte of 0 is the whole operand, so 0xAA must stay unread for the next one.
  EXPECT_EQ(Compound(RtFormatChildSet, {0x00, 0xAA}, &used), "{}");
  EXPECT_EQ(used, 1u);
  // Two 0xFF bytes after the leading 1 stand for an unknown set. No bitmap follows, so 3 bytes are
  // consumed.
  EXPECT_EQ(Compound(RtFormatChildSet, {0x01, 0xFF, 0xFF, 0xAA}, &used), "<unknown>");
  EXPECT_EQ(used, 3u);
  // Otherwise an 8-byte bitmap follows, low byte first: 0x05 has bits 0 and 2 set. That makes 1 +
  // 2 + 8 = 11 bytes.
  EXPECT_EQ(Compound(RtFormatChildSet, {0x01, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}, &used), "{0,2}");
  EXPECT_EQ(used, 11u);
  // Bit 7 of the last bitmap byte is member 7 * 8 + 7 = 63, the highest the set can hold.
  EXPECT_EQ(Compound(RtFormatChildSet, {0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80}), "{63}");
  EXPECT_EQ(Compound(RtFormatChildSet, {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x80}), "{0,63}");
  EXPECT_EQ(Compound(RtFormatChildSet, {0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}), "{}");
}

TEST(RingTraceCompounds, LockQueue) {
  // An entry is a channel (8 bytes), the coher number (4), an access mode (1) and a locater, which
  // is 5 bytes here: 18 in all.
  Bytes entry = Cat({{0x12, 0, 0, 0}, kNode, {0x03, 0, 0, 0}, {0x01}, {0x01}, kNode});
  EXPECT_EQ(Compound<kRtLockQueueTextSize>(RtFormatLockQueue, {0x00}), "{}");
  EXPECT_EQ(Compound<kRtLockQueueTextSize>(RtFormatLockQueue, Cat({{0x01}, entry})),
            "{[0]{ch={0x12,40000105},coher=0x3,AM_READ,{grd=40000105}}}");
  // The one-byte locater makes this entry 14 bytes long, so entries have no fixed stride and must
  // be read one after another. Mode 0x0A has no name and shows the closing one, here without its
  // number.
  Bytes second = Cat({{0, 0, 0, 0}, kNode, {0, 0, 0, 0}, {0x0A}, {0x07}});
  EXPECT_EQ(Compound<kRtLockQueueTextSize>(RtFormatLockQueue, Cat({{0x02}, entry, second})),
            "{[0]{ch={0x12,40000105},coher=0x3,AM_READ,{grd=40000105}}, "
            "[1]{ch={0,40000105},coher=0x0,AM_*BOGUS*,{none}}}");
}

TEST(RingTraceCompounds, CutAtTheirBuffer) {
  Bytes many = {0xFF};
  // Uncut, 255 ids with their commas and the surrounding text would take 2302 characters. The text
  // must instead fill the buffer up to its terminator.
  for (int i = 0; i < 255; ++i) many.insert(many.end(), kNode.begin(), kNode.end());
  std::string text = Compound(RtFormatQkidList, many);
  EXPECT_EQ(text.size(), kRtCompoundTextSize - 1);
  EXPECT_EQ(text.substr(0, 16), "qkids={40000105,");
}

TEST(RingTracePath, Components) {
  std::size_t used = 0;
  // Lengths count their own two bytes. The path's 12 are 2 for its length, 6 for "ab" and 4 for
  // "c", with two bytes per character; the zeros after that belong to the next operand.
  EXPECT_EQ(Path({0x0C, 0x00, 0x06, 0x00, 0x61, 0x00, 0x62, 0x00, 0x04, 0x00, 0x63, 0x00, 0x00, 0x00}, &used), "ab\\c");
  EXPECT_EQ(used, 12u);
  // A component length of 0 ends the path and adds no separator, while a length of 2 is an empty
  // component, which does.
  EXPECT_EQ(Path({0x10, 0x00, 0x06, 0x00, 0x61, 0x00, 0x62, 0x00, 0x04, 0x00, 0x63, 0x00, 0x00, 0x00, 0x04, 0x00,
                  0x64, 0x00}),
            "ab\\c");
  // An empty component still takes a separator.
  EXPECT_EQ(Path({0x0C, 0x00, 0x04, 0x00, 0x61, 0x00, 0x02, 0x00, 0x04, 0x00, 0x63, 0x00}), "a\\\\c");
  EXPECT_EQ(Path({0x04, 0x00, 0x00, 0x00}), "");
  EXPECT_EQ(Path({0x02, 0x00}), "");
  // A character whose low byte is 0 ends the shown text.
  EXPECT_EQ(Path({0x0A, 0x00, 0x08, 0x00, 0x61, 0x00, 0x00, 0x01, 0x62, 0x00}), "a");
}

TEST(RingTracePath, BoundedWhateverItsLengthClaims) {
  std::size_t used = 0;
  // Length words below 2 hold no components.
  EXPECT_EQ(Path({0x00, 0x00, 0x04, 0x00, 0x61, 0x00}, &used), "");
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(Path({0x01, 0x00}, &used), "");
  // A component that runs past the path's bytes stops at their end.
  EXPECT_EQ(Path({0x08, 0x00, 0x20, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}, &used), "ab");
  EXPECT_EQ(used, 8u);
  // A length beyond the operands reads what there is.
  EXPECT_EQ(Path({0xFF, 0xFF, 0x06, 0x00, 0x61, 0x00, 0x62, 0x00}, &used), "ab");
  EXPECT_EQ(used, 8u);
  // A path longer than the scratch is walked only within the scratch but consumed whole.
  Bytes big = {0x00, 0x00};
  std::uint16_t chars = 300;
  std::uint16_t component = static_cast<std::uint16_t>(2 + 2 * chars);
  // For 300 characters the component is 602 bytes and the path 604, which is 0x025C and so needs
  // both bytes of the length word.
  std::uint16_t length = static_cast<std::uint16_t>(2 + component);
  big[0] = static_cast<std::uint8_t>(length);
  big[1] = static_cast<std::uint8_t>(length >> 8);
  big.push_back(static_cast<std::uint8_t>(component));
  big.push_back(static_cast<std::uint8_t>(component >> 8));
  for (int i = 0; i < chars; ++i) {
    big.push_back('x');
    big.push_back(0);
  }
  // One byte past the path shows whether the reader stops exactly at its end, even though the text
  // was cut much earlier.
  big.push_back(0x42);
  std::string text = Path(big, &used);
  EXPECT_EQ(used, big.size() - 1);
  // The scratch holds the component's length word and then two bytes per character; the path's own
  // length word takes no room in it.
  EXPECT_EQ(text, std::string((kRtPathScratchSize - 2) / 2, 'x'));
}

}  // namespace
}  // namespace qk::ringtrace
