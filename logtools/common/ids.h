// The engine's id values (member, permanent member, pool/space, scoped
// member, pooled address), their byte and text forms, and the hex and
// 128-bit helpers they share. Plain values: no heap, no virtuals.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qk::logtools {

// ---------------------------------------------------------------- Qkid
class Qkid {
 public:
  constexpr Qkid() = default;
  constexpr explicit Qkid(std::uint32_t value) : m_value(value) {}

  // Null unless index < 64 and the low 22 bits of number are not all zero.
  static Qkid Make(std::int32_t index, std::uint32_t number);
  // Any non-zero value whose top two bits are not 01 becomes the null Qkid.
  static Qkid FromBytes(const std::uint8_t bytes[4]);
  void ToBytes(std::uint8_t bytes[4]) const;

  std::int32_t Index() const;   // -1 for the null Qkid
  std::int32_t Number() const;  // -1 for the null Qkid
  std::uint32_t Bits() const { return m_value & 0x3FFFFFFFu; }
  std::uint32_t Value() const { return m_value; }
  bool IsNull() const { return m_value == 0; }

  friend bool operator==(Qkid a, Qkid b) { return a.m_value == b.m_value; }

 private:
  std::uint32_t m_value = 0;
};

// ----------------------------------------------------------- PermaQkid
class PermaQkid {
 public:
  constexpr PermaQkid() = default;
  constexpr PermaQkid(std::uint32_t low, std::uint32_t high) : m_low(low), m_high(high) {}

  static PermaQkid FromBytes(const std::uint8_t bytes[8]);
  void ToBytes(std::uint8_t bytes[8]) const;
  std::uint32_t Low() const { return m_low; }
  std::uint32_t High() const { return m_high; }
  std::uint32_t Hash() const;

  friend bool operator==(const PermaQkid& a, const PermaQkid& b) {
    return a.m_low == b.m_low && a.m_high == b.m_high;
  }

 private:
  std::uint32_t m_low = 0;
  std::uint32_t m_high = 0;
};

// ---------------------------------------------------------------- Id80
class Id80 {
 public:
  static constexpr std::size_t kSize = 10;
  static const Id80 Null;

  constexpr Id80() = default;
  explicit Id80(const std::uint8_t bytes[kSize]);

  const std::uint8_t* Bytes() const { return m_bytes; }
  std::uint8_t* Bytes() { return m_bytes; }
  void CopyTo(Id80& out) const { out.Assign(*this); }
  void Assign(const Id80& other);
  bool IsNull() const;
  // Unsigned byte-string order from the first byte: -1, 0 or 1.
  int Compare(const Id80& other) const;

  friend bool operator==(const Id80& a, const Id80& b) { return a.Compare(b) == 0; }
  friend bool operator!=(const Id80& a, const Id80& b) { return a.Compare(b) != 0; }
  friend bool operator<(const Id80& a, const Id80& b) { return a.Compare(b) < 0; }
  friend bool operator<=(const Id80& a, const Id80& b) { return a.Compare(b) <= 0; }
  friend bool operator>(const Id80& a, const Id80& b) { return a.Compare(b) > 0; }
  friend bool operator>=(const Id80& a, const Id80& b) { return a.Compare(b) >= 0; }

 private:
  std::uint8_t m_bytes[kSize] = {};
};

// ---------------------------------------------------------- ScopedQkid
class ScopedQkid {
 public:
  static constexpr std::size_t kSize = 14;
  static const ScopedQkid Null;

  constexpr ScopedQkid() = default;
  ScopedQkid(Qkid qkid, const Id80& id) : m_qkid(qkid), m_id(id) {}

  static ScopedQkid FromBytes(const std::uint8_t bytes[kSize]);
  void ToBytes(std::uint8_t bytes[kSize]) const;

  Qkid GetQkid() const { return m_qkid; }
  const Id80& GetId() const { return m_id; }
  void SetQkid(Qkid qkid) { m_qkid = qkid; }
  void SetId(const Id80& id) { m_id = id; }
  bool IsNull() const { return m_qkid.IsNull() && m_id.IsNull(); }

  // Id parts first, then the Qkid words as unsigned numbers.
  int Compare(const ScopedQkid& other) const;
  std::uint32_t Hash() const;

  friend bool operator==(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) == 0; }
  friend bool operator!=(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) != 0; }
  friend bool operator<(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) < 0; }
  friend bool operator<=(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) <= 0; }
  friend bool operator>(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) > 0; }
  friend bool operator>=(const ScopedQkid& a, const ScopedQkid& b) { return a.Compare(b) >= 0; }

 private:
  Qkid m_qkid;
  Id80 m_id;
};

// -------------------------------------------------------------- QKaddr
// 128 bits, word 0 least significant.
struct QKaddr {
  static constexpr std::size_t kSize = 16;
  std::uint32_t w[4] = {0, 0, 0, 0};

  static QKaddr FromBytes(const std::uint8_t bytes[kSize]);
  void ToBytes(std::uint8_t bytes[kSize]) const;
  bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  static std::uint32_t PageHash(const QKaddr& a, std::uint32_t pageSize);

  friend bool operator==(const QKaddr& a, const QKaddr& b) {
    return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2] && a.w[3] == b.w[3];
  }
};

// 128-bit helpers.
void Add128(QKaddr& a, const QKaddr& b);
void Sub128(QKaddr& a, const QKaddr& b);
void Difference128(QKaddr& out, const QKaddr& a, const QKaddr& b);
int CompareDifference128(const QKaddr& a, const QKaddr& b);
int Compare128WithLong(const QKaddr& a, std::int32_t n);
int Compare128(const QKaddr& a, const QKaddr& b);
void Xor128(QKaddr& out, const QKaddr& a, const QKaddr& b);
void And128(QKaddr& out, const QKaddr& a, const QKaddr& b);
void Or128(QKaddr& out, const QKaddr& a, const QKaddr& b);
void Not128(QKaddr& out, const QKaddr& a);
void AndLow32(QKaddr& out, const QKaddr& a, std::uint32_t mask);
void OrLow32(QKaddr& out, const QKaddr& a, std::uint32_t mask);
void ShiftLeft128(QKaddr& out, const QKaddr& a, unsigned n);
void ShiftRight128(QKaddr& out, const QKaddr& a, unsigned n);
void MaskFromBitRange(QKaddr& out, unsigned top, unsigned bottom);
// n sign-extended; 0x66666666 (the engine's poison value) fills all four words.
void Int128FromLong(QKaddr& out, std::int32_t n);
void Int128FromBytes(QKaddr& out, const std::uint8_t* bytes, std::size_t count, unsigned bitOffset);
unsigned CommonPrefixBits128(const QKaddr& a, const QKaddr& b);
unsigned LeadingZeroBits128(const QKaddr& a);
unsigned TrailingZeroBits128(const QKaddr& a);
std::uint8_t ShiftOutLowByte128(QKaddr& a);
void ShiftInLowByte128(QKaddr& a, std::uint8_t byte);
void ReverseBytes(const std::uint8_t* src, std::size_t count, std::uint8_t* dst);
void CopyBytes16(std::uint8_t* dst, const std::uint8_t* src);
const std::uint8_t* CopyBytes16Advance(const std::uint8_t* src, std::uint8_t* dst);

// ------------------------------------------------------------- hex helpers
// Narrow and wide (UTF-16) forms.
// Writes bytes last to first as lower-case hex; nullptr when capacity is
// below 2*count+1, else the position of the terminator.
char* FormatHex(const std::uint8_t* bytes, std::size_t count, char* out, std::size_t capacity, bool pad);
char16_t* FormatHex(const std::uint8_t* bytes, std::size_t count, char16_t* out, std::size_t capacity,
                    bool pad);
// Fills count bytes from the end of the text; the last two digits give byte 0.
bool ParseHex(const char* text, std::uint8_t* bytes, std::size_t count);
bool ParseHex(const char16_t* text, std::uint8_t* bytes, std::size_t count);
// Validating copy with one optional "::" expanded to zeros; returns the
// length of the given text, 0 (and the empty text) when it is refused.
std::size_t CopyHexText(char* out, std::size_t capacity, const char* text, bool pad);
std::size_t CopyHexText(char16_t* out, std::size_t capacity, const char16_t* text, bool pad);
// The eight lower-case hex digits of v, most significant first, as one
// word in memory order: the listers write most of their numbers so.
inline std::uint64_t HexDigitWord(std::uint32_t v) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t x = v;  // spread: byte i gets nibble i
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  const std::uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * std::uint64_t('a' - '0' - 10);
  return __builtin_bswap64(x);
}
// Writes the eight digits, unterminated; returns the position after them.
inline char* PutHexDigits8(char* out, std::uint32_t v) {
  const std::uint64_t digits = HexDigitWord(v);
  std::memcpy(out, &digits, 8);
  return out + 8;
}
void SetNullText(char* out);      // out holds at least 7 characters
void SetNullText(char16_t* out);  // likewise

// ------------------------------------------------------------ text holders
template <typename Ch, std::size_t N>
class HexTextHolder {
 public:
  static constexpr std::size_t kCapacity = N;
  const Ch* Text() const { return m_text; }
  const Ch* c_str() const { return m_text; }
  std::size_t Length() const;
  bool IsSet() const { return m_text[0] != 0; }

 protected:
  HexTextHolder() = default;
  Ch m_text[N] = {};
};

template <typename Ch>
class BasicQkidText : public HexTextHolder<Ch, 9> {
 public:
  BasicQkidText() = default;
  explicit BasicQkidText(const Ch* text);  // validating copy; nullptr gives "(null)"
  explicit BasicQkidText(const Qkid* value);
  explicit BasicQkidText(Qkid value);
  Qkid ToQkid() const;
};

template <typename Ch>
class BasicPermaQkidText : public HexTextHolder<Ch, 17> {
 public:
  BasicPermaQkidText() = default;
  explicit BasicPermaQkidText(const Ch* text);
  explicit BasicPermaQkidText(const PermaQkid* value);
  explicit BasicPermaQkidText(const PermaQkid& value);
  PermaQkid ToPermaQkid() const;
};

template <typename Ch>
class BasicId80Text : public HexTextHolder<Ch, 21> {
 public:
  BasicId80Text() = default;
  explicit BasicId80Text(const Ch* text);
  explicit BasicId80Text(const Id80* value);
  explicit BasicId80Text(const Id80& value);
  Id80 ToId80() const;
};

template <typename Ch>
class BasicScopedQkidText : public HexTextHolder<Ch, 30> {
 public:
  BasicScopedQkidText() = default;
  explicit BasicScopedQkidText(const Ch* text);
  explicit BasicScopedQkidText(const ScopedQkid* value);
  explicit BasicScopedQkidText(const ScopedQkid& value);
  ScopedQkid ToScopedQkid() const;
};

// 32 digits in 33 characters; one more holds the sign of SetSigned.
template <typename Ch>
class BasicQKaddrText : public HexTextHolder<Ch, 34> {
 public:
  BasicQKaddrText() = default;
  explicit BasicQKaddrText(const Ch* text);  // nullptr gives "<NULL>"
  explicit BasicQKaddrText(const QKaddr* value);
  explicit BasicQKaddrText(const QKaddr& value);
  // Signed 128-bit value, no leading zeros, "-" and the magnitude when negative.
  void SetSigned(const QKaddr& value);
  QKaddr ToQKaddr() const;  // zero unless exactly 32 hex digits
};

using QkidText = BasicQkidText<char>;
using QkidWText = BasicQkidText<char16_t>;
using PermaQkidText = BasicPermaQkidText<char>;
using PermaQkidWText = BasicPermaQkidText<char16_t>;
using Id80Text = BasicId80Text<char>;
using Id80WText = BasicId80Text<char16_t>;
using ScopedQkidText = BasicScopedQkidText<char>;
using ScopedQkidWText = BasicScopedQkidText<char16_t>;
using QKaddrText = BasicQKaddrText<char>;
using QKaddrWText = BasicQKaddrText<char16_t>;

extern template class BasicQkidText<char>;
extern template class BasicQkidText<char16_t>;
extern template class BasicPermaQkidText<char>;
extern template class BasicPermaQkidText<char16_t>;
extern template class BasicId80Text<char>;
extern template class BasicId80Text<char16_t>;
extern template class BasicScopedQkidText<char>;
extern template class BasicScopedQkidText<char16_t>;
extern template class BasicQKaddrText<char>;
extern template class BasicQKaddrText<char16_t>;

template <typename Ch, std::size_t N>
std::size_t HexTextHolder<Ch, N>::Length() const {
  std::size_t n = 0;
  while (n < N && m_text[n] != 0) ++n;
  return n;
}

}  // namespace qk::logtools
