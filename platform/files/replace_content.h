// Replacing a file's whole content under an open handle, so that a failure
// at any point leaves the old content and nobody opens the file in between.
// The new content goes to a hidden temporary in the same folder, which takes
// the handle's share locks; on commit it is flushed, renamed over the file
// and the handle moves onto it. The handle must have write access and share
// nothing (else 5 or 32).
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/types.h"
#include "platform/files/files.h"

namespace qk::files {

class ContentReplacement {
 public:
  ContentReplacement() = default;
  ContentReplacement(const ContentReplacement&) = delete;
  ContentReplacement& operator=(const ContentReplacement&) = delete;
  // An uncommitted replacement is abandoned: the temporary goes, the file
  // keeps its old content.
  ~ContentReplacement();

  // False with the last error set.
  bool Begin(HANDLE file);
  bool Write(std::span<const std::byte> data);
  bool Write(std::string_view text);
  // Flushes, renames over the file and moves the handle onto the new content
  // (its position at the end). False with the last error: the old content
  // stays, the replacement is abandoned.
  bool Commit();
  void Abandon();
  bool Active() const { return m_fd >= 0; }

 private:
  bool FlushPending();
  static constexpr size_t kGather = 65536;

  HANDLE m_file = INVALID_HANDLE_VALUE;
  int m_fd = -1;
  std::string m_pending;
  bool m_failed = false;
  DWORD m_error = ERROR_SUCCESS;
  std::filesystem::path m_temp, m_target;
};

// The whole replacement in one call.
BOOL ReplaceFileContent(HANDLE file, std::span<const std::byte> content);

// Test hook: the n-th replacement write from now (1: the next) fails with
// error; 0 disarms it.
void FailContentWriteForTest(unsigned n, DWORD error = ERROR_DISK_FULL);

namespace detail {
// What an open file handle refers to, and moving it onto another host file;
// kept by the handle table in files.cpp.
struct OpenFileInfo {
  int fd = -1;
  std::filesystem::path host;
  DWORD access = 0;
  DWORD share = 0;
};
// Nothing (last error 6) for a handle that is no open file.
std::optional<OpenFileInfo> OpenFileOf(HANDLE file);
// The handle takes fd and host; its old descriptor is closed.
bool MoveHandleTo(HANDLE file, int fd, const std::filesystem::path& host);
}  // namespace detail

}  // namespace qk::files
