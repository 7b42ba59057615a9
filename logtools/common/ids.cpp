/*
 * Converts fixed-width ids between values, bytes and hex text, and does 128-bit arithmetic on four
 * 32-bit words, least significant first. Text is made by way of bytes: a holder's constructor gets
 * the value's bytes and the formatter writes them last to first, so the text reads as an ordinary
 * number; the way back parses the text into bytes and builds the value from them. Refused text
 * leaves a holder empty, and text that cannot be parsed gives the null or zero value, with no
 * separate error signal. One set of templates serves char and char16_t. The 128-bit helpers allow
 * the output to be the same object as an input.
 */
#include "logtools/common/ids.h"

#include <cstring>

namespace qk::logtools {

namespace {

// Assembles the word byte by byte, so neither the pointer's alignment nor the host's byte order
// matters. Each byte is widened to unsigned before its shift; as a plain int, a high byte shifted
// by 24 would reach the sign bit.
std::uint32_t LoadLe32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}
void StoreLe32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename Ch>
std::size_t TextLength(const Ch* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Ch>
bool IsHexDigit(Ch c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The -1 for a non-digit is what ParseHexT tests to refuse a text.
template <typename Ch>
int HexValue(Ch c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return int(c - 'A') + 10;
  return -1;
}

template <typename Ch>
void CopyAscii(Ch* out, const char* text) {
  while ((*out++ = static_cast<Ch>(*text++)) != 0) {
  }
}

template <typename Ch>
Ch* FormatHexT(const std::uint8_t* bytes, std::size_t count, Ch* out, std::size_t capacity, bool pad) {
  static const char kDigits[] = "0123456789abcdef";
  // Two digits per byte plus the terminator must fit; nothing is written otherwise.
  if (out == nullptr || capacity < 2 * count + 1) return nullptr;
  std::size_t i = count;
  // PutHexDigits8 writes narrow characters only, so the wide form must not compile this branch.
  // With 10 bytes it emits bytes 9 to 6, then 5 to 2, and leaves i at 2 for the loop below.
  if constexpr (sizeof(Ch) == 1) {
    // Padded ids four bytes at a time.
    for (; pad && i >= 4; i -= 4) out = PutHexDigits8(out, LoadLe32(bytes + i - 4));
  }
  bool written = false;
  while (i-- > 0) {
    const std::uint8_t b = bytes[i];
    // Without padding, leading zero bytes are dropped as whole pairs, so the digit count stays
    // even: the value 5 gives "05". Byte 0 is written even when zero, so a zero value gives "00"
    // and not an empty text.
    if (pad || written || b != 0 || i == 0) {
      *out++ = static_cast<Ch>(kDigits[b >> 4]);
      *out++ = static_cast<Ch>(kDigits[b & 0xF]);
      written = true;
    }
  }
  *out = 0;
  return out;
}

// Reads digit pairs from the end of the text, so a short text sets the low bytes and the rest stay
// zero: "1a2" gives A2, 01, 00, 00 for four bytes. Once the text pointer is known to be non-null,
// any refusal leaves all count bytes zero.
template <typename Ch>
bool ParseHexT(const Ch* text, std::uint8_t* bytes, std::size_t count) {
  if (text == nullptr) return false;
  std::memset(bytes, 0, count);
  const std::size_t len = TextLength(text);
  if (len == 0 || len > 2 * count) return false;
  std::size_t pos = len;  // characters still to read, from the end
  for (std::size_t i = 0; i < count && pos > 0; ++i) {
    const int lo = HexValue(text[pos - 1]);
    // An odd digit count leaves the first digit without a partner; it becomes the low half of its
    // byte.
    const int hi = pos >= 2 ? HexValue(text[pos - 2]) : 0;
    if (lo < 0 || hi < 0) {
      std::memset(bytes, 0, count);
      return false;
    }
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos = pos >= 2 ? pos - 2 : 0;
  }
  return true;
}

// The result is the length of the given text, not of what was written. With "::" the output always
// fills capacity - 1 characters: capacity 9 and "4::a" give "4000000a" and a result of 3. Without
// "::" zeros are put in front only when pad is set.
template <typename Ch>
std::size_t CopyHexTextT(Ch* out, std::size_t capacity, const Ch* text, bool pad) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = 0;
  if (text == nullptr) return 0;
  // Validate: hex digits with at most one "::", shorter than capacity.
  std::size_t len = 0, digits = 0, gap = std::size_t(-1);
  while (text[len] != 0) {
    if (text[len] == ':') {
      // A single colon or a second "::" refuses the text. Looking one character ahead stays in
      // bounds, because the current one is not the terminator.
      if (text[len + 1] != ':' || gap != std::size_t(-1)) return 0;
      gap = len;
      len += 2;
      continue;
    }
    if (!IsHexDigit(text[len])) return 0;
    ++digits;
    ++len;
    if (len >= capacity) return 0;
  }
  // The "::" step skips the length check inside the loop, so the limit is tested again here before
  // anything is copied.
  if (len == 0 || len >= capacity) return 0;
  const std::size_t width = capacity - 1;
  Ch* o = out;
  if (gap != std::size_t(-1)) {
    for (std::size_t i = 0; i < gap; ++i) *o++ = text[i];
    // The zeros fill whatever the digits on both sides leave free, since digits does not count the
    // two colons.
    for (std::size_t i = digits; i < width; ++i) *o++ = '0';
    for (std::size_t i = gap + 2; i < len; ++i) *o++ = text[i];
  } else {
    if (pad)
      for (std::size_t i = digits; i < width; ++i) *o++ = '0';
    for (std::size_t i = 0; i < len; ++i) *o++ = text[i];
  }
  *o = 0;
  return len;
}

// A fixed-width holder takes exactly `width` characters ("::" as two).
template <typename Ch>
void CopyFixedHex(Ch* out, std::size_t capacity, const Ch* text) {
  if (text == nullptr) {
    SetNullText(out);
    return;
  }
  // The comparison is with the input length: for a width of 8, "4000::01" is accepted and stored
  // as "40000001", while "4000001" is one short and leaves the holder empty.
  if (CopyHexTextT(out, capacity, text, false) != capacity - 1) out[0] = 0;
}

}  // namespace

// ---------------------------------------------------------------- Qkid
Qkid Qkid::Make(std::int32_t index, std::uint32_t number) {
  // Only the low 22 bits are kept, so a number such as 0x400000 counts as zero and yields the null
  // Qkid.
  const std::uint32_t bits = number & 0x3FFFFFu;
  // The cast turns a negative index into a large unsigned number, so one test covers both ends of
  // the range 0 to 63.
  if (static_cast<std::uint32_t>(index) >= 64 || bits == 0) return Qkid();
  // The top two bits are 01, the number takes bits 8 to 29 and the index the low byte: index 1 and
  // number 5 give 0x40000501.
  return Qkid(0x40000000u | bits << 8 | (static_cast<std::uint32_t>(index) & 0xFFu));
}

Qkid Qkid::FromBytes(const std::uint8_t bytes[4]) {
  const std::uint32_t v = LoadLe32(bytes);
  if (v != 0 && (v >> 30) != 1) return Qkid();
  return Qkid(v);
}

void Qkid::ToBytes(std::uint8_t bytes[4]) const { StoreLe32(bytes, m_value); }

std::int32_t Qkid::Index() const { return IsNull() ? -1 : std::int32_t(m_value & 0xFFu); }
std::int32_t Qkid::Number() const { return IsNull() ? -1 : std::int32_t((m_value >> 8) & 0x3FFFFFu); }

// ----------------------------------------------------------- PermaQkid
PermaQkid PermaQkid::FromBytes(const std::uint8_t bytes[8]) {
  return PermaQkid(LoadLe32(bytes), LoadLe32(bytes + 4));
}
void PermaQkid::ToBytes(std::uint8_t bytes[8]) const {
  StoreLe32(bytes, m_low);
  StoreLe32(bytes + 4, m_high);
}
std::uint32_t PermaQkid::Hash() const { return m_high * 314159821u + m_low * 731589840u; }

// ---------------------------------------------------------------- Id80
const Id80 Id80::Null;

Id80::Id80(const std::uint8_t bytes[kSize]) { std::memcpy(m_bytes, bytes, kSize); }
// memmove keeps this valid when an id is assigned to itself.
void Id80::Assign(const Id80& other) { std::memmove(m_bytes, other.m_bytes, kSize); }
bool Id80::IsNull() const {
  for (auto b : m_bytes)
    if (b != 0) return false;
  return true;
}
// memcmp promises only a sign, so it is reduced to -1, 0 or 1. Byte 0 weighs most here, whereas
// the hex text begins with the last byte; sorting ids and sorting their texts can therefore give
// different orders.
int Id80::Compare(const Id80& other) const {
  const int c = std::memcmp(m_bytes, other.m_bytes, kSize);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---------------------------------------------------------- ScopedQkid
const ScopedQkid ScopedQkid::Null;

// The 14 bytes are the Qkid in bytes 0 to 3 and the Id80 in bytes 4 to 13. A Qkid with invalid top
// bits becomes null while the id part is kept.
ScopedQkid ScopedQkid::FromBytes(const std::uint8_t bytes[kSize]) {
  return ScopedQkid(Qkid::FromBytes(bytes), Id80(bytes + 4));
}
void ScopedQkid::ToBytes(std::uint8_t bytes[kSize]) const {
  m_qkid.ToBytes(bytes);
  std::memcpy(bytes + 4, m_id.Bytes(), Id80::kSize);
}
int ScopedQkid::Compare(const ScopedQkid& other) const {
  const int c = m_id.Compare(other.m_id);
  if (c != 0) return c;
  const std::uint32_t a = m_qkid.Value(), b = other.m_qkid.Value();
  return a < b ? -1 : a > b ? 1 : 0;
}
// The shift drops id byte 3, so the hash holds id bytes 0 to 2 above the index: id bytes 01 02 03
// with index 5 give 0x03020105. The Qkid's number takes no part. A null Qkid has index -1, which
// sets every bit, so all such values hash to 0xFFFFFFFF.
std::uint32_t ScopedQkid::Hash() const {
  return LoadLe32(m_id.Bytes()) << 8 | static_cast<std::uint32_t>(m_qkid.Index());
}

// -------------------------------------------------------------- QKaddr
QKaddr QKaddr::FromBytes(const std::uint8_t bytes[kSize]) {
  QKaddr a;
  for (int i = 0; i < 4; ++i) a.w[i] = LoadLe32(bytes + 4 * i);
  return a;
}
void QKaddr::ToBytes(std::uint8_t bytes[kSize]) const {
  for (int i = 0; i < 4; ++i) StoreLe32(bytes + 4 * i, w[i]);
}
// Dropping the low bits of word 0 gives addresses within one page the same hash: with 4096, low
// words 0x12345 and 0x12FFF both contribute 0x12. Every other page size uses a shift of 7.
std::uint32_t QKaddr::PageHash(const QKaddr& a, std::uint32_t pageSize) {
  return (a.w[0] >> (pageSize == 4096 ? 12 : 7)) + a.w[1] + a.w[2] + a.w[3];
}

// Each sum is formed in 64 bits and its upper half is the carry. The carry out of word 3 is
// dropped, so results wrap modulo 2^128. Both words are read before the store, so adding a value
// to itself doubles it.
void Add128(QKaddr& a, const QKaddr& b) {
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t s = std::uint64_t(a.w[i]) + b.w[i] + carry;
    a.w[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
}
void Sub128(QKaddr& a, const QKaddr& b) { Difference128(a, a, b); }
void Difference128(QKaddr& out, const QKaddr& a, const QKaddr& b) {
  std::uint32_t borrow = 0;
  // A local result keeps a and b intact until the end; Sub128 relies on this by passing a as the
  // output too.
  QKaddr r;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t d = std::uint64_t(a.w[i]) - b.w[i] - borrow;
    r.w[i] = static_cast<std::uint32_t>(d);
    // A negative step wraps in 64 bits and sets bit 63, which becomes the borrow. For 0 - 1 every
    // word ends as 0xFFFFFFFF.
    borrow = (d >> 63) & 1;
  }
  out = r;
}
// Takes the sign of the wrapped difference, so it can disagree with Compare128: for a = 1 and b =
// all ones the difference is 2 and the result is 1, while Compare128 gives -1.
int CompareDifference128(const QKaddr& a, const QKaddr& b) {
  QKaddr d;
  Difference128(d, a, b);
  if (d.IsZero()) return 0;
  return (d.w[3] & 0x80000000u) ? -1 : 1;
}
int Compare128WithLong(const QKaddr& a, std::int32_t n) {
  if (a.w[1] | a.w[2] | a.w[3]) return static_cast<std::int32_t>(a.w[3]) < 0 ? -1 : 1;
  const auto d = static_cast<std::int32_t>(a.w[0] - static_cast<std::uint32_t>(n));
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}
int Compare128(const QKaddr& a, const QKaddr& b) {
  for (int i = 3; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}
void Xor128(QKaddr& out, const QKaddr& a, const QKaddr& b) {
  for (int i = 0; i < 4; ++i) out.w[i] = a.w[i] ^ b.w[i];
}
void And128(QKaddr& out, const QKaddr& a, const QKaddr& b) {
  for (int i = 0; i < 4; ++i) out.w[i] = a.w[i] & b.w[i];
}
void Or128(QKaddr& out, const QKaddr& a, const QKaddr& b) {
  for (int i = 0; i < 4; ++i) out.w[i] = a.w[i] | b.w[i];
}
void Not128(QKaddr& out, const QKaddr& a) {
  for (int i = 0; i < 4; ++i) out.w[i] = ~a.w[i];
}
void AndLow32(QKaddr& out, const QKaddr& a, std::uint32_t mask) {
  out = a;
  out.w[0] &= mask;
}
void OrLow32(QKaddr& out, const QKaddr& a, std::uint32_t mask) {
  out = a;
  out.w[0] |= mask;
}
// Splits n into whole words and leftover bits. For n = 40, word 2 becomes word 1 shifted left by
// 8, joined with the top 8 bits of word 0. A count of 128 or more gives zero.
void ShiftLeft128(QKaddr& out, const QKaddr& a, unsigned n) {
  QKaddr r;
  if (n < 128) {
    const unsigned words = n / 32, bits = n % 32;
    for (int i = 3; i >= int(words); --i) {
      std::uint32_t v = a.w[i - words] << bits;
      // With no leftover bits the other shift would be by 32, which is undefined for a 32-bit
      // word. The cast to int lets the index go below zero, so the test can detect that there is
      // no lower word.
      if (bits && i - int(words) - 1 >= 0) v |= a.w[i - words - 1] >> (32 - bits);
      r.w[i] = v;
    }
  }
  out = r;
}
void ShiftRight128(QKaddr& out, const QKaddr& a, unsigned n) {
  QKaddr r;
  if (n < 128) {
    const unsigned words = n / 32, bits = n % 32;
    for (unsigned i = 0; i + words < 4; ++i) {
      std::uint32_t v = a.w[i + words] >> bits;
      if (bits && i + words + 1 < 4) v |= a.w[i + words + 1] << (32 - bits);
      r.w[i] = v;
    }
  }
  out = r;
}
// Sets the top and bottom counts of bits at the two ends and clears the middle: top 8 and bottom 4
// give 0xFF000000 in word 3 and 0xF in word 0. Counts that overlap, or either one reaching 128,
// give all ones.
void MaskFromBitRange(QKaddr& out, unsigned top, unsigned bottom) {
  QKaddr ones;
  Not128(ones, QKaddr());
  if (top + bottom > 128 || top >= 128 || bottom >= 128) {
    out = ones;
    return;
  }
  QKaddr high, low;
  if (top > 0) ShiftLeft128(high, ones, 128 - top);
  if (bottom > 0) ShiftRight128(low, ones, 128 - bottom);
  Or128(out, high, low);
}
void Int128FromLong(QKaddr& out, std::int32_t n) {
  // This value is positive, so ordinary sign extension would leave the upper three words zero.
  if (n == 0x66666666) {
    for (auto& w : out.w) w = 0x66666666u;
    return;
  }
  const std::uint32_t ext = n < 0 ? 0xFFFFFFFFu : 0;
  out.w[0] = static_cast<std::uint32_t>(n);
  out.w[1] = out.w[2] = out.w[3] = ext;
}
// The last input byte is the least significant. Whole bytes of the offset are applied while
// reversing, the remaining bits by a shift: bytes 12 34 with offset 12 land at positions 2 and 1
// as 0x123400, and the shift by 4 gives 0x1234000. Bits above 127 are lost.
void Int128FromBytes(QKaddr& out, const std::uint8_t* bytes, std::size_t count, unsigned bitOffset) {
  std::uint8_t le[16] = {};
  const std::size_t start = bitOffset / 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = start + i;  // i-th least significant byte
    if (at >= 16) break;
    le[at] = bytes[count - 1 - i];
  }
  ShiftLeft128(out, QKaddr::FromBytes(le), bitOffset % 8);
}

namespace {
// Halves the search each step, moving the part that holds the first set bit to the top: 0x00010000
// adds 8, 4, 2 and 1 for 15. The word must not be zero, which would give 31; the caller tests for
// that first.
unsigned LeadingZeros32(std::uint32_t v) {
  unsigned n = 0;
  if (!(v & 0xFFFF0000u)) n += 16, v <<= 16;
  if (!(v & 0xFF000000u)) n += 8, v <<= 8;
  if (!(v & 0xF0000000u)) n += 4, v <<= 4;
  if (!(v & 0xC0000000u)) n += 2, v <<= 2;
  if (!(v & 0x80000000u)) n += 1;
  return n;
}
// The mirror image of LeadingZeros32, with the same need for a non-zero word.
unsigned TrailingZeros32(std::uint32_t v) {
  unsigned n = 0;
  if (!(v & 0xFFFFu)) n += 16, v >>= 16;
  if (!(v & 0xFFu)) n += 8, v >>= 8;
  if (!(v & 0xFu)) n += 4, v >>= 4;
  if (!(v & 0x3u)) n += 2, v >>= 2;
  if (!(v & 0x1u)) n += 1;
  return n;
}
}  // namespace

// Equal bits cancel to zero, so the leading zeros of the XOR are the shared prefix; identical
// values give 128.
unsigned CommonPrefixBits128(const QKaddr& a, const QKaddr& b) {
  QKaddr x;
  Xor128(x, a, b);
  return LeadingZeroBits128(x);
}
unsigned LeadingZeroBits128(const QKaddr& a) {
  unsigned n = 0;
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != 0) return n + LeadingZeros32(a.w[i]);
    n += 32;
  }
  return 128;
}
unsigned TrailingZeroBits128(const QKaddr& a) {
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    if (a.w[i] != 0) return n + TrailingZeros32(a.w[i]);
    n += 32;
  }
  return 128;
}
// The byte must be read before the in-place shift discards it.
std::uint8_t ShiftOutLowByte128(QKaddr& a) {
  const auto b = static_cast<std::uint8_t>(a.w[0]);
  ShiftRight128(a, a, 8);
  return b;
}
void ShiftInLowByte128(QKaddr& a, std::uint8_t byte) {
  ShiftLeft128(a, a, 8);
  a.w[0] |= byte;
}
// The two ranges must not overlap: reversing 1 2 3 in place would give 3 2 3.
void ReverseBytes(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = src[count - 1 - i];
}
void CopyBytes16(std::uint8_t* dst, const std::uint8_t* src) { std::memmove(dst, src, 16); }
// Takes the source first, the opposite of CopyBytes16, and returns the position after the bytes
// read so that successive fields can be copied in turn.
const std::uint8_t* CopyBytes16Advance(const std::uint8_t* src, std::uint8_t* dst) {
  std::memmove(dst, src, 16);
  return src + 16;
}

// ------------------------------------------------------------- hex helpers
char* FormatHex(const std::uint8_t* b, std::size_t n, char* out, std::size_t cap, bool pad) {
  return FormatHexT(b, n, out, cap, pad);
}
char16_t* FormatHex(const std::uint8_t* b, std::size_t n, char16_t* out, std::size_t cap, bool pad) {
  return FormatHexT(b, n, out, cap, pad);
}
bool ParseHex(const char* text, std::uint8_t* bytes, std::size_t count) {
  return ParseHexT(text, bytes, count);
}
bool ParseHex(const char16_t* text, std::uint8_t* bytes, std::size_t count) {
  return ParseHexT(text, bytes, count);
}
std::size_t CopyHexText(char* out, std::size_t cap, const char* text, bool pad) {
  return CopyHexTextT(out, cap, text, pad);
}
std::size_t CopyHexText(char16_t* out, std::size_t cap, const char16_t* text, bool pad) {
  return CopyHexTextT(out, cap, text, pad);
}
void SetNullText(char* out) { CopyAscii(out, "(null)"); }
void SetNullText(char16_t* out) { CopyAscii(out, "(null)"); }

// ------------------------------------------------------------ text holders
template <typename Ch>
BasicQkidText<Ch>::BasicQkidText(const Ch* text) {
  CopyFixedHex(this->m_text, this->kCapacity, text);
}
template <typename Ch>
BasicQkidText<Ch>::BasicQkidText(const Qkid* value) {
  if (value == nullptr)
    SetNullText(this->m_text);
  else
    *this = BasicQkidText(*value);
}
template <typename Ch>
BasicQkidText<Ch>::BasicQkidText(Qkid value) {
  std::uint8_t b[4];
  value.ToBytes(b);
  FormatHex(b, 4, this->m_text, this->kCapacity, true);
}
// Markers such as "(null)" and an empty holder fail to parse and give the null Qkid.
template <typename Ch>
Qkid BasicQkidText<Ch>::ToQkid() const {
  std::uint8_t b[4];
  if (!ParseHex(this->m_text, b, 4)) return Qkid();
  return Qkid::FromBytes(b);
}

template <typename Ch>
BasicPermaQkidText<Ch>::BasicPermaQkidText(const Ch* text) {
  CopyFixedHex(this->m_text, this->kCapacity, text);
}
template <typename Ch>
BasicPermaQkidText<Ch>::BasicPermaQkidText(const PermaQkid* value) {
  if (value == nullptr)
    SetNullText(this->m_text);
  else
    *this = BasicPermaQkidText(*value);
}
template <typename Ch>
BasicPermaQkidText<Ch>::BasicPermaQkidText(const PermaQkid& value) {
  std::uint8_t b[8];
  value.ToBytes(b);
  FormatHex(b, 8, this->m_text, this->kCapacity, true);
}
template <typename Ch>
PermaQkid BasicPermaQkidText<Ch>::ToPermaQkid() const {
  std::uint8_t b[8];
  if (!ParseHex(this->m_text, b, 8)) return PermaQkid();
  return PermaQkid::FromBytes(b);
}

template <typename Ch>
BasicId80Text<Ch>::BasicId80Text(const Ch* text) {
  CopyFixedHex(this->m_text, this->kCapacity, text);
}
template <typename Ch>
BasicId80Text<Ch>::BasicId80Text(const Id80* value) {
  if (value == nullptr)
    SetNullText(this->m_text);
  else
    *this = BasicId80Text(*value);
}
template <typename Ch>
BasicId80Text<Ch>::BasicId80Text(const Id80& value) {
  FormatHex(value.Bytes(), Id80::kSize, this->m_text, this->kCapacity, true);
}
template <typename Ch>
Id80 BasicId80Text<Ch>::ToId80() const {
  std::uint8_t b[Id80::kSize];
  if (!ParseHex(this->m_text, b, Id80::kSize)) return Id80();
  return Id80(b);
}

// Checks only the characters and the total of 29: 20 id digits, a dot and 8 Qkid digits. Where the
// dot stands is left to ToScopedQkid. Refusal simply returns, because the holder starts out zeroed
// and so reads as empty.
template <typename Ch>
BasicScopedQkidText<Ch>::BasicScopedQkidText(const Ch* text) {
  if (text == nullptr) {
    SetNullText(this->m_text);
    return;
  }
  std::size_t n = 0;
  while (text[n] != 0 && n < this->kCapacity) {
    if (!IsHexDigit(text[n]) && text[n] != '.') return;
    ++n;
  }
  if (n != this->kCapacity - 1) return;
  for (std::size_t i = 0; i < n; ++i) this->m_text[i] = text[i];
  this->m_text[n] = 0;
}
template <typename Ch>
BasicScopedQkidText<Ch>::BasicScopedQkidText(const ScopedQkid* value) {
  if (value == nullptr)
    SetNullText(this->m_text);
  else
    *this = BasicScopedQkidText(*value);
}
template <typename Ch>
BasicScopedQkidText<Ch>::BasicScopedQkidText(const ScopedQkid& value) {
  const BasicId80Text<Ch> id(value.GetId());
  const BasicQkidText<Ch> qkid(value.GetQkid());
  Ch* o = this->m_text;
  for (const Ch* s = id.Text(); *s; ++s) *o++ = *s;
  *o++ = '.';
  for (const Ch* s = qkid.Text(); *s; ++s) *o++ = *s;
  *o = 0;
}
template <typename Ch>
ScopedQkid BasicScopedQkidText<Ch>::ToScopedQkid() const {
  const Ch* text = this->m_text;
  std::size_t dot = 0;
  while (text[dot] != 0 && text[dot] != '.') ++dot;
  // The limit of 20 characters before the dot leaves room for the terminator in idPart.
  if (text[dot] != '.' || dot >= 21) return ScopedQkid();
  Ch idPart[21];
  for (std::size_t i = 0; i < dot; ++i) idPart[i] = text[i];
  idPart[dot] = 0;
  // Going through the two holders enforces the full width of each part, as they become empty for
  // any other length.
  const BasicId80Text<Ch> idText(idPart);
  const BasicQkidText<Ch> qkidText(text + dot + 1);
  if (!idText.IsSet() || !qkidText.IsSet()) return ScopedQkid();
  const Id80 id = idText.ToId80();
  const Qkid qkid = qkidText.ToQkid();
  // One null part makes the whole result null, so a value with only one part set can be formatted
  // but does not come back from its text.
  if (id.IsNull() || qkid.IsNull()) return ScopedQkid();
  return ScopedQkid(qkid, id);
}

template <typename Ch>
BasicQKaddrText<Ch>::BasicQKaddrText(const Ch* text) {
  if (text == nullptr) {
    CopyAscii(this->m_text, "<NULL>");
    return;
  }
  // Passes 33 rather than the holder's 34, so padding stops at 32 digits. Unlike the other holders
  // this one accepts short text: "1a" is stored with thirty zeros in front.
  if (CopyHexTextT(this->m_text, 33, text, true) == 0) this->m_text[0] = 0;
}
template <typename Ch>
BasicQKaddrText<Ch>::BasicQKaddrText(const QKaddr* value) {
  if (value == nullptr)
    CopyAscii(this->m_text, "<NULL>");
  else
    *this = BasicQKaddrText(*value);
}
template <typename Ch>
BasicQKaddrText<Ch>::BasicQKaddrText(const QKaddr& value) {
  std::uint8_t b[16];
  value.ToBytes(b);
  FormatHex(b, 16, this->m_text, 33, true);
}
template <typename Ch>
void BasicQKaddrText<Ch>::SetSigned(const QKaddr& value) {
  QKaddr magnitude = value;
  Ch* o = this->m_text;
  if (value.w[3] & 0x80000000u) {
    // Subtracting from zero gives the magnitude. The lowest value, -2^127, is its own negation and
    // prints as a sign and 32 digits, which fills the holder exactly.
    Difference128(magnitude, QKaddr(), value);
    *o++ = '-';
  }
  std::uint8_t b[16];
  magnitude.ToBytes(b);
  Ch digits[33];
  FormatHex(b, 16, digits, 33, true);
  // Skips leading zeros but stops at the last digit, so zero prints as "0"; -16 prints as "-10",
  // since the digits are hex.
  const Ch* d = digits;
  while (*d == '0' && d[1] != 0) ++d;
  while (*d) *o++ = *d++;
  *o = 0;
}
template <typename Ch>
QKaddr BasicQKaddrText<Ch>::ToQKaddr() const {
  // ParseHex would accept a shorter text, so the full width is checked here; most SetSigned
  // results are therefore not readable by this method.
  if (this->Length() != 32) return QKaddr();
  std::uint8_t b[16];
  if (!ParseHex(this->m_text, b, 16)) return QKaddr();
  return QKaddr::FromBytes(b);
}

// The member templates are defined only in this source file and the header declares these
// instantiations extern, so another character type would need a line in both places.
template class BasicQkidText<char>;
template class BasicQkidText<char16_t>;
template class BasicPermaQkidText<char>;
template class BasicPermaQkidText<char16_t>;
template class BasicId80Text<char>;
template class BasicId80Text<char16_t>;
template class BasicScopedQkidText<char>;
template class BasicScopedQkidText<char16_t>;
template class BasicQKaddrText<char>;
template class BasicQKaddrText<char16_t>;

}  // namespace qk::logtools
