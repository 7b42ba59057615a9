// The logger's tag-length-value record: built piece by piece in a chain of
// 256-byte blocks, flattened to the wire form and loaded back from it, with
// typed items for strings, raw bytes and id values.
//
// Wire record: u32 signature 0x564C5403, u16 tag, u16 value length, value.
// Typed item inside a value: u16 type, u16 length, bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "logtools/common/ids.h"
#include "logtools/common/status.h"

namespace qk::logtools {

enum TlvItemType : std::uint16_t {
  TLV_ITEM_QKADDR = 0x200,
  TLV_ITEM_QKID = 0x201,
  TLV_ITEM_STRING = 0x203,
  TLV_ITEM_WIDE_STRING = 0x206,
  TLV_ITEM_BYTES = 0x207,
  TLV_ITEM_ID80_G = 0x208,
  TLV_ITEM_ID80_P = 0x209,
  TLV_ITEM_ID80_S = 0x20A,
  TLV_ITEM_SCOPED_QKID = 0x20B,
};

class TlvBuffer {
 public:
  static constexpr std::uint32_t kSignature = 0x564C5403u;
  static constexpr std::uint32_t kDeadSignature = 0x564C54FFu;
  static constexpr std::uint16_t kBlockCapacity = 256;
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kMaxValue = 0xFFFF;

  explicit TlvBuffer(std::uint16_t tag = 0);
  ~TlvBuffer();
  TlvBuffer(const TlvBuffer&) = delete;
  TlvBuffer& operator=(const TlvBuffer&) = delete;

  std::uint16_t Tag() const { return m_first.tag; }
  std::uint32_t Status() const { return m_first.status; }
  std::size_t PayloadLength() const;
  std::size_t WireSize() const { return PayloadLength() + kHeaderSize; }
  std::size_t BlockCount() const;
  std::size_t UnreadLength() const;  // value bytes not read yet

  // All or nothing: 0 or QKSTATUS_OUT_OF_MEMORY (buffer unchanged).
  std::uint32_t AppendBytes(const void* bytes, std::size_t count);
  // Copies (destination may be null) and, with consume, moves past count
  // bytes. Past the end: the missing bytes are zeros, nothing is consumed,
  // QKSTATUS_END_OF_TLV is stored and returned.
  std::uint32_t ReadBytes(void* destination, std::size_t count, bool consume) {
    // The common case: all of it in the first block, which never holds more
    // than its capacity (saying so lets the compiler bound the copy).
    Block& b = m_first;
    if (count <= kBlockCapacity && b.writeEnd > b.readPos && std::size_t(b.writeEnd - b.readPos) >= count) {
      if (destination != nullptr && count != 0) std::memcpy(destination, b.payload + b.readPos, count);
      if (consume) b.readPos = static_cast<std::uint16_t>(b.readPos + count);
      return 0;
    }
    return ReadBytesSlow(destination, count, consume);
  }

  // QKSTATUS_TLV_TOO_BIG, writing nothing, when size < value length + 8 or
  // the value does not fit the 16-bit length field.
  std::uint32_t Pack(void* flat, std::size_t size) const;
  // Loads one record from the front of bytes, replacing the content.
  std::uint32_t Parse(const void* bytes, std::size_t count, std::size_t* used);
  // Needed is the length field + 8 when 8 bytes are given (true), else 8.
  static bool NeededLength(const void* bytes, std::size_t count, std::size_t* needed);

  void Reset();   // one empty block, status 0, tag kept
  void Rewind();  // read positions back to the start, status 0

  // Plain little-endian numbers.
  TlvBuffer& operator<<(std::int8_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::uint8_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::int16_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::uint16_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::int32_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::uint32_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::int64_t v) { return PutNumber(v); }
  TlvBuffer& operator<<(std::uint64_t v) { return PutNumber(v); }
  TlvBuffer& operator>>(std::int8_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::uint8_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::int16_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::uint16_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::int32_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::uint32_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::int64_t& v) { return GetNumber(v); }
  TlvBuffer& operator>>(std::uint64_t& v) { return GetNumber(v); }

  // Enumeration values travel as 4-byte numbers.
  template <typename E>
    requires std::is_enum_v<E>
  TlvBuffer& operator<<(E v) {
    return PutNumber(static_cast<std::uint32_t>(v));
  }
  template <typename E>
    requires std::is_enum_v<E>
  TlvBuffer& operator>>(E& v) {
    std::uint32_t n = 0;
    GetNumber(n);
    v = static_cast<E>(n);
    return *this;
  }

  // Typed items.
  std::uint32_t PutItem(const void* bytes, std::uint16_t length, std::uint16_t type);
  // Looks without consuming and without touching the status.
  std::uint32_t PeekItemHeader(std::uint16_t* length, std::uint16_t type);
  std::uint32_t GetItem(void* destination, std::size_t maxLength, std::uint16_t* length,
                        std::uint16_t type);
  // The next item's bytes where they lie, consumed as GetItem consumes
  // them, when the whole item of the type is in the first block; else
  // nullptr, with nothing consumed and the status as it was. The bytes
  // stay valid until the buffer changes.
  const std::uint8_t* TakeItemInPlace(std::uint16_t type, std::uint16_t* length) {
    Block& b = m_first;
    if (b.writeEnd < b.readPos || b.writeEnd - b.readPos < 4) return nullptr;
    const std::uint8_t* item = b.payload + b.readPos;
    const auto itemType = static_cast<std::uint16_t>(item[0] | item[1] << 8);
    const auto itemLength = static_cast<std::uint16_t>(item[2] | item[3] << 8);
    if (itemType != type || b.writeEnd - b.readPos - 4 < itemLength) return nullptr;
    b.readPos = static_cast<std::uint16_t>(b.readPos + 4 + itemLength);
    *length = itemLength;
    return item + 4;
  }

  std::uint32_t PutString(const char* text);  // nullptr puts the empty text
  TlvBuffer& operator<<(const char* text) {
    PutString(text);
    return *this;
  }
  std::uint32_t GetString(char* buffer, std::size_t size);
  TlvBuffer& operator>>(char (&buffer)[40]) {
    GetString(buffer, sizeof buffer);
    return *this;
  }
  bool PeekStringSize(std::size_t* size);
  static std::size_t SizeWithString(const TlvBuffer& buffer, const char* text);

  std::uint32_t PutWideString(const char16_t* text);
  TlvBuffer& operator<<(const char16_t* text) {
    PutWideString(text);
    return *this;
  }
  std::uint32_t GetWideString(char16_t* buffer, std::size_t byteSize);
  TlvBuffer& operator>>(char16_t (&buffer)[40]) {
    GetWideString(buffer, sizeof buffer);
    return *this;
  }
  bool PeekWideStringSize(std::size_t* size);
  static std::size_t SizeWithWideString(const TlvBuffer& buffer, const char16_t* text);

  // Id80 items of the three types (G 0x208, P 0x209, S 0x20A).
  std::uint32_t PutId80(const Id80& id, std::uint16_t type = TLV_ITEM_ID80_G);
  std::uint32_t GetId80(Id80& id, std::uint16_t type = TLV_ITEM_ID80_G);

 private:
  struct Block {
    std::uint32_t signature = kSignature;
    std::uint16_t tag = 0;
    std::uint16_t capacity = kBlockCapacity;
    Block* next = nullptr;
    std::uint16_t writeEnd = 0;
    std::uint16_t readPos = 0;
    std::uint32_t status = 0;
    std::uint8_t payload[kBlockCapacity] = {};
  };

  template <typename T>
  TlvBuffer& PutNumber(T v) {
    std::uint8_t bytes[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
    AppendBytes(bytes, sizeof bytes);
    return *this;
  }
  template <typename T>
  TlvBuffer& GetNumber(T& v) {
    std::uint8_t bytes[sizeof(T)];
    ReadBytes(bytes, sizeof bytes, true);
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    v = static_cast<T>(u);
    return *this;
  }

  std::uint32_t ReadBytesSlow(void* destination, std::size_t count, bool consume);
  Block* LastBlock();
  static void FreeChain(Block* block);

  Block m_first;
};

// Id value items.
TlvBuffer& operator<<(TlvBuffer& b, const QKaddr& v);
TlvBuffer& operator>>(TlvBuffer& b, QKaddr& v);
TlvBuffer& operator<<(TlvBuffer& b, Qkid v);
TlvBuffer& operator>>(TlvBuffer& b, Qkid& v);
TlvBuffer& operator<<(TlvBuffer& b, const Id80& v);  // type 0x208
TlvBuffer& operator>>(TlvBuffer& b, Id80& v);        // type 0x208
TlvBuffer& operator<<(TlvBuffer& b, const ScopedQkid& v);
TlvBuffer& operator>>(TlvBuffer& b, ScopedQkid& v);

// Test seam: when set, chained block allocations fail once the given number
// of further blocks has been handed out (-1: never fail).
void SetTlvBlockAllocationLimitForTesting(long blocks);

}  // namespace qk::logtools
