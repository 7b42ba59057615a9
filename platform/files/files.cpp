/*
 * Carries out Win32 file calls on a POSIX host. A name is parsed and resolved to a host path;
 * opening it yields a file, pipe or device object that goes into one mutex-guarded handle table,
 * and later calls look the handle up there and work on the object. Many A and W entry points only
 * check for null and bring the name to UTF-16 before sharing a worker. Outcomes are a return value
 * plus the last error, with errno translated on host failures. The File class wraps the handle
 * calls and turns their failure values into empty optionals.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/files/attributes.h"
#include "platform/files/paths.h"
#include "platform/files/replace_content.h"
#include "platform/files/unicode.h"
#include "platform/pipes/pipes.h"

namespace qk::files {

namespace fs = std::filesystem;
using detail::NameCheck;

namespace {

// ---- Handle table.

std::mutex g_tableMutex;
// Lookups hand out copies of the shared pointer, so an object closed by one thread lives on until
// calls still using it in another have finished.
std::map<std::intptr_t, std::shared_ptr<HandleObject>> g_table;
// Handles count up in steps of 4 (0x40, 0x44, 0x48) and are not reused, so a stale handle finds
// nothing rather than a newer object.
std::intptr_t g_next = 0x40;

// Returns 0 so that a BOOL or DWORD function can set the error and leave in one statement.
// Functions with another failure value, such as INVALID_HANDLE_VALUE, must set the error
// themselves.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// An open host file.
class FileObject final : public HandleObject {
 public:
  // Takes ownership of fd, which the destructor closes. The share mode is kept so that OpenFileOf
  // can report the terms of the open.
  FileObject(int fd, DWORD access, fs::path host, bool deleteOnClose, DWORD share = 0)
      : m_fd(fd), m_access(access), m_share(share), m_host(std::move(host)), m_deleteOnClose(deleteOnClose) {}
  // The name and its sidecar go first and the descriptor last, so the share locks tied to the
  // descriptor are still held while the entry is removed.
  ~FileObject() override {
    if (m_deleteOnClose) {
      ::unlink(m_host.c_str());
      detail::ForgetAttributes(m_host);
    }
    ::close(m_fd);
  }
  int fd() const { return m_fd; }
  DWORD access() const { return m_access; }
  DWORD share() const { return m_share; }
  fs::path host() const {
    std::lock_guard lock(m_hostMutex);
    return m_host;
  }
  // A content replacement moves the handle onto the new file.
  void MoveTo(int fd, fs::path host) {
    {
      std::lock_guard lock(m_hostMutex);
      m_host = std::move(host);
    }
    ::close(m_fd.exchange(fd));
  }
  // The handle's own access decides, because the descriptor is normally open for both reading and
  // writing. GENERIC_EXECUTE counts as reading, as it does for the share locks.
  bool CanRead() const { return m_access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE); }
  bool CanWrite() const { return m_access & (GENERIC_WRITE | GENERIC_ALL); }

 private:
  // Atomic because MoveTo swaps it while other calls may load it; the exchange returns the old
  // descriptor once, so it is closed once.
  std::atomic<int> m_fd;
  DWORD m_access;
  DWORD m_share;
  // Guards m_host, which MoveTo may replace while host() copies it; mutable so that the const
  // getter can lock it.
  mutable std::mutex m_hostMutex;
  fs::path m_host;
  bool m_deleteOnClose;
};

// Whether host still names the file open on fd.
bool StillNamed(int fd, const fs::path& host) {
  // Device and inode together identify a file, whatever its path. If either stat fails, for
  // instance because the name is gone, the answer is no.
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<detail::Resolved> ResolveName(std::u16string_view name, NameCheck check, DWORD* error) {
  auto parsed = detail::Parse(name, check, error);
  if (!parsed) return std::nullopt;
  return detail::Resolve(*parsed, error);
}

// Matches \\.\COM1 with either kind of slash. More than 4 characters are required, so the bare
// prefix does not count as a device.
bool IsDevicePath(std::u16string_view name) {
  return name.size() > 4 && (name[0] == u'\\' || name[0] == u'/') && (name[1] == u'\\' || name[1] == u'/') &&
         name[2] == u'.' && (name[3] == u'\\' || name[3] == u'/');
}

// Tries pipe names, then device paths, then files. For a file the order matters: attribute checks,
// host open, share locks, the check that the name still leads to it, and only then attributes and
// truncation. An open refused by one of those checks therefore leaves an existing file's content
// alone.
HANDLE OpenHandle(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (pipes::IsPipeOrMailslotName(name)) {
    DWORD err = 0;
    auto end = pipes::OpenClient(name, access, &err);
    if (!end) {
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(end);
  }
  if (IsDevicePath(name)) {
    DWORD err = 0;
    // Dropping 4 characters strips the prefix, so \\.\COM1 is passed on as COM1.
    auto dev = devices::OpenDevice(detail::Utf16ToAnsi(name.substr(4)), access, &err);
    if (!dev) {
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = RegisterHandle(dev);
    // Runs after registration because it needs the handle value.
    devices::NoteOpened(dev, h);
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  // The five dispositions are consecutive numbers, 1 to 5, so a range check covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  bool exists = r->exists && ::stat(r->host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only for their own sake (backup semantics), without data.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(r->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    // Access 0 makes ReadFile and WriteFile refuse the folder handle with access denied. No share
    // locks are taken for folders.
    return RegisterHandle(std::make_shared<FileObject>(fd, 0, r->host, false));
  }
  bool wantsWrite = access & (GENERIC_WRITE | GENERIC_ALL);
  if (exists) {
    DWORD attrs = detail::ReadAttributes(r->host).value_or(0);
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // Emptying the file counts as writing, so CREATE_ALWAYS on a read-only file is refused even
    // when only read access was asked for.
    if ((attrs & FILE_ATTRIBUTE_READONLY) && (wantsWrite || truncates || (access & DELETE))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Replacing a hidden or system file needs the caller to say so.
    if (disposition == CREATE_ALWAYS &&
        (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~(flags & 0xFFFF)) {
      // The test keeps the bits that the file has and the caller did not name. A hidden file (2)
      // opened with flags 0x20 leaves 2 and is refused; with flags 0x22 nothing is left and the
      // open goes on.
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  // One descriptor open for reading and writing when the host allows it, so
  // the share locks can be taken; the handle's own access is checked here.
  int oflags = O_CLOEXEC | O_NOFOLLOW;
  bool created = false;
  int fd = -1;
  if (!exists) {
    // O_EXCL lets the host decide which of two racing opens made the file; only the winner sets
    // created.
    fd = ::open(r->host.c_str(), oflags | O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    } else if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
  }
  bool writable = true;
  // Still -1 when the file was there from the start, or when it appeared after the name was
  // resolved. In the second case created stays false and the file is treated as an existing one.
  if (fd < 0) {
    fd = ::open(r->host.c_str(), oflags | O_RDWR);
    // A file or filesystem that cannot be written may still be opened for reading. Only a plain
    // open that asks no write access gets this second try; writable then tells TakeShareLocks not
    // to ask for the gate, since a write lock needs a writable descriptor.
    if (fd < 0 && (errno == EACCES || errno == EROFS) && !wantsWrite && disposition == OPEN_EXISTING) {
      fd = ::open(r->host.c_str(), oflags | O_RDONLY);
      writable = false;
    }
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (!detail::TakeShareLocks(fd, writable, access, share)) {
    ::close(fd);
    // Takes back the empty file this call made, so a failed open leaves no new entry behind.
    if (created) ::unlink(r->host.c_str());
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // A holder replaced the content (a new file renamed over the name) between
  // our open and our locks: the old file no longer counts, the holder has it.
  if (!StillNamed(fd, r->host)) {
    ::close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Attributes and open flags arrive in the same argument; this keeps just the four attribute bits
  // that can be stored.
  DWORD attrs = flags & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE);
  // New and replaced files get the caller's attributes plus archive. TRUNCATE_EXISTING and plain
  // opens keep what was stored.
  if (created || disposition == CREATE_ALWAYS) detail::WriteAttributes(r->host, attrs | FILE_ATTRIBUTE_ARCHIVE);
  if (!created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (::ftruncate(fd, 0) != 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      SetLastErrorFromErrno(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE h = RegisterHandle(
      std::make_shared<FileObject>(fd, access, r->host, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0, share));
  // Opening or replacing a file that was there says so.
  SetLastError(!created && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                     : ERROR_SUCCESS);
  return h;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) { return LookupHandleAs<FileObject>(h); }

}  // namespace

// ---- For content replacement (replace_content.cpp).

std::optional<detail::OpenFileInfo> detail::OpenFileOf(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return std::nullopt;
  // The descriptor is lent, not handed over: the FileObject still owns and closes it.
  return OpenFileInfo{f->fd(), f->host(), f->access(), f->share()};
}

bool detail::MoveHandleTo(HANDLE file, int fd, const fs::path& host) {
  auto f = FileOf(file);
  if (!f) return false;
  // From here the FileObject owns fd and has closed its former one. When the handle is unknown and
  // false is returned, fd stays with the caller.
  f->MoveTo(fd, host);
  return true;
}

namespace {

FILETIME FileTimeOf(const struct timespec& ts) {
  // 100-ns units since 1601.
  std::uint64_t t = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  // Splits the 64-bit count into low and high halves. The Unix epoch itself, 0 seconds, comes to
  // 11644473600 * 10000000 = 116444736000000000 before the split.
  return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

}  // namespace

// ---- Handle table.

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  std::lock_guard lock(g_tableMutex);
  std::intptr_t h = g_next;
  g_next += 4;
  g_table[h] = std::move(object);
  return static_cast<HANDLE>(h);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(static_cast<std::intptr_t>(handle));
  if (it == g_table.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> obj;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(static_cast<std::intptr_t>(handle));
    if (it == g_table.end()) return Fail(ERROR_INVALID_HANDLE);
    // Moving the pointer out and erasing the entry under the lock means that of two racing closes
    // only one finds the handle; the other fails with an invalid handle.
    obj = std::move(it->second);
    g_table.erase(it);
  }
  obj.reset();  // outside the lock: a device may write its transcript
  return 1;
}

// ---- Opening.

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, const void*, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHandle(detail::AnsiToUtf16(name), access, share, disposition, flags);
}

HANDLE CreateFileW(const char16_t* name, DWORD access, DWORD share, const void*, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHandle(name, access, share, disposition, flags);
}

// ---- Data.

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void*) {
  // The count is cleared before any check, so a caller that ignores the result does not use a
  // stale number.
  if (read) *read = 0;
  // Stream objects do their own I/O and set their own count. Other handles fall through to the
  // descriptor path. A null buffer is accepted only together with a zero length.
  if (auto stream = std::dynamic_pointer_cast<StreamObject>(LookupHandle(file)))
    return buffer || !toRead ? stream->Read(buffer, toRead, read) : Fail(ERROR_INVALID_PARAMETER);
  auto f = FileOf(file);
  if (!f) return 0;
  if (!f->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && toRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // The host may return fewer bytes than asked, so reading goes on until the request is filled,
  // the file ends or an error occurs.
  while (done < toRead) {
    ssize_t n = ::read(f->fd(), static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes that arrived before the error are still reported, although the call fails.
      if (read) *read = done;
      return Fail(Win32ErrorFromErrno(errno));
    }
    // End of file is a success with a short count: asking 100 bytes with 30 left gives 30, and the
    // next call gives 0.
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void*) {
  if (written) *written = 0;
  // Same split as in ReadFile: streams write for themselves, files go through the descriptor.
  if (auto stream = std::dynamic_pointer_cast<StreamObject>(LookupHandle(file)))
    return buffer || !toWrite ? stream->Write(buffer, toWrite, written) : Fail(ERROR_INVALID_PARAMETER);
  auto f = FileOf(file);
  if (!f) return 0;
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && toWrite) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // Short writes are continued from where they stopped; a signal that interrupts the call before
  // anything is written just causes a retry.
  while (done < toWrite) {
    ssize_t n = ::write(f->fd(), static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return Fail(Win32ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Works out the target as a signed 64-bit position first and moves only if it is not negative. The
// low half of the new position is returned and the high half goes through distanceHigh.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  auto f = FileOf(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high half the two are joined as unsigned bits, so high -1 and low -20 make -20. Without
  // one, the 32-bit distance is sign-extended and can be negative by itself.
  std::int64_t dist = distanceHigh
                          ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh))
                                                       << 32) |
                                                      static_cast<DWORD>(distance))
                          : static_cast<std::int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // A position before the start fails with 131 and leaves the pointer.
  off_t cur = ::lseek(f->fd(), 0, SEEK_CUR);
  // Finding the end moves the real pointer, so the next line puts it back before the range check
  // can fail.
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? cur : ::lseek(f->fd(), 0, SEEK_END);
  ::lseek(f->fd(), cur, SEEK_SET);
  // At position 10, a move of -20 from the current position would land on -10 and is refused here.
  if (base + dist < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = ::lseek(f->fd(), base + dist, SEEK_SET);
  if (pos < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  // A valid position can have the low half 0xFFFFFFFF, the same as the failure value. Callers tell
  // them apart by the last error, so success must clear it.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
  // Cleared for the same reason as in SetFilePointer: a size whose low half is 0xFFFFFFFF looks
  // like INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(st.st_size);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return 0;
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  // The current pointer becomes the file's length, so a caller seeks first. A pointer beyond the
  // end lengthens the file with zero bytes.
  off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) return Fail(Win32ErrorFromErrno(errno));
  return 1;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return 0;
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd()) != 0) return Fail(Win32ErrorFromErrno(errno));
  return 1;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  auto f = FileOf(file);
  if (!f) return 0;
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  // The host's stat structure has no creation time, so the time of last modification is reported
  // for it as well.
  if (creation) *creation = FileTimeOf(st.st_mtim);
  if (access) *access = FileTimeOf(st.st_atim);
  if (write) *write = FileTimeOf(st.st_mtim);
  return 1;
}

// ---- RAII wrapper.

File& File::operator=(File&& other) noexcept {
  // Without the self check, Close would invalidate the handle before Release could hand it over.
  if (this != &other) {
    Close();
    m_handle = other.Release();
  }
  return *this;
}

File File::Open(std::string_view name, DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
  // A string_view need not end in a zero, which CreateFileA relies on, so the name is copied.
  std::string n(name);
  return File(CreateFileA(n.c_str(), access, share, nullptr, disposition, attributes));
}

// Gives up ownership: the caller must close the returned handle, and this object will no longer do
// so.
HANDLE File::Release() {
  HANDLE h = m_handle;
  m_handle = INVALID_HANDLE_VALUE;
  return h;
}

void File::Close() {
  if (IsOpen()) {
    // Closing may change the last error, for example through an object's destructor. Restoring it
    // lets a caller close a file on a failure path and still report the original reason.
    DWORD saved = GetLastError();
    CloseHandle(m_handle);
    SetLastError(saved);
  }
  m_handle = INVALID_HANDLE_VALUE;
}

std::optional<std::size_t> File::Read(std::span<std::byte> buffer) const {
  DWORD n = 0;
  // An empty optional means failure, while 0 means end of file or an empty buffer.
  if (!ReadFile(m_handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n)) return std::nullopt;
  return n;
}

std::optional<std::size_t> File::Write(std::span<const std::byte> data) const {
  DWORD n = 0;
  if (!WriteFile(m_handle, data.data(), static_cast<DWORD>(data.size()), &n)) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> File::Seek(std::int64_t distance, DWORD method) const {
  // Splits the distance the way SetFilePointer joins it: -1 becomes high -1 and low 0xFFFFFFFF. On
  // return, high 1 and low 5 make position 0x100000005.
  LONG high = static_cast<LONG>(static_cast<std::uint64_t>(distance) >> 32);
  DWORD low = SetFilePointer(m_handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  // The low half alone does not prove failure; the last error decides, as it does in Size.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return std::nullopt;
  return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

std::optional<std::uint64_t> File::Size() const {
  DWORD high = 0;
  DWORD low = GetFileSize(m_handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return std::nullopt;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool File::Truncate() const { return SetEndOfFile(m_handle); }
bool File::Flush() const { return FlushFileBuffers(m_handle); }

// ---- Names.

std::optional<fs::path> HostPath(std::string_view windowsPath, DWORD* error) {
  DWORD err = 0;
  auto r = ResolveName(detail::AnsiToUtf16(windowsPath), NameCheck::Strict, &err);
  if (!r) {
    if (error) *error = err;
    return std::nullopt;
  }
  return r->host;
}

std::optional<std::string> FullPath(std::string_view windowsPath, DWORD* error) {
  DWORD err = 0;
  // Parses leniently and stops there: unlike HostPath, nothing is resolved to a host entry, so the
  // name need not exist.
  auto p = detail::Parse(detail::AnsiToUtf16(windowsPath), NameCheck::Lenient, &err);
  if (!p) {
    if (error) *error = err;
    return std::nullopt;
  }
  return detail::Utf16ToAnsi(p->Text());
}

namespace {

// Copies a full path into a caller buffer the way GetFullPathName does.
template <class Char>
DWORD CopyFullPath(const std::basic_string<Char>& full, DWORD len, Char* buffer, Char** filePart) {
  DWORD need = static_cast<DWORD>(full.size());
  // A buffer that is too small gets nothing, and the result is the size needed with the
  // terminator. For C:\a, 4 characters long, len 4 returns 5, while len 5 copies the text and
  // returns 4.
  if (!buffer || len <= need) return need + 1;
  std::copy(full.begin(), full.end(), buffer);
  buffer[need] = 0;
  if (filePart) {
    // Points at the last component inside the caller's buffer, or is null when the path ends in a
    // backslash and so names no file.
    size_t slash = full.find_last_of(static_cast<Char>('\\'));
    *filePart = (slash == std::basic_string<Char>::npos || slash + 1 >= full.size()) ? nullptr
                                                                                     : buffer + slash + 1;
  }
  return need;
}

}  // namespace

DWORD GetFullPathNameA(const char* name, DWORD len, char* buffer, char** filePart) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  auto p = detail::Parse(detail::AnsiToUtf16(name), NameCheck::Lenient, &err);
  if (!p) return Fail(err);
  std::u16string text = p->Text();
  // A name that ended in a separator keeps it.
  std::string_view n(name);
  if (!p->IsRoot() && !n.empty() && (n.back() == '\\' || n.back() == '/')) text += u'\\';
  SetLastError(ERROR_SUCCESS);
  return CopyFullPath(detail::Utf16ToAnsi(text), len, buffer, filePart);
}

DWORD GetFullPathNameW(const char16_t* name, DWORD len, char16_t* buffer, char16_t** filePart) {
  // On a machine that is not NT this call reports itself as not implemented, before it looks at
  // the arguments.
  if (!machine::Machine::Current().IsNT()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  std::u16string_view n(name);
  auto p = detail::Parse(n, NameCheck::Lenient, &err);
  if (!p) return Fail(err);
  std::u16string text = p->Text();
  if (!p->IsRoot() && !n.empty() && (n.back() == u'\\' || n.back() == u'/')) text += u'\\';
  SetLastError(ERROR_SUCCESS);
  return CopyFullPath(text, len, buffer, filePart);
}

DWORD GetCurrentDirectoryA(DWORD len, char* buffer) {
  std::string cur = detail::Utf16ToAnsi(detail::CurrentDirectory());
  DWORD need = static_cast<DWORD>(cur.size());
  // The return value exceeds the text length only when nothing was copied, so callers can compare
  // it with len.
  if (!buffer || len <= need) return need + 1;
  std::memcpy(buffer, cur.c_str(), need + 1);
  return need;
}

BOOL SetCurrentDirectoryA(const char* name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  // Parse and Resolve are called separately here because the parsed name is what becomes the
  // current directory; the host path serves only to check that it is a folder.
  auto p = detail::Parse(detail::AnsiToUtf16(name), NameCheck::Strict, &err);
  if (!p) return Fail(err);
  auto r = detail::Resolve(*p, &err);
  if (!r) return Fail(err);
  struct stat st;
  if (!r->exists || ::stat(r->host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  detail::SetCurrentDirectoryPath(*p);
  return 1;
}

// ---- Attributes.

static DWORD GetFileAttributesU(std::u16string_view name) {
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) {
    SetLastError(err);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Existence is not tested separately: a missing entry makes the stat inside fail, and its errno
  // becomes the last error.
  auto a = detail::ReadAttributes(r->host);
  if (!a) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return *a;
}

DWORD GetFileAttributesA(const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesU(detail::AnsiToUtf16(name));
}

DWORD GetFileAttributesW(const char16_t* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesU(name);
}

static BOOL SetFileAttributesU(std::u16string_view name, DWORD attributes) {
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) return Fail(err);
  // Checked before writing, so that attributes are not stored for a name with no entry behind it.
  if (!r->exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (!detail::WriteAttributes(r->host, attributes)) return Fail(Win32ErrorFromErrno(errno));
  return 1;
}

BOOL SetFileAttributesA(const char* name, DWORD attributes) {
  return name ? SetFileAttributesU(detail::AnsiToUtf16(name), attributes) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL SetFileAttributesW(const char16_t* name, DWORD attributes) {
  return name ? SetFileAttributesU(name, attributes) : Fail(ERROR_INVALID_PARAMETER);
}

// ---- Folders and names.

static BOOL DeleteFileU(std::u16string_view name) {
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) return Fail(err);
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder counts as something to unlink and not
  // as a folder.
  if (!r->exists || ::lstat(r->host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // The host does not know the read-only bit and would allow the unlink, so it is enforced here.
  if (detail::ReadAttributes(r->host).value_or(0) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  if (detail::DeleteWouldConflict(r->host)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(r->host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno));
  // Only after a successful unlink, so a failed delete keeps its stored attributes.
  detail::ForgetAttributes(r->host);
  return 1;
}

BOOL DeleteFileA(const char* name) {
  return name ? DeleteFileU(detail::AnsiToUtf16(name)) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL DeleteFileW(const char16_t* name) { return name ? DeleteFileU(name) : Fail(ERROR_INVALID_PARAMETER); }

// Checks source and target, then tries a plain rename. Only when the two lie on different
// filesystems, the source is no folder and the caller allows it does it copy and delete instead.
static BOOL MoveFileExU(std::u16string_view from, std::u16string_view to, DWORD flags) {
  DWORD err = 0;
  auto src = ResolveName(from, NameCheck::Strict, &err);
  if (!src) return Fail(err);
  struct stat sst;
  if (!src->exists || ::lstat(src->host.c_str(), &sst) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  auto dstName = detail::Parse(to, NameCheck::Strict, &err);
  if (!dstName) return Fail(err);
  auto dst = detail::Resolve(*dstName, &err);
  if (!dst) return Fail(err);
  fs::path target = dst->host;
  struct stat dstSt;
  if (dst->exists && ::lstat(dst->host.c_str(), &dstSt) == 0) {
    // Two spellings can resolve to one entry, as when a.txt is renamed to A.TXT. Without this test
    // such a change of case would be refused because the target already exists.
    bool same = dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino;
    if (same) {
      // A change of case only: the new spelling is the one given.
      target = dst->host.parent_path() / detail::HostNameFromWide(dstName->parts.back());
    } else if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dstSt.st_mode)) {
      return Fail(ERROR_ALREADY_EXISTS);
    } else if (detail::ReadAttributes(dst->host).value_or(0) & FILE_ATTRIBUTE_READONLY) {
      return Fail(ERROR_ACCESS_DENIED);
    } else if (detail::DeleteWouldConflict(dst->host)) {
      return Fail(ERROR_SHARING_VIOLATION);
    }
  }
  // Moving a file needs the same sharing permission as deleting it. Folders take no share locks,
  // so they are not asked.
  if (!S_ISDIR(sst.st_mode) && detail::DeleteWouldConflict(src->host)) return Fail(ERROR_SHARING_VIOLATION);
  if (::rename(src->host.c_str(), target.c_str()) == 0) {
    // An extended attribute travels with the file through a rename; only a sidecar has to be moved
    // to the new name.
    detail::MoveAttributes(src->host, target);
    return 1;
  }
  // errno still comes from the rename here. EXDEV means that the target is on another filesystem.
  if (errno == EXDEV && !S_ISDIR(sst.st_mode) && (flags & MOVEFILE_COPY_ALLOWED)) {
    std::error_code ec;
    fs::copy_file(src->host, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail(Win32ErrorFromErrno(ec.value()));
    // Must come before the source is removed, since its attributes can no longer be read
    // afterwards.
    if (auto a = detail::ReadAttributes(src->host)) detail::WriteAttributes(target, *a);
    ::unlink(src->host.c_str());
    detail::ForgetAttributes(src->host);
    return 1;
  }
  return Fail(Win32ErrorFromErrno(errno));
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileExU(detail::AnsiToUtf16(from), detail::AnsiToUtf16(to), flags);
}

BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileExU(from, to, flags);
}

BOOL MoveFileW(const char16_t* from, const char16_t* to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL MoveFileA(const char* from, const char* to) { return MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  File src(CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!src) return 0;
  DWORD attrs = GetFileAttributesA(from);
  if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
  // The low 16 bits pass the source's attributes on, so a hidden source may also replace a hidden
  // target. Read-only is held back until the content is complete, so a copy that fails midway does
  // not leave a read-only file. Share mode 0 keeps other opens that ask data access out meanwhile.
  File dst(CreateFileA(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                       attrs & ~FILE_ATTRIBUTE_READONLY & 0xFFFF));
  if (!dst) return GetLastError() == ERROR_FILE_EXISTS ? Fail(ERROR_FILE_EXISTS) : 0;
  std::byte buf[65536];
  for (;;) {
    auto n = src.Read(buf);
    if (!n) return 0;
    // Zero bytes is the end of the source; a failed read returned on the line before.
    if (*n == 0) break;
    if (!dst.Write(std::span<const std::byte>(buf, *n))) return 0;
  }
  dst.Close();
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(to, attrs);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

static BOOL CreateDirectoryU(std::u16string_view name) {
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) return Fail(err);
  if (r->exists) return Fail(ERROR_ALREADY_EXISTS);
  if (::mkdir(r->host.c_str(), 0777) != 0) {
    // The entry itself is known not to exist, so ENOENT from mkdir points to a missing parent
    // folder, which has its own error.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
  }
  return 1;
}

BOOL CreateDirectoryA(const char* name, const void*) {
  return name ? CreateDirectoryU(detail::AnsiToUtf16(name)) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL CreateDirectoryW(const char16_t* name, const void*) {
  return name ? CreateDirectoryU(name) : Fail(ERROR_INVALID_PARAMETER);
}

static BOOL RemoveDirectoryU(std::u16string_view name) {
  DWORD err = 0;
  auto r = ResolveName(name, NameCheck::Strict, &err);
  if (!r) return Fail(err);
  struct stat st;
  if (!r->exists || ::lstat(r->host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // The host refuses to remove a folder that still has entries, and that errno is passed on.
  if (::rmdir(r->host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno));
  detail::ForgetAttributes(r->host);
  return 1;
}

BOOL RemoveDirectoryA(const char* name) {
  return name ? RemoveDirectoryU(detail::AnsiToUtf16(name)) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL RemoveDirectoryW(const char16_t* name) { return name ? RemoveDirectoryU(name) : Fail(ERROR_INVALID_PARAMETER); }

// ---- Temporary files.

DWORD GetTempPathA(DWORD len, char* buffer) {
  const char* path = "C:\\WINDOWS\\TEMP\\";
  // Both folders are requested on every call, parent first. They usually exist already, so the
  // failures are ignored and the last error is cleared below.
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  CreateDirectoryA("C:\\WINDOWS\\TEMP", nullptr);
  DWORD need = static_cast<DWORD>(std::strlen(path));
  SetLastError(ERROR_SUCCESS);
  // The path has 16 characters: a buffer of 17 receives it, and a smaller one gets 17 back as the
  // size needed.
  if (!buffer || len <= need) return need + 1;
  std::memcpy(buffer, path, need + 1);
  return need;
}

// With a nonzero unique number the name is only composed and no file is made. With 0 a free number
// is searched for and its empty file is left in place, which reserves the name. The caller's
// buffer must have room for the whole path, since no length is passed.
DWORD GetTempFileNameA(const char* path, const char* prefix, DWORD unique, char* out) {
  if (!path || !out) return Fail(ERROR_INVALID_PARAMETER);
  std::string base(path);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  // Only the first three characters count: prefix setup with number 0x1A2B gives set1A2B.TMP.
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  auto nameFor = [&](DWORD n) {
    char hex[8];
    // Masking to 16 bits limits the number to four hex digits, which fit in the array with their
    // terminator.
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    return base + pre + hex + ".TMP";
  };
  if (unique) {
    std::string n = nameFor(unique);
    std::memcpy(out, n.c_str(), n.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return unique & 0xFFFF;
  }
  // Process id and time spread the starting points of different callers. Id 100 at time 1000 gives
  // 792900, which masks to 6468.
  DWORD start = (static_cast<DWORD>(::getpid()) * 7919u + static_cast<DWORD>(::time(nullptr))) & 0xFFFF;
  for (DWORD i = 0; i < 0x10000; ++i) {
    // Wraps past 0xFFFF, so the loop visits each 16-bit number once, wherever it starts.
    DWORD n = ((start + i) & 0xFFFF);
    // 0 is the failure result, so it cannot serve as a number.
    if (n == 0) continue;
    std::string name = nameFor(n);
    // CREATE_NEW tests and creates in one step, so two callers cannot be given the same file.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (IsValid(h)) {
      CloseHandle(h);
      std::memcpy(out, name.c_str(), name.size() + 1);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    // Only a name already taken is worth another try. Other errors, such as a missing folder,
    // would repeat for each number, so the call ends with that error still set.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return Fail(ERROR_FILE_EXISTS);
}

}  // namespace qk::files
