// Windows file calls over host folders. Windows paths (P:\Varko System\x)
// come in, the machine's drive map turns them into host paths, names resolve
// without regard to case, share modes hold across processes and members, and
// attributes stay with the host file. Failures set the platform's last error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/types.h"

namespace qk::files {

inline constexpr DWORD MAX_PATH = 260;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD DELETE = 0x00010000;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// Flags accepted (and otherwise ignored) with the attributes.
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Seek origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// MoveFileExA flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

// A handle value of this layer (files, find searches, devices). Small
// numbers from one table per process; never a host descriptor.
enum class HANDLE : std::intptr_t {};
inline constexpr HANDLE INVALID_HANDLE_VALUE = static_cast<HANDLE>(-1);
inline constexpr HANDLE NULL_HANDLE = static_cast<HANDLE>(0);
inline bool IsValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != NULL_HANDLE; }

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  char cFileName[MAX_PATH] = {};
  char cAlternateFileName[14] = {};
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  char16_t cFileName[MAX_PATH] = {};
  char16_t cAlternateFileName[14] = {};
};

// What a handle refers to. Files and find searches live here; platform/devices
// adds its device objects to the same table.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// A handle object that serves ReadFile and WriteFile itself (the ends of
// pipes and mailslots).
class StreamObject : public HandleObject {
 public:
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) = 0;
};

// The handle table. Register returns a fresh handle; Lookup gives the object
// or null (and sets 6) for a closed or unknown handle; Close drops it.
HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto obj = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

// ---- Windows-shaped calls. Strings are ANSI (Windows-1252); W forms UTF-16.

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, const void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile = NULL_HANDLE);
HANDLE CreateFileW(const char16_t* name, DWORD access, DWORD share, const void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile = NULL_HANDLE);
// Closes any handle of this layer (file, device). Find searches: FindClose.
BOOL CloseHandle(HANDLE handle);

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped = nullptr);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped = nullptr);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);

BOOL DeleteFileA(const char* name);
BOOL DeleteFileW(const char16_t* name);
BOOL MoveFileA(const char* from, const char* to);
BOOL MoveFileW(const char16_t* from, const char16_t* to);
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags);
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists);
BOOL CreateDirectoryA(const char* name, const void* security);
BOOL CreateDirectoryW(const char16_t* name, const void* security);
BOOL RemoveDirectoryA(const char* name);
BOOL RemoveDirectoryW(const char16_t* name);

// "." and ".." come first for a folder that is not a drive root.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

DWORD GetFileAttributesA(const char* name);
DWORD GetFileAttributesW(const char16_t* name);
BOOL SetFileAttributesA(const char* name, DWORD attributes);
BOOL SetFileAttributesW(const char16_t* name, DWORD attributes);

// Returns the length written (without terminator), or the size needed with
// the terminator when the buffer is too small, or 0 on failure.
DWORD GetFullPathNameA(const char* name, DWORD bufferLength, char* buffer, char** filePart);
// Fails with 120 on the 95 identity.
DWORD GetFullPathNameW(const char16_t* name, DWORD bufferLength, char16_t* buffer, char16_t** filePart);

// The process's current folder (a Windows path); starts at C:\ unless the host
// working folder lies inside a mapped drive.
DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer);
BOOL SetCurrentDirectoryA(const char* name);

// GetTempPathA gives "C:\WINDOWS\TEMP\" (created on demand); GetTempFileNameA makes
// <path>\<prefix up to 3 chars><hex>.TMP, creating it when unique is 0.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);
DWORD GetTempFileNameA(const char* path, const char* prefix, DWORD unique, char* tempFileName);

// ---- Modern wrappers.

// An owned handle of this layer, closed when it goes.
class File {
 public:
  File() = default;
  explicit File(HANDLE h) : m_handle(h) {}
  File(File&& other) noexcept : m_handle(other.Release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  // CreateFileA; an invalid File on failure, with the last error set.
  static File Open(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL);

  bool IsOpen() const { return IsValid(m_handle); }
  explicit operator bool() const { return IsOpen(); }
  HANDLE Get() const { return m_handle; }
  HANDLE Release();
  void Close();

  // Bytes read (0 at the end) or nothing on failure (last error set).
  std::optional<std::size_t> Read(std::span<std::byte> buffer) const;
  std::optional<std::size_t> Write(std::span<const std::byte> data) const;
  std::optional<std::uint64_t> Seek(std::int64_t distance, DWORD method) const;
  std::optional<std::uint64_t> Size() const;
  bool Truncate() const;  // at the current position
  bool Flush() const;

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The host path a Windows path maps to, resolved without regard to case
// (the last parts that do not exist keep the case given). Nothing on failure
// with the error in *error: 123 for a malformed name, 3 for an unmapped drive
// or a missing folder on the way, 3 for the pooled drive while unmounted.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath, DWORD* error = nullptr);

// The full Windows form of a path (drive, backslashes, "." and ".." folded),
// against the current folder; nothing for a malformed name (error 123).
std::optional<std::string> FullPath(std::string_view windowsPath, DWORD* error = nullptr);

// Windows wildcard matching (* and ?, without regard to case; "*.*" matches
// names without a dot too).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace qk::files
