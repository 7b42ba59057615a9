/*
 * Carries new file content from a temporary to the final name in three steps: Begin creates the
 * temporary and records the handle, Write gathers bytes in memory and passes them on in large
 * pieces, and Commit puts the file in place and gives its descriptor to the handle. A descriptor
 * of zero or more marks a replacement in progress. A failed write is remembered, so later writes
 * and the commit fail with the same error. Whatever is not committed is removed by Abandon, which
 * the destructor also calls.
 */
#include "platform/files/replace_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/files/attributes.h"

namespace qk::files {

namespace fs = std::filesystem;

namespace {

// Guards the two hook values below, which are set and read together.
std::mutex g_hookMutex;
unsigned g_failIn = 0;  // writes left before the failing one; 0: none armed
DWORD g_failError = ERROR_DISK_FULL;
// Together with the process id this gives each attempt its own temporary name, also when several
// replacements run at once.
std::atomic<unsigned> g_tempCounter{0};

// True (and the error to fail with) when the hook picks this write.
bool HookFails(DWORD* error) {
  std::lock_guard lock(g_hookMutex);
  if (g_failIn == 0) return false;
  // Armed with 3, the count goes to 2 and 1 while two writes pass, then reaches 0 and the third
  // fails. At 0 the hook is disarmed, so the write after it passes.
  if (--g_failIn != 0) return false;
  *error = g_failError;
  return true;
}

// Compares device and inode, since an equal path may by now lead to a different file. If either
// query fails the answer is false.
bool SameFile(int fd, const fs::path& host) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The zero returned also converts to false, so members returning bool can use this directly.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

void FailContentWriteForTest(unsigned n, DWORD error) {
  std::lock_guard lock(g_hookMutex);
  g_failIn = n;
  g_failError = error;
}

ContentReplacement::~ContentReplacement() {
  // Cleaning up may change the last error, and the caller reads it only after a failed replacement
  // has gone out of scope.
  DWORD saved = GetLastError();
  Abandon();
  SetLastError(saved);
}

void ContentReplacement::Abandon() {
  if (m_fd < 0) return;
  ::close(m_fd);
  ::unlink(m_temp.c_str());
  // The attributes were recorded under the temporary's name and must not outlive it.
  detail::ForgetAttributes(m_temp);
  m_fd = -1;
  m_pending.clear();
}

bool ContentReplacement::Begin(HANDLE file) {
  Abandon();
  m_failed = false;
  m_error = ERROR_SUCCESS;
  m_pending.clear();
  auto info = detail::OpenFileOf(file);
  if (!info) return false;
  if (!(info->access & (GENERIC_WRITE | GENERIC_ALL))) return Fail(ERROR_ACCESS_DENIED);
  // Someone sharing the file would be left on the old one.
  if (info->share != 0) return Fail(ERROR_SHARING_VIOLATION);
  struct stat st;
  if (::fstat(info->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  // Renaming over the name can only stand in for rewriting when the target is a regular file.
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);

  fs::path folder = info->host.parent_path();
  int fd = -1;
  fs::path temp;
  // O_EXCL refuses a name already present, so an existing file is never reused. Only that case
  // tries the next number; any other error ends the search at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "~qk%X-%X.tmp", static_cast<unsigned>(::getpid()),
                  g_tempCounter.fetch_add(1));
    temp = folder / name;
    // The umask may remove bits from the mode given here, which is why the permissions are set
    // again once the file is open.
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (fd < 0 && errno != EEXIST) return Fail(Win32ErrorFromErrno(errno));
  }
  if (fd < 0) return Fail(ERROR_FILE_EXISTS);
  ::fchmod(fd, st.st_mode & 07777);
  // The temporary holds the handle's locks from the start, so that once it
  // carries the name every other open of it conflicts.
  if (!detail::TakeShareLocks(fd, true, info->access, info->share) ||
      !detail::WriteAttributes(temp, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)) {
    ::close(fd);
    ::unlink(temp.c_str());
    detail::ForgetAttributes(temp);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  // The members are set only after every step has succeeded, so a failed Begin leaves the object
  // inactive.
  m_file = file;
  m_fd = fd;
  m_temp = temp;
  m_target = info->host;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ContentReplacement::Write(std::span<const std::byte> data) {
  if (m_fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (m_failed) return Fail(m_error);
  DWORD hooked = 0;
  if (HookFails(&hooked)) {
    m_failed = true;
    m_error = hooked;
    return Fail(hooked);
  }
  // Line-sized writes are gathered; the host sees large ones.
  m_pending.insert(m_pending.end(), reinterpret_cast<const char*>(data.data()),
                   reinterpret_cast<const char*>(data.data()) + data.size());
  // Since bytes wait here until 65536 have gathered, a host error can surface at a later write or
  // at the commit.
  if (m_pending.size() >= kGather && !FlushPending()) return Fail(m_error);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// The host may take fewer bytes than offered, so the loop goes on from the count done; an
// interrupted call is repeated. The buffer is emptied only when all of it is written.
bool ContentReplacement::FlushPending() {
  size_t done = 0;
  while (done < m_pending.size()) {
    ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_failed = true;
      m_error = Win32ErrorFromErrno(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_pending.clear();
  return true;
}

bool ContentReplacement::Write(std::string_view text) { return Write(std::as_bytes(std::span(text.data(), text.size()))); }

bool ContentReplacement::Commit() {
  if (m_fd < 0) return Fail(ERROR_INVALID_HANDLE);
  // Abandons first and sets the error afterwards, so that the cleanup cannot overwrite it.
  auto fail = [this](DWORD error) {
    Abandon();
    return Fail(error);
  };
  if (m_failed || !FlushPending()) return fail(m_error);
  // The data must reach the disk before the rename; otherwise a crash could leave the name on
  // incomplete content.
  if (::fsync(m_fd) != 0) return fail(Win32ErrorFromErrno(errno));
  auto info = detail::OpenFileOf(m_file);
  if (!info) return fail(ERROR_INVALID_HANDLE);
  // The name must still be the handle's file (not deleted or moved away).
  if (info->host != m_target || !SameFile(info->fd, m_target)) return fail(ERROR_ACCESS_DENIED);
  // The temporary was created hidden, so it takes the target's attributes before it takes its
  // name. Archive stands in when none can be read.
  DWORD attrs = detail::ReadAttributes(m_target).value_or(FILE_ATTRIBUTE_ARCHIVE);
  if (!detail::WriteAttributes(m_temp, attrs)) return fail(Win32ErrorFromErrno(errno));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(Win32ErrorFromErrno(errno));
  detail::MoveAttributes(m_temp, m_target);
  // Syncing the folder makes the rename itself durable. Failing to open it is no error, as the new
  // file is already in place.
  int dir = ::open(m_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  int fd = m_fd;
  // Ownership of the descriptor leaves the object here, so a later Abandon neither closes it nor
  // unlinks anything.
  m_fd = -1;
  if (!detail::MoveHandleTo(m_file, fd, m_target)) {
    ::close(fd);
    return Fail(ERROR_INVALID_HANDLE);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

BOOL ReplaceFileContent(HANDLE file, std::span<const std::byte> content) {
  ContentReplacement r;
  if (!r.Begin(file) || !r.Write(content) || !r.Commit()) return 0;
  return 1;
}

}  // namespace qk::files
