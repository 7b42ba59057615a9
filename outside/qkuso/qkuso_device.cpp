#include "outside/qkuso/qkuso_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace qk::qkuso {

namespace {

constexpr const char* kDev = "QKUSO";
constexpr const char* kLoggingKey = "Software\\Varko\\Pelmor\\Components\\EventLogging";

DWORD Get32(std::span<const std::byte> b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(std::span<std::byte> b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }

std::optional<std::string> EventFileName() {
  registry::Key key;
  if (registry::Key::OpenRoot(registry::Root::LocalMachine).Open(kLoggingKey, key) != 0) return std::nullopt;
  registry::Value v;
  if (key.GetValue("FileName", v) != 0) return std::nullopt;
  if (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ) return std::nullopt;
  std::string s(v.data.begin(), v.data.end());
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  if (s.empty()) return std::nullopt;
  return s;
}

// The folders on the way to a Windows file name, made when missing.
void MakeParentFolders(const std::string& name) {
  size_t start = name.size() > 2 && name[1] == ':' ? 3 : 0;
  for (size_t cut = name.find('\\', start); cut != std::string::npos; cut = name.find('\\', cut + 1))
    files::CreateDirectoryA(name.substr(0, cut).c_str(), nullptr);
}

class HostFd {
 public:
  explicit HostFd(int fd) : m_fd(fd) {}
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

bool ReadAt(int fd, std::span<std::byte> out, off_t at) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

DWORD WriteAt(int fd, std::span<const std::byte> data, off_t at) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The ring in memory, positions counted from its first byte. Records and the
// ring are whole words, so a length word never straddles the end.
class Ring {
 public:
  Ring(std::vector<std::byte> bytes, DWORD size) : m_bytes(std::move(bytes)), m_size(size) {
    m_bytes.resize(size);
  }
  DWORD size() const { return m_size; }
  DWORD Mod(long long p) const { return static_cast<DWORD>(((p % m_size) + m_size) % m_size); }
  DWORD Word(long long p) const { return Get32(m_bytes, Mod(p)); }

  // The oldest record, walking back from the end of the newest through the
  // trailing length words, as a reader finds it. Nothing when no record is
  // sound. *span gets the bytes from the oldest record to end.
  std::optional<DWORD> FindOldest(DWORD end, DWORD* span) const {
    std::optional<DWORD> oldest;
    unsigned long long sum = 0;
    long long at = end;
    for (DWORD steps = 0; steps <= m_size / kMinRecord + 1; ++steps) {
      DWORD len = Word(at - 4);
      if (len < kMinRecord || len > m_size || len % 4) break;
      if (sum + len > m_size) break;
      DWORD start = Mod(at - len);
      if (Word(start) != len) break;
      sum += len;
      oldest = start;
      at = start;
    }
    *span = static_cast<DWORD>(sum);
    return oldest;
  }

 private:
  std::vector<std::byte> m_bytes;
  DWORD m_size;
};

// One append under the file lock.
class Appender {
 public:
  Appender(int fd, std::span<const std::byte> record) : m_fd(fd), m_record(record.begin(), record.end()) {}

  DWORD Run() {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return Win32ErrorFromErrno(errno);
    if (st.st_size == 0) {
      InitHeader();
      // The file holds the whole ring from the start.
      if (::ftruncate(m_fd, RingEnd()) != 0) return Win32ErrorFromErrno(errno);
    } else if (DWORD e = ReadHeader(static_cast<unsigned long long>(st.st_size))) {
      return e;
    }
    DWORD ringSize = RingEnd() - kHeaderSize;
    if (DWORD e = CheckEventRecord(m_record, ringSize)) return e;

    std::vector<std::byte> bytes(HighWater() - kHeaderSize);
    if (!bytes.empty() && !ReadAt(m_fd, bytes, kHeaderSize)) return ERROR_INVALID_DATA;
    Ring ring(std::move(bytes), ringSize);
    bool wrapped = HighWater() == RingEnd();
    DWORD next = NextWrite() - kHeaderSize;  // 0..ringSize
    bool empty = !wrapped && next == 0;
    DWORD len = static_cast<DWORD>(m_record.size());

    // The oldest record and the bytes from it to the next write.
    DWORD oldest = 0, span = next;
    if (wrapped) {
      auto found = ring.FindOldest(next, &span);
      if (!found) return ERROR_INVALID_DATA;
      oldest = *found;
    }

    DWORD number = 1;
    if (!empty) {
      DWORD newestLen = ring.Word(static_cast<long long>(next) - 4);
      number = ring.Word(static_cast<long long>(next) - newestLen + 8) + 1;
      if (number == 0) number = 1;
    }
    Put32(m_record, 8, number);
    Put32(m_record, 16, static_cast<DWORD>(std::time(nullptr)));

    DWORD at = ring.Mod(next);  // a next write at the ring end means its start
    bool crosses = !wrapped ? next + len > ringSize : true;
    DWORD newNext;
    std::optional<DWORD> dropMark;  // ring position of a trailing word to clear
    if (!crosses) {
      newNext = next + len;
    } else {
      newNext = at + len <= ringSize ? at + len : at + len - ringSize;
      // Walk the old records from the oldest: the first that starts at or
      // after the new record's end survives; one that starts right there
      // would make the ring look empty, so it goes as well.
      unsigned long long traveled = 0;
      for (DWORD steps = 0; traveled < span && steps <= ringSize / kMinRecord + 1; ++steps) {
        DWORD p = ring.Mod(static_cast<long long>(oldest) + static_cast<long long>(traveled));
        DWORD distance = ring.Mod(static_cast<long long>(p) - at);
        DWORD recLen = ring.Word(p);
        if (distance >= len) {
          if (distance == len) dropMark = ring.Mod(static_cast<long long>(p) + recLen - 4);
          break;
        }
        traveled += recLen;
      }
    }

    // The record, then the drop mark, then the header that makes them count.
    DWORD first = std::min(len, ringSize - at);
    if (DWORD e = WriteAt(m_fd, std::span(m_record).first(first), kHeaderSize + at)) return e;
    if (first < len)
      if (DWORD e = WriteAt(m_fd, std::span(m_record).subspan(first), kHeaderSize)) return e;
    if (dropMark) {
      std::byte zero[4] = {};
      if (DWORD e = WriteAt(m_fd, zero, kHeaderSize + *dropMark)) return e;
    }
    DWORD newHigh = crosses || next + len == ringSize ? RingEnd() : std::max(HighWater(), kHeaderSize + newNext);
    Put32(m_header, kOffNextWrite, kHeaderSize + newNext);
    Put32(m_header, kOffHighWater, newHigh);
    return WriteAt(m_fd, m_header, 0);
  }

 private:
  DWORD RingEnd() const { return Get32(m_header, kOffRingEnd); }
  DWORD NextWrite() const { return Get32(m_header, kOffNextWrite); }
  DWORD HighWater() const { return Get32(m_header, kOffHighWater); }

  void InitHeader() {
    m_header.fill(std::byte{0});
    Put32(m_header, 0, kHeaderSize);
    Put32(m_header, 4, kMagic);
    Put32(m_header, 8, kVersion);
    Put32(m_header, 12, machine::Machine::Current().IsNT() ? kSystemNT : kSystem95);
    Put32(m_header, kOffRingEnd, kHeaderSize + ConfiguredRingSize());
    Put32(m_header, kOffNextWrite, kHeaderSize);
    Put32(m_header, kOffHighWater, kHeaderSize);
  }

  // A file that is not a sound event file of ours is left alone.
  DWORD ReadHeader(unsigned long long fileSize) {
    if (fileSize < kHeaderSize || !ReadAt(m_fd, m_header, 0)) return ERROR_INVALID_DATA;
    DWORD ringEnd = RingEnd(), high = HighWater(), next = NextWrite();
    if (Get32(m_header, 0) != kHeaderSize || Get32(m_header, 4) != kMagic || Get32(m_header, 8) != kVersion)
      return ERROR_INVALID_DATA;
    if (Get32(m_header, kOffFlags) & 1) return ERROR_INVALID_DATA;  // a UTF-16 file takes no narrow records
    if (ringEnd < kHeaderSize + kMinRecord || ringEnd % 4 || high < kHeaderSize || high > ringEnd || high % 4 ||
        ringEnd > fileSize || next < kHeaderSize || next > high || next % 4)
      return ERROR_INVALID_DATA;
    return 0;
  }

  int m_fd;
  std::vector<std::byte> m_record;
  std::array<std::byte, kHeaderSize> m_header{};
};

// Holds a write lock on the header bytes of the open file description: the
// member's processes append one at a time.
class HeaderLock {
 public:
  explicit HeaderLock(int fd) : m_fd(fd) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = kHeaderSize;
    while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        m_error = Win32ErrorFromErrno(errno);
        return;
      }
    }
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;
  ~HeaderLock() {
    if (m_error) return;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = kHeaderSize;
    ::fcntl(m_fd, F_OFD_SETLK, &fl);
  }
  DWORD error() const { return m_error; }

 private:
  int m_fd;
  DWORD m_error = 0;
};

class UsoDevice final : public devices::Device {
 public:
  DWORD Control(DWORD code, std::span<const std::byte> in, std::span<std::byte>, DWORD* returned) override {
    *returned = 0;
    if (code != IOCTL_QKUSO_WRITE_EVENT) return ERROR_INVALID_FUNCTION;
    // Threads of one process take turns as well (the file lock is per open).
    std::lock_guard lock(m_mutex);
    return AppendEventRecord(in);
  }

 private:
  std::mutex m_mutex;
};

std::once_flag g_once;

// The logger is present in every process that links it, like a loaded driver.
struct AutoRegister {
  AutoRegister() { RegisterDriver(); }
} g_autoRegister;

}  // namespace

void RegisterDriver() {
  std::call_once(g_once, [] { devices::RegisterDevice(kDev, [] { return std::make_shared<UsoDevice>(); }); });
}

DWORD ConfiguredRingSize() {
  std::string v = devices::StateValue(kDev, "RingSize", "");
  char* end = nullptr;
  unsigned long long n = std::strtoull(v.c_str(), &end, 0);
  if (v.empty() || end == v.c_str() || *end) n = kDefaultRingSize;
  n = std::min<unsigned long long>(n, 0x40000000ULL);
  n &= ~3ULL;
  return static_cast<DWORD>(std::max<unsigned long long>(n, 64));
}

DWORD CheckEventRecord(std::span<const std::byte> record, DWORD ringSize) {
  size_t size = record.size();
  if (size < kMinRecord || size % 4 || size >= ringSize) return ERROR_INVALID_PARAMETER;
  DWORD len = Get32(record, 0);
  if (len != size || Get32(record, size - 4) != len) return ERROR_INVALID_PARAMETER;
  // The variable part lies between the fixed 56 bytes and the trailing word.
  auto inside = [&](DWORD offset, DWORD length) {
    return offset >= 56 && offset <= len - 4 && length <= len - 4 - offset;
  };
  if (!inside(Get32(record, 36), 0)) return ERROR_INVALID_PARAMETER;
  if (!inside(Get32(record, 52), Get32(record, 48))) return ERROR_INVALID_PARAMETER;
  DWORD sidLength = Get32(record, 40);
  if (sidLength && !inside(Get32(record, 44), sidLength)) return ERROR_INVALID_PARAMETER;
  return 0;
}

DWORD AppendEventRecord(std::span<const std::byte> record) {
  if (DWORD e = CheckEventRecord(record, 0xFFFFFFFF)) return e;
  auto name = EventFileName();
  if (!name) return ERROR_CANTREAD;
  // The Windows-side open keeps the file's share rules (the lister reads it
  // while the logger writes); the bytes go through a host descriptor that
  // carries the lock.
  const DWORD access = files::GENERIC_READ | files::GENERIC_WRITE;
  const DWORD share = files::FILE_SHARE_READ | files::FILE_SHARE_WRITE;
  files::File file = files::File::Open(*name, access, share, files::OPEN_ALWAYS);
  if (!file && GetLastError() == ERROR_PATH_NOT_FOUND) {
    MakeParentFolders(*name);
    file = files::File::Open(*name, access, share, files::OPEN_ALWAYS);
  }
  if (!file) return GetLastError();
  DWORD error = 0;
  auto host = files::HostPath(*name, &error);
  if (!host) return error ? error : ERROR_PATH_NOT_FOUND;
  HostFd fd(::open(host->c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return Win32ErrorFromErrno(errno);
  HeaderLock lock(fd.get());
  if (lock.error()) return lock.error();
  return Appender(fd.get(), record).Run();
}

}  // namespace qk::qkuso
