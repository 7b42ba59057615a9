/*
 * Exercises input mapping, listing output, trace lines and error objects on real files in a
 * temporary directory. Expected errors are Windows system codes, such as 2 for a missing file or
 * 112 for a full disk, although the calls underneath are POSIX. Standard output, the SIGPIPE
 * handler and the trace mode belong to the whole process, so the tests that change them put them
 * back before they check results.
 */
#include "logtools/common/toolfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "logtools/common/xerror.h"

namespace qk::logtools {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory named after the process id, so test binaries running side by
// side do not share files. SetUp also deletes whatever an earlier process with the same id left
// there.
class ToolFiles : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("logc-toolfiles-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  // The stream is a temporary that closes at the end of the statement, so the content is in the
  // file when Write returns.
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  // Binary mode, so line ends and zero bytes are compared as they were written.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path m_dir;
};

TEST_F(ToolFiles, LoadCases) {
  Write("empty", "");
  // The literal turns into a string only up to its zero byte, so the file holds 7 bytes, as the
  // table below expects.
  Write("data", "%%QKOG%\0abc");
  fs::create_directory(Path("folder"));
  Write("huge", "");
  // The first size that is refused, with error 8; one byte less, 0x7FFFFFFF, still loads.
  fs::resize_file(Path("huge"), 0x80000000ull);  // sparse, 2 GB
  Write("justunder", "");
  fs::resize_file(Path("justunder"), 0x7FFFFFFFull);
  // An empty file is not an error, but it has no view, just like a failed load. Callers have to
  // tell the two apart by the return code, not by View().
  struct Case {
    const char* name;
    std::uint32_t error;
    std::size_t size;
  } cases[] = {
      {"missing", 2, 0}, {"folder", 5, 0}, {"huge", 8, 0}, {"empty", 0, 0}, {"data", 0, 7}, {"justunder", 0, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    MappedInputFile in;
    EXPECT_EQ(in.Load(Path(c.name)), c.error) << c.name;
    EXPECT_EQ(in.Size(), c.size) << c.name;
    EXPECT_EQ(in.View() != nullptr, c.size != 0) << c.name;
    // Unload also returns 0 after a load that failed.
    EXPECT_EQ(in.Unload(), 0u);
    EXPECT_EQ(in.View(), nullptr);
  }
}

TEST_F(ToolFiles, LoadKeepsBytesAndTime) {
  Write("data", std::string("\x01\x02\x03", 3));
  struct stat st {};
  ASSERT_EQ(::stat(Path("data").c_str(), &st), 0);
  MappedInputFile in;
  ASSERT_EQ(in.Load(Path("data")), 0u);
  EXPECT_EQ(in.View()[2], 3);
  // Both sides count 100-nanosecond ticks, so the file time is compared with its fraction of a
  // second.
  EXPECT_EQ(in.LastWriteTime().ticks, FileTime::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).ticks);
  {
    // Leaving this scope unloads the file; no explicit Unload is called.
    InputUnloadGuard guard(in);
  }
  EXPECT_EQ(in.View(), nullptr);
  EXPECT_FALSE(in.IsOpen());
  // 1970-01-01 is 116444736000000000 ticks after 1601-01-01.
  EXPECT_EQ(FileTime::FromUnix(0, 0).ticks, 116444736000000000ull);
}

TEST_F(ToolFiles, ListingToFile) {
  ListingOutputFile out;
  ASSERT_EQ(out.Open(Path("x.txt")), 0u);
  // A length of -1 means up to the terminator, so "def" is not written. The next call passes 2 and
  // takes just "xy".
  EXPECT_EQ(out.Write("abc\0def", -1), 0u);
  EXPECT_EQ(out.Write("xyz", 2), 0u);
  EXPECT_EQ(out.Close(), 0u);
  EXPECT_EQ(Read(Path("x.txt")), "abcxy");
  // After Close there is no file to write to, which gives code 6, invalid handle.
  EXPECT_EQ(out.Write("late"), 6u);
}

TEST_F(ToolFiles, ListingLargeWritesKeepOrder) {
  ListingOutputFile out;
  ASSERT_EQ(out.Open(Path("big.txt")), 0u);
  std::string expect;
  for (int i = 0; i < 5000; ++i) {
    // The run of dots varies the line length from 0 to 96 extra bytes, so line ends fall at many
    // different offsets.
    const std::string line = "line " + std::to_string(i) + std::string(i % 97, '.') + "\r\n";
    expect += line;
    ASSERT_EQ(out.Write(line.c_str(), static_cast<long>(line.size())), 0u);
  }
  // One large write after many small ones: text still buffered has to reach the file before it.
  const std::string block(200000, 'b');
  out.Write(block.c_str(), static_cast<long>(block.size()));
  expect += block;
  EXPECT_EQ(out.Close(), 0u);
  EXPECT_EQ(Read(Path("big.txt")), expect);
}

TEST_F(ToolFiles, ListingOpenFailures) {
  fs::create_directory(Path("dir"));
  ListingOutputFile out;
  // A directory in place of the file gives 5, access denied; a missing parent directory gives 3,
  // path not found.
  EXPECT_EQ(out.Open(Path("dir")), 5u);
  EXPECT_EQ(out.Error(), 5u);
  EXPECT_EQ(out.Open(Path("nofolder/x.txt")), 3u);
  EXPECT_EQ(out.Open(Path("ok.txt")), 0u);
  EXPECT_EQ(out.Error(), 0u);  // cleared by a good open
}

TEST_F(ToolFiles, ListingDiskFull) {
  // On Linux, writes to this device fail with "no space left". The link makes it reachable under
  // the test's own directory.
  fs::create_symlink("/dev/full", Path("full.txt"));
  ListingOutputFile out;
  ASSERT_EQ(out.Open(Path("full.txt")), 0u);
  EXPECT_EQ(out.Write("text"), 0u);  // buffered
  EXPECT_EQ(out.Flush(), 112u);
  EXPECT_EQ(out.Error(), 112u);
  EXPECT_EQ(out.Write("more"), 0u);
  EXPECT_EQ(out.Close(), 112u);  // the flush at close fails again
  EXPECT_EQ(out.Error(), 112u);
}

TEST_F(ToolFiles, StandardOutputIntoClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test process. Ignored,
  // it turns into a write error that Flush can report.
  auto* old = std::signal(SIGPIPE, SIG_IGN);
  ::close(fds[0]);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::uint32_t flushed = 0, closed = 0;
  {
    ListingOutputFile out;
    out.Open("-");
    out.Write("into a closed pipe\n");
    flushed = out.Flush();
    closed = out.Close();
  }
  // Has to be asked before dup2 puts the saved descriptor back, since that would open standard
  // output again in any case.
  const bool stillOpen = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::signal(SIGPIPE, old);
  // Code 232 stands for the closed pipe. Flush reports it and the Close after it returns 0.
  EXPECT_EQ(flushed, 232u);
  EXPECT_EQ(closed, 0u);
  EXPECT_TRUE(stillOpen);  // Close leaves standard output open
}

TEST_F(ToolFiles, StandardOutputListing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  {
    ListingOutputFile out;
    ASSERT_EQ(out.Open("-"), 0u);
    EXPECT_TRUE(out.IsStandardOutput());
    out.Write("hello\n");
    EXPECT_EQ(out.Close(), 0u);
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Zero-filled and longer than the 6 bytes expected, so the text is terminated for the string
  // comparison.
  char buf[16] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 6);
  ::close(fds[0]);
  EXPECT_STREQ(buf, "hello\n");
}

// The two trace modes differ in the close line: LogLister prints a space before the bracket,
// MsgTrace does not. The second listing is closed by its destructor, and that prints the line too.
TEST_F(ToolFiles, TraceLines) {
  Write("data", "abc");
  SetToolFileTrace(ToolTrace::LogLister);
  testing::internal::CaptureStderr();
  {
    MappedInputFile in;
    in.Load(Path("data"));
    in.Unload();
    in.Unload();  // nothing loaded: no line
    ListingOutputFile out;
    out.Open(Path("o.txt"));
    out.Close();
  }
  SetToolFileTrace(ToolTrace::MsgTrace);
  {
    ListingOutputFile out;
    out.Open(Path("o.txt"));
  }
  SetToolFileTrace(ToolTrace::Off);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Load " + Path("data") + "]\n[Unload]\n[Open out " + Path("o.txt") + "]\n[Close out ]\n[Open out " +
                     Path("o.txt") + "]\n[Close out]\n");
}

TEST(XErrors, CarryCodeAndName) {
  try {
    // The stored name is cut to 259 characters; the code is kept as given.
    throw XOutError(112, std::string(300, 'n'));
  } catch (const XError& e) {
    EXPECT_EQ(e.Code(), 112u);
    EXPECT_EQ(std::string(e.FileName()), std::string(259, 'n'));
  }
  EXPECT_STREQ(XInError(2).FileName(), "");
  EXPECT_STREQ(SystemErrorText(2), "The system cannot find the file specified.\r\n");
  EXPECT_STREQ(SystemErrorText(112), "There is not enough space on the disk.\r\n");
  // An unknown code gives a null pointer, so callers must check before they print the text.
  EXPECT_EQ(SystemErrorText(0x0EEE0000), nullptr);
}

}  // namespace
}  // namespace qk::logtools
