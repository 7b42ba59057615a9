// RingTrace records: one byte string per engine event, an op code and its
// raw operands, listed as an op header and name=value fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace qk::ringtrace {

// Lists one nested record in its wire form (a TLV record) into text of
// size bytes, with the given line-prefix field mask, as the record
// formatter does. Returns the bytes the record used (0 when it could not be
// loaded). text holds the empty text on entry.
using RtNestedLister = std::size_t (*)(std::span<const std::uint8_t> wire, char* text, std::size_t size,
                                       std::uint32_t fieldMask);
// The Urgent op lists its nested record through this; without one it
// shows nothing.
void SetRtNestedLister(RtNestedLister lister);

// Lists one RingTrace byte string (optional prefix, op code high byte
// first, little-endian operands) into [out, end): the op header and its
// fields, or "Unexpected RingTrace operation: %#x", then "\n" while room is
// left. Counts the record in the thread's decode context. Returns the
// position of the terminator. Nothing is written when out == end.
char* ListRingTraceBytes(std::span<const std::uint8_t> bytes, char* out, char* end);

// The same for an op code and operand bytes already taken apart.
char* ListRingTraceOp(std::uint16_t op, std::span<const std::uint8_t> operands, char* out, char* end);

}  // namespace qk::ringtrace
