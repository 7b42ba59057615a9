/*
 * Checks the trace library from two sides: the format tests compare returned strings with expected
 * 1252 bytes, and the file tests write through the static trace class and read the file back from
 * the machine's C drive folder. The fixture gives each file test a fresh machine and closes the
 * trace afterwards, as the open file is state of the whole process. Small matchers handle output
 * that varies between runs, such as times and the interleaving of threads.
 */
#include "QKTrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"

namespace fs = std::filesystem;
using qktrace::Format;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text has the shape: each 9 of it any digit, every other character itself.
bool MatchesShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (shape[i] == '9' ? !IsDigit(text[i]) : text[i] != shape[i]) return false;
  return true;
}

// "<thread digit>: Entering CTest::Run <number> <pad>", and nothing else.
bool ParseThreadLine(std::string_view l, std::string_view pad, int& thread, int& number) {
  constexpr std::string_view kHead = ": Entering CTest::Run ";
  // The length is tested first, so l[0] is not read from an empty line.
  if (l.size() < 1 + kHead.size() || !IsDigit(l[0]) || l.substr(1, kHead.size()) != kHead) return false;
  size_t at = 1 + kHead.size(), start = at;
  while (at < l.size() && IsDigit(l[at])) ++at;
  // At most nine digits, since 999999999 fits an int while ten digits could make stoi throw. The
  // exact comparison of the tail rejects a line with other text mixed in.
  if (at == start || at - start > 9 || l.substr(at) != std::string(" ") + std::string(pad)) return false;
  thread = l[0] - '0';
  number = std::stoi(std::string(l.substr(start, at - start)));
  return true;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qk::testkit::UseFreshMachine(m_dir / "member");
  }
  void TearDown() override {
    QKTracefile::Close();
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path CDrive() const { return m_dir / "member" / "drives" / "C"; }
  qk::testkit::TempDir m_tmp{"qktrace"};
  const fs::path m_dir = m_tmp.Path();
};

// The header offers wide formatting only with a va_list, so this supplies the variable arguments.
std::string Wide(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = qktrace::FormatWV(format, ap);
  va_end(ap);
  return s;
}

}  // namespace

TEST(TraceFormat, MicrosoftForms) {
  const char16_t* wide = u"w\u00E9de";
  // The expected literal is split after \xE9 because a hex escape runs on through every hex digit,
  // and d and e are such digits.
  EXPECT_EQ(Format("%hs|%ls|%S|%ws", "narrow", wide, wide, wide), "narrow|w\xE9" "de|w\xE9" "de|w\xE9" "de");
  EXPECT_EQ(Format("%s %-6s| %6s| %.2s", "a", "left", "right", "cut"), "a left  |  right| cu");
  EXPECT_EQ(Format("%i %d %u %ld %lu", -7, 8, 4294967295u, -9, 4000000000u), "-7 8 4294967295 -9 4000000000");
  EXPECT_EQ(Format("%0x %08X %#x %lx", 0x1F, 0xBEEFu, 255, 0xFFFFFFFFu), "1f 0000BEEF 0xff ffffffff");
  // 18000000000000000000 is above the largest signed 64-bit value, so it prints correctly only if
  // it is handled as unsigned.
  EXPECT_EQ(Format("%I64d %I64u %I64x %lld", -5000000000LL, 18000000000000000000ULL, 0x123456789AULL, 1LL << 40),
            "-5000000000 18000000000000000000 123456789a 1099511627776");
  EXPECT_EQ(Format("%I32d%%", 12), "12%");
  EXPECT_EQ(Format("%c%C%lc%hc", 'A', u'\u20AC', u'\u00E9', 'z'), "A\x80\xE9z");
  // Each star takes an int ahead of its value: 42 right-aligned in 5, 7 left-aligned in 4, and the
  // first 3 letters of abcdef.
  EXPECT_EQ(Format("%*d|%-*d|%.*s", 5, 42, 4, 7, 3, "abcdef"), "   42|7   |abc");
  EXPECT_EQ(Format("%5.2f %e", 3.14159, 1.5), " 3.14 1.500000e+00");
  EXPECT_EQ(Format("%hd %hu", 70000, 70000), "4464 4464");
  EXPECT_EQ(Format("%s %ls", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
            "(null) (null)");
  // Characters the code page lacks, unknown conversions and a cut-off end.
  EXPECT_EQ(Format("%ls", u"\u0101x"), "?x");
  EXPECT_EQ(Format("a %y b %"), "a %y b %");
  int n = 0;
  // The pointer argument is consumed but not written through, so n keeps its 0.
  EXPECT_EQ(Format("x%ny", &n), "xy");
  EXPECT_EQ(n, 0);
}

TEST(TraceFormat, WideFormats) {
  // The roles swap against a narrow format: here %s takes wide text and %S narrow. The euro sign
  // is byte 0x80 in 1252.
  EXPECT_EQ(Wide(u"%s %S %hs %ls %c %C", u"wide", "narrow", "narrow", u"wide", u'\u20AC', 'n'),
            "wide narrow narrow wide \x80 n");
  EXPECT_EQ(Wide(u"\u00E9t\u00E9 %d", 1999), "\xE9t\xE9 1999");
}

TEST_F(TraceTest, WindowsPathAppendAndTruncate) {
  ASSERT_TRUE(QKTracefile::Init("C:\\setup.log", 1, 0, 0));
  EXPECT_EQ(fs::path(QKTracefile::HostPath()), CDrive() / "setup.log");
  QKTracefile::Trace("GetWindowsDirectory failed, err=%d. Will log to %s.\n", 5, "C:\\PELMOR.LOG");
  ASSERT_TRUE(QKTracefile::Init("c:\\SETUP.LOG", 1, 0, 0));  // same file, appended
  QKTracefile::Trace("%hs\n", "second");
  EXPECT_EQ(Read(CDrive() / "setup.log"),
            "GetWindowsDirectory failed, err=5. Will log to C:\\PELMOR.LOG.\nsecond\n");
  ASSERT_TRUE(QKTracefile::Init("C:\\setup.log", 0, 0, 0));
  QKTracefile::Trace("fresh\n");
  EXPECT_EQ(Read(CDrive() / "setup.log"), "fresh\n");

  // A folder that is not there: Init fails and lines are dropped.
  EXPECT_FALSE(QKTracefile::Init("C:\\No Such Folder\\x.txt", 1, 0, 0));
  // The failed switch also closed the earlier file, which is why the next line does not reach
  // setup.log.
  EXPECT_EQ(QKTracefile::HostPath(), "");
  QKTracefile::Trace("dropped\n");
  EXPECT_EQ(Read(CDrive() / "setup.log"), "fresh\n");
}

TEST_F(TraceTest, DefaultFileIsNamedAfterTheProgram) {
  ASSERT_TRUE(QKTracefile::Init());
  std::string name = qk::process::ProgramWindowsName();
  // Takes the program's name to end in a four-character extension.
  name = name.substr(0, name.size() - 4) + ".trc";
  fs::path host(QKTracefile::HostPath());
  EXPECT_EQ(host.filename().string(), name);
  QKTracefile::TimeStamp(1);
  QKTracefile::TimeStamp(0);
  QKTracefile::Trace("line\n");
  std::string text = Read(host);
  EXPECT_TRUE(MatchesShape(text, "99/99/9999 99:99:99.999\n99:99:99.999\nline\n")) << text;
}

TEST_F(TraceTest, LinesOfSeveralThreadsNeverMix) {
  ASSERT_TRUE(QKTracefile::Init("C:\\threads.txt", 0, 0, 0));
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  const std::string pad(200, '.');
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The pad makes each line longer than 200 characters, and ParseThreadLine checks it in full,
      // so a line broken into by another thread would fail.
      for (int i = 0; i < kLines; ++i) QKTracefile::Trace("%d: Entering %hs %d %s\n", t, "CTest::Run", i, pad.c_str());
    });
  for (auto& th : threads) th.join();
  std::istringstream in(Read(CDrive() / "threads.txt"));
  // next[t] is the number expected from thread t. Lines of different threads may interleave
  // freely, but each thread must count up from 0 without a gap or repeat.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    int t = 0, i = 0;
    ASSERT_TRUE(ParseThreadLine(l, pad, t, i)) << l;
    ASSERT_LT(t, kThreads) << l;
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its order
  }
  // 8 threads of 300 lines make 2400, so a line lost at a thread's end shows up here.
  EXPECT_EQ(count, kThreads * kLines);
}
