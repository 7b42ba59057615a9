/*
 * Feeds a stream of packed records to Unpack and checks that the listing depends neither on where
 * the stream is cut nor on how many workers format it. Stream builds the bytes through Wire, and
 * Uncut lists them in one feed on the calling thread, which gives the text that other runs are
 * compared with. Collect receives the lines through Output and can be told to fail after a number
 * of them. The parameterized tests set the batching on a Collect before its first Feed.
 */
#include "logtools/loglister/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtools/common/check.h"

namespace qk::loglister {
namespace {

using namespace qk::logtools;

class Collect : public Unpack {
 public:
  Collect() : Unpack(FIELD_DEFAULT_MASK) {}
  // Static and constant, so the constructor can pass it to the base before the members of Collect
  // exist.
  static constexpr std::uint32_t FIELD_DEFAULT_MASK = 0xFF;
  std::string text;
  std::uint32_t fail = 0;
  std::size_t linesBeforeFail = 0;

 protected:
  std::uint32_t Output(const char* t, std::size_t n) override {
    // Without fail set the counter is left alone. With linesBeforeFail at 2, two lines are stored
    // and the third call returns fail. That call also wraps the counter to its largest value, so a
    // Feed that went on after the failure would add text.
    if (fail && linesBeforeFail-- == 0) return fail;
    // The length is needed: from a batch, t points into many lines joined together, with no
    // terminator after each.
    text.append(t, n);
    return 0;
  }
};

std::vector<std::uint8_t> Wire(TlvBuffer& b) {
  std::vector<std::uint8_t> w(b.WireSize());
  EXPECT_EQ(b.Pack(w.data(), w.size()), 0u);
  return w;
}

// Records of several tags, some longer than a block.
std::vector<std::uint8_t> Stream() {
  std::vector<std::uint8_t> s;
  auto add = [&](TlvBuffer& b) {
    const auto w = Wire(b);
    s.insert(s.end(), w.begin(), w.end());
  };
  for (int i = 0; i < 3; ++i) {
    TlvBuffer enter(3);
    enter << std::uint32_t(1000 * i) << std::uint32_t(0x10 + i) << std::uint32_t(0) << std::uint8_t(0)
          << std::uint8_t(i);
    enter << "Function";
    add(enter);
  }
  TlvBuffer empty(0x30);
  add(empty);  // a record with no value
  TlvBuffer text(1);
  text << std::uint32_t(5) << std::uint32_t(6) << std::uint32_t(7) << std::uint8_t(1) << std::uint8_t(0);
  text << (std::string(300, 'L') + "\n").c_str();
  add(text);
  TlvBuffer leave(4);
  leave << std::uint32_t(9) << std::uint32_t(0) << std::uint32_t(0) << std::uint8_t(0) << std::uint8_t(1);
  leave << "Function" << std::uint32_t(0x80000000);
  add(leave);
  return s;
}

// The text of one feed formatted record by record on this thread.
std::string Uncut(const std::vector<std::uint8_t>& s) {
  Collect c;
  // Zero workers keep Feed out of the batch path whatever the feed's size.
  c.SetBatching(0, 0);
  EXPECT_EQ(c.Feed(s.data(), s.size()), 0u);
  EXPECT_EQ(c.Finish(), 0u);
  return c.text;
}

TEST(Unpack, TwoRecordsInOneFeed) {
  const auto s = Stream();
  const std::string text = Uncut(s);
  EXPECT_NE(text.find(">>Function\n"), std::string::npos);
  EXPECT_NE(text.find("<<Function return(0x80000000)\n"), std::string::npos);
  EXPECT_LT(text.find(">>Function"), text.find("<<Function"));
}

TEST(Unpack, CutAtEveryOffsetInTwo) {
  const auto s = Stream();
  const std::string whole = Uncut(s);
  // Both ends are included, so one of the two feeds is empty at the first and last cut. A cut
  // inside a header makes Unpack carry twice, first up to the whole header and then up to the
  // length it gives.
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    Collect c;
    ASSERT_EQ(c.Feed(s.data(), cut), 0u) << cut;
    ASSERT_EQ(c.Feed(s.data() + cut, s.size() - cut), 0u) << cut;
    ASSERT_EQ(c.Finish(), 0u) << cut;
    ASSERT_EQ(c.text, whole) << cut;
  }
}

TEST(Unpack, CutAtEveryOffsetInThree) {
  const auto s = Stream();
  const std::string whole = Uncut(s);
  for (std::size_t a = 0; a <= s.size(); ++a)
    for (std::size_t b = a; b <= s.size(); ++b) {
      // Three pieces also reach the case where the middle one is too short to complete what is
      // carried and is only added to it.
      Collect c;
      ASSERT_EQ(c.Feed(s.data(), a), 0u);
      ASSERT_EQ(c.Feed(s.data() + a, b - a), 0u);
      ASSERT_EQ(c.Feed(s.data() + b, s.size() - b), 0u);
      ASSERT_EQ(c.Finish(), 0u);
      ASSERT_EQ(c.text, whole) << a << " " << b;
    }
}

TEST(Unpack, CutRecordLeftAtTheEnd) {
  const auto s = Stream();
  Collect c;
  ASSERT_EQ(c.Feed(s.data(), s.size() - 3), 0u);
  EXPECT_TRUE(c.IsCarrying());
  // Finish drops the cut record as it reports it, so the second call below has nothing left to
  // report.
  EXPECT_EQ(c.Finish(), QKSTATUS_PARTIAL_TLV);
  EXPECT_EQ(c.text.find("<<Function"), std::string::npos);
  EXPECT_EQ(c.Finish(), 0u);
}

TEST(Unpack, BadSignatureEndsTheFeed) {
  auto s = Stream();
  const auto good = Stream();
  s[0] = 0xFF;
  Collect c;
  EXPECT_EQ(c.Feed(s.data(), s.size()), QKSTATUS_BAD_TLV_SIG);
  EXPECT_EQ(c.text, "");
  // A carried record that fails is dropped; the next feed lists normally.
  Collect d;
  std::vector<std::uint8_t> broken(good.begin(), good.begin() + 5);
  broken[1] = 0;  // wrong signature, cut inside the header
  // The signature is judged only once the header is whole, so these five bytes are carried without
  // an error.
  ASSERT_EQ(d.Feed(broken.data(), broken.size()), 0u);
  std::vector<std::uint8_t> rest = {0x00, 0x00, 0x00};  // completes a header of length 0
  EXPECT_EQ(d.Feed(rest.data(), rest.size()), QKSTATUS_BAD_TLV_SIG);
  EXPECT_FALSE(d.IsCarrying());
  EXPECT_EQ(d.Feed(good.data(), good.size()), 0u);
  EXPECT_EQ(d.text, Uncut(good));
}

TEST(Unpack, FailingCarriedRecordIsSkipped) {
  // A carried record whose text does not fit fails; its remaining bytes are
  // skipped, so the records after it still list.
  TlvBuffer big(3);
  big << std::uint32_t(0) << std::uint32_t(0) << std::uint32_t(0) << std::uint8_t(0) << std::uint8_t(0);
  big << std::string(2000, 'x').c_str();
  auto s = Wire(big);
  const auto after = Stream();
  Collect c;
  ASSERT_EQ(c.Feed(s.data(), 100), 0u);
  // The rest of the record is fed alone because Feed returns as soon as the carried record fails;
  // records behind it in the same call would not be listed.
  std::vector<std::uint8_t> next(s.begin() + 100, s.end());
  EXPECT_EQ(c.Feed(next.data(), next.size()), QKSTATUS_TOO_BIG);
  EXPECT_FALSE(c.IsCarrying());
  EXPECT_EQ(c.Feed(after.data(), after.size()), 0u);
  EXPECT_EQ(c.text, Uncut(after));
}

// Ways of formatting a feed: on the calling thread, and in batches of one
// record or a few on one worker or several.
struct Batching {
  unsigned workers;
  // Both the size a feed must exceed to be batched and the size at which a batch stops taking
  // records. A batch takes at least one record, so 1 gives one record per batch.
  std::size_t batchBytes;
} const kBatchings[] = {{0, 0}, {1, 1}, {3, 1}, {3, 150}, {2, 1000}};

class UnpackBatches : public testing::TestWithParam<Batching> {
 protected:
  void Use(Unpack& u) const { u.SetBatching(GetParam().workers, GetParam().batchBytes); }
};

INSTANTIATE_TEST_SUITE_P(Batchings, UnpackBatches, testing::ValuesIn(kBatchings),
                         [](const testing::TestParamInfo<Batching>& info) {
                           // Test names may hold only letters and digits, as in Workers3Batch150.
                           return "Workers" + std::to_string(info.param.workers) + "Batch" +
                                  std::to_string(info.param.batchBytes);
                         });

std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& s, int times) {
  std::vector<std::uint8_t> r;
  for (int i = 0; i < times; ++i) r.insert(r.end(), s.begin(), s.end());
  return r;
}

TEST_P(UnpackBatches, CutAtEveryOffsetInTwo) {
  const auto s = Repeated(Stream(), 3);
  const std::string whole = Uncut(s);
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    Collect c;
    Use(c);
    // When this feed is batched, a record cut at its end travels in the last batch, and Unpack
    // carries it over for the next feed to complete.
    ASSERT_EQ(c.Feed(s.data(), cut), 0u) << cut;
    ASSERT_EQ(c.Feed(s.data() + cut, s.size() - cut), 0u) << cut;
    ASSERT_EQ(c.Finish(), 0u) << cut;
    ASSERT_EQ(c.text, whole) << cut;
  }
}

// A failing record ends the feed where it would one record at a time: the
// lines before it are out, none after it.
TEST_P(UnpackBatches, FailureInTheMiddle) {
  const auto good = Repeated(Stream(), 4);
  TlvBuffer big(3);
  big << std::uint32_t(0) << std::uint32_t(0) << std::uint32_t(0) << std::uint8_t(0) << std::uint8_t(0);
  big << std::string(2000, 'x').c_str();
  const auto tooBig = Wire(big);
  auto badSignature = Repeated(Stream(), 1);
  badSignature[0] = 0xFF;
  struct Case {
    std::vector<std::uint8_t> bad;
    std::uint32_t rc;
  } const cases[] = {{tooBig, QKSTATUS_TOO_BIG}, {badSignature, QKSTATUS_BAD_TLV_SIG}};
  for (const Case& k : cases) {
    auto s = good;
    s.insert(s.end(), k.bad.begin(), k.bad.end());
    // Workers may have formatted these records before the failure is seen, yet their lines must
    // not reach Output.
    s.insert(s.end(), good.begin(), good.end());
    Collect c;
    Use(c);
    EXPECT_EQ(c.Feed(s.data(), s.size()), k.rc);
    EXPECT_EQ(c.text, Uncut(good));
    EXPECT_FALSE(c.IsCarrying());
  }
}

TEST_P(UnpackBatches, OutputFailureAfterSomeLines) {
  const auto s = Repeated(Stream(), 4);
  // Output is called once per record and a stream has six, so 5 fails on the last record of the
  // first copy and 17 on the last of the third.
  for (std::size_t lines : {0, 1, 5, 17}) {
    Collect one, batched;
    one.SetBatching(0, 0);
    Use(batched);
    for (Collect* c : {&one, &batched}) {
      c->fail = 112;
      c->linesBeforeFail = lines;
      EXPECT_EQ(c->Feed(s.data(), s.size()), 112u) << lines;
      EXPECT_FALSE(c->IsCarrying());
    }
    EXPECT_EQ(batched.text, one.text) << lines;
    EXPECT_EQ(one.text.empty(), lines == 0);
  }
}

TEST(Unpack, OutputFailureEndsTheFeed) {
  const auto s = Stream();
  Collect c;
  // linesBeforeFail stays 0, so the first line already fails.
  c.fail = 112;
  EXPECT_EQ(c.Feed(s.data(), s.size()), 112u);
}

}  // namespace
}  // namespace qk::loglister
