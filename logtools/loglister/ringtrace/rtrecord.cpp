/*
 * Lists the raw-bytes item of a log record as a RingTrace line. It uses the item in place when it
 * can, else copies it to the stack, or to the heap when it is too big for that.
 */
#include "logtools/loglister/ringtrace/rtrecord.h"

#include <cstring>
#include <memory>
#include <new>

#include "logtools/loglister/ringtrace/ringtrace.h"

namespace qk::ringtrace {

std::uint32_t FormatRingTraceBody(logtools::TlvBuffer& record, char* out, std::size_t room, std::uint32_t) {
  if (room == 0) return logtools::QKSTATUS_TOO_BIG;
  std::uint16_t length = 0;
  if (const std::uint8_t* inPlace = record.TakeItemInPlace(logtools::TLV_ITEM_BYTES, &length)) {
    ListRingTraceBytes(std::span<const std::uint8_t>(inPlace, length), out, out + room);
    return 0;
  }
  std::uint8_t small[100];
  std::unique_ptr<std::uint8_t[]> heap;
  std::uint8_t* bytes = small;
  std::uint32_t rc = record.GetItem(small, sizeof small, &length, logtools::TLV_ITEM_BYTES);
  if (rc == logtools::QKSTATUS_VALUE_TOO_BIG) {
    // length as the first call left it sizes the retry. If the allocation fails, rc keeps its
    // error and the fallback text is written.
    heap.reset(new (std::nothrow) std::uint8_t[length]);
    if (heap) {
      bytes = heap.get();
      rc = record.GetItem(bytes, length, &length, logtools::TLV_ITEM_BYTES);
    }
  }
  if (rc != 0) {
    static constexpr char kText[] = "some unintelligible RT thing\n";
    // Cuts the text to leave one byte for the terminator.
    std::size_t n = sizeof kText - 1 < room ? sizeof kText - 1 : room - 1;
    std::memcpy(out, kText, n);
    out[n] = 0;
    return rc;
  }
  ListRingTraceBytes(std::span<const std::uint8_t>(bytes, length), out, out + room);
  return 0;
}

}  // namespace qk::ringtrace
