// The small value types of the connection manager's messages: member sets,
// network addresses, policy data and node names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qk::msgtrace {

// Up to 64 members; member n is bit n mod 32 of word n / 32.
class MemberSet {
 public:
  static constexpr int kMembers = 64;
  MemberSet() = default;
  // From up to 8 bytes, two little-endian words; missing bytes are zero.
  static MemberSet FromBytes(const std::uint8_t* bytes, std::size_t count);

  bool Has(int member) const;
  void Add(int member);
  int Count() const { return m_count; }
  std::uint32_t Word(int i) const { return m_words[i]; }

  MemberSet Intersection(const MemberSet& other) const;
  MemberSet Union(const MemberSet& other) const;
  MemberSet SymmetricDifference(const MemberSet& other) const;
  MemberSet Difference(const MemberSet& other) const;

  // Runs of members: "1-3,7,8,10"; the empty set gives the empty text.
  std::string Text() const;

  friend bool operator==(const MemberSet& a, const MemberSet& b) {
    return a.m_words[0] == b.m_words[0] && a.m_words[1] == b.m_words[1];
  }

 private:
  MemberSet(std::uint32_t low, std::uint32_t high);
  void Recount();
  int m_count = 0;
  std::uint32_t m_words[2] = {0, 0};
};

// A peer address: the number of address bytes after the family, the family
// (2 for IPv4: port and address in network order) and the address bytes.
struct NetAddr {
  static constexpr std::size_t kSize = 18;
  static constexpr std::size_t kMaxAddressBytes = 14;
  static constexpr std::uint16_t kFamilyIPv4 = 2;

  std::uint16_t count = 0;
  std::uint16_t family = 0;
  std::uint8_t bytes[kMaxAddressBytes] = {};

  static NetAddr FromBytes(const std::uint8_t wire[kSize]);
  // An IPv4 address with its port and address (6 bytes or more).
  bool IsIPv4() const { return family == kFamilyIPv4 && count >= 6 && count <= kMaxAddressBytes; }
  std::uint16_t Port() const { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }
  std::uint32_t HostOrderAddress() const {
    return std::uint32_t{bytes[2]} << 24 | std::uint32_t{bytes[3]} << 16 | std::uint32_t{bytes[4]} << 8 | bytes[5];
  }

  // "a.b.c.d:port" or "#" and two hex digits per address byte; false for
  // anything else.
  static bool Parse(std::string_view text, NetAddr& out);
};

// "10.0.0.5:4000", "#0a0b0c0d", "???" for more address bytes than a NetAddr
// holds, "<null>" for none.
std::string NetAddrText(const NetAddr& address);

// A 32-bit number and an optional 128-byte block, copied deeply.
class PolicyData {
 public:
  static constexpr std::size_t kBlockSize = 128;
  PolicyData() = default;
  PolicyData(std::uint32_t number, const std::uint8_t* block);
  PolicyData(const PolicyData& other);
  PolicyData& operator=(const PolicyData& other);
  PolicyData(PolicyData&&) noexcept = default;
  PolicyData& operator=(PolicyData&&) noexcept = default;

  std::uint32_t Number() const { return m_number; }
  const std::uint8_t* Block() const { return m_block.get(); }

  friend bool operator==(const PolicyData& a, const PolicyData& b);

 private:
  std::uint32_t m_number = 0;
  std::unique_ptr<std::uint8_t[]> m_block;
};

// A node name of at most 33 characters; a longer one gives the empty name.
template <typename Ch>
class BasicNodeName {
 public:
  static constexpr std::size_t kMaxLength = 33;
  BasicNodeName() = default;
  explicit BasicNodeName(const Ch* text) { Assign(text); }
  void Assign(const Ch* text) {
    m_text[0] = 0;
    if (text == nullptr) return;
    std::size_t n = 0;
    while (text[n] != 0)
      if (++n > kMaxLength) return;
    for (std::size_t i = 0; i <= n; ++i) m_text[i] = text[i];
  }
  const Ch* Text() const { return m_text; }

 private:
  Ch m_text[kMaxLength + 1] = {};
};
using NodeName = BasicNodeName<char>;
using NodeWName = BasicNodeName<char16_t>;

}  // namespace qk::msgtrace
