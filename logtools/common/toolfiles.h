// The listers' input file (mapped whole, read-only) and their listing (a
// file, or standard output for "-"). Nothing here throws: every call returns
// a Win32 error code, 0 on success. Paths are host paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qk::logtools {

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FileTime {
  std::uint64_t ticks = 0;
  static FileTime FromUnix(std::int64_t seconds, std::int64_t nanoseconds);
};

// The trace lines of the listers' hidden -d option.
enum class ToolTrace { Off, LogLister, MsgTrace, None };
void SetToolFileTrace(ToolTrace style);
ToolTrace GetToolFileTrace();

class MappedInputFile {
 public:
  MappedInputFile() = default;
  ~MappedInputFile();
  MappedInputFile(const MappedInputFile&) = delete;
  MappedInputFile& operator=(const MappedInputFile&) = delete;

  // Refuses files of 2 GB or more with 8. An empty file loads with no view.
  std::uint32_t Load(const std::string& path);
  std::uint32_t Unload();

  bool IsOpen() const { return m_fd >= 0; }
  const std::uint8_t* View() const { return m_view; }
  std::size_t Size() const { return m_size; }
  FileTime LastWriteTime() const { return m_lastWrite; }

 private:
  int m_fd = -1;
  const std::uint8_t* m_view = nullptr;
  std::size_t m_size = 0;
  FileTime m_lastWrite;
};

// Unloads the input at the end of one file's processing, however it ends.
class InputUnloadGuard {
 public:
  explicit InputUnloadGuard(MappedInputFile& file) : m_file(file) {}
  ~InputUnloadGuard() {
    if (m_file.View() != nullptr || m_file.IsOpen()) m_file.Unload();
  }
  InputUnloadGuard(const InputUnloadGuard&) = delete;
  InputUnloadGuard& operator=(const InputUnloadGuard&) = delete;

 private:
  MappedInputFile& m_file;
};

// Buffered: the bytes are those of one write per call, written out when
// the buffer fills and at Flush and Close. A write error shows in Error()
// once the bytes have been flushed.
class ListingOutputFile {
 public:
  ListingOutputFile() = default;
  ~ListingOutputFile();
  ListingOutputFile(const ListingOutputFile&) = delete;
  ListingOutputFile& operator=(const ListingOutputFile&) = delete;

  std::uint32_t Open(const std::string& name);
  // A negative length means the text's own length. Every line of a
  // listing comes here, so what fits the buffer is copied inline.
  std::uint32_t Write(const char* text, long length = -1) {
    if (length >= 0 && m_fd >= 0 && m_used + static_cast<std::size_t>(length) <= kBufferSize) {
      std::memcpy(m_buffer.get() + m_used, text, static_cast<std::size_t>(length));
      m_used += static_cast<std::size_t>(length);
      return 0;
    }
    return WriteSlow(text, length);
  }
  std::uint32_t Flush();
  std::uint32_t Close();

  std::uint32_t Error() const { return m_error; }
  bool IsOpen() const { return m_fd >= 0; }
  bool IsStandardOutput() const { return m_isStdout; }
  const std::string& Name() const { return m_name; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  std::uint32_t WriteSlow(const char* text, long length);
  std::uint32_t WriteOut(const char* bytes, std::size_t count);

  int m_fd = -1;
  bool m_isStdout = false;
  std::uint32_t m_error = 0;
  std::string m_name;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_used = 0;
};

// The English system text of a Win32 error code, ending in "\r\n"; nullptr
// when the system has no text for it.
const char* SystemErrorText(std::uint32_t code);

}  // namespace qk::logtools
