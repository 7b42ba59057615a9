#include "platform/windows/foreground.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/machine.h"

namespace qk::windows::detail {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> RunDir() {
  try {
    fs::path dir = machine::Machine::Current().RunDir();
    fs::create_directories(dir);
    return dir;
  } catch (...) {
    return std::nullopt;
  }
}

HWND ReadHandle(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return nullptr;
  try {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(text, nullptr, 16)));
  } catch (...) {
    return nullptr;  // damaged: no foreground window
  }
}

// Written beside and moved over, so a reader never sees half a handle.
bool WriteHandle(const fs::path& dir, HWND hwnd) {
  fs::path temp = dir / ("foreground." + std::to_string(::getpid()) + ".new");
  {
    std::ofstream out(temp, std::ios::trunc);
    char text[32];
    std::snprintf(text, sizeof text, "%016llx\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, dir / "foreground", ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// Holds the member's foreground lock while it lives: the read and the write
// of an exchange are one step for all the member's processes.
class ForegroundLock {
 public:
  explicit ForegroundLock(const fs::path& dir)
      : fd_(::open((dir / "foreground.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~ForegroundLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ForegroundLock(const ForegroundLock&) = delete;
  ForegroundLock& operator=(const ForegroundLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<HWND> StoredForeground() {
  auto dir = RunDir();
  if (!dir) return std::nullopt;
  return ReadHandle(*dir / "foreground");
}

std::optional<HWND> ExchangeForeground(HWND hwnd) {
  auto dir = RunDir();
  if (!dir) return std::nullopt;
  ForegroundLock lock(*dir);
  HWND old = ReadHandle(*dir / "foreground");
  if (!WriteHandle(*dir, hwnd)) return std::nullopt;
  return old;
}

}  // namespace qk::windows::detail
