// UnpackPrintf on arbitrary printf record bodies: no fault, never a byte
// past the room, the text always terminated inside it, and only the
// results the decoder may give.
//
// Input: byte 0 picks the room (low 7 bits) and the mode (bit 7). In mode 0
// the rest is the record value as it stands. In mode 1 the text up to the
// first newline becomes the format item and the rest follows as the
// arguments, so the fuzzer reaches deep into the format walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "logtools/common/status.h"
#include "logtools/loglister/printf/printfdecode.h"

using namespace qk::logtools;
using qk::printfdecode::UnpackPrintf;

namespace {
const std::size_t kRooms[] = {0, 1, 2, 3, 8, 16, 40, 64, 103, 104, 200, 512, 1000, 1024};

void PutLe(std::vector<std::uint8_t>& v, std::uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = kRooms[(data[0] & 0x7F) % (sizeof kRooms / sizeof kRooms[0])];
  const bool split = (data[0] & 0x80) != 0;
  ++data;
  --size;

  std::vector<std::uint8_t> value;
  if (split) {
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    const std::size_t formatLength = nl ? static_cast<std::size_t>(nl - data) : size;
    PutLe(value, TLV_ITEM_STRING, 2);
    PutLe(value, static_cast<std::uint32_t>(formatLength & 0xFFFF), 2);
    value.insert(value.end(), data, data + (formatLength & 0xFFFF));
    if (nl) value.insert(value.end(), nl + 1, data + size);
  } else {
    value.assign(data, data + size);
  }
  if (value.size() > TlvBuffer::kMaxValue) value.resize(TlvBuffer::kMaxValue);

  std::vector<std::uint8_t> wire;
  PutLe(wire, TlvBuffer::kSignature, 4);
  PutLe(wire, 8, 2);
  PutLe(wire, static_cast<std::uint32_t>(value.size()), 2);
  wire.insert(wire.end(), value.begin(), value.end());
  TlvBuffer record;
  std::size_t used = 0;
  if (record.Parse(wire.data(), wire.size(), &used) != 0) std::abort();

  // Exactly room bytes on the heap, so a write past it is caught.
  std::unique_ptr<char[]> out(new char[room == 0 ? 1 : room]);
  const std::uint32_t rc = UnpackPrintf(record, room == 0 ? out.get() + 1 : out.get(), room);
  switch (rc) {
    case 0:
    case QKSTATUS_FORMATTED_TOO_BIG:
    case QKSTATUS_WRONG_TAG:
    case QKSTATUS_VALUE_TOO_BIG:
    case QKSTATUS_END_OF_TLV:
      break;
    default:
      std::abort();
  }
  if (room == 0) return 0;
  const void* nul = std::memchr(out.get(), 0, room);
  if (nul == nullptr) std::abort();
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - out.get());
  if (rc == QKSTATUS_FORMATTED_TOO_BIG && length != room - 1) std::abort();
  return 0;
}
