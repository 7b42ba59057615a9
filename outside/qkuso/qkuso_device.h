// Stand-in of the product's event logger, device \\.\QKUSO. Each record sent
// with IOCTL_QKUSO_WRITE_EVENT is appended to the member's event file, the
// one named by HKLM Software\Varko\Pelmor\Components\EventLogging FileName.
//
// Event file (little-endian): a 64-byte header, then a ring of records.
//   0 header size 64      4 magic 0x64707670     8 version 3
//  12 system (1 NT, 2 95) 16 kept (0)           20 ring end
//  24 next write          28 high water         32 flags (bit 0: UTF-16, clear)
// Records are packed with no gap; one that passes the ring end continues at
// its start over the oldest records. Once the ring has wrapped, high water is
// the ring end. The logger fills RecordNumber (from 1) and TimeWritten.
//
// A full ring cannot be told from an empty one by its header alone, so when a
// write ends exactly where the oldest surviving record starts, that record is
// dropped too: its trailing length word becomes 0, which ends a backward walk
// at the next record.
//
// Settings in the device state (devices/QKUSO.ini, or machine.ini [devices]
// QKUSO.<key>):
//   Loaded     0/1 (default 1)
//   RingSize   bytes of the ring of a new file (default 524288; rounded down
//              to a multiple of 4, at least 64). An existing file keeps its own.
#pragma once
#include <cstddef>
#include <span>

#include "platform/base/types.h"

namespace qk::qkuso {

inline constexpr DWORD IOCTL_QKUSO_WRITE_EVENT = 0xFFFD2010;

inline constexpr DWORD kHeaderSize = 64;
inline constexpr DWORD kMagic = 0x64707670;
inline constexpr DWORD kVersion = 3;
inline constexpr DWORD kSystemNT = 1;
inline constexpr DWORD kSystem95 = 2;
inline constexpr DWORD kMinRecord = 60;
inline constexpr DWORD kDefaultRingSize = 524288;

// Header field offsets.
inline constexpr DWORD kOffRingEnd = 20;
inline constexpr DWORD kOffNextWrite = 24;
inline constexpr DWORD kOffHighWater = 28;
inline constexpr DWORD kOffFlags = 32;

// Makes the stand-in known to this process (done at start-up by linking
// qkuso_driver; calling it again does nothing).
void RegisterDriver();

// 0 when the record is well formed for a ring of ringSize bytes, else 87:
// length under 60 or not a multiple of 4, length word other than the input's
// size, trailing length other than the leading one, string, data or SID
// offsets outside the record, or a record that does not fit the ring.
DWORD CheckEventRecord(std::span<const std::byte> record, DWORD ringSize);

// What the device does with one record: 0, or 87 for a malformed record,
// 1012 when no event file is configured, 13 when the event file is not a
// sound product event file (it is left as it is), or a file error.
DWORD AppendEventRecord(std::span<const std::byte> record);

// The ring size a new event file gets from the settings.
DWORD ConfiguredRingSize();

}  // namespace qk::qkuso
