// The RingTrace op tables: each op's name, direction and operand layout.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qk::ringtrace {

enum RtDirection : std::uint8_t { kRtEntry = 0, kRtExit = 1, kRtEvent = 2 };

// layout: the operands in reading order, separated by ";":
//   [kind]             a u32 object shown as the op header or a further object
//   name               a u32 field (a compound when the name is one)
//   name u8|u16|u64    a field of that width; "name 16 bytes" a 16-byte value
//   name path          a path operand
//   famState (name)    the named or (number) famState row
//   u8 {a bits 0-3, b bit 5}   bit ranges of one byte shown as fields
//   ?name entry        entry only when the earlier field name is not 0
//   ?name=4-6 entry    entry only when that field is 4 to 6
//   @Name              an op decoded by its own rule
struct RtOpInfo {
  std::uint32_t op;
  const char* name;
  RtDirection direction;
  const char* layout;
};

struct RtOpFamily {
  std::uint8_t high;
  std::uint32_t first;
  std::uint32_t last;
  const RtOpInfo* rows;
};
inline constexpr std::size_t kRtFamilyCount = 5;
extern const RtOpFamily kRtFamilies[kRtFamilyCount];

extern const RtOpInfo kRtOps54[140];
extern const RtOpInfo kRtOps55[74];
extern const RtOpInfo kRtOps56[27];
extern const RtOpInfo kRtOps57[115];
extern const RtOpInfo kRtOps58[4];

// The row of an op; "***the end***" for 0, "***BOGUS OP***" without a row.
const RtOpInfo* RtFindOpInfo(std::uint32_t op);
// The row of an op of the five families, or nullptr.
const RtOpInfo* RtFindFamilyRow(std::uint32_t op);
const char* RtDirectionText(RtDirection direction);

}  // namespace qk::ringtrace
