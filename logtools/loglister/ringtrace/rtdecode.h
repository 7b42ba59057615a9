// The decode context shared by all RingTrace records of a run, and the
// family decoders that interpret the op tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logtools/loglister/ringtrace/rtfields.h"
#include "logtools/loglister/ringtrace/rtio.h"
#include "logtools/loglister/ringtrace/rtops.h"

namespace qk::ringtrace {

struct RtContext {
  std::uint32_t recordCount = 0;  // records read so far
  std::uint16_t op = 0;
  bool headerWritten = false;  // the current record's op header
  // The op's direction and name with their blank, made when the op tables
  // are compiled; empty: looked up at the op header.
  std::string_view opHeader;
  RtOut out;
  int nesting = 0;  // Urgent records being listed inside this one
  std::uint8_t scratch16[16] = {};
  std::uint8_t pathScratch[kRtPathScratchSize] = {};

  // The op header for the record's first object, a further object after it.
  void BeginOp(RtObjKind kind, std::uint32_t value);
};

// Urgent records nest at most this deep; a deeper one shows nothing.
inline constexpr int kRtMaxNesting = 4;

// Each thread lists its records in a context of its own.
RtContext& TheRtContext();

void RtPrintField(const RtFieldDesc& desc, const RtFieldValue& value, bool hidden = false);
// Reads 16 bytes into the scratch value and gives the buffer.
const std::uint8_t* RtReadScratch16(RtReader& r);

bool RtDecode54(RtReader& r);
bool RtDecode55(RtReader& r);
bool RtDecode56(RtReader& r);
bool RtDecode57(RtReader& r);
bool RtDecode58(RtReader& r);

// Layout checks: the compile error of an op's layout ("" when sound) and
// the number of its operand entries (the bit ranges of one operand count
// as one entry).
std::string RtLayoutError(const RtOpInfo& row);
std::size_t RtLayoutEntryCount(const RtOpInfo& row);

}  // namespace qk::ringtrace
