/*
 * Answers the Win32 drive queries from the machine's drive-to-folder map. A root string is reduced
 * to a drive letter, the letter to a host folder, and the folder to statvfs figures, with
 * per-drive settings taking precedence over the free space and the drive type. Both free-space
 * calls share DriveSpace and differ only in the units they report.
 */
#include "platform/files/disks.h"

#include <sys/statvfs.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk {

namespace {

// Null or empty means C, and c:\data gives C. A root without a letter and colon, such as
// \\server\share, gives nothing.
std::optional<char> DriveOf(const char* root) {
  if (!root || !*root) return 'C';
  if (std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':')
    return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  return std::nullopt;
}

// The key joins letter and name, as in C.Free. The whole text must be a decimal number: 500 is
// taken, while 500MB stops at M and counts as not set.
std::optional<std::uint64_t> DiskSetting(char letter, const char* what) {
  std::string key = std::string(1, letter) + "." + what;
  auto text = machine::Machine::Current().Value("disks", key);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text->c_str(), &end, 10);
  if (*end) return std::nullopt;
  return v;
}

struct Space {
  std::uint64_t freeBytes = 0;
  std::uint64_t totalBytes = 0;
};

std::optional<Space> DriveSpace(const char* root) {
  auto letter = DriveOf(root);
  auto folder = letter ? machine::Machine::Current().DriveFolder(*letter) : std::nullopt;
  // A root without a letter and a letter without a folder end in the same error.
  if (!folder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  Space space;
  struct statvfs st {};
  // If statvfs fails both figures stay 0, and a configured free size can still fill them in.
  if (statvfs(folder->c_str(), &st) == 0) {
    space.freeBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    space.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  }
  if (auto f = DiskSetting(*letter, "Free")) space.freeBytes = *f;
  // A configured free size may exceed the host's total: 5000 free on a 4000-byte drive reports a
  // total of 5000, so free never exceeds total.
  if (space.totalBytes < space.freeBytes) space.totalBytes = space.freeBytes;
  return space;
}

}  // namespace

BOOL GetDiskFreeSpaceExA(const char* root, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  auto space = DriveSpace(root);
  if (!space) return FALSE;
  if (freeToCaller) freeToCaller->QuadPart = space->freeBytes;
  if (total) total->QuadPart = space->totalBytes;
  if (totalFree) totalFree->QuadPart = space->freeBytes;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
  auto space = DriveSpace(root);
  if (!space) return FALSE;
  constexpr std::uint64_t kCluster = 4096;
  // Clamps instead of wrapping, so a huge drive does not look small. With 4096-byte clusters the
  // limit is reached at 16 TiB.
  auto cut = [](std::uint64_t v) { return static_cast<DWORD>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
  if (sectorsPerCluster) *sectorsPerCluster = 8;
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = cut(space->freeBytes / kCluster);
  // 4096 equals the 8 sectors of 512 bytes reported above; the three numbers must change together.
  if (totalClusters) *totalClusters = cut(space->totalBytes / kCluster);
  return TRUE;
}

UINT GetDriveTypeA(const char* root) {
  auto letter = DriveOf(root);
  if (!letter || !machine::Machine::Current().DriveFolder(*letter)) return DRIVE_NO_ROOT_DIR;
  if (auto t = DiskSetting(*letter, "Type")) return static_cast<UINT>(*t);
  return DRIVE_FIXED;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const auto& [letter, folder] : machine::Machine::Current().Drives()) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    // C sets bit 2 and D bit 3, so a machine with just those two gives 0xC.
    if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
  }
  return mask;
}

}  // namespace qk
