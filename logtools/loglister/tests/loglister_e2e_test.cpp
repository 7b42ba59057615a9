// The real LogLister on QKOG files written by the independent fixture writer.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "logtools/common/tlv.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 3/7/1998 2:05:09 PM UTC, the time every fixture file is given.
constexpr time_t kFixtureTime = 889279509;

// Status is the exit code, or 128 plus the signal number when a signal ended the program.
// RunProgram's child uses 120 when it can't change folder and 121 when the program can't be
// started.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a program with cwd and environment of the test; stdout and stderr
// captured. closeStdout: the program's stdout is a pipe whose reader is gone.
Result RunProgram(const fs::path& cwd, const std::vector<std::string>& args, bool closeStdout = false) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);
  EXPECT_EQ(::pipe(errPipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves with _exit on failure, so it doesn't run the test process's exit handlers
    // or flush its copied stdio buffers a second time.
    if (::chdir(cwd.c_str()) != 0) _exit(120);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    // execv wants a null-terminated array and doesn't search PATH, so args[0] has to be a path to
    // the program. The pointers stay valid because args outlives the call.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(121);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (closeStdout) {
    ::close(outPipe[0]);
    // poll ignores an entry with a negative descriptor, so the loop below needs no special case
    // for the closed pipe.
    outPipe[0] = -1;
  }
  Result r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Both pipes are watched together. Reading one to its end first could block for good: the child
  // would stall on the other once that pipe was full.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = closeStdout ? 1 : 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // A timeout or an interrupted call only leads back to the deadline check.
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable, since a pipe closed without further data may report only that.
      // The read then returns 0 and the entry is retired below.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Descriptors are still open here only if the deadline passed before both pipes reached their
  // end.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Reads the bytes unchanged, so tests can compare the CR LF line ends. A missing file gives an
// empty string and no failure of its own.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Gives each test a folder of its own, which is also the working directory of the programs it
// starts. A test usually calls Write to make logs, List to run the lister on them, and Listing to
// read the result. The environment set in SetUp reaches those programs because the child inherits
// it; TZ fixes how file times are printed.
class LogListerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's folders.
    m_dir = fs::temp_directory_path() /
            ("loglister-e2e-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left a folder behind, and its files could join
    // a sequence or match a wildcard.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QK_MACHINE", (m_dir / ".machine").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Writes QKOG files with the fixture writer from a record script.
  void Write(const std::string& name, const std::string& script, std::vector<std::string> extra = {}) {
    // The script is overwritten by each call. Its name starts with a dot, so it doesn't share a
    // prefix with the logs and keeps its own time.
    const fs::path scriptPath = m_dir / ".script";
    WriteFile(scriptPath, script);
    std::vector<std::string> args = {QK_PYTHON, QK_QKOGWRITE, "--out", (m_dir / name).string(), "--script",
                                     scriptPath.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = RunProgram(m_dir, args);
    // ASSERT in a helper returns from Write only; the calling test is marked failed but goes on.
    ASSERT_EQ(r.status, 0) << r.err;
    // Matching by prefix also reaches the numbered pieces that --split makes, such as split.log.1.
    // Only names directly in m_dir are compared, so a log written into a subfolder keeps its real
    // time, and tests on such logs can't check the printed date.
    for (const auto& e : fs::directory_iterator(m_dir)) {
      if (e.path().filename().string().rfind(name, 0) != 0) continue;
      utimbuf t{kFixtureTime, kFixtureTime};
      ::utime(e.path().c_str(), &t);
    }
  }
  Result List(std::vector<std::string> args, bool closeStdout = false) {
    // The program path goes first because RunProgram starts args[0].
    args.insert(args.begin(), QK_LOGLISTER);
    return RunProgram(m_dir, args, closeStdout);
  }
  std::string Listing(const std::string& name) { return ReadFile(m_dir / name); }

  fs::path m_dir;
};

// The header's paths and time vary from run to run.
std::string MaskHeader(std::string text) {
  text = std::regex_replace(text, std::regex("LogLister V2\\.0 listing [^\r]*\r\n"), "LogLister V2.0 listing <path>\r\n");
  text = std::regex_replace(text, std::regex("Written by [^\r]*\r\n"), "Written by <user> on <computer> at <time>\r\n");
  return text;
}

// Only the record lines: no header, file lines or end line.
std::string RecordLines(const std::string& listing) {
  // The first three lines go by count, later file lines and the end line by their text. A record
  // containing " written at " would be dropped too, so scripts compared this way must not use
  // those words. getline splits at LF and leaves the CR in the line, the same on both sides of a
  // comparison.
  std::istringstream in(listing);
  std::string line, out;
  int skip = 3;
  while (std::getline(in, line)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (line.find(" written at ") != std::string::npos) continue;
    if (line.rfind("End of listing", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

// A short valid log for tests that care about files rather than records. It still mixes kinds:
// nested text, a tag the lister has no format for (0x44), and a printf record with two arguments.
// The name First and the value 0x1f are searched for by tests below.
const char kSmallScript[] =
    "enter time=1000 thread=0x10 name=First\n"
    "text time=1001 thread=0x10 depth=1 s=\"a text line\\n\"\n"
    "leave time=1002 thread=0x10 name=First ret=0x1f\n"
    "raw tag=0x44 value=a0a1a2\n"
    "printf time=1003 format=\"%d and %s\\n\" i32:7 str:seven\n";

// One log is listed three times with different field options. Each run overwrites alltags.txt, so
// it has to be read before the next one.
TEST_F(LogListerTest, GoldenListings) {
  const std::string script = ReadFile(fs::path(QK_GOLDEN_DIR) / "alltags.script");
  Write("alltags.log", script);
  struct Case {
    std::vector<std::string> options;
    const char* golden;
  } cases[] = {{{}, "alltags.txt"}, {{"-fTtcid"}, "alltags-all-fields.txt"}, {{"-f"}, "alltags-no-fields.txt"}};
  for (const auto& c : cases) {
    auto args = c.options;
    args.push_back("alltags.log");
    const Result r = List(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = MaskHeader(Listing("alltags.txt"));
    const fs::path golden = fs::path(QK_GOLDEN_DIR) / c.golden;
    // With the variable set, the golden file is rewritten before the comparison, which then
    // passes; the changed files have to be looked over by hand.
    if (std::getenv("QK_UPDATE_GOLDEN")) WriteFile(golden, got);
    EXPECT_EQ(got, ReadFile(golden)) << c.golden;
  }
}

TEST_F(LogListerTest, RecordCutAtEveryOffsetOverTwoAndThreeFiles) {
  Write("whole.log", kSmallScript);
  ASSERT_EQ(List({"whole.log"}).status, 0);
  const std::string whole = RecordLines(Listing("whole.txt"));
  // Shows that the reference really holds records; otherwise the comparisons below could match one
  // empty text with another.
  ASSERT_NE(whole.find("<<First return(0x1f)"), std::string::npos);
  // The writer's own cut, once, and then the same stream cut here at every
  // offset: each piece gets the file header.
  Write("split.log", kSmallScript, {"--split", "5"});
  ASSERT_EQ(List({"split.log"}).status, 0);
  EXPECT_EQ(RecordLines(Listing("split.txt")), whole);
  const std::string file = ReadFile(m_dir / "whole.log");
  // The first 12 bytes are the file header. The rest is the record stream, which the lister has to
  // join again across files.
  const std::string head = file.substr(0, 12), stream = file.substr(12);
  // Writes one file more than there are cuts, named cut.log, cut.log.1 and so on. Cuts must
  // ascend. Two equal cuts make a middle file of just the header: {5, 5} gives 5 stream bytes,
  // none, then the rest.
  auto cutInto = [&](const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
      WriteFile(m_dir / (i == 0 ? std::string("cut.log") : "cut.log." + std::to_string(i)),
                head + stream.substr(from, to - from));
      from = to;
    }
  };
  // Both ends are included: cut 0 leaves the first file without stream bytes, and the last cut
  // does so for the second.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // A third file would be read as part of the sequence and add its bytes to the two pieces.
    // Removing a file that isn't there is no error.
    fs::remove(m_dir / "cut.log.2");
    cutInto({cut});
    const Result r = List({"cut.log"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err.find("Partial TLV"), std::string::npos) << cut << r.err;
    ASSERT_EQ(RecordLines(Listing("cut.txt")), whole) << "cut at " << cut;
  }
  // Starting b at a includes the empty middle file. The steps of 5 and 11 limit the number of
  // program runs, since each pair costs one.
  for (std::size_t a = 0; a <= stream.size(); a += 5)
    for (std::size_t b = a; b <= stream.size(); b += 11) {
      cutInto({a, b});
      ASSERT_EQ(List({"cut.log"}).status, 0);
      ASSERT_EQ(RecordLines(Listing("cut.txt")), whole) << "cuts at " << a << "," << b;
    }
}

// RingTrace bodies are the decoder's own (its tests hold their texts); here
// the record's prefix, and the raw items when no decoder is built in.
TEST_F(LogListerTest, RingTraceRecord) {
  Write("rt.log", "ringtrace time=6000 thread=0x99 depth=1 bytes=0102a0ff\n"
                  "text time=6001 s=\"after\\n\"\n");
  const Result r = List({"rt.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  const std::string l = Listing("rt.txt");
  // 6000 ms and thread 0x99, then the blank context column. After the bar come its own space and
  // two more for depth 1.
  const std::string prefix = "\r\n00:00:06.000 00000099         |   ";
  const auto at = l.find(prefix);
  ASSERT_NE(at, std::string::npos) << l;
#ifdef QK_HAVE_RINGTRACE
  // With a decoder only the absence of the raw form is checked, so its wording can change without
  // touching this test.
  EXPECT_NE(l.compare(at + prefix.size(), 9, "RingTrace"), 0) << l;
#else
  EXPECT_EQ(l.compare(at + prefix.size(), 23, "RingTrace 01 02 a0 ff\r\n"), 0) << l;
#endif
  // The next record must still be listed, whatever became of the body before it.
  EXPECT_NE(l.find("| after\r\n"), std::string::npos) << l;
}

// Printf bodies likewise: decoded when the decoder is built in, else raw.
TEST_F(LogListerTest, PrintfRecords) {
  Write("pf.log",
        "printf time=5000 format=\"%d items in %s\\n\" i32:42 str:pool\n"
        "printfenter time=5001 depth=1 format=\"enter %u\\n\" u32:7\n"
        "printfleave time=5002 depth=1 format=\"leave %hd\" i16:-1\n");
  // -f without letters turns all fields off, so each expected line starts with its indentation or
  // body right after the previous line end.
  const Result r = List({"-f", "pf.log"});
  EXPECT_EQ(r.status, 0);
  const std::string l = Listing("pf.txt");
#ifdef QK_HAVE_PRINTFDECODE
  // The third format has no line end of its own, yet the decoded line still gets one.
  const char* expect[] = {"\r\n42 items in pool\r\n", "\r\n  >>enter 7\r\n", "\r\n  <<leave -1\r\n"};
#else
  // The raw form keeps the format text, including its line end, so the braces land on the next
  // line for the first two records and on the same line for the third. Arguments show as
  // little-endian bytes: 7 is 07 00 00 00, and the 16-bit -1 is ff ff.
  const char* expect[] = {"\r\n%d items in %s\n { 2a 00 00 00 03 02 04 00 70 6f 6f 6c }\r\n",
                          "\r\n  >>enter %u\n { 07 00 00 00 }\r\n", "\r\n  <<leave %hd { ff ff }\r\n"};
#endif
  for (const char* e : expect) EXPECT_NE(l.find(e), std::string::npos) << e << "\n" << l;
}

TEST_F(LogListerTest, PackOfParseGivesTheWriterRecordsBack) {
  Write("alltags.log", ReadFile(fs::path(QK_GOLDEN_DIR) / "alltags.script"));
  const std::string file = ReadFile(m_dir / "alltags.log");
  // Skips the 12-byte file header to reach the first record.
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data()) + 12;
  std::size_t left = file.size() - 12;
  int records = 0;
  qk::logtools::TlvBuffer b;
  while (left > 0) {
    std::size_t used = 0;
    // Parse reports in used how many bytes the record took, and that is the only way to find the
    // next one. The same buffer is used again for each record.
    ASSERT_EQ(b.Parse(p, left, &used), 0u);
    std::vector<std::uint8_t> packed(b.WireSize());
    ASSERT_EQ(b.Pack(packed.data(), packed.size()), 0u);
    ASSERT_EQ(packed.size(), used);
    // Equal bytes, not just equal items, show that Pack keeps the item order and layout the writer
    // used.
    ASSERT_TRUE(std::equal(packed.begin(), packed.end(), p)) << "record " << records;
    p += used;
    left -= used;
    ++records;
  }
  // The number of records in alltags.script; it has to change along with that script.
  EXPECT_EQ(records, 15);
}

TEST_F(LogListerTest, RecordCutAtTheEndOfTheLastFile) {
  Write("cut.log", kSmallScript, {"--split", "30"});
  // Removing the second piece leaves a record whose end never comes. The cut lies within the first
  // record, so nothing of it reaches the listing.
  fs::remove(m_dir / "cut.log.1");
  const Result r = List({"cut.log"});
  EXPECT_EQ(r.status, 0);
  // The leftover is noticed only after the last file, and the report names no file. The exit
  // status stays 0.
  EXPECT_NE(r.err.find("<unknown filename>:\nPartial TLV left at end of processing.\r\n"), std::string::npos) << r.err;
  EXPECT_EQ(Listing("cut.txt").find("First"), std::string::npos);
}

TEST_F(LogListerTest, Sequences) {
  // The gap at trace.log.2 is deliberate: a sequence runs until a number is missing, so
  // trace.log.3 must not be read. The run logs start at 7 to show that counting goes on from the
  // number given.
  for (const char* n : {"trace.log", "trace.log.1", "trace.log.3", "run.log.7", "run.log.8"}) Write(n, kSmallScript);
  Result r = List({"trace.log"});
  EXPECT_EQ(r.status, 0);
  std::string l = Listing("trace.txt");
  EXPECT_NE(l.find("\r\ntrace.log written at 3/7/1998 2:05:09 PM on Windows 95 ("), std::string::npos) << l;
  EXPECT_NE(l.find("\r\ntrace.log.1 written at"), std::string::npos);
  EXPECT_EQ(l.find("trace.log.3"), std::string::npos);
  // A missing next number is the normal end of a sequence and isn't reported.
  EXPECT_EQ(r.err.find("trace.log.2"), std::string::npos) << r.err;
  EXPECT_NE(l.find("processed from 2 files\r\n"), std::string::npos);

  // -s lists just the named file and doesn't look for its successors.
  r = List({"-s", "trace.log"});
  l = Listing("trace.txt");
  EXPECT_EQ(l.find("trace.log.1"), std::string::npos);
  EXPECT_NE(l.find("processed from 1 file\r\n"), std::string::npos);

  r = List({"-o", "run.txt", "run.log.7"});
  l = Listing("run.txt");
  EXPECT_NE(l.find("\r\nrun.log.8 written at"), std::string::npos);
}

TEST_F(LogListerTest, SequenceEndsAfterSixteenSameErrors) {
  Write("trace.log", kSmallScript);
  // Folders with the names of the next sixteen logs can't be read as files, and each gives the
  // same error. Numbers 1 to 16 use up the allowance, so the good log at 17 must stay unread.
  for (int n = 1; n <= 16; ++n) fs::create_directory(m_dir / ("trace.log." + std::to_string(n)));
  Write("trace.log.17", kSmallScript);
  const Result r = List({"-o", "out.txt", "trace.log"});
  EXPECT_EQ(r.status, 0);
  std::size_t reports = 0;
  // Repeats of the same error are reported once, under the first name that had it.
  for (auto at = r.err.find("Access is denied."); at != std::string::npos; at = r.err.find("Access is denied.", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << r.err;
  EXPECT_NE(r.err.find("trace.log.1:\nAccess is denied.\r\n"), std::string::npos) << r.err;
  EXPECT_EQ(Listing("out.txt").find("trace.log.17"), std::string::npos);
}

TEST_F(LogListerTest, SequenceEndsWhereNamesOutgrowAPath) {
  // A relative path of 257 characters: its numbers 1 to 9 fit in 260, 10 does not.
  const std::string folder(100, 'd');
  fs::create_directory(m_dir / folder);
  // 100 for the folder, 1 for the slash, 152 for the name and 4 for ".log" make 257. ".9" gives
  // 259, which with a terminator is 260; ".10" gives 260 and would need 261.
  const std::string path = folder + "/" + std::string(257 - folder.size() - 1 - 4, 'n') + ".log";
  ASSERT_EQ(path.size(), 257u);
  Write(path, kSmallScript);
  // Number 10 exists as well, so the sequence can end only because of the length and not because
  // of a missing file. The base name and numbers 1 to 9 make the 10 files counted below.
  for (int n = 1; n <= 10; ++n) fs::copy_file(m_dir / path, m_dir / (path + "." + std::to_string(n)));
  const Result r = List({"-o", "out.txt", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string l = Listing("out.txt");
  EXPECT_NE(l.find(path + ".9 written at"), std::string::npos);
  EXPECT_EQ(l.find(path + ".10 written at"), std::string::npos);
  EXPECT_NE(l.find("processed from 10 files"), std::string::npos);
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

TEST_F(LogListerTest, SequenceOfNamesWithoutDots) {
  fs::create_directory(m_dir / "logs.d");
  // With no dot in the name itself, the number has to be appended to the whole name. Taking the
  // last dot of the path would split it inside "logs.d".
  Write("logs.d/trace", kSmallScript);
  Write("logs.d/trace.1", kSmallScript);
  const Result r = List({"-o", "out.txt", "logs.d/trace"});
  const std::string l = Listing("out.txt");
  // The dot of the folder is not the name's.
  EXPECT_NE(l.find("\r\nlogs.d/trace.1 written at"), std::string::npos) << l << r.err;
}

TEST_F(LogListerTest, WildcardsMatchWithoutCase) {
  // The logs are made in the reverse of the expected order, so the listing order can't simply be
  // that of creation. The folder c.log matches the pattern too but must be neither listed nor
  // counted.
  Write("b.log", kSmallScript);
  Write("A.LOG", kSmallScript);
  fs::create_directory(m_dir / "c.log");
  const Result r = List({"-s", "-o", "out.txt", "*.log"});
  EXPECT_EQ(r.status, 0);
  const std::string l = Listing("out.txt");
  const auto a = l.find("\r\nA.LOG written"), b = l.find("\r\nb.log written");
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_NE(l.find("from 2 files"), std::string::npos);
}

TEST_F(LogListerTest, WildcardMatchingOnlyFolders) {
  // A folder doesn't count as a match, so the pattern is treated like a missing file.
  fs::create_directory(m_dir / "one.log");
  Write("x.bin", kSmallScript);
  const Result r = List({"-o", "out.txt", "*.log", "x.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("*.log:\nThe system cannot find the file specified.\r\n"), std::string::npos) << r.err;
  // The run stops at the argument that matched nothing.
  EXPECT_EQ(Listing("out.txt").find("x.bin"), std::string::npos);
}

// The message goes both to stderr and, with a heading line, into the listing. Later arguments
// aren't handled, but the exit status is still 0.
TEST_F(LogListerTest, MissingFileStopsTheRun) {
  Write("later.log", kSmallScript);
  const Result r = List({"-o", "out.txt", "missing.log", "later.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("missing.log:\nThe system cannot find the file specified.\r\n"), std::string::npos);
  const std::string l = Listing("out.txt");
  EXPECT_NE(l.find("Error processing missing.log\r\nThe system cannot find the file specified.\r\n"), std::string::npos);
  EXPECT_EQ(l.find("later.log"), std::string::npos);
}

TEST_F(LogListerTest, CommandLines) {
  // err only has to occur somewhere in stderr. a.log is never created, so these messages come from
  // reading the options and not from opening a file.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 255, "  Usage: "},
      {{"-?"}, 255, "  LogLister V2.0\n"},
      {{"/?"}, 255, "  LogLister V2.0\n"},
      {{"-v"}, 254, "No input files specified\n"},
      {{"/s"}, 254, "No input files specified\n"},
      {{"-x", "a.log"}, 255, "Invalid option 'x'\nUse -? for help\n"},
      {{"-fTq", "a.log"}, 255, "Invalid -f argument 'q'\nUse -? for help\n"},
      {{"-p50000", "a.log"}, 255, "50000 bytes is too low (100KB minimum)\n"},
      {{"-p999L", "a.log"}, 255, "999 lines is too low (1000L minimum)\n"},
      {{"-p12Q", "a.log"}, 255, "Invalid line/byte count '12Q'\n"},
      {{"-o", "-x", "a.log"}, 255, "Invalid output file '-x'\n"},
      {{"-o"}, 255, "Invalid output file ''\n"},
  };
  // Errors in the options end with 255; options that are valid but name no input end with 254.
  for (const auto& c : cases) {
    const Result r = List(c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // "/s" alone is an option; "/tmp/x" and "/sv" are paths.
  const Result r = List({"/sv"});
  // A path that doesn't exist is an error of the run, not of the command line, so the status is 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("/sv:\n"), std::string::npos) << r.err;
}

TEST_F(LogListerTest, RolloverCountsAccepted) {
  Write("t.log", kSmallScript);
  // Each form of count must pass the minimum: 0x20000 is 131072 bytes, above 100KB (102400). 0 is
  // accepted although it lies below the minimum. Only acceptance is checked; the log is far too
  // short to roll over.
  for (const char* p : {"-p2KL", "-p0x20000", "-p0400000B", "-p1MB", "-p0"}) {
    const Result r = List({p, "t.log"});
    EXPECT_EQ(r.status, 0) << p << r.err;
  }
}

TEST_F(LogListerTest, StandardOutputListing) {
  Write("t.log", kSmallScript);
  const Result r = List({"-o", "-", "t.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // no Creating line, no summary
  // Finding the text at position 0 shows that the two header lines are left out on standard
  // output. The small log counts as 0KB in the end line.
  EXPECT_EQ(r.out.rfind("t.log written at ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\r\nEnd of listing: 0KB processed from 1 file\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_dir / "t.txt"));
}

TEST_F(LogListerTest, ListingIntoAClosedPipe) {
  std::string many;
  // The text alone is 3000 times 37 bytes, about 111000, more than a default Linux pipe holds
  // (65536). Even if the program starts writing before the reader is closed, it can't finish
  // without meeting the error.
  for (int i = 0; i < 3000; ++i) many += "text time=1 s=\"line of some length to fill the pipe\\n\"\n";
  Write("t.log", many);
  const Result r = List({"-o", "-", "t.log"}, true);
  // Status 0 also shows that SIGPIPE didn't end the program, which would give 128 + 13 = 141.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("The pipe is being closed.\r\n"), std::string::npos) << r.err;
}

TEST_F(LogListerTest, ListingOnAFullDisk) {
  Write("t.log", kSmallScript);
  // On Linux, writes to /dev/full fail with "no space left". The link gives it a name in the test
  // folder, and that name is the one the message must show.
  fs::create_symlink("/dev/full", m_dir / "full.txt");
  const Result r = List({"-o", "full.txt", "t.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("full.txt:\nThere is not enough space on the disk.\r\n"), std::string::npos) << r.err;
}

TEST_F(LogListerTest, ListingNameThatIsAnInput) {
  // Without -o the listing takes the input's name with the ending .txt, which here is the input
  // itself. The refusal has to come before the output is opened, or the log would be truncated.
  Write("trace.txt", kSmallScript);
  const std::string before = ReadFile(m_dir / "trace.txt");
  Result r = List({"trace.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("trace.txt:\nThe listing file is one of the input files.\r\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(m_dir / "trace.txt"), before);
  Write("seq.log", kSmallScript);
  Write("seq.log.1", kSmallScript);
  const std::string member = ReadFile(m_dir / "seq.log.1");
  // The output name matches a later member of the sequence, not the argument itself, so the check
  // has to cover the numbered files too.
  r = List({"-o", "seq.log.1", "seq.log"});
  EXPECT_NE(r.err.find("The listing file is one of the input files."), std::string::npos);
  EXPECT_EQ(ReadFile(m_dir / "seq.log.1"), member);
}

TEST_F(LogListerTest, Rollover) {
  std::string many;
  // The record number is part of the text, so the exact place of the break can be checked.
  for (int i = 0; i < 1500; ++i) many += "text time=" + std::to_string(i) + " s=\"line " + std::to_string(i) + "\\n\"\n";
  Write("big.log", many);
  // The limit counts record lines without the header and file lines: 0 to 999 are the 1000 lines
  // of the first file, and 1000 opens the next. The second file repeats the listing header, and
  // only the last one has the final end line.
  const Result r = List({"-p1000L", "-o", "x.txt", "big.log"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first = Listing("x.txt"), second = Listing("x.txt.1");
  EXPECT_NE(first.find("line 999\r\n\r\nEnd of listing file x.txt\r\nContinued in file x.txt.1\r\n"), std::string::npos);
  EXPECT_EQ(first.find("line 1000\r\n"), std::string::npos);
  EXPECT_EQ(second.rfind("LogLister V2.0 listing ", 0), 0u);
  EXPECT_NE(second.find("x.txt.1\r\nWritten by "), std::string::npos);
  EXPECT_NE(second.find("line 1000\r\n"), std::string::npos);
  EXPECT_NE(second.find("\r\nEnd of listing: "), std::string::npos);
  EXPECT_NE(r.err.find("Creating " + (m_dir / "x.txt.1").string() + "\n"), std::string::npos) << r.err;
}

TEST_F(LogListerTest, AbsoluteOutputPath) {
  Write("t.log", kSmallScript);
  fs::create_directory(m_dir / "out");
  const fs::path out = m_dir / "out" / "listing.txt";
  // -v adds the two-space line with the input's name after the Creating line. The listing's first
  // line shows the output path as it was given.
  const Result ok = List({"-v", "-o", out.string(), "t.log"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ReadFile(out).find("LogLister V2.0 listing " + out.string() + "\r\n"), std::string::npos);
  EXPECT_NE(ok.err.find("Creating " + out.string() + "\n  t.log\n"), std::string::npos) << ok.err;
}

TEST_F(LogListerTest, BadFiles) {
  Write("magic.log", kSmallScript, {"--magic", "%%QKOX%\\0"});
  Write("version.log", kSmallScript, {"--version", "3"});
  // The literal is converted to a string at its first zero byte, so the file holds only the 7
  // characters before it, less than a 12-byte header.
  WriteFile(m_dir / "short.log", "%%QKOG%\0\2\2\0");
  WriteFile(m_dir / "empty.log", "");
  // An empty script gives a file of just the header, which is valid: it gets its file line and is
  // the one file counted at the end.
  Write("header.log", "");
  // All five go into one run to show that a bad file is reported and passed over, whereas a
  // missing one ends the run.
  const Result r = List({"-s", "-o", "out.txt", "magic.log", "version.log", "short.log", "empty.log", "header.log"});
  EXPECT_EQ(r.status, 0);
  const std::string l = Listing("out.txt");
  EXPECT_NE(r.err.find("magic.log:\nThe file is not a Orvane binary log file (incorrect magic).\r\n"), std::string::npos);
  EXPECT_NE(r.err.find("version.log:\nThe file's version number doesn't match the current version of LogLister\r\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("short.log:\nThe file is not a Orvane binary log file"), std::string::npos);
  EXPECT_EQ(l.find("empty.log"), std::string::npos);  // skipped without a line
  EXPECT_NE(l.find("\r\nheader.log written at 3/7/1998 2:05:09 PM on Windows 95 (12 bytes)\r\n"), std::string::npos);
  EXPECT_NE(l.find("processed from 1 file\r\n"), std::string::npos);
}

TEST_F(LogListerTest, BadRecordEndsOnlyItsFile) {
  // sig replaces the record's signature with a wrong value. The good record after it must not
  // appear, because the lister doesn't search for the next valid record within the file.
  Write("bad.log", std::string(kSmallScript) + "text sig=0x564C54FF s=x\ntext s=\"after\\n\"\n");
  Write("next.log", kSmallScript);
  const Result r = List({"-s", "-o", "out.txt", "bad.log", "next.log"});
  // A status without a message text is shown as a number, in decimal and in hex.
  EXPECT_NE(r.err.find("bad.log:\nError 3865444537 (0xe66600b9)\r\n"), std::string::npos) << r.err;
  const std::string l = Listing("out.txt");
  EXPECT_EQ(l.find("after"), std::string::npos);
  EXPECT_NE(l.find("\r\nnext.log written"), std::string::npos);
}

TEST_F(LogListerTest, DebugTraceLines) {
  Write("t.log", kSmallScript);
  const Result r = List({"-dv", "-s", "-o", "out.txt", "t.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[Open out out.txt]\n"), std::string::npos) << r.err;
  // The four lines are matched as one string, so they must come in this order with nothing between
  // them: pattern, sequence, file, load.
  EXPECT_NE(r.err.find("[ProcessWild t.log]\n[ProcessSequence t.log]\n[ProcessFile t.log]\n[Load t.log]\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("[Unload]\n"), std::string::npos);
  EXPECT_NE(r.err.find("[Close out ]\n"), std::string::npos);
  EXPECT_EQ(r.err.find("  t.log\n"), std::string::npos);  // -v is silent under -d
}

}  // namespace
