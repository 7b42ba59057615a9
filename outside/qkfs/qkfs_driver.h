// Stand-in of the pooled drive's file-system driver, device \\.\QKFSIFS (and
// its core driver QKFS, which only loads).
// It serves the 60-byte request block on IOCTL_QKFS_API in the caller's
// process; what it answers is configured per member in the device state
// (devices/QKFSIFS.ini under the machine root, see devices::SetStateValue):
//
//   Loaded, Mounted           0/1 (default 1): driver loaded, drive mounted
//   Status.<op>               a status the driver answers for that operation
//   FilesetId                 default 1
//   FilesetName               default PELMOR
//   FilesetNameBytes          name length the volume record reports (default
//                             the name's own; larger values test clamping)
//   VersionMajor/VersionMinor default 2 / 10
//   Permissions               default 2 (enabled)
//   CurrentUser, CurrentUserId, CurrentUserFlag   operation 24 (default: the
//                             member's logon user, id 1, flag 0)
//   CheckScript               the check of operation 14, steps separated by
//                             ';': "sleep MS" (clock time), "phase N",
//                             "stats DIRS FILES DIRERRS FILEERRS", "msg ID TYPE"
//                             (a problem message, TYPE 1 file, 2 directory),
//                             "finish" (the finishing message), "status S"
//                             (what operation 14 answers at the end)
//   ResetStatus               what a reset of the check flag answers
//
// It writes back LastCheckReportOnly, LastCheckRepair, LastReset, ChkfsFlag,
// CurrentUser (sub-request 1 of operation 22) and Access.<path> (operation 23).
//
// Security (operations 20 and 21) belongs to the objects of the pooled drive:
// a descriptor and its form are kept with the object's host file (extended
// attribute user.pelmor.security), so every member mapping the pooled folder
// reads the same rights, and the descriptor goes and moves with the object.
// An object without one answers the default grant of everyone full access,
// in the share-level form (2) on the 95 identity and the NT form (1) on NT.
// A path that names no existing object of the pooled drive is refused with
// QKFS_INVALID_PARAMETER.
#pragma once
#include "platform/base/types.h"

namespace qk::qkfs {

inline constexpr DWORD IOCTL_QKFS_API = 0xFDE82EE0;
inline constexpr DWORD kHeader = 0x100;

inline constexpr DWORD QKFS_STATUS_SUCCESS = 0;
inline constexpr DWORD QKFS_NOT_ACTIVE = 0xE7770008;
inline constexpr DWORD QKFS_INVALID_FILESET = 0xE7770005;
inline constexpr DWORD QKFS_INVALID_REQUEST = 0xE7770001;
inline constexpr DWORD QKFS_INVALID_PARAMETER = 0xE7770002;
inline constexpr DWORD QKFS_NO_SUCH_DRIVE = 0xE7770012;
inline constexpr DWORD QKFS_BUFFER_OVERFLOW = 0xE7770017;
inline constexpr DWORD QKFS_CANNOT_CALL_IFS = 0xE777001B;
inline constexpr DWORD QKFS_NO_CURRENT_USER = 0xE7770020;
inline constexpr DWORD QKFS_DRIVE_NOT_READY = 0xE7770025;
inline constexpr DWORD QKFS_CHECK_ACTIVE = 0xE7770031;
inline constexpr DWORD QKFS_CHECK_ABORTED = 0xE7770032;
inline constexpr DWORD QKFS_CHKFS_FINISHED = 0x27770036;

// Makes the stand-in known to this process (done once at start-up; calling
// it again does nothing).
void RegisterDriver();

}  // namespace qk::qkfs
