/*
 * Maps whole input files for reading and sends listing text through a 64 KB buffer, turning failed
 * system calls into Win32 codes. Load opens, checks and maps a file, and the view lasts until
 * Unload, another Load or the destructor. Listing text gathers in the buffer until the next piece
 * does not fit, then Flush passes it to WriteOut; Close flushes before it gives up the descriptor.
 * Both classes print their trace lines according to one process-wide setting.
 */
#include "logtools/common/toolfiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/error.h"
#include "platform/text/system_messages.h"

namespace qk::logtools {

namespace {
ToolTrace g_trace = ToolTrace::Off;

// Off and None both print nothing. A format without %s can leave arg null, since fprintf ignores
// surplus arguments.
void Trace(const char* format, const char* arg = nullptr) {
  if (g_trace != ToolTrace::LogLister && g_trace != ToolTrace::MsgTrace) return;
  std::fprintf(stderr, format, arg);
}

std::uint32_t ErrnoError(int err) { return qk::Win32ErrorFromErrno(err); }
}  // namespace

void SetToolFileTrace(ToolTrace style) { g_trace = style; }
ToolTrace GetToolFileTrace() { return g_trace; }

// One second and 250 ns after 1970 gives (1 + 11644473600) * 10000000 + 2 = 116444736010000002
// ticks; the odd 50 ns are dropped.
FileTime FileTime::FromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kEpochDelta = 11644473600LL;  // 1601 to 1970, seconds
  FileTime t;
  t.ticks = static_cast<std::uint64_t>((seconds + kEpochDelta) * 10000000LL + nanoseconds / 100);
  return t;
}

// ---------------------------------------------------------- MappedInputFile
MappedInputFile::~MappedInputFile() {
  if (IsOpen() || m_view != nullptr) Unload();
}

std::uint32_t MappedInputFile::Load(const std::string& path) {
  Trace("[Load %s]\n", path.c_str());
  if (IsOpen() || m_view != nullptr) Unload();
  // Non-blocking, so that a named pipe given as input cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoError(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return ErrnoError(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Set before the empty-file return, so an empty file has its time too.
  m_lastWrite = FileTime::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size >= 0x80000000ull) {
    ::close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  m_size = 0;
  // mmap rejects a zero length, so an empty file succeeds with IsOpen() still false.
  if (size == 0) {
    ::close(fd);
    return 0;
  }
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return ErrnoError(err);
  }
  m_fd = fd;
  m_view = static_cast<const std::uint8_t*>(view);
  m_size = static_cast<std::size_t>(size);
  return 0;
}

// Both release steps run even if the first fails, and the first error is returned. munmap needs
// m_size, so that is cleared afterwards.
std::uint32_t MappedInputFile::Unload() {
  if (!IsOpen() && m_view == nullptr) return 0;
  Trace("[Unload]\n");
  std::uint32_t first = 0;
  if (m_view != nullptr && ::munmap(const_cast<std::uint8_t*>(m_view), m_size) != 0) first = ErrnoError(errno);
  m_view = nullptr;
  if (m_fd >= 0 && ::close(m_fd) != 0 && first == 0) first = ErrnoError(errno);
  m_fd = -1;
  m_size = 0;
  return first;
}

// -------------------------------------------------------- ListingOutputFile
ListingOutputFile::~ListingOutputFile() {
  if (IsOpen()) Close();
}

std::uint32_t ListingOutputFile::Open(const std::string& name) {
  if (IsOpen()) Close();
  m_error = 0;
  Trace("[Open out %s]\n", name.c_str());
  m_used = 0;
  // Kept for later opens. It must exist before m_fd is set, because Write's inline path tests the
  // descriptor and not the buffer.
  if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferSize);
  m_name = name;
  if (name == "-") {
    m_fd = STDOUT_FILENO;
    m_isStdout = true;
    return 0;
  }
  m_isStdout = false;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // With O_CREAT a missing entry can only be a folder of the path.
    m_error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoError(errno);
    return m_error;
  }
  m_fd = fd;
  return 0;
}

std::uint32_t ListingOutputFile::WriteOut(const char* bytes, std::size_t count) {
  // write may take only part: if it accepts 4 of 10 bytes, the loop goes on with the other 6.
  while (count > 0) {
    const ssize_t n = ::write(m_fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A write into a pipe whose reader is gone fails as "pipe is being closed".
      m_error = errno == EPIPE ? ERROR_NO_DATA : ErrnoError(errno);
      return m_error;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint32_t ListingOutputFile::WriteSlow(const char* text, long length) {
  if (!IsOpen()) {
    m_error = ERROR_INVALID_HANDLE;
    return m_error;
  }
  const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  // With 65000 bytes held, 1000 more would pass 65536, so the buffer is flushed and the new text
  // starts at 0. Text as large as the buffer then bypasses it.
  if (m_used + n > kBufferSize) {
    if (std::uint32_t rc = Flush()) return rc;
    if (n >= kBufferSize) return WriteOut(text, n);
  }
  std::memcpy(m_buffer.get() + m_used, text, n);
  m_used += n;
  return 0;
}

std::uint32_t ListingOutputFile::Flush() {
  if (!IsOpen() || m_used == 0) return 0;
  const std::uint32_t rc = WriteOut(m_buffer.get(), m_used);
  // Emptied after a failure too, so the same bytes are not sent twice.
  m_used = 0;
  return rc;
}

std::uint32_t ListingOutputFile::Close() {
  if (!IsOpen()) return 0;
  if (g_trace == ToolTrace::LogLister)
    std::fputs("[Close out ]\n", stderr);
  else if (g_trace == ToolTrace::MsgTrace)
    std::fputs("[Close out]\n", stderr);
  std::uint32_t rc = Flush();
  // Standard output stays open for the rest of the process. A flush error outranks a close error.
  if (!m_isStdout && ::close(m_fd) != 0 && rc == 0) rc = ErrnoError(errno);
  m_fd = -1;
  m_isStdout = false;
  if (m_error == 0) m_error = rc;
  return rc;
}

// ------------------------------------------------------------ error texts
const char* SystemErrorText(std::uint32_t code) {
  const auto text = qk::text::SystemMessageText(code);
  return text ? text->data() : nullptr;
}

}  // namespace qk::logtools
