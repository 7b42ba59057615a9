// Client of the pooled drive's file-system driver: the 60-byte request block,
// one call that sends it to \\.\QKFSIFS, and one function per operation. Each
// returns the driver's status, QKFS_CANNOT_CALL_IFS when the device cannot be
// reached, or (operations 7, 20, 21, 23) a Win32 error from a local step.
// Outputs are written only when the status allows it.
//
// Words that carried an address of the caller's memory carry a buffer handle
// of the device layer; names and paths are built in memory of the function's
// own, as on the platform.
#pragma once
#include <cstddef>

#include "platform/base/types.h"

namespace qk::foundation {

// The request block, byte for byte.
struct QKFS_API_REQUEST {
  DWORD Header;       // 0x100, set by QkfsApiCall
  DWORD Operation;
  DWORD Status;       // set by the driver
  DWORD Parameter[12];  // p0..p11
};
static_assert(sizeof(QKFS_API_REQUEST) == 60);

inline constexpr DWORD IOCTL_QKFS_API = 0xFDE82EE0;
inline constexpr DWORD QKFS_API_HEADER = 0x100;

enum : DWORD {
  QKFS_OP_CREATE_FILESET = 1,
  QKFS_OP_GET_FILESET_ATTRIBUTE = 3,
  QKFS_OP_SET_FILESET_ATTRIBUTE = 4,
  QKFS_OP_ENUMERATE_FILESET = 5,
  QKFS_OP_ASSIGN_DRIVE_LETTER = 6,
  QKFS_OP_REMOVE_DRIVE_LETTER = 7,
  QKFS_OP_QUERY_DRIVE_LETTER = 8,
  QKFS_OP_GET_FILESET_ID = 9,
  QKFS_OP_CHKFS_START = 14,
  QKFS_OP_CHKFS_GET_MESSAGE = 15,
  QKFS_OP_CHKFS_GET_STAT_INFO = 16,
  QKFS_OP_CHKFS_ABORT = 17,
  QKFS_OP_QUERY_SECURITY = 20,
  QKFS_OP_SET_SECURITY = 21,
  QKFS_OP_USER_REQUEST = 22,
  QKFS_OP_ACCESS_FILE = 23,
  QKFS_OP_GET_CURRENT_USER = 24,
  QKFS_OP_WAIT_TIL_DRIVE_READY = 25,
};

enum : DWORD {
  QKFS_STATUS_SUCCESS = 0,
  QKFS_NOT_ACTIVE = 0xE7770008,
  QKFS_BUFFER_OVERFLOW = 0xE7770017,
  QKFS_CANNOT_CALL_IFS = 0xE777001B,
  QKFS_CHKFS_FINISHED = 0x27770036,
};

// Severity of a status (top two bits): 0 success, 1 informational, 2 warning, 3 error.
constexpr DWORD QkfsSeverity(DWORD status) { return status >> 30; }

// Driver-form file-set attribute record, 52 bytes.
struct QKFS_FILESET_ATTRIBUTE {
  DWORD FilesetId;
  WORD VersionMajor;
  WORD VersionMinor;
  DWORD Reserved;
  DWORD Permissions;  // 2: enabled
  WORD NameLength;    // bytes
  char16_t Name[16];
};
static_assert(sizeof(QKFS_FILESET_ATTRIBUTE) == 52);

// Its narrow form: the name length in characters, 16 narrow characters.
struct QkfsFilesetAttribute {
  DWORD FilesetId;
  WORD VersionMajor;
  WORD VersionMinor;
  DWORD Reserved;
  DWORD Permissions;
  WORD NameLength;
  char Name[16];
};

// Sizes of the caller areas below.
inline constexpr std::size_t QKFS_ENUM_ENTRY_SIZE = 24;
inline constexpr std::size_t QKFS_CHKFS_MESSAGE_AREA = 1316;
inline constexpr std::size_t QKFS_CHKFS_STAT_SIZE = 20;
inline constexpr std::size_t QKFS_PATH_CHARS = 260;
inline constexpr std::size_t QKFS_FILESET_NAME_CHARS = 16;
inline constexpr std::size_t QKFS_USER_NAME_CHARS = 20;

// Sends the block (header set here) and returns its status.
DWORD QkfsApiCall(QKFS_API_REQUEST* block);

// ---- UTF-16 forms. Names and paths are NUL-terminated.
DWORD QkfsApiCreateFileset(const char16_t* name, DWORD* id, DWORD attributeKind, const void* attributeBlock,
                           DWORD blockSize);
DWORD QkfsApiOperation2(DWORD value);
DWORD QkfsApiGetFilesetAttribute(DWORD id, QKFS_FILESET_ATTRIBUTE* record);
DWORD QkfsApiSetFilesetAttribute(DWORD id, const QKFS_FILESET_ATTRIBUTE* record);
// entries: count entries of 24 bytes, cleared before the call.
DWORD QkfsApiEnumerateFileset(DWORD first, DWORD count, void* entries);
DWORD QkfsApiAssignDriveLetter(char letter, const char16_t* filesetName, const char16_t* path);
DWORD QkfsApiRemoveDriveLetter(char letter, DWORD value);
// name: 17 characters (16 and the terminator); path: 260 characters.
DWORD QkfsApiQueryDriveLetter(char letter, char16_t* name, char16_t* path);
DWORD QkfsApiGetFilesetId(const char16_t* name, DWORD* id);
DWORD QkfsApiOperation10(DWORD value);
DWORD QkfsApiOperation11();
// options: at least 5 words; words 1 to 4 go to the parameter block's b2..b5.
DWORD QkfsApiChkfsStart(DWORD filesetId, const DWORD* options, DWORD value);
DWORD QkfsApiChkfsGetMessage(DWORD filesetId, void* messageArea /* 1316 bytes */);
DWORD QkfsApiChkfsGetStatInfo(DWORD filesetId, void* statistics /* 20 bytes */);
DWORD QkfsApiChkfsAbort(DWORD filesetId);
DWORD QkfsApiQuerySecurity(const char16_t* path, DWORD securityInformation, void* buffer, DWORD size,
                           DWORD* needed, DWORD* mode);
DWORD QkfsApiSetSecurity(const char16_t* path, DWORD securityInformation, const void* descriptor, DWORD length,
                         DWORD mode);
DWORD QkfsApiUserRequest(DWORD subRequest, const char16_t* userName, DWORD value1, DWORD value2);
DWORD QkfsApiAccessFile(const char16_t* path, BOOL inUse);
// name: 21 characters (20 and the terminator).
DWORD QkfsApiGetCurrentUser(DWORD* id, char16_t* name, DWORD* flag);
DWORD QkfsApiWaitTilDriveReady(DWORD timeout);
DWORD QkfsApiNoOp1(DWORD, DWORD);
DWORD QkfsApiNoOp2(DWORD, DWORD);

// The DOS name ("P:") and target ("\Device\QKFSIFS\P:") of a drive letter.
// dosName: 3 bytes; target: 32 bytes.
void QkfsApiBuildDeviceName(char letter, char* dosName, char* target);

// ---- Narrow (ANSI) wrappers. A name longer than its limit is not sent
// (QKFS_BUFFER_OVERFLOW); a returned name that does not fit the caller's
// buffer with its terminator gives QKFS_BUFFER_OVERFLOW, output untouched.
DWORD QkfsApiCreateFilesetA(const char* name /* <= 15 */, DWORD* id, DWORD attributeKind,
                            const void* attributeBlock, DWORD blockSize);
DWORD QkfsApiGetFilesetIdA(const char* name /* <= 15 */, DWORD* id);
DWORD QkfsApiGetFilesetAttributeA(DWORD id, QkfsFilesetAttribute* record);
DWORD QkfsApiSetFilesetAttributeA(DWORD id, const QkfsFilesetAttribute* record);
DWORD QkfsApiAssignDriveLetterA(char letter, const char* filesetName /* <= 15 */, const char* path);
DWORD QkfsApiQueryDriveLetterA(char letter, char* name /* 16 bytes */, char* path /* 260 bytes */);
DWORD QkfsApiQuerySecurityA(const char* path /* <= 259 */, DWORD securityInformation, void* buffer, DWORD size,
                            DWORD* needed, DWORD* mode);
DWORD QkfsApiSetSecurityA(const char* path /* <= 259 */, DWORD securityInformation, const void* descriptor,
                          DWORD length, DWORD mode);
// A null name sends the empty name.
DWORD QkfsApiUserRequestA(DWORD subRequest, const char* userName /* <= 19 */, DWORD value1, DWORD value2);
DWORD QkfsApiAccessFileA(const char* path /* <= 259 */, BOOL inUse);
DWORD QkfsApiGetCurrentUserA(DWORD* id, char* name /* 20 bytes */, DWORD* flag);

}  // namespace qk::foundation
