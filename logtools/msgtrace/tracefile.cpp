/*
 * Vets a trace file by its first record and then walks the records by the length each one carries,
 * handing them to the formatter and stopping at the first length that cannot be right.
 */
#include "logtools/msgtrace/tracefile.h"

#include "logtools/common/status.h"

namespace qk::msgtrace {

namespace {
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
}  // namespace

std::uint32_t CheckTraceFile(const std::uint8_t* bytes, std::size_t size) {
  // The size test stands ahead of the reads, so they stay inside the bytes.
  if (bytes == nullptr || size < kFileOpenedMinLength || U16(bytes) != kTraceFileOpened ||
      U16(bytes + 2) < kFileOpenedMinLength || U32(bytes + kRecordHeaderSize) != kTraceFileMagic)
    return logtools::QKTOOL_BAD_MAGIC;
  if (U32(bytes + kRecordHeaderSize + 4) != kTraceFileVersion) return logtools::QKTOOL_BAD_VERSION;
  return 0;
}

std::uint32_t ListTraceRecords(TraceFormatter& formatter, const std::uint8_t* bytes, std::size_t size,
                               std::uint32_t& records, const std::function<bool()>& stop) {
  for (std::size_t at = 0; at < size;) {
    ++records;
    const std::size_t left = size - at;
    // Fewer than 4 bytes hold no length field; 0 makes the next check turn them down.
    const std::size_t length = left >= 4 ? U16(bytes + at + 2) : 0;
    if (length < kRecordHeaderSize || length > left) return logtools::QKTOOL_BAD_RECORD;
    formatter.FormatRecord(bytes + at, length);
    at += length;
    if (stop && stop()) break;
  }
  return 0;
}

}  // namespace qk::msgtrace
