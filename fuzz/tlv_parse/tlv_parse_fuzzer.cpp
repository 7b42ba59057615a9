// TlvBuffer::Parse and the item reads on arbitrary bytes: no fault, and a
// parsed record packs back to exactly the bytes it used.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logtools/common/tlv.h"

using namespace qk::logtools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TlvBuffer b;
  std::size_t used = 0;
  std::size_t needed = 0;
  // Asked before parsing, so that the predicted length can be held against what Parse reports.
  // When Parse refuses the bytes, the prediction is not checked.
  const bool known = TlvBuffer::NeededLength(data, size, &needed);
  const std::uint32_t rc = b.Parse(data, size, &used);
  if (rc != 0) return 0;
  if (!known || needed != used || used > size) std::abort();
  std::vector<std::uint8_t> packed(b.WireSize());
  if (b.Pack(packed.data(), packed.size()) != 0) std::abort();
  // The sizes are compared first, which keeps memcmp within both buffers.
  if (packed.size() != used || std::memcmp(packed.data(), data, used) != 0) std::abort();
  // Room that is one byte short must be refused with this status. Records of 8 bytes or fewer skip
  // the test.
  if (packed.size() > 8 && b.Pack(packed.data(), packed.size() - 1) != QKSTATUS_TLV_TOO_BIG) std::abort();

  // Walk the value as items of every kind until the status sticks.
  static const std::uint16_t kTypes[] = {0x200, 0x201, 0x203, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B};
  // The round limit ends the walk even if reads keep succeeding, as they may after the Rewind
  // below.
  for (int round = 0; round < 64 && b.Status() == 0; ++round) {
    std::uint16_t length = 0;
    // If no type matches the next item, the round number picks one, so mismatched reads are tried
    // too: round 10 gives index 1, type 0x201. If several match, the last one wins.
    std::uint16_t type = kTypes[round % 9];
    for (std::uint16_t t : kTypes)
      if (b.PeekItemHeader(&length, t) == 0) type = t;
    char text[40];
    char16_t wide[40];
    switch (type) {
      case 0x203: b >> text; break;
      case 0x206: b >> wide; break;
      case 0x200: { QKaddr a; b >> a; break; }
      case 0x201: { Qkid q; b >> q; break; }
      case 0x20B: { ScopedQkid s; b >> s; break; }
      case 0x208: case 0x209: case 0x20A: { Id80 id; b.GetId80(id, type); break; }
      // Of the listed types only 0x207 lands here. After the raw read, the walk goes back to the
      // start and reads the same bytes as a number.
      default: {
        std::uint8_t raw[64];
        std::uint16_t n = 0;
        b.GetItem(raw, sizeof raw, &n, type);
        std::uint32_t number = 0;
        b.Rewind();
        b >> number;
        b.ReadBytes(nullptr, 3, true);
      }
    }
  }
  return 0;
}
