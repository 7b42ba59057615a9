/*
 * Holds one tagged value as a chain of blocks, the first a member of the buffer and the others on
 * the heap. Bytes go in at writeEnd of the last block and come out at readPos of the first block
 * with unread data; Pack flattens the chain behind an 8-byte header and Parse rebuilds it. Typed
 * items lie inside the value, each behind a 4-byte type and length, and may cross blocks. Failed
 * puts and gets are also noted in the first block's status, which good calls leave alone, so a run
 * of << and >> can be checked once at its end.
 */
#include "logtools/common/tlv.h"

#include <cstring>
#include <memory>
#include <new>

namespace qk::logtools {

namespace {
// Number of block allocations still allowed, for all buffers together. Negative means no limit, 0
// makes the next one fail.
long g_allocationLimit = -1;

std::uint16_t LoadLe16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t LoadLe32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}
void StoreLe16(std::uint8_t* b, std::uint16_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
void StoreLe32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void SetTlvBlockAllocationLimitForTesting(long blocks) { g_allocationLimit = blocks; }

TlvBuffer::TlvBuffer(std::uint16_t tag) { m_first.tag = tag; }

// The first block is part of the object, so only the blocks behind it are deleted.
TlvBuffer::~TlvBuffer() {
  m_first.signature = kDeadSignature;
  FreeChain(m_first.next);
  m_first.next = nullptr;
}

// Takes the next pointer before the block is deleted. The caller's own pointer is left as it was,
// so callers set it to null or drop it straight afterwards.
void TlvBuffer::FreeChain(Block* block) {
  while (block != nullptr) {
    Block* next = block->next;
    block->signature = kDeadSignature;
    delete block;
    block = next;
  }
}

TlvBuffer::Block* TlvBuffer::LastBlock() {
  Block* b = &m_first;
  while (b->next != nullptr) b = b->next;
  return b;
}

// Counts written bytes whether or not they have been read, so reading does not change what Pack
// produces.
std::size_t TlvBuffer::PayloadLength() const {
  std::size_t n = 0;
  for (const Block* b = &m_first; b != nullptr; b = b->next) n += b->writeEnd;
  return n;
}

std::size_t TlvBuffer::UnreadLength() const {
  std::size_t n = 0;
  for (const Block* b = &m_first; b != nullptr; b = b->next)
    if (b->writeEnd > b->readPos) n += b->writeEnd - b->readPos;
  return n;
}

std::size_t TlvBuffer::BlockCount() const {
  std::size_t n = 0;
  for (const Block* b = &m_first; b != nullptr; b = b->next) ++n;
  return n;
}

namespace {
// Returns null instead of throwing, both when memory runs out and when the test limit is used up.
// A positive limit counts down per block: with 2, the third call fails.
template <typename Block>
Block* NewBlock(std::uint16_t tag) {
  if (g_allocationLimit == 0) return nullptr;
  if (g_allocationLimit > 0) --g_allocationLimit;
  Block* b = new (std::nothrow) Block;
  if (b != nullptr) b->tag = tag;
  return b;
}
}  // namespace

// Fills the last block, then chains new ones for the rest. Either all bytes go in or the buffer is
// as before with the status set to out of memory. An earlier error in the status does not stop it;
// PutItem makes that check.
std::uint32_t TlvBuffer::AppendBytes(const void* bytes, std::size_t count) {
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  Block* last = LastBlock();
  const std::uint16_t savedEnd = last->writeEnd;
  std::size_t room = last->capacity - last->writeEnd;
  // An exact fit ends here, so no empty block is ever chained on behind a full one.
  if (count <= room) {
    if (count) std::memcpy(last->payload + last->writeEnd, src, count);
    last->writeEnd = static_cast<std::uint16_t>(last->writeEnd + count);
    return 0;
  }
  std::memcpy(last->payload + last->writeEnd, src, room);
  last->writeEnd = last->capacity;
  src += room;
  count -= room;
  Block* tail = last;
  while (count > 0) {
    Block* b = NewBlock<Block>(tail->tag);
    if (b == nullptr) {
      // Drops just the blocks added by this call, which all hang behind the old last block.
      // Resetting writeEnd takes back the bytes that filled that block's free room.
      FreeChain(last->next);
      last->next = nullptr;
      last->writeEnd = savedEnd;
      m_first.status = QKSTATUS_OUT_OF_MEMORY;
      return QKSTATUS_OUT_OF_MEMORY;
    }
    tail->next = b;
    tail = b;
    const std::size_t take = count < b->capacity ? count : b->capacity;
    std::memcpy(b->payload, src, take);
    b->writeEnd = static_cast<std::uint16_t>(take);
    src += take;
    count -= take;
  }
  return 0;
}

// Gathers bytes over block boundaries. A null destination skips or checks without copying, and
// consume false leaves the positions alone. When too little is left, the destination gets what
// there is followed by zeros, the positions go back and the status is set.
std::uint32_t TlvBuffer::ReadBytesSlow(void* destination, std::size_t count, bool consume) {
  auto* dst = static_cast<std::uint8_t*>(destination);
  if (count == 0) return 0;
  Block* start = &m_first;
  while (start->readPos >= start->writeEnd && start->next != nullptr) start = start->next;
  const std::uint16_t savedPos = start->readPos;
  std::size_t got = 0;
  for (Block* b = start; b != nullptr && got < count; b = b->next) {
    const std::size_t avail = b->writeEnd > b->readPos ? b->writeEnd - b->readPos : 0;
    const std::size_t take = avail < count - got ? avail : count - got;
    if (dst && take) std::memcpy(dst + got, b->payload + b->readPos, take);
    if (consume) b->readPos = static_cast<std::uint16_t>(b->readPos + take);
    got += take;
  }
  if (got == count) return 0;
  if (dst) std::memset(dst + got, 0, count - got);
  // Blocks are read in order, so those before start are used up and those after it had not been
  // touched. Restoring start and zeroing the later ones therefore gives back the exact old
  // position.
  start->readPos = savedPos;
  if (consume)
    for (Block* b = start->next; b != nullptr; b = b->next) b->readPos = 0;
  m_first.status = QKSTATUS_END_OF_TLV;
  return QKSTATUS_END_OF_TLV;
}

std::uint32_t TlvBuffer::Pack(void* flat, std::size_t size) const {
  const std::size_t length = PayloadLength();
  // All checks come before the first byte is written, so a refused Pack leaves the target
  // untouched. The length must fit the 16-bit field; the cast below would otherwise store 65536 as
  // 0.
  if (length > kMaxValue || flat == nullptr || size < length + kHeaderSize) return QKSTATUS_TLV_TOO_BIG;
  auto* out = static_cast<std::uint8_t*>(flat);
  StoreLe32(out, m_first.signature);
  StoreLe16(out + 4, m_first.tag);
  StoreLe16(out + 6, static_cast<std::uint16_t>(length));
  out += kHeaderSize;
  for (const Block* b = &m_first; b != nullptr; b = b->next) {
    std::memcpy(out, b->payload, b->writeEnd);
    out += b->writeEnd;
  }
  return 0;
}

// Tells a reader of a byte stream how much to collect before calling Parse. It looks at the length
// field alone; the signature is checked in Parse.
bool TlvBuffer::NeededLength(const void* bytes, std::size_t count, std::size_t* needed) {
  if (bytes == nullptr || count < kHeaderSize) {
    *needed = kHeaderSize;
    return false;
  }
  *needed = LoadLe16(static_cast<const std::uint8_t*>(bytes) + 6) + kHeaderSize;
  return true;
}

// Replaces the contents with the record at the start of the input and reports in used how many
// bytes it took; anything behind the record is left to the caller. Old contents and status are
// cleared first, even if the input is then rejected. An incomplete or badly signed record returns
// its code without setting the status.
std::uint32_t TlvBuffer::Parse(const void* bytes, std::size_t count, std::size_t* used) {
  std::size_t dummy = 0;
  if (used == nullptr) used = &dummy;
  *used = 0;
  // Empties the blocks but keeps the chain, so the fill loop can use them again and allocates only
  // when it runs off the end.
  for (Block* b = &m_first; b != nullptr; b = b->next) {
    b->tag = 0;
    b->writeEnd = 0;
    b->readPos = 0;
    b->status = 0;
  }
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  if (src == nullptr || count < kHeaderSize) return QKSTATUS_PARTIAL_TLV;
  if (LoadLe32(src) != kSignature) return QKSTATUS_BAD_TLV_SIG;
  const std::uint16_t tag = LoadLe16(src + 4);
  std::size_t length = LoadLe16(src + 6);
  // The value has to be there in full before any of it is copied.
  if (count < kHeaderSize + length) return QKSTATUS_PARTIAL_TLV;
  m_first.tag = tag;
  *used = kHeaderSize;
  src += kHeaderSize;
  Block* b = &m_first;
  Block* lastFilled = &m_first;
  while (length > 0) {
    if (b == nullptr) {
      b = NewBlock<Block>(tag);
      if (b == nullptr) {
        m_first.status = QKSTATUS_OUT_OF_MEMORY;
        return QKSTATUS_OUT_OF_MEMORY;
      }
      lastFilled->next = b;
    }
    // A value of 600 bytes is spread as 256, 256 and 88.
    const std::size_t take = length < b->capacity ? length : b->capacity;
    std::memcpy(b->payload, src, take);
    b->writeEnd = static_cast<std::uint16_t>(take);
    b->tag = tag;
    src += take;
    length -= take;
    *used += take;
    lastFilled = b;
    b = b->next;
  }
  // Blocks left from a longer earlier value go. With length 0, lastFilled is still the first
  // block, so all the others are freed.
  FreeChain(lastFilled->next);
  lastFilled->next = nullptr;
  return 0;
}

// Back to one empty block with a clear status. The tag is left as it is, so the buffer can be
// filled again for the same kind of record.
void TlvBuffer::Reset() {
  FreeChain(m_first.next);
  m_first.next = nullptr;
  m_first.capacity = kBlockCapacity;
  m_first.writeEnd = 0;
  m_first.readPos = 0;
  m_first.status = 0;
  std::memset(m_first.payload, 0, sizeof m_first.payload);
}

// Makes the whole value readable again and clears the error, without touching the data.
void TlvBuffer::Rewind() {
  for (Block* b = &m_first; b != nullptr; b = b->next) b->readPos = 0;
  m_first.status = 0;
}

// ---------------------------------------------------------- typed items
std::uint32_t TlvBuffer::PutItem(const void* bytes, std::uint16_t length, std::uint16_t type) {
  // A buffer that already failed is not extended, and the header never
  // goes in without its bytes.
  if (m_first.status != 0) return m_first.status;
  std::uint8_t header[4];
  StoreLe16(header, type);
  StoreLe16(header + 2, length);
  // Remembered before the header goes in, because AppendBytes can only undo its own call. If the
  // value fails after the header succeeded, this is the point to return to.
  Block* last = LastBlock();
  const std::uint16_t savedEnd = last->writeEnd;
  if (std::uint32_t rc = AppendBytes(header, sizeof header)) return rc;
  // An empty item is just its header. Returning here also means bytes may be null when length is
  // 0.
  if (length == 0) return 0;
  if (std::uint32_t rc = AppendBytes(bytes, length)) {
    // The header itself may have crossed a boundary: with 254 bytes in the block, two of its four
    // bytes are in a new one. Freeing the chain and restoring writeEnd removes both halves.
    FreeChain(last->next);
    last->next = nullptr;
    last->writeEnd = savedEnd;
    return rc;
  }
  return 0;
}

// Looks at the next item without consuming it or changing the status, so callers can probe for a
// type. A wrong type still yields the item's length; fewer than four bytes left yields 0.
std::uint32_t TlvBuffer::PeekItemHeader(std::uint16_t* length, std::uint16_t type) {
  const std::uint32_t saved = m_first.status;
  std::uint8_t header[4];
  const std::uint32_t rc = ReadBytes(header, sizeof header, false);
  // The short read has just set an end-of-data error; a peek must not leave that behind.
  m_first.status = saved;
  if (rc != 0) {
    *length = 0;
    return QKSTATUS_END_OF_TLV;
  }
  *length = LoadLe16(header + 2);
  return LoadLe16(header) == type ? 0u : std::uint32_t{QKSTATUS_WRONG_TAG};
}

// Type and size are checked before anything is consumed, so after a wrong tag or a too small
// buffer the item can be asked for again. The length is reported in those cases too, which tells
// the caller how much room it needs.
std::uint32_t TlvBuffer::GetItem(void* destination, std::size_t maxLength, std::uint16_t* length,
                                 std::uint16_t type) {
  std::uint16_t itemLength = 0;
  std::uint32_t rc = PeekItemHeader(&itemLength, type);
  if (length) *length = itemLength;
  if (rc == 0 && itemLength > maxLength) rc = QKSTATUS_VALUE_TOO_BIG;
  if (rc != 0) {
    m_first.status = rc;
    return rc;
  }
  ReadBytes(nullptr, 4, true);
  return ReadBytes(destination, itemLength, true);
}

std::uint32_t TlvBuffer::PutString(const char* text) {
  const std::size_t n = text ? std::strlen(text) : 0;
  // Checked before the cast to 16 bits, which would turn a length of 65536 into 0.
  if (n > kMaxValue) {
    m_first.status = QKSTATUS_VALUE_TOO_BIG;
    return QKSTATUS_VALUE_TOO_BIG;
  }
  return PutItem(text, static_cast<std::uint16_t>(n), TLV_ITEM_STRING);
}

std::uint32_t TlvBuffer::GetString(char* buffer, std::size_t size) {
  if (size == 0 || buffer == nullptr) {
    m_first.status = QKSTATUS_VALUE_TOO_BIG;
    return QKSTATUS_VALUE_TOO_BIG;
  }
  buffer[0] = 0;
  std::uint16_t n = 0;
  // One byte is held back for the terminator, which is not stored in the item: a 10-byte buffer
  // takes at most 9 characters.
  const std::uint32_t rc = GetItem(buffer, size - 1, &n, TLV_ITEM_STRING);
  // On failure the result is an empty string.
  buffer[rc == 0 ? n : 0] = 0;
  return rc;
}

bool TlvBuffer::PeekStringSize(std::size_t* size) {
  std::uint16_t n = 0;
  if (PeekItemHeader(&n, TLV_ITEM_STRING) != 0) {
    *size = 0;
    return false;
  }
  *size = std::size_t(n) + 1;
  return true;
}

// Gives the wire size as it would be after adding the string: 4 bytes of item header plus the
// characters, so "abc" adds 7. A null text counts as empty, as in PutString.
std::size_t TlvBuffer::SizeWithString(const TlvBuffer& buffer, const char* text) {
  return buffer.WireSize() + (text ? std::strlen(text) : 0) + 4;
}

namespace {
std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}
}  // namespace

std::uint32_t TlvBuffer::PutWideString(const char16_t* text) {
  const std::size_t n = WideLength(text);
  // The limit is in bytes: 32767 units make 65534 and pass, 32768 make 65536 and do not.
  if (2 * n > kMaxValue) {
    m_first.status = QKSTATUS_VALUE_TOO_BIG;
    return QKSTATUS_VALUE_TOO_BIG;
  }
  // Little-endian code units, whatever the host order.
  std::uint8_t small[512];
  std::uint8_t* bytes = small;
  std::unique_ptr<std::uint8_t[]> big;
  // Up to 256 units are converted on the stack; longer text needs a heap buffer, which big frees
  // on return.
  if (2 * n > sizeof small) {
    big.reset(new (std::nothrow) std::uint8_t[2 * n]);
    if (!big) {
      m_first.status = QKSTATUS_OUT_OF_MEMORY;
      return QKSTATUS_OUT_OF_MEMORY;
    }
    bytes = big.get();
  }
  for (std::size_t i = 0; i < n; ++i) StoreLe16(bytes + 2 * i, text[i]);
  return PutItem(bytes, static_cast<std::uint16_t>(2 * n), TLV_ITEM_WIDE_STRING);
}

// Takes its size in bytes, not in code units. The raw bytes are read straight into the caller's
// buffer and then converted there.
std::uint32_t TlvBuffer::GetWideString(char16_t* buffer, std::size_t byteSize) {
  if (byteSize < 2 || buffer == nullptr) {
    m_first.status = QKSTATUS_VALUE_TOO_BIG;
    return QKSTATUS_VALUE_TOO_BIG;
  }
  buffer[0] = 0;
  std::uint16_t n = 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
  // Two bytes are held back for the terminator.
  const std::uint32_t rc = GetItem(bytes, byteSize - 2, &n, TLV_ITEM_WIDE_STRING);
  if (rc != 0) {
    buffer[0] = 0;
    return rc;
  }
  const std::size_t units = n / 2;
  // Each unit is loaded from the same two bytes it is stored to, so working in place overwrites
  // nothing that is still needed.
  for (std::size_t i = 0; i < units; ++i) buffer[i] = LoadLe16(bytes + 2 * i);
  buffer[units] = 0;
  return 0;
}

bool TlvBuffer::PeekWideStringSize(std::size_t* size) {
  std::uint16_t n = 0;
  if (PeekItemHeader(&n, TLV_ITEM_WIDE_STRING) != 0) {
    *size = 0;
    return false;
  }
  *size = std::size_t(n) + 2;
  return true;
}

std::size_t TlvBuffer::SizeWithWideString(const TlvBuffer& buffer, const char16_t* text) {
  return buffer.WireSize() + 2 * WideLength(text) + 4;
}

std::uint32_t TlvBuffer::PutId80(const Id80& id, std::uint16_t type) {
  return PutItem(id.Bytes(), Id80::kSize, type);
}

// A failed get sets the id to null instead of leaving its old value. The local array starts as
// zeros, so an item shorter than ten bytes is filled up with zeros.
std::uint32_t TlvBuffer::GetId80(Id80& id, std::uint16_t type) {
  std::uint8_t b[Id80::kSize] = {};
  std::uint16_t n = 0;
  const std::uint32_t rc = GetItem(b, sizeof b, &n, type);
  id = rc == 0 ? Id80(b) : Id80();
  return rc;
}

// The result of PutItem is dropped here because the status holds any error; a chain of << should
// end with a look at Status().
TlvBuffer& operator<<(TlvBuffer& b, const QKaddr& v) {
  std::uint8_t bytes[QKaddr::kSize];
  v.ToBytes(bytes);
  b.PutItem(bytes, sizeof bytes, TLV_ITEM_QKADDR);
  return b;
}
// GetItem does not look at earlier errors, so a chain of >> carries on after a failure. The value
// that failed becomes the default one.
TlvBuffer& operator>>(TlvBuffer& b, QKaddr& v) {
  std::uint8_t bytes[QKaddr::kSize] = {};
  std::uint16_t n = 0;
  v = b.GetItem(bytes, sizeof bytes, &n, TLV_ITEM_QKADDR) == 0 ? QKaddr::FromBytes(bytes) : QKaddr();
  return b;
}
TlvBuffer& operator<<(TlvBuffer& b, Qkid v) {
  std::uint8_t bytes[4];
  v.ToBytes(bytes);
  b.PutItem(bytes, sizeof bytes, TLV_ITEM_QKID);
  return b;
}
TlvBuffer& operator>>(TlvBuffer& b, Qkid& v) {
  std::uint8_t bytes[4] = {};
  std::uint16_t n = 0;
  v = b.GetItem(bytes, sizeof bytes, &n, TLV_ITEM_QKID) == 0 ? Qkid::FromBytes(bytes) : Qkid();
  return b;
}
// The plain operators use the G type; the other types go through PutId80 and GetId80 with the type
// named.
TlvBuffer& operator<<(TlvBuffer& b, const Id80& v) {
  b.PutId80(v, TLV_ITEM_ID80_G);
  return b;
}
TlvBuffer& operator>>(TlvBuffer& b, Id80& v) {
  b.GetId80(v, TLV_ITEM_ID80_G);
  return b;
}
TlvBuffer& operator<<(TlvBuffer& b, const ScopedQkid& v) {
  std::uint8_t bytes[ScopedQkid::kSize];
  v.ToBytes(bytes);
  b.PutItem(bytes, sizeof bytes, TLV_ITEM_SCOPED_QKID);
  return b;
}
TlvBuffer& operator>>(TlvBuffer& b, ScopedQkid& v) {
  std::uint8_t bytes[ScopedQkid::kSize] = {};
  std::uint16_t n = 0;
  v = b.GetItem(bytes, sizeof bytes, &n, TLV_ITEM_SCOPED_QKID) == 0 ? ScopedQkid::FromBytes(bytes)
                                                                      : ScopedQkid();
  return b;
}

}  // namespace qk::logtools
