// The body of a RingTrace log record (tag 11): its raw-bytes item listed
// after the line prefix.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logtools/common/tlv.h"

namespace qk::ringtrace {

// record is positioned after its common header; out and room are the line
// after the prefix. Returns 0 when listed (unknown ops too),
// QKSTATUS_TOO_BIG when room is 0, or the failure of reading the item, in
// which case the line says "some unintelligible RT thing".
std::uint32_t FormatRingTraceBody(logtools::TlvBuffer& record, char* out, std::size_t room,
                                  std::uint32_t fieldMask);

}  // namespace qk::ringtrace
