// Names of the engine's and the file system's status codes, and of the
// small engine enumerations that RingTrace operands carry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logtools/common/names.h"

namespace qk::ringtrace {

using logtools::NameEntry;

// Rows in ascending order of the low 16 bits, closed by 0xFFFFFFFF
// "UnknownStatus".
struct RtStatusName {
  const char* name;
  std::uint32_t code;
};

inline constexpr std::size_t kEngineStatusRows = 232;
inline constexpr std::size_t kFsStatusRows = 107;
extern const RtStatusName kEngineStatusTable[kEngineStatusRows + 1];
extern const RtStatusName kFsStatusTable[kFsStatusRows + 1];

// The first row with the code, else "UnknownStatus" (its code is never compared).
const char* EngineStatusName(std::uint32_t code);
const char* FsStatusName(std::uint32_t code);

// Enumeration tables, NameEntry rows closed by the table's default text.
extern const NameEntry kActionNames[];
extern const NameEntry kAccessModeNames[];
extern const NameEntry kRcsAvailNames[];
extern const NameEntry kQkTypeNames[];
extern const NameEntry kCleanTagNames[];
extern const NameEntry kCsNames[];
extern const NameEntry kGrdValNames[];
extern const NameEntry kObjIdNames[];
extern const NameEntry kCachedNames[];
extern const NameEntry kPhaseNames[];
extern const NameEntry kRnNames[];
extern const NameEntry kFamStateNames[];
extern const NameEntry kFamMsgOpCodeNames[];
extern const NameEntry kFmgrStateNames[];

struct RtEnumTable {
  const char* name;
  const NameEntry* rows;
};
inline constexpr std::size_t kEnumTableCount = 14;
extern const RtEnumTable kEnumTables[kEnumTableCount];

}  // namespace qk::ringtrace
