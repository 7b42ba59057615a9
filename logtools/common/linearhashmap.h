// A hash map that grows by doubling its bucket count and then splitting the
// old buckets one at a time, as lookups reach them, so no single insertion
// pays for rehashing the whole table. Keys are 32-bit numbers or texts of
// at most 32 characters; chains are kept sorted by key.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "logtools/common/status.h"

namespace qk::logtools {

struct NumberKeyTraits {
  using Key = std::uint32_t;
  static std::uint32_t Hash(Key key) { return key; }
  static int Compare(Key a, Key b) { return a < b ? -1 : a > b ? 1 : 0; }
  static bool Acceptable(Key) { return true; }
};

struct TextKeyTraits {
  using Key = std::string;
  static constexpr std::size_t kMaxLength = 32;
  static std::uint32_t Hash(const Key& key) {
    std::uint32_t h = 0;
    for (char c : key) h = 16 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return h;
  }
  static int Compare(const Key& a, const Key& b) {
    const int c = std::string_view(a).compare(b);  // byte by byte, unsigned
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  static bool Acceptable(const Key& key) { return key.size() <= kMaxLength; }
};

template <class Traits, class Value>
class LinearHashMap {
 public:
  using Key = typename Traits::Key;
  static constexpr std::uint32_t kInitialBuckets = 32;
  static constexpr std::uint32_t kLoadLimit = 3;

  // The value stored under key, or nullptr.
  Value* Find(const Key& key) {
    if (m_buckets.empty() || !Traits::Acceptable(key)) return nullptr;
    SplitFor(key);
    for (Entry* e = m_buckets[Bucket(key)].get(); e != nullptr; e = e->next.get()) {
      const int c = Traits::Compare(e->key, key);
      if (c == 0) return &e->value;
      if (c > 0) break;
    }
    return nullptr;
  }

  // Stores value under key. An existing key keeps its value and sets
  // *existed. Returns QKSTATUS_OUT_OF_MEMORY when the entry cannot be had,
  // QKSTATUS_TOO_BIG for a text key over 32 characters.
  std::uint32_t Insert(const Key& key, Value value, bool* existed = nullptr) {
    if (existed != nullptr) *existed = false;
    if (!Traits::Acceptable(key)) return QKSTATUS_TOO_BIG;
    try {
      if (m_buckets.empty()) m_buckets.resize(m_bucketCount);
      SplitFor(key);
      std::unique_ptr<Entry>* link = &m_buckets[Bucket(key)];
      while (*link != nullptr) {
        const int c = Traits::Compare((*link)->key, key);
        if (c == 0) {
          if (existed != nullptr) *existed = true;
          return QKSTATUS_SUCCESS;
        }
        if (c > 0) break;
        link = &(*link)->next;
      }
      auto entry = std::make_unique<Entry>(Entry{key, std::move(value), nullptr});
      entry->next = std::move(*link);
      *link = std::move(entry);
      ++m_entries;
    } catch (const std::bad_alloc&) {
      return QKSTATUS_OUT_OF_MEMORY;
    }
    if (m_entries > kLoadLimit * m_bucketCount) Grow();
    return QKSTATUS_SUCCESS;
  }

  void Clear() {
    // Chains are freed iteratively: a recursive free of a long chain could
    // run out of stack.
    for (auto& head : m_buckets) {
      while (head != nullptr) head = std::move(head->next);
    }
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_unsplit.clear();
    m_unsplitCount = 0;
    m_oldCount = 0;
    m_bucketCount = kInitialBuckets;
    m_entries = 0;
    m_doublings = 0;
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <class Visit>
  void ForEach(Visit visit) {
    for (auto& head : m_buckets)
      for (Entry* e = head.get(); e != nullptr; e = e->next.get()) visit(e->key, e->value);
  }

  LinearHashMap() = default;
  ~LinearHashMap() { Clear(); }
  LinearHashMap(const LinearHashMap&) = delete;
  LinearHashMap& operator=(const LinearHashMap&) = delete;

  std::uint32_t BucketCount() const { return m_bucketCount; }
  std::uint32_t Size() const { return m_entries; }
  std::uint32_t Doublings() const { return m_doublings; }
  bool Splitting() const { return m_unsplitCount != 0; }
  // Keys of one bucket in chain order (tests).
  std::vector<Key> ChainKeys(std::uint32_t bucket) const {
    std::vector<Key> keys;
    if (bucket < m_buckets.size())
      for (const Entry* e = m_buckets[bucket].get(); e != nullptr; e = e->next.get()) keys.push_back(e->key);
    return keys;
  }

 private:
  struct Entry {
    Key key;
    Value value;
    std::unique_ptr<Entry> next;
  };

  std::uint32_t Bucket(const Key& key) const { return Traits::Hash(key) % m_bucketCount; }

  void SplitFor(const Key& key) {
    if (m_unsplitCount == 0) return;
    const std::uint32_t old = Traits::Hash(key) % m_oldCount;
    if (m_unsplit[old]) Split(old);
  }

  void Split(std::uint32_t old) {
    std::unique_ptr<Entry> chain = std::move(m_buckets[old]);
    while (chain != nullptr) {
      std::unique_ptr<Entry> entry = std::move(chain);
      chain = std::move(entry->next);
      // After the entries whose keys are not larger, so chains stay sorted.
      std::unique_ptr<Entry>* link = &m_buckets[Bucket(entry->key)];
      while (*link != nullptr && Traits::Compare((*link)->key, entry->key) <= 0) link = &(*link)->next;
      entry->next = std::move(*link);
      *link = std::move(entry);
    }
    m_unsplit[old] = false;
    if (--m_unsplitCount == 0) {
      m_unsplit.clear();
      m_unsplit.shrink_to_fit();
      m_oldCount = 0;
    }
  }

  // A doubling that cannot get its memory leaves the table as it is: it
  // still finds every key, with longer chains.
  void Grow() {
    for (std::uint32_t i = 0; m_unsplitCount != 0 && i < m_oldCount; ++i)
      if (m_unsplit[i]) Split(i);
    try {
      std::vector<bool> unsplit(m_bucketCount, true);
      m_buckets.resize(std::size_t{m_bucketCount} * 2);
      m_unsplit = std::move(unsplit);
    } catch (const std::bad_alloc&) {
      return;
    }
    m_oldCount = m_bucketCount;
    m_unsplitCount = m_bucketCount;
    m_bucketCount *= 2;
    ++m_doublings;
  }

  std::vector<std::unique_ptr<Entry>> m_buckets;  // allocated on first insertion
  std::uint32_t m_bucketCount = kInitialBuckets;
  std::uint32_t m_entries = 0;
  std::uint32_t m_doublings = 0;
  std::uint32_t m_oldCount = 0;
  std::vector<bool> m_unsplit;  // one bit per old bucket still to be split
  std::uint32_t m_unsplitCount = 0;
};

}  // namespace qk::logtools
