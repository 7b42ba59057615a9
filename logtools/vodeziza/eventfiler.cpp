/*
 * Reads event log files in two layouts, the product's and the native one, by mapping the file and
 * treating the bytes after the header as a ring of records. A record carries its length in its
 * first and last four bytes, which lets the code step both ways and check each step. Open sets the
 * ring's bounds, the oldest record and the next write position; Locate then finds a record
 * relative to m_current, and Read or ReadBuffered hands it out and moves m_current. Pointers from
 * Read end with Close, and a copied record also with the next copy.
 */
#include "logtools/vodeziza/eventfiler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/QKRegKey.h"
#include "logtools/common/check.h"
#include "logtools/common/status.h"
#include "platform/base/error.h"
#include "platform/files/files.h"

namespace qk::vodeziza {

namespace {
constexpr std::uint32_t kNoMoreRecords = ERROR_NO_MORE_ITEMS;  // 259
constexpr std::uint32_t kCorrupt = 1500;
constexpr std::uint32_t kNativeSignature = 0x654C664C;  // "LfLe"

// Builds the value byte by byte, least significant first, so neither the alignment of p nor the
// host's byte order matters.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Guards against positions a caller should not pass; disagreeing numbers in the file are returned
// as kCorrupt instead.
#define QK_FILER_CHECK(condition) \
  ((condition) ? (void)0 : logtools::QKCheckFailed(logtools::QKCHECK_ASSERT, #condition, __FILE__, __LINE__))
}  // namespace

// The buffer is emptied first, so a failure leaves an empty string if there is any room. The
// length test keeps a byte for the terminator: 260 bytes take a name of up to 259.
std::uint32_t GetDefaultEventFile(char* buffer, std::size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  foundation::QKRegKey key("EventLogging", foundation::QK_COMPONENTS_KEY,
                           foundation::QK_REG_READ | foundation::QK_REG_OPEN);
  const char* name = key.IsOpen() ? key.GetString("FileName", nullptr) : nullptr;
  if (name == nullptr || *name == 0) return ERROR_CANTREAD;
  const std::size_t length = std::strlen(name);
  if (buffer == nullptr || length >= size) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buffer, name, length + 1);
  return 0;
}

std::uint32_t EventFiler::Word(Pos p) const {
  std::uint8_t b[4];
  CopyOut(b, p, 4);
  return U32(b);
}

// Copies in pieces, going on at m_begin when m_end is reached. In a ring from 100 to 1100, 200
// bytes from 1000 are 100 bytes at 1000, then 100 at 100. The ring must not be empty, and p must
// lie less than one ring past m_end, since it is folded back only once per piece.
void EventFiler::CopyOut(std::uint8_t* destination, Pos p, std::size_t length) const {
  while (length != 0) {
    if (p >= m_end) p = m_begin + (p - m_end);
    const std::size_t n = std::min(length, m_end - p);
    std::memcpy(destination, m_view + p, n);
    destination += n;
    p += n;
    length -= n;
  }
}

// Drops whatever was open before, and leaves the object closed on any error. An empty path means
// the file configured in the registry.
std::uint32_t EventFiler::Open(const std::string& given) {
  Close();
  std::string path = given;
  if (path.empty()) {
    char name[260];
    if (std::uint32_t rc = GetDefaultEventFile(name, sizeof name)) return rc;
    DWORD error = 0;
    const auto host = files::HostPath(name, &error);
    if (!host) return error;
    path = host->string();
  }
  // Read-only and shared: the event device may be writing the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st {};
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so this test can turn
  // it away.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? Win32ErrorFromErrno(err) : std::uint32_t{ERROR_ACCESS_DENIED};
  }
  if (static_cast<std::uint64_t>(st.st_size) >= 0x80000000ull) {
    ::close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets its own status first.
  if (size == 0) {
    ::close(fd);
    return logtools::QKSTATUS_EMPTY_FILE;
  }
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    return Win32ErrorFromErrno(err);
  }
  // Stored before the header is checked, so that the Close below can release the mapping if a
  // check fails.
  m_fd = fd;
  m_view = static_cast<const std::uint8_t*>(view);
  m_size = size;
  std::uint32_t rc = 0;
  if (size < 16) {
    rc = logtools::QKSTATUS_BAD_MAGIC;
  } else {
    // The header's first word is its size, so the ring starts right behind it. OpenProduct and
    // OpenNative check the value before any record is read.
    m_begin = U32(m_view);
    m_end = size;
    const std::uint32_t magic = U32(m_view + 4);
    if (magic == kProductMagic)
      rc = OpenProduct(size);
    else if (magic == kNativeSignature)
      rc = OpenNative(size);
    else
      rc = logtools::QKSTATUS_BAD_MAGIC;
  }
  if (rc == 0 && m_oldest == m_nextWrite) rc = logtools::QKSTATUS_EMPTY_FILE;
  if (rc != 0) Close();
  return rc;
}

std::uint32_t EventFiler::OpenProduct(std::size_t size) {
  if (U32(m_view + 8) != kProductVersion) return logtools::QKSTATUS_BAD_FILEVER;
  const std::uint32_t headerSize = U32(m_view);
  if (headerSize != kProductHeaderSize || headerSize > size) return kCorrupt;
  // These are file offsets, checked in order so that the header size <= highWater <= ringEnd <=
  // file size.
  const std::uint32_t ringEnd = U32(m_view + 20), nextWrite = U32(m_view + 24), highWater = U32(m_view + 28);
  if (ringEnd < kProductHeaderSize || ringEnd > size) return kCorrupt;
  if (highWater < kProductHeaderSize || highWater > ringEnd) return kCorrupt;
  m_system = U32(m_view + 12);
  m_kept = U32(m_view + 16);
  m_wide = (U32(m_view + 32) & kWideTextsFlag) != 0;
  // Leaves the bytes past highWater out of the ring. It must be set before FindOldestRecord, which
  // measures the ring by it.
  m_end = std::min<std::size_t>({highWater, ringEnd, size});
  if (nextWrite < m_begin || nextWrite > m_end) return kCorrupt;
  m_nextWrite = nextWrite;
  // Below the ring's end, the records are taken to start right after the header. Otherwise older
  // ones may have been overwritten, and the oldest has to be found by walking back from the next
  // write position.
  if (highWater < ringEnd) {
    m_oldest = m_begin;
    return 0;
  }
  Pos oldest = kNone;
  FindOldestRecord(m_nextWrite, oldest);  // a walk stopped by damage still gives its last record
  // The walk gives back its starting point when it accepts no record.
  if (oldest == m_nextWrite) return kCorrupt;
  m_oldest = oldest;
  return 0;
}

std::uint32_t EventFiler::OpenNative(std::size_t size) {
  const std::uint32_t headerSize = U32(m_view);
  if (headerSize < 48 || headerSize > 1024 || headerSize > size) return kCorrupt;
  m_system = kNativeLoggerSystem;
  m_wide = true;
  // This header names the oldest record itself, so no walk is needed. Both offsets may equal the
  // file size, one past the last byte.
  const std::uint32_t oldest = U32(m_view + 16), nextWrite = U32(m_view + 20);
  if (oldest < m_begin || oldest > size || nextWrite < m_begin || nextWrite > size) return kCorrupt;
  m_oldest = oldest;
  m_nextWrite = nextWrite;
  return 0;
}

// May be called repeatedly: with nothing open it returns 0. Only a failed unmapping is reported,
// and the state is reset even then.
std::uint32_t EventFiler::Close() {
  m_copy.clear();
  m_copy.shrink_to_fit();
  m_current = kNone;
  m_oldest = m_nextWrite = m_begin = m_end = 0;
  m_system = m_kept = 0;
  m_wide = false;
  std::uint32_t rc = 0;
  if (m_view != nullptr && ::munmap(const_cast<std::uint8_t*>(m_view), m_size) != 0) rc = Win32ErrorFromErrno(errno);
  m_view = nullptr;
  m_size = 0;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  return rc;
}

// Accepts p only if a whole record fits between it and the next write position and both its
// lengths agree. Take a wrapped ring from 100 to 1100, oldest 800, next write 300: p = 1000 has
// 100 + 200 = 300 bytes of room, while p = 500 lies in the gap and fails.
bool EventFiler::PositionIsValid(Pos p) const {
  if (m_view == nullptr || p < m_begin || p >= m_end) return false;
  std::size_t room = 0;
  if (!Wrapped()) {
    if (p < m_oldest || p >= m_nextWrite) return false;
    room = m_nextWrite - p;
  } else if (p >= m_oldest) {
    if (m_end - p < 4) return false;
    room = (m_end - p) + (m_nextWrite - m_begin);
  } else if (p < m_nextWrite) {
    room = m_nextWrite - p;
  } else {
    return false;
  }
  if (room < kMinRecordLength) return false;
  const std::uint32_t length = Word(p);
  if (length < kMinRecordLength || length > room) return false;
  // With p = 1000 and length 200 in that ring, the tail is 1196, which folds back by 1000 to 196.
  Pos tail = p + length - 4;
  if (tail >= m_end) {
    tail -= RingSize();
  } else if (tail + 4 > m_end) {
    return false;  // the trailing length would straddle the ring's end
  }
  return Word(tail) == length;
}

// kNone asks for the oldest record. out is set only on success, after the new position has passed
// PositionIsValid.
std::uint32_t EventFiler::NextRecord(Pos from, Pos& out) const {
  Pos candidate = m_oldest;
  if (from != kNone) {
    if (from == m_nextWrite) return kNoMoreRecords;
    QK_FILER_CHECK(PositionIsValid(from));
    candidate = from + Word(from);
    // In a wrapped ring a record that ends at the ring's end is followed by
    // the one at its start.
    if (Wrapped() && candidate >= m_end) candidate -= RingSize();
  }
  if (candidate == m_nextWrite) return kNoMoreRecords;
  if (!PositionIsValid(candidate)) return kCorrupt;
  out = candidate;
  return 0;
}

// Steps back by the length stored just before from; kNone starts at the next write position and so
// gives the newest record.
std::uint32_t EventFiler::PreviousRecord(Pos from, Pos& out) const {
  if (from == kNone) {
    from = m_nextWrite;
  } else {
    if (from == m_oldest) return kNoMoreRecords;
    QK_FILER_CHECK(PositionIsValid(from));
  }
  if (from == m_oldest) return kNoMoreRecords;
  // The record before the ring's start ends at the ring's end.
  if (Wrapped() && from == m_begin) from = m_end;
  if (from < m_begin + 4) return kCorrupt;
  const std::uint32_t length = Word(from - 4);
  // Signed, because a wrapped record can start below m_begin here: from 200 with length 300 gives
  // -100, and adding a ring of 1000 gives 900.
  std::ptrdiff_t candidate = static_cast<std::ptrdiff_t>(from) - static_cast<std::ptrdiff_t>(length);
  if (Wrapped() && candidate < static_cast<std::ptrdiff_t>(m_begin)) candidate += static_cast<std::ptrdiff_t>(RingSize());
  if (candidate < 0 || !PositionIsValid(static_cast<Pos>(candidate)) || Word(static_cast<Pos>(candidate)) != length)
    return kCorrupt;
  out = static_cast<Pos>(candidate);
  return 0;
}

// Walks back, adding up lengths, until one more record would not fit in the ring; that one must be
// partly overwritten. With 300-byte records in a ring of 1000, three make 900 and a fourth would
// make 1200, so the third one back is the oldest. It cannot use PositionIsValid, which needs
// m_oldest. On damage it returns kCorrupt with the last good position in out.
std::uint32_t EventFiler::FindOldestRecord(Pos from, Pos& out) const {
  QK_FILER_CHECK(from >= m_begin && from <= m_end);
  const std::size_t ring = RingSize();
  Pos reached = from;
  Pos ptr = from;
  std::size_t total = 0;
  for (;;) {
    if (ptr == m_begin) ptr = m_end;
    if (ptr < m_begin + 4) break;
    const std::uint32_t length = Word(ptr - 4);
    if (length < kMinRecordLength || length > ring) break;
    if (total + length > ring) {
      out = reached;
      return 0;
    }
    std::ptrdiff_t start = static_cast<std::ptrdiff_t>(ptr) - static_cast<std::ptrdiff_t>(length);
    if (start < static_cast<std::ptrdiff_t>(m_begin)) start += static_cast<std::ptrdiff_t>(ring);
    const Pos at = static_cast<Pos>(start);
    QK_FILER_CHECK(at >= m_begin && at < m_end);
    if (m_end - at < 4 || Word(at) != length) break;
    total += length;
    reached = at;
    ptr = at;
  }
  out = reached;
  return kCorrupt;
}

std::uint32_t EventFiler::RecordNumberAt(Pos p) const { return Word(p + 8); }

// Walks from the current record towards the number, relying on numbers that rise from old to new.
// Seeking 8 from 5 passes 6 and 7; if 9 follows 7, the walk stops there and reports no more
// records. m_current is left to the caller.
std::uint32_t EventFiler::SeekRecordNumber(std::uint32_t number, Pos& out) const {
  Pos p = m_current;
  if (p == kNone || RecordNumberAt(p) <= number) {
    for (;;) {
      if (std::uint32_t rc = NextRecord(p, p)) return rc;
      if (RecordNumberAt(p) >= number) break;
    }
  } else {
    for (;;) {
      if (std::uint32_t rc = PreviousRecord(p, p)) return rc;
      if (RecordNumberAt(p) <= number) break;
    }
  }
  if (RecordNumberAt(p) != number) return kNoMoreRecords;
  out = p;
  return 0;
}

// Returns 0 when there is no record or the first one is damaged.
std::uint32_t EventFiler::OldestRecordNumber() const {
  Pos p = kNone;
  return NextRecord(kNone, p) == 0 ? RecordNumberAt(p) : 0;
}

std::uint32_t EventFiler::NewestRecordNumber() const {
  Pos p = kNone;
  return PreviousRecord(kNone, p) == 0 ? RecordNumberAt(p) : 0;
}

// Exactly one of sequential and seek must be set, and not both directions; with neither direction,
// a sequential read goes forwards. number counts only for a seek.
std::uint32_t EventFiler::Locate(std::uint32_t flags, std::uint32_t number, Pos& out) const {
  const std::uint32_t mode = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  const std::uint32_t direction = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
  if ((mode != EVENTLOG_SEQUENTIAL_READ && mode != EVENTLOG_SEEK_READ) ||
      direction == (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ) ||
      (flags & ~(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ)))
    return ERROR_INVALID_PARAMETER;
  if (m_view == nullptr) return ERROR_INVALID_HANDLE;
  if (mode == EVENTLOG_SEEK_READ) return SeekRecordNumber(number, out);
  return direction == EVENTLOG_BACKWARDS_READ ? PreviousRecord(m_current, out) : NextRecord(m_current, out);
}

std::uint32_t EventFiler::Hand(Pos p, const std::uint8_t** record, std::uint32_t options) {
  const std::uint32_t length = Word(p);
  // A record in one piece is handed out in place. With kNoCopy a wrapped one is too, and then only
  // its bytes up to m_end follow the pointer; the rest are at m_begin.
  if (p + length <= m_end || (options & kNoCopy)) {
    *record = m_view + p;
    return 0;
  }
  try {
    m_copy.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  CopyOut(m_copy.data(), p, length);
  *record = m_copy.data();
  return 0;
}

std::uint32_t EventFiler::Read(std::uint32_t flags, std::uint32_t number, const std::uint8_t** record,
                               std::uint32_t options) {
  Pos p = kNone;
  if (std::uint32_t rc = Locate(flags, number, p)) return rc;
  if (std::uint32_t rc = Hand(p, record, options)) return rc;
  // Moved last, so a failed read can be repeated from the same place.
  if (!(options & kKeepPosition)) m_current = p;
  return 0;
}

// Packs as many whole records as fit: lengths 200, 300 and 400 with a 600-byte buffer give 500
// bytes, and the third waits for the next call. If even the first does not fit, needed gets its
// length and the position stays.
std::uint32_t EventFiler::ReadBuffered(std::uint32_t flags, std::uint32_t number, std::uint8_t* buffer,
                                       std::size_t size, std::size_t* copied, std::size_t* needed) {
  *copied = 0;
  if (needed != nullptr) *needed = 0;
  std::uint32_t readFlags = flags;
  for (bool first = true;; first = false) {
    Pos p = kNone;
    const std::uint32_t rc = Locate(readFlags, number, p);
    // An error after the first record is held back so that the copied records count; the next call
    // meets it again.
    if (rc != 0) return first ? rc : 0;
    const std::uint32_t length = Word(p);
    if (*copied + length > size) {
      if (!first) return 0;
      if (needed != nullptr) *needed = length;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    CopyOut(buffer + *copied, p, length);
    *copied += length;
    m_current = p;
    // After the first record the read goes on in the same direction.
    readFlags = EVENTLOG_SEQUENTIAL_READ | (flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ));
  }
}

}  // namespace qk::vodeziza
