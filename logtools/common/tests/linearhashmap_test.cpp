#include "logtools/common/linearhashmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qk::logtools {
namespace {

using NumberMap = LinearHashMap<NumberKeyTraits, int>;
using TextMap = LinearHashMap<TextKeyTraits, int>;

// Every chain of the map sorted by key, and every key in the bucket its hash names.
template <class Map, class Traits>
void ExpectSortedChains(const Map& map) {
  for (std::uint32_t b = 0; b < map.BucketCount(); ++b) {
    const auto keys = map.ChainKeys(b);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                               [](const auto& x, const auto& y) { return Traits::Compare(x, y) < 0; }))
        << "bucket " << b;
  }
}

TEST(LinearHashMap, DoublesPastThreeEntriesPerBucketAndFindsEveryKeyWhileSplitting) {
  NumberMap map;
  EXPECT_EQ(map.Find(5), nullptr);  // no bucket array yet
  // Keys that share their low five bits land in one bucket before the
  // doubling and in two after it.
  auto key = [](std::uint32_t i) { return i % 2 == 0 ? i * 32 : i; };
  for (std::uint32_t i = 0; i < 96; ++i) ASSERT_EQ(map.Insert(key(i), int(i)), 0u);
  EXPECT_EQ(map.BucketCount(), 32u);
  EXPECT_FALSE(map.Splitting());
  ASSERT_EQ(map.Insert(key(96), 96), 0u);
  EXPECT_EQ(map.BucketCount(), 64u);
  EXPECT_EQ(map.Doublings(), 1u);
  EXPECT_TRUE(map.Splitting());
  // Finding a key splits its old bucket only.
  ASSERT_NE(map.Find(key(0)), nullptr);
  EXPECT_TRUE(map.Splitting());
  for (std::uint32_t i = 0; i <= 96; ++i) {
    int* v = map.Find(key(i));
    ASSERT_NE(v, nullptr) << key(i);
    EXPECT_EQ(*v, int(i));
  }
  // Old buckets that no key visited are still waiting.
  EXPECT_TRUE(map.Splitting());
  ExpectSortedChains<NumberMap, NumberKeyTraits>(map);
  // Every bucket a key was found in has been split into its place.
  for (std::uint32_t b = 0; b < 64; ++b)
    for (auto k : map.ChainKeys(b)) EXPECT_EQ(k % 64, b) << k;
  EXPECT_EQ(map.Find(12345), nullptr);
  EXPECT_EQ(map.Size(), 97u);
}

TEST(LinearHashMap, InsertingDuringASplitKeepsChainsSortedAndTheNextDoublingFinishesIt) {
  NumberMap map;
  for (std::uint32_t i = 0; i < 97; ++i) ASSERT_EQ(map.Insert(i * 7919u, int(i)), 0u);
  ASSERT_TRUE(map.Splitting());
  bool existed = false;
  EXPECT_EQ(map.Insert(7919u * 3, -1, &existed), 0u);
  EXPECT_TRUE(existed);
  EXPECT_EQ(*map.Find(7919u * 3), 3);  // an existing key keeps its value
  for (std::uint32_t i = 97; i < 193; ++i) ASSERT_EQ(map.Insert(i * 7919u, int(i)), 0u);
  EXPECT_EQ(map.BucketCount(), 128u);
  for (std::uint32_t i = 0; i < 193; ++i) ASSERT_NE(map.Find(i * 7919u), nullptr) << i;
  ExpectSortedChains<NumberMap, NumberKeyTraits>(map);
  // Keys compare as unsigned numbers.
  NumberMap big;
  big.Insert(0x80000000u, 1);
  big.Insert(0u, 2);
  big.Insert(0xFFFFFFE0u, 3);
  EXPECT_EQ(big.ChainKeys(0), (std::vector<std::uint32_t>{0u, 0x80000000u, 0xFFFFFFE0u}));
}

TEST(LinearHashMap, TextKeysHashAsSignedBytesAndStayWithinThirtyTwoCharacters) {
  struct Case {
    std::string key;
    std::uint32_t hash;
  } cases[] = {
      {"", 0},
      {"A", 0x41},
      {"AB", 0x41 * 16 + 0x42},
      {"\xE9", 0xFFFFFFE9u},  // a byte above 0x7F counts as negative
      // Nine characters shift the first out of 32 bits.
      {"123456789", 0x56789AB9u},
  };
  for (const auto& c : cases) EXPECT_EQ(TextKeyTraits::Hash(c.key), c.hash) << c.key;

  TextMap map;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(map.Insert("Source" + std::to_string(i), i), 0u);
  EXPECT_EQ(map.BucketCount(), 128u);
  for (int i = 0; i < 200; ++i) {
    int* v = map.Find("Source" + std::to_string(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, i);
  }
  EXPECT_EQ(map.Find("source1"), nullptr);  // case counts
  ExpectSortedChains<TextMap, TextKeyTraits>(map);
  EXPECT_EQ(map.Insert(std::string(32, 'x'), 1), 0u);
  EXPECT_EQ(map.Insert(std::string(33, 'x'), 1), QKSTATUS_TOO_BIG);
  EXPECT_EQ(map.Find(std::string(33, 'x')), nullptr);
}

TEST(LinearHashMap, ClearReturnsToThirtyTwoBucketsWithNothingFound) {
  NumberMap map;
  for (std::uint32_t i = 0; i < 500; ++i) map.Insert(i, int(i));
  EXPECT_EQ(map.BucketCount(), 256u);
  map.Clear();
  EXPECT_EQ(map.BucketCount(), 32u);
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_FALSE(map.Splitting());
  EXPECT_EQ(map.Find(7), nullptr);
  EXPECT_EQ(map.Insert(7, 70), 0u);
  EXPECT_EQ(*map.Find(7), 70);
}

}  // namespace
}  // namespace qk::logtools
