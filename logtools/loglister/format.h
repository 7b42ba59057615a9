// The trace record formatter: one record of a QKOG log becomes one piece of
// text, chosen by its tag, most of them after a line prefix built from the
// record's common header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logtools/common/tlv.h"

namespace qk::loglister {

using logtools::TlvBuffer;

// The -f letters as mask bits.
enum : std::uint32_t {
  FIELD_TIME = 0x1,
  FIELD_OS_THREAD = 0x2,
  FIELD_CONTEXT_THREAD = 0x4,
  FIELD_IRQL = 0x100,
  FIELD_DEPTH = 0x200,
  FIELD_DEFAULT = 0xFF,
};

enum : std::uint16_t { kMaxRecordTag = 11 };

// The common header that records of tags 1 and 3..11 begin with.
struct RecordHeader {
  std::uint32_t time = 0;  // ms since midnight
  std::uint32_t osThread = 0;
  std::uint32_t contextThread = 0;
  std::uint8_t irql = 0;
  std::uint8_t depth = 0;
};

// 0, QKSTATUS_TOO_BIG, QKSTATUS_WRONG_TAG or a read failure.
std::uint32_t FormatRecord(TlvBuffer& record, char* line, std::size_t size, std::uint32_t fieldMask);
// Reads the header and writes the prefix; returns the position after it.
char* FormatLinePrefix(TlvBuffer& record, char* line, std::size_t size, std::uint32_t fieldMask);

// The bodies of printf records (tags 8-10) and the RingTrace record (tag 11)
// come from their decoders; without one they show as their raw items.
// A body formatter writes at out, using at most room bytes with the
// terminator, and returns 0 or a status.
using PrintfBodyFormatter = std::uint32_t (*)(TlvBuffer& record, char* out, std::size_t room);
void SetPrintfBodyFormatter(PrintfBodyFormatter formatter);
// Receives the record with its header read and the prefix written before out.
using RingTraceBodyFormatter = std::uint32_t (*)(TlvBuffer& record, char* out, std::size_t room,
                                                 std::uint32_t fieldMask);
void SetRingTraceBodyFormatter(RingTraceBodyFormatter formatter);

const char* AppletContextName(std::uint32_t index);
const char* ForkKindName(std::uint32_t kind);

}  // namespace qk::loglister
