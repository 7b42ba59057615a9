// The real vodeziza on event files written by the independent fixture
// writer, with message modules made by mcwrite, against a member of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logtools/vodeziza/eventfiler.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using qk::registry::Key;
using qk::registry::Root;

// Binary mode keeps every \r, which the comparisons depend on. A file that can't be opened reads
// as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// next program starts.
void WriteFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

using Outcome = qk::testkit::ProgramResult;

// Ends with a backslash, since SourceKey appends the log and the source name directly.
constexpr char kEventLogKey[] = "System\\CurrentControlSet\\Services\\EventLog\\";

// Gives each test a temporary folder with a machine root inside it. Programs run with that folder
// as their current one, so tests can name event files without a path.
class VodezizaTest : public testing::Test {
 protected:
  // TZ fixes the times printed in listings. The machine is set up twice on purpose:
  // UseFreshMachine for this process, and QK_MACHINE for the programs it starts, so that registry
  // values written by a test are the ones vodeziza reads.
  void SetUp() override {
    m_dir = m_temp.Path();
    ::setenv("TZ", "UTC", 1);
    m_root = m_dir / ".machine";
    qk::testkit::UseFreshMachine(m_root);
    ::setenv("QK_MACHINE", m_root.c_str(), 1);
  }
  // Turns a script into an event file by running the fixture writer. Each call overwrites .script,
  // and name may be relative to m_dir or a full path. A failed ASSERT leaves only this helper, and
  // the test goes on.
  void Write(const std::string& name, const std::string& script) {
    WriteFile(m_dir / ".script", script);
    const Outcome r = qk::testkit::RunIn(m_dir, {QK_PYTHON, QK_EVTWRITE, "--out", name, "--script", ".script"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Takes args by value because the program's own path is put in front of them.
  Outcome List(std::vector<std::string> args) {
    args.insert(args.begin(), QK_VODEZIZA);
    return qk::testkit::RunIn(m_dir, args);
  }
  // A message module at C:\Pelmor\<name> from a message source text.
  void Module(const std::string& name, const std::string& source) {
    // The folder drives/C under the machine root is what programs see as drive C:, so a module
    // written here is found as C:\Pelmor\name.
    const fs::path folder = m_root / "drives" / "C" / "Pelmor";
    fs::create_directories(folder);
    WriteFile(m_dir / ".mc", source);
    const Outcome r = qk::testkit::RunIn(m_dir, {QK_MCWRITE, (m_dir / ".mc").string(), (folder / name).string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. The key comes
  // back open for the caller to set its values.
  Key SourceKey(const std::string& log, const std::string& source) {
    Key key;
    EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Create(kEventLogKey + log + "\\" + source, key), 0u);
    return key;
  }

  qk::testkit::TempDir m_temp{"vodeziza-e2e"};
  fs::path m_dir, m_root;
};

TEST_F(VodezizaTest, GoldenListings) {
  // All six files are listed in one run, in this order, so a golden file covers the headings
  // between files and the final totals too. Adding or moving a name changes both golden files.
  const std::vector<std::string> names = {"narrow", "wrap-cross", "wrap-exact", "wide", "nt", "nt-wrap"};
  for (const auto& n : names) Write(n + ".evt", ReadFile(fs::path(QK_GOLDEN_DIR) / (n + ".script")));
  for (const auto& [options, golden] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "all.txt"}, {{"-y", "-x"}, "all-xy.txt"}}) {
    auto args = options;
    args.insert(args.end(), {"-o", "-"});
    for (const auto& n : names) args.push_back(n + ".evt");
    const Outcome r = List(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path path = fs::path(QK_GOLDEN_DIR) / golden;
    // The rate depends on how long the run took.
    const std::string got = std::regex_replace(r.out, std::regex(" \\(\\d+ records/sec\\)"), "");
    // With QK_UPDATE_GOLDEN set, the golden file is rewritten before it is compared, so the
    // comparison below then passes whatever the listing holds. Read the changed golden files
    // before keeping them.
    if (std::getenv("QK_UPDATE_GOLDEN")) WriteFile(path, got);
    EXPECT_EQ(got, ReadFile(path)) << golden;
  }
}

// Gives vodeziza twelve files with something wrong or nothing in them and one good file last,
// which shows that no refusal stops the run. The numbered names fix the order in which the reports
// are expected.
TEST_F(VodezizaTest, RefusedFilesAreReportedAndTheRunGoesOn) {
  const std::string one = "record number=1 s=x data=00112233445566778899aabbccddeeff\n";
  WriteFile(m_dir / "a01-zero.evt", "");
  // A valid header without records is reported as empty, just like a file of zero bytes, and not
  // as corrupted.
  Write("a02-empty-ring.evt", "product size=256\n");
  WriteFile(m_dir / "a03-ten.evt", std::string(10, 'x'));
  Write("a04-version2.evt", "product size=256 version=2\n" + one);
  Write("a05-header63.evt", "product size=256 headersize=63\n" + one);
  {
    // A product header cut after 40 bytes: refused before the ring fields.
    Write("a06-short.evt", "product size=256\n" + one);
    const std::string whole = ReadFile(m_dir / "a06-short.evt");
    WriteFile(m_dir / "a06-short.evt", whole.substr(0, 40));
  }
  Write("a07-nt-header40.evt", "nt size=512 headersize=40\n" + one);
  // From here the header fields contradict the size or each other: ringend 300 lies beyond size
  // 256, and in the next file highwater 220 lies beyond ringend 200.
  Write("a08-ringend.evt", "product size=256 ringend=300\n" + one);
  Write("a09-highwater.evt", "product size=256 ringend=200 highwater=220\n" + one);
  Write("a10-next.evt", "product size=256 next=40\n" + one);
  Write("a11-wrapped-no-record.evt", "product size=256 highwater=256 next=64\n");
  // The header and the first record are good, and trail=99 spoils the second. The file is
  // therefore opened and partly listed before it fails, and the third record is not reached.
  Write("a12-trailing.evt", "product size=512\n" + one + "record number=2 s=y trail=99\n" + one);
  Write("a13-good.evt", "product size=256\n" + one);
  const Outcome r = List({"-o", "out.txt", "a*.evt"});
  // Refused files don't change the exit status; they show only in the reports.
  EXPECT_EQ(r.status, 0);
  const std::string corrupt = "The event log file is corrupted.\r\n";
  // The whole of standard error, compared exactly. The total of 2 records from 2 files is the
  // first record of a12 plus the one of a13: a file that fails midway still counts, while files
  // refused at opening don't.
  const std::string expected =
      "Creating " + (m_dir / "out.txt").string() + "\n" +
      "a01-zero.evt:\nEmpty file.\r\n"
      "a02-empty-ring.evt:\nEmpty file.\r\n"
      "a03-ten.evt:\nNot a Orvane binary event log file (incorrect magic).\r\n"
      "a04-version2.evt:\nFile's version number doesn't match this version of Vodeziza\r\n"
      "a05-header63.evt:\n" + corrupt + "a06-short.evt:\n" + corrupt + "a07-nt-header40.evt:\n" + corrupt +
      "a08-ringend.evt:\n" + corrupt + "a09-highwater.evt:\n" + corrupt + "a10-next.evt:\n" + corrupt +
      "a11-wrapped-no-record.evt:\n" + corrupt + "a12-trailing.evt:\n" + corrupt +
      "2 records processed from 2 files\n";
  EXPECT_EQ(r.err, expected);
  const std::string listing = ReadFile(m_dir / "out.txt");
  EXPECT_NE(listing.find("a12-trailing.evt written on Windows 95\r\n\r\nTime:"), std::string::npos);
  // The heading of a12 was already in the listing when the error came, so the error is noted there
  // as well as on standard error.
  EXPECT_NE(listing.find("Error processing a12-trailing.evt\r\n" + corrupt + "a13-good.evt written on"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\r\nEnd of listing: 2 records processed from 2 files\r\n"), std::string::npos);
}

TEST_F(VodezizaTest, MessagesFromTheSourcesMessageFiles) {
  Module("msgs.dll",
         "0x40040001=Proxy started on %1 with %2 connections and this long tail of words that must wrap "
         "at seventy-two columns because it is too long for one line.\n"
         "0x40040002=Missing %1 and %3.\n"
         "1=Network\n"
         "2=A category text that is longer than thirty-one characters\n");
  Module("params.dll", "7301=the parameter text\n0xE000274D=refused by the peer\n");
  // The same event ID as in msgs.dll with another text, so the listing shows which source's module
  // was used.
  Module("app.dll", "0x40040001=Application source says %1.\n");
  {
    Key key = SourceKey("System", "Pelmor");
    ASSERT_EQ(key.SetString("EventMessageFile", "C:\\Pelmor\\msgs.dll"), 0u);
    ASSERT_EQ(key.SetString("CategoryMessageFile", "C:\\Pelmor\\msgs.dll"), 0u);
    // Category 1 is shown by its text. Category 3 is above this count and shows as a number, and
    // so does category 2, whose text is longer than 31 characters.
    ASSERT_EQ(key.SetDword("CategoryCount", 2), 0u);
    ASSERT_EQ(key.SetString("ParameterMessageFile", "C:\\Pelmor\\params.dll"), 0u);
    Key app = SourceKey("Application", "AppOnly");
    // Stored with a variable in the path; vodeziza must expand it from its environment, where
    // QK_MODULES is set below.
    ASSERT_EQ(app.SetString("EventMessageFile", "%QK_MODULES%\\app.dll", qk::registry::REG_EXPAND_SZ), 0u);
    // This source has a key but its module file doesn't exist, unlike Unregistered, which has no
    // key at all. The trace counts below tell the two failures apart.
    Key missing = SourceKey("System", "MissingModule");
    ASSERT_EQ(missing.SetString("EventMessageFile", "C:\\Pelmor\\none.dll"), 0u);
  }
  ::setenv("QK_MODULES", "C:\\Pelmor", 1);
  // Records of one source stand next to each other, which the load counts below rely on. Event
  // 0x40040002 asks for %3 but has two strings, so its text can't be used and the strings are
  // listed instead.
  Write("m.evt",
        "product size=4096\n"
        "record id=0x40040001 category=1 source=Pelmor s=10.0.0.1 s=12\n"
        "record id=0x40040001 category=2 source=Pelmor s=%%7301 s=%%10061\n"
        "record id=0x40040001 category=3 source=Pelmor s=%%5 s=%%0x12345678\n"
        "record id=0x40040002 source=Pelmor s=one s=two\n"
        "record id=0x40040001 source=AppOnly s=hello\n"
        "record id=0x40040001 source=AppOnly s=again\n"
        "record id=0x40040001 source=Unregistered s=x\n"
        "record id=0x40040001 source=Unregistered s=y\n"
        "record id=0x40040001 source=MissingModule s=z\n");
  Outcome r = List({"-o", "-", "m.evt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A reference into r, so it must be used before r is assigned the next run's result.
  const std::string& out = r.out;
  // The %% strings show the search order. 7301 is found in params.dll directly, and 10061 (0x274D)
  // under 0xE000274D. 5 is not there and takes the system's text, and 0x12345678 has no text
  // anywhere and stays a number. The line break inside the system's text is reflowed into a space.
  const char* wants[] = {
      "Category: Network\r\nType:     Information\r\nProxy started on 10.0.0.1 with 12 connections and this long "
      "tail of words\r\nthat must wrap at seventy-two columns because it is too long for one\r\nline.\r\n",
      "Category: 2\r\n",
      "Proxy started on the parameter text (7301) with refused by the peer\r\n(10061) connections",
      "Category: 3\r\n",
      "Proxy started on Access is denied. (5) with 0x12345678 connections and\r\n",
      "Unknown event message. It contains these strings:\r\none, two.\r\n",
      "Application source says hello.\r\n",
      "Application source says again.\r\n",
      "Source:   Unregistered\r\nComputer: PELMOR1\r\nCategory: 1\r\nType:     Information\r\nUnknown event "
      "message. It contains these strings:\r\nx.\r\n",
      "Source:   MissingModule\r\nComputer: PELMOR1\r\nCategory: 1\r\nType:     Information\r\nUnknown event "
      "message. It contains these strings:\r\nz.\r\n",
  };
  for (const char* want : wants) EXPECT_NE(out.find(want), std::string::npos) << want << "\n---\n" << out;
  std::istringstream lines(out);
  // 74 is the width of 72, plus the space that wrapping doesn't count, plus the \r that getline
  // leaves. The first message reaches it: 67 characters up to "of" and 5 for "words" make 72, and
  // the line is 73 long before its \r.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 74u) << line;

  // With -x the %% parameters stay as they were recorded.
  r = List({"-x", "-o", "-", "m.evt"});
  EXPECT_NE(r.out.find("Proxy started on %%7301 with %%10061 connections"), std::string::npos) << r.out;

  r = List({"-d", "-o", "-", "m.evt"});
  // Counts matches in the standard error of the latest run, as r is captured by reference.
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1)) ++n;
    return n;
  };
  // Four Pelmor records in a row load the source once, so a loaded source is kept for the next
  // record.
  EXPECT_EQ(count("[Loading message source Pelmor]\n"), 1u) << r.err;
  EXPECT_EQ(count("[Loading message source AppOnly]\n"), 1u);
  // A source without a key is not remembered as failed: both of its records try again, and each
  // gets error 2, file not found.
  EXPECT_EQ(count("[Loading message source Unregistered]\n"), 2u);
  EXPECT_EQ(count("[Can't open key; error 2]\n"), 2u);
  EXPECT_EQ(count("[Loading message source MissingModule]\n"), 1u);
  // Error 126 is the system's "module not found": the key was there, the file was not.
  EXPECT_EQ(count("[Can't load msg file; error 126]\n"), 1u);
  EXPECT_EQ(count("[EventMessageFile = \"C:\\Pelmor\\app.dll\"]\n"), 1u);
  // As many unloads as sources whose module could be loaded, Pelmor and AppOnly.
  EXPECT_EQ(count("[Unloading message source "), 2u);
  EXPECT_EQ(count("[ProcessWild"), 0u);
  EXPECT_EQ(count("[Load "), 0u);
}

TEST_F(VodezizaTest, DefaultFileAndCommandLine) {
  // Status 254 means there is no file to list, 255 that the command line was not accepted. These
  // cases must run before FileName is set below, or the first one would find a default file.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-x", "-o", "-"}, 254, "No input file specified and no default configured\n"},
      {{"-q", "f.evt"}, 255, "Invalid option 'q'\nUse -? for help\n"},
      {{"-o", "-bad", "f.evt"}, 255, "Invalid output file '-bad'\nUse -? for help\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = List(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  Outcome usage = List({"-?"});
  EXPECT_EQ(usage.status, 255);
  // rfind from position 0 compared with 0 tests only the beginning, so the option list after it
  // may change freely.
  EXPECT_EQ(usage.err.rfind("  Vodeziza V2.1\n\n  Usage: " + std::string(QK_VODEZIZA) + " [-options] [file...]\n", 0),
            0u);
  // The configured file, through the drive map.
  Key key;
  ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create("Software\\Varko\\Pelmor\\Components\\EventLogging", key), 0u);
  ASSERT_EQ(key.SetString("FileName", "C:\\Pelmor\\QKUSO.evt"), 0u);
  fs::create_directories(m_root / "drives" / "C" / "Pelmor");
  // The writer needs the real path on this system, while the registry holds the C: path that
  // vodeziza has to map to it.
  Write((m_root / "drives" / "C" / "Pelmor" / "QKUSO.evt").string(),
        "product size=512\nrecord s=first computer=MEMBER7\n");
  const Outcome r = List({"-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QKUSO.evt written on Windows 95\r\n\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Computer: MEMBER7\r\n"), std::string::npos);
  // A configured name of 300 characters ends with the same status as no configured name.
  ASSERT_EQ(key.SetString("FileName", std::string(300, 'f')), 0u);
  EXPECT_EQ(List({}).status, 254);
}

// What an outside reader of NT event files finds in each record, in order:
// source, computer and strings, one text per record.
std::vector<std::string> OutsideRecords(const std::string& exported) {
  std::vector<std::string> out;
  std::istringstream in(exported);
  // Matches lines of "name : value" as evtexport prints them. A string's name has its own colon
  // and number, as in "String: 1".
  const std::regex field("^(Source name|Computer name|String: \\d+)\\s*: (.*)$");
  std::string source, computer, strings;
  // Ends the record collected so far. The check for a source makes the first call harmless, when
  // an "Event number" line comes before anything was collected.
  auto flush = [&] {
    if (!source.empty()) out.push_back(source + "|" + computer + "|" + strings);
    source.clear();
    computer.clear();
    strings.clear();
  };
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.rfind("Event number", 0) == 0) flush();
    if (!std::regex_match(line, m, field)) continue;
    // Strings are joined with ", " because vodeziza lists them that way, so both sides can be
    // compared as text.
    if (m[1] == "Source name") source = m[2];
    else if (m[1] == "Computer name") computer = m[2];
    else strings += (strings.empty() ? "" : ", ") + m[2].str();
  }
  // No "Event number" line follows the last record, so it is added here.
  flush();
  return out;
}

// The same from vodeziza's listing of records with unknown messages.
std::vector<std::string> ListedRecords(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string source, computer;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Source:   ", 0) == 0) source = line.substr(10);
    if (line.rfind("Computer: ", 0) == 0) computer = line.substr(10);
    // The message line comes after the source and computer lines, so a record is complete when it
    // is reached. This form has no strings.
    if (line == "Unknown event message.") out.push_back(source + "|" + computer + "|");
    // The strings are taken from the one line that follows, without the full stop that ends it:
    // "one, two." gives "one, two". Scripts compared this way need strings short enough not to
    // wrap.
    if (line == "Unknown event message. It contains these strings:" && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(source + "|" + computer + "|" + line.substr(0, line.size() - 1));
    }
  }
  return out;
}

TEST_F(VodezizaTest, NtFilesReadAsAnOutsideReaderReadsThem) {
  if (::access("/usr/bin/evtexport", X_OK) != 0) GTEST_SKIP() << "evtexport (libevt-utils) is not installed";
  // A fresh machine has no message sources registered, so every record is listed as unknown with
  // its plain strings, the form ListedRecords reads.
  for (const char* name : {"nt", "nt-wrap"}) {
    Write(std::string(name) + ".evt", ReadFile(fs::path(QK_GOLDEN_DIR) / (std::string(name) + ".script")));
    const Outcome outside = qk::testkit::RunIn(m_dir, {"/usr/bin/evtexport", std::string(name) + ".evt"});
    ASSERT_EQ(outside.status, 0) << outside.err;
    const Outcome ours = List({"-o", "-", std::string(name) + ".evt"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const auto expected = OutsideRecords(outside.out);
    // Without this, two empty lists would compare as equal.
    EXPECT_FALSE(expected.empty()) << outside.out;
    EXPECT_EQ(ListedRecords(ours.out), expected) << name;
  }
}

// The reader's operations on writer-made files.
class FilerTest : public VodezizaTest {};

// Walks a wrapped ring that holds records 2 to 5 of 100 bytes each. The steps depend on the
// reading position left by the one before, and closing and opening again resets it.
TEST_F(FilerTest, ReadsForwardsBackwardsBySeekAndIntoABuffer) {
  using namespace qk::vodeziza;
  Write("w.evt", ReadFile(fs::path(QK_GOLDEN_DIR) / "wrap-cross.script"));
  EventFiler f;
  ASSERT_EQ(f.Open((m_dir / "w.evt").string()), 0u);
  EXPECT_EQ(f.OldestRecordNumber(), 2u);
  EXPECT_EQ(f.NewestRecordNumber(), 5u);
  const std::uint8_t* r = nullptr;
  // Reads the low 16 bits of the record number, low byte first, which is enough for 2 to 5. It
  // looks at whatever r points to at the time of the call.
  auto number = [&] { return std::uint32_t(r[8]) | std::uint32_t(r[9]) << 8; };
  std::vector<std::uint32_t> forwards, backwards;
  while (f.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, &r) == 0) forwards.push_back(number());
  EXPECT_EQ(forwards, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  // Record 5 crosses the ring's end: handed out whole, from the copy.
  EXPECT_EQ(r[0], 100);
  // A record carries its length in its first and last four bytes, so byte 96 of 100 starts the
  // second copy. r still points at record 5, because the read that ended the loop left it alone.
  EXPECT_EQ(r[96], 100);
  ASSERT_EQ(f.Close(), 0u);
  ASSERT_EQ(f.Open((m_dir / "w.evt").string()), 0u);
  while (f.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, &r) == 0) backwards.push_back(number());
  EXPECT_EQ(backwards, (std::vector<std::uint32_t>{5, 4, 3, 2}));
  // Jumps in both directions. 1 and 6 lie just outside the stored range and give 259, no more
  // items.
  struct Seek {
    std::uint32_t number, rc;
  } seeks[] = {{4, 0}, {2, 0}, {5, 0}, {3, 0}, {1, 259}, {6, 259}};
  for (const auto& s : seeks) {
    const std::uint32_t rc = f.Read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, s.number, &r);
    EXPECT_EQ(rc, s.rc) << s.number;
    // After a failed read r still shows the previous record, so its number is checked only on
    // success.
    if (rc == 0) {
      EXPECT_EQ(number(), s.number);
    }
  }
  // Refused with 87, invalid parameter: no flags, sequential and seek together without a
  // direction, both directions at once, and a bit that is no read flag.
  for (std::uint32_t bad : {0u, 3u, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ, 16u})
    EXPECT_EQ(f.Read(bad, 0, &r), 87u) << bad;
  // Keeping the position reads the same record again.
  ASSERT_EQ(f.Read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 2, &r), 0u);
  // The seek to 2 left the position at 3. This read returns 3 without moving on, so the next one
  // returns it again.
  ASSERT_EQ(f.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, &r, kKeepPosition), 0u);
  EXPECT_EQ(number(), 3u);
  ASSERT_EQ(f.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, &r), 0u);
  EXPECT_EQ(number(), 3u);

  ASSERT_EQ(f.Close(), 0u);
  ASSERT_EQ(f.Open((m_dir / "w.evt").string()), 0u);
  std::uint8_t small[50], big[250];
  std::size_t copied = 0, needed = 0;
  // 50 bytes can't hold one record: 122 is insufficient buffer, and needed tells the size to
  // offer. The position stays, as the next call begins with record 2.
  EXPECT_EQ(f.ReadBuffered(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, small, sizeof small, &copied, &needed),
            122u);
  EXPECT_EQ(needed, 100u);
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(f.ReadBuffered(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, big, sizeof big, &copied, &needed), 0u);
  // Only whole records are copied: two fit into 250 bytes, and the last 50 stay unused. The second
  // starts at 100, so its number is at 108.
  EXPECT_EQ(copied, 200u);
  EXPECT_EQ(big[8], 2);
  EXPECT_EQ(big[108], 3);
  EXPECT_EQ(f.ReadBuffered(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, big, sizeof big, &copied, &needed), 0u);
  EXPECT_EQ(copied, 200u);
  EXPECT_EQ(big[8], 4);
  EXPECT_EQ(big[108], 5);
  EXPECT_EQ(big[196], 100);  // record 5 whole, across the ring's end
}

}  // namespace
