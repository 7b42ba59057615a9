// The connection manager's trace file as a whole: the check of its first
// record and the walk over its records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "logtools/msgtrace/traceformatter.h"

namespace qk::msgtrace {

// The file's first record: its type, least length, magic and version.
inline constexpr std::size_t kFileOpenedMinLength = 62;
inline constexpr std::uint32_t kTraceFileMagic = 0x266D4326;
inline constexpr std::uint32_t kTraceFileVersion = 2;

// 0, or the tools' bad-magic or bad-version code.
std::uint32_t CheckTraceFile(const std::uint8_t* bytes, std::size_t size);

// Formats every record in turn, counting each before its length is checked.
// Returns the tools' bad-record code for a length below the header's or
// beyond the bytes left, else 0; stop() true after a record ends the walk.
std::uint32_t ListTraceRecords(TraceFormatter& formatter, const std::uint8_t* bytes, std::size_t size,
                               std::uint32_t& records, const std::function<bool()>& stop);

}  // namespace qk::msgtrace
