// The member's drives as the system reports them: free space (the host's
// figures for the drive's folder, or machine.ini [disks] <L>.Free= bytes),
// drive types (mapped drives are fixed; [disks] <L>.Type= a DRIVE_ number)
// and the drive mask.
#pragma once
#include <cstdint>

#include "platform/base/types.h"

namespace qk {

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct ULARGE_INTEGER {
  std::uint64_t QuadPart = 0;
};

// root: "C:\", "C:" or a path on the drive; null is the current drive (C:).
// An unmapped drive fails with 3.
BOOL GetDiskFreeSpaceExA(const char* root, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
// 512-byte sectors, 8 per cluster; counts cut to 32 bits as the old call did.
BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters);
UINT GetDriveTypeA(const char* root);
// Bit 0 for A: ... bit 25 for Z:, one per mapped drive.
DWORD GetLogicalDrives();

}  // namespace qk
