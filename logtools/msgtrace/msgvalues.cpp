/*
 * Builds, compares and prints the small values found in messages. Numbers are assembled from
 * little-endian bytes one at a time, so the result doesn't depend on the host's byte order.
 * MemberSet caches its count beside its two words, so code that changes a word has to recount.
 * NetAddr keeps whatever count it was given, and NetAddrText checks that count before it reads the
 * address bytes.
 */
#include "logtools/msgtrace/msgvalues.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace qk::msgtrace {

// ---------------------------------------------------------------- MemberSet
MemberSet::MemberSet(std::uint32_t low, std::uint32_t high) : m_words{low, high} { Recount(); }

// Bytes past the eighth are ignored. The input 8e 05 gives the low word 0x058e, whose bits 1, 2,
// 3, 7, 8 and 10 are the members.
MemberSet MemberSet::FromBytes(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t b[8] = {};
  if (bytes != nullptr) std::memcpy(b, bytes, count < 8 ? count : 8);
  auto word = [&](int at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  return MemberSet(word(0), word(4));
}

bool MemberSet::Has(int member) const {
  // The range test comes first, since a negative or large member would index outside the words.
  return member >= 0 && member < kMembers && (m_words[member / 32] >> (member % 32) & 1u) != 0;
}

void MemberSet::Add(int member) {
  if (member < 0 || member >= kMembers) return;
  m_words[member / 32] |= 1u << (member % 32);
  Recount();
}

void MemberSet::Recount() { m_count = std::popcount(m_words[0]) + std::popcount(m_words[1]); }

MemberSet MemberSet::Intersection(const MemberSet& o) const {
  return MemberSet(m_words[0] & o.m_words[0], m_words[1] & o.m_words[1]);
}
MemberSet MemberSet::Union(const MemberSet& o) const {
  return MemberSet(m_words[0] | o.m_words[0], m_words[1] | o.m_words[1]);
}
MemberSet MemberSet::SymmetricDifference(const MemberSet& o) const {
  return MemberSet(m_words[0] ^ o.m_words[0], m_words[1] ^ o.m_words[1]);
}
MemberSet MemberSet::Difference(const MemberSet& o) const {
  return MemberSet(m_words[0] & ~o.m_words[0], m_words[1] & ~o.m_words[1]);
}

// Each pass takes one run of neighbours, from m to last. Three or more become a range and two stay
// separate: 1, 2, 3, 7, 8 gives "1-3,7,8".
std::string MemberSet::Text() const {
  std::string out;
  for (int m = 0; m < kMembers;) {
    if (!Has(m)) {
      ++m;
      continue;
    }
    int last = m;
    while (last + 1 < kMembers && Has(last + 1)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(m);
    if (last == m + 1)
      out += "," + std::to_string(last);
    else if (last > m + 1)
      out += "-" + std::to_string(last);
    m = last + 1;
  }
  return out;
}

// ------------------------------------------------------------------ NetAddr
NetAddr NetAddr::FromBytes(const std::uint8_t wire[kSize]) {
  NetAddr a;
  a.count = static_cast<std::uint16_t>(wire[0] | wire[1] << 8);
  a.family = static_cast<std::uint16_t>(wire[2] | wire[3] << 8);
  // Copied whole whatever the count, so wire must hold all 18 bytes.
  std::memcpy(a.bytes, wire + 4, kMaxAddressBytes);
  return a;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number up to limit, all of text.
bool ParseDecimal(std::string_view text, unsigned limit, unsigned& out) {
  // Five digits keep n at 99999 or less, so it can't overflow before the comparison with limit.
  // Leading zeros use up digits: "00080" is accepted, "000080" isn't.
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + unsigned(c - '0');
  }
  if (n > limit) return false;
  out = n;
  return true;
}
}  // namespace

bool NetAddr::Parse(std::string_view text, NetAddr& out) {
  // Built in a local so that out keeps its old value on failure.
  NetAddr a;
  if (!text.empty() && text[0] == '#') {
    const std::string_view hex = text.substr(1);
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxAddressBytes) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      a.bytes[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // The family stays 0, so "#0fa00a000005" isn't IPv4 and prints back as hex.
    a.count = static_cast<std::uint16_t>(hex.size() / 2);
    out = a;
    return true;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  unsigned port = 0;
  if (!ParseDecimal(text.substr(colon + 1), 0xFFFF, port)) return false;
  std::string_view rest = text.substr(0, colon);
  // The first three octets end at a dot and the fourth takes all that is left. In 1.2.3.4.5 that
  // is "4.5", which ParseDecimal refuses.
  for (int i = 0; i < 4; ++i) {
    const auto dot = i < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return false;
    unsigned octet = 0;
    if (!ParseDecimal(rest.substr(0, dot), 255, octet)) return false;
    a.bytes[2 + i] = static_cast<std::uint8_t>(octet);
    rest = i < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  a.family = kFamilyIPv4;
  a.count = 6;
  // Network order: port 4000 is 0x0fa0 and is stored as 0f a0.
  a.bytes[0] = static_cast<std::uint8_t>(port >> 8);
  a.bytes[1] = static_cast<std::uint8_t>(port);
  out = a;
  return true;
}

std::string NetAddrText(const NetAddr& a) {
  if (a.count == 0) return "<null>";
  // Must come before the loop below, which would otherwise read past the array.
  if (a.count > NetAddr::kMaxAddressBytes) return "???";
  char text[64];
  if (a.IsIPv4()) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.bytes[2], a.bytes[3], a.bytes[4], a.bytes[5], a.Port());
    return text;
  }
  std::string out = "#";
  for (std::size_t i = 0; i < a.count; ++i) {
    std::snprintf(text, sizeof text, "%02x", a.bytes[i]);
    out += text;
  }
  return out;
}

// --------------------------------------------------------------- PolicyData
PolicyData::PolicyData(std::uint32_t number, const std::uint8_t* block) : m_number(number) {
  // A given block must have kBlockSize readable bytes. Null means no block, which doesn't compare
  // equal to a block of zeros.
  if (block != nullptr) {
    m_block = std::make_unique<std::uint8_t[]>(kBlockSize);
    std::memcpy(m_block.get(), block, kBlockSize);
  }
}

PolicyData::PolicyData(const PolicyData& other) : PolicyData(other.m_number, other.m_block.get()) {}

PolicyData& PolicyData::operator=(const PolicyData& other) {
  // The copy is made first and then moved in, so a failed allocation leaves this object unchanged.
  // The temporary selects the move assignment; without that overload this line would call itself.
  if (this != &other) *this = PolicyData(other);
  return *this;
}

bool operator==(const PolicyData& a, const PolicyData& b) {
  // Past this line either both blocks exist or neither does, so one null test is enough below.
  if (a.m_number != b.m_number || (a.m_block == nullptr) != (b.m_block == nullptr)) return false;
  return a.m_block == nullptr || std::memcmp(a.m_block.get(), b.m_block.get(), PolicyData::kBlockSize) == 0;
}

}  // namespace qk::msgtrace
