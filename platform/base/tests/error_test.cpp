/*
 * Checks the Win32 and Winsock numbers that errno values map to, and that each thread has its own
 * last error.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(Errors, ErrnoMapsToPlatformNumbers) {
  struct Case { int err; qk::DWORD win32; qk::DWORD winsock; };
  const Case cases[] = {
      {ENOENT, 2, 10022}, {EACCES, 5, 10013}, {ENOTDIR, 3, 10022}, {ENOSPC, 112, 10022},
      {ECONNREFUSED, 31, 10061}, {EADDRINUSE, 31, 10048}, {ETIMEDOUT, 1460, 10060}, {EAGAIN, 33, 10035},
      {EINPROGRESS, 31, 10035}, {ECONNRESET, 31, 10054},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qk::Win32ErrorFromErrno(c.err), c.win32) << c.err;
    EXPECT_EQ(qk::WinsockErrorFromErrno(c.err), c.winsock) << c.err;
  }
}

TEST(Errors, LastErrorIsPerThread) {
  qk::SetLastError(32);
  // A new thread starts at 0, and the 5 it sets must not replace the 32 of this one.
  std::thread([] {
    EXPECT_EQ(qk::GetLastError(), 0u);
    qk::SetLastError(5);
  }).join();
  EXPECT_EQ(qk::GetLastError(), 32u);
}
