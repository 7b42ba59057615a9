// The real MsgTrace on trace files written by the independent fixture writer,
// against a member of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using qk::registry::Key;
using qk::registry::Root;

// A file that cannot be opened reads as an empty string, so a missing listing or golden file shows
// up as a failed comparison and not as an exception.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

using Outcome = qk::testkit::ProgramResult;

// The id whose stored bytes run 01, 02 up to 0a: the text form prints the last byte first, as the
// registry row of HeaderNamesTheSelection shows with its bytes 1 to 10.
constexpr char kSpa[] = "0a090807060504030201";
constexpr char kOtherSpa[] = "0b090807060504030201";
constexpr char kParameters[] = "Software\\Varko\\Pelmor\\Components\\Engine\\Parameters";

// Gives each test a temporary directory that is the working directory of both the fixture writer
// and MsgTrace, with the test's own machine, registry and drives in .machine below it. Plain file
// names in the tests are therefore relative to m_dir.
class MsgTraceTest : public testing::Test {
 protected:
  // Must leave the environment ready before the first program runs, since a child process gets its
  // environment when it starts. With TZ at UTC the local times in a listing equal the times
  // written in the scripts, whatever the zone of the host.
  void SetUp() override {
    m_dir = m_temp.Path();
    ::setenv("TZ", "UTC", 1);
    const fs::path root = m_dir / ".machine";
    // The test's own registry calls and the programs it starts must agree on one machine: this
    // call serves the test process, QK_MACHINE carries the same root to its children.
    qk::testkit::UseFreshMachine(root);
    ::setenv("QK_MACHINE", root.c_str(), 1);
    m_program = QK_MSGTRACE;
  }

  // Writes a trace file with the fixture writer from a record script.
  void Write(const std::string& name, const std::string& script, std::vector<std::string> extra = {}) {
    WriteFile(m_dir / ".script", script);
    std::vector<std::string> args = {QK_PYTHON, QK_TRCWRITE, "--out", name, "--script", ".script"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = qk::testkit::RunIn(m_dir, args);
    // A failed ASSERT leaves just this function, not the calling test, which goes on without its
    // trace file and may fail again further on. The first failure reported is the one that counts.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Outcome List(std::vector<std::string> args) {
    args.insert(args.begin(), m_program);
    return qk::testkit::RunIn(m_dir, args);
  }
  Key Parameters() {
    Key key;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a Key.
    EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Create(kParameters, key), 0u);
    return key;
  }
  void SetRootDirectory(const std::string& value) {
    Key key;
    ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create("Software\\Varko\\Pelmor\\Configuration", key), 0u);
    ASSERT_EQ(key.SetString("RootDirectory", value), 0u);
  }

  qk::testkit::TempDir m_temp{"msgtrace-e2e"};
  fs::path m_dir;
  std::string m_program;
};

// Its thread id is why the expected lists start with 0100, and it counts as one record in the
// totals.
const char kOpened[] = "opened time=1998-03-07T14:05:09.250 thread=0x100 label=\"Pool trace of MEMBER1\"\n";

// The record lines of a listing written to standard output: no end line.
std::vector<std::string> Lines(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  // getline cuts at the line feed, so the carriage return of each \r\n is still there and is taken
  // off. Reading stops at the end line, which can hold a rate that varies from run to run.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("End of listing", 0) == 0) break;
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The thread ids of the listed records, in order.
std::vector<std::string> Threads(const std::string& listing) {
  std::vector<std::string> out;
  // Takes exactly four lower-case hex digits and the blank after them; an id above 0xffff prints
  // with more digits and would not be found, so scripts must keep their ids within four digits.
  const std::regex tid("Tid=([0-9a-f]{4}) ");
  for (const auto& line : Lines(listing)) {
    std::smatch m;
    if (std::regex_search(line, m, tid)) out.push_back(m[1]);
  }
  return out;
}

TEST_F(MsgTraceTest, GoldenBriefAndLongListings) {
  Write("every_tag.trc", ReadFile(fs::path(QK_GOLDEN_DIR) / "every_tag.script"));
  for (const auto& [option, golden] : std::vector<std::pair<std::string, std::string>>{
           {"-b", "every_tag-brief.txt"}, {"-l", "every_tag-long.txt"}}) {
    const Outcome r = List({option, "-o", "-", "every_tag.trc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path path = fs::path(QK_GOLDEN_DIR) / golden;
    // The rate depends on how long the run took.
    const std::string got = std::regex_replace(r.out, std::regex(" \\(\\d+ records/sec\\)"), "");
    // With QK_UPDATE_GOLDEN set to anything, the golden file is rewritten first and the comparison
    // below then reads back what was just written, so such a run proves nothing about the new
    // text.
    if (std::getenv("QK_UPDATE_GOLDEN")) WriteFile(path, got);
    EXPECT_EQ(got, ReadFile(path)) << golden;
  }
}

TEST_F(MsgTraceTest, ThePartsExamplesInBothForms) {
  // With 999 milliseconds any rounding up would show in the seconds, and the empty NodeList brings
  // out the **END** that a list without entries prints.
  Write("join.trc", std::string(kOpened) +
                        "sent time=1998-03-07T14:05:10.999 thread=0x2a peer=10.0.0.5:4000 JoinPool { "
                        "NodeId=qkid:40000105 SpaId=id80:0a090807060504030201 Status=u32:0x2a NodeList= }\n");
  Outcome r = List({"-o", "-", "join.trc"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out).at(1), "3/7/1998 14:05:10.999 Tid=002a JoinPool --> 10.0.0.5:4000");
  r = List({"-l", "-o", "-", "join.trc"});
  // The message length is the sum of its fields with 4 bytes of tag and length each: NodeId 4 + 4,
  // SpaId 4 + 10, Status 4 + 4 and NodeList 4 + 0 make 34. The outer tag's own 4 bytes are not in
  // it.
  EXPECT_NE(r.out.find("3/7/1998 14:05:10.999 Tid=002a Send to 10.0.0.5:4000\r\n"
                       "Tag=403a/JoinPool Len=34 \r\n"
                       "    Tag=0009/NodeId Len=4 Value=40000105\r\n"
                       "    Tag=0024/SpaId Len=10 Value=0a090807060504030201\r\n"
                       "    Tag=000b/Status Len=4 Value=0000002a\r\n"
                       "    Tag=0006/NodeList Len=0 Value=**END**\r\n\r\n"),
            std::string::npos)
      << r.out;
}

const char kUsage[] =
    "  MsgTrace V2.4\n"
    "\n"
    "  Usage: %s [-options] [file...]\n"
    "\n"
    "         -?          display usage message\n"
    "         -a          attempt to map addresses to hostnames\n"
    "         -b          brief listing (default)\n"
    "         -l          long listing (full message details)\n"
    "         -oFILENAME  name output file (- means stdout)\n"
    "         -pPOOLNAME  select messages for named pool\n"
    "         -P          select messages for my pool (from registry)\n"
    "         -sSPAID     select messages for given spa\n"
    "         -S          select messages for my spa (from registry)\n"
    "         -v          list files as they are processed\n"
    "\n"
    "  All options must precede all input filenames.\n"
    "  If no input file is specified, the default VurOru trace file\n"
    "  will be used: qkvuroru.trc in the product root directory\n"
    "\n"
    "  The spa id given with -s is used to filter most messages.\n"
    "  A few messages have no spa id; they can be filtered by pool\n"
    "  name by use of -p (in addition to -s).\n"
    "\n"
    "  Use of -a without a name server requires that the host owning\n"
    "  an IP address be reachable on the LAN when you run MsgTrace.\n"
    "  It can take several seconds to fail to determine a hostname.\n"
    "\n"
    "\n";

// Runs one command line per row and compares exit status and standard error in full. The rows
// share three statuses: 255 for the usage text and for wrong options, 254 when a default from the
// registry cannot be had, and 0 for a run that got as far as its files, even when a file is
// missing or turned down.
TEST_F(MsgTraceTest, CommandLineScenarios) {
  const std::string good = std::string(kOpened) + "closed thread=0x101\n";
  const std::string badMagic = "The file is not a VurOru trace file (incorrect magic).\r\n";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    int status;
    std::string err;  // "%s" stands for the program's path
    const char* listing = nullptr;  // the listing file and a text it holds
    const char* holds = nullptr;
  };
  // Makes a setup step that stores a SpaId of the given size with one value in all its bytes. The
  // inner lambda copies size and fill, because it runs after this call has returned. An id has ten
  // bytes, so 8 bytes and ten zeros are two ways to have no default id.
  auto binary = [&](std::size_t size, std::uint8_t fill) {
    return [this, size, fill] {
      Key key = Parameters();
      const std::vector<std::uint8_t> bytes(size, fill);
      ASSERT_EQ(key.SetValue("SpaId", qk::registry::REG_BINARY, bytes), 0u);
    };
  };
  // Several bounds are tried one step outside: 19 digits where 20 are needed, 61 bytes for a first
  // record of at least 62, version 3 for 2, and a magic one too high. Some rows with a wrong
  // option name a t.trc that was not written, and the expected text does not mention it, so the
  // option error must come before any complaint about the file.
  const Case cases[] = {
      {"usage", {}, {"-?"}, 255, kUsage},
      {"usage with /h", {}, {"/h"}, 255, kUsage},
      {"bad option", {}, {"-bx", "t.trc"}, 255, "Invalid option 'x'\nUse -? for help\n"},
      {"spa of 19 digits", {}, {"-s", "0a09080706050403020", "t.trc"}, 255,
       "Invalid spa id '0a09080706050403020'\nUse -? for help\n"},
      {"spa of 20 zeros", {}, {"-s00000000000000000000"}, 255,
       "Invalid spa id '00000000000000000000'\nUse -? for help\n"},
      {"spa with a colon pair", {}, {"-s0a0908070605040302::"}, 255,
       "Invalid spa id '0a0908070605040302::'\nUse -? for help\n"},
      {"spa taken from the next argument", {}, {"-s", "-x"}, 255, "Invalid spa id '-x'\nUse -? for help\n"},
      {"empty pool", {}, {"-s", kSpa, "-p", ""}, 255, "Invalid pool name ''\nUse -? for help\n"},
      {"pool of 32 characters", {}, {"-s", kSpa, "-p", std::string(32, 'p')}, 255,
       "Invalid pool name '" + std::string(32, 'p') + "'\nUse -? for help\n"},
      {"pool without spa", {}, {"-pPool1", "t.trc"}, 255, "-p cannot be used without -s or -S\n"},
      {"my pool without spa", {}, {"-P", "t.trc"}, 255, "-P cannot be used without -s or -S\n"},
      {"registry spa of 8 bytes", binary(8, 1), {"-S", "t.trc"}, 254, "No default spa id available for -S\n"},
      {"registry spa all zero", binary(10, 0), {"-S", "t.trc"}, 254, "No default spa id available for -S\n"},
      {"registry without a pool name", binary(10, 1), {"-S", "-P", "t.trc"}, 254,
       "No default pool name available for -P\n"},
      {"root directory of 300 characters", [this] { SetRootDirectory("C:\\" + std::string(297, 'r')); }, {}, 254,
       "No input file specified and no default available\n"},
      {"root directory on a drive with no host folder", [this] { SetRootDirectory("Q:\\Pelmor"); }, {"-l"}, 254,
       "No input file specified and no default available\n"},
      {"the default file",
       [&] {
         // The machine keeps drive C in drives/C, so the setup creates the TraceFiles folder
         // there. The expected listing path is in the working directory, not beside the trace.
         SetRootDirectory("C:\\Pelmor");
         const fs::path folder = m_dir / ".machine" / "drives" / "C" / "Pelmor" / "TraceFiles";
         fs::create_directories(folder);
         Write((folder / "qkvuroru.trc").string(), good);
       },
       {},
       0,
       "Creating " + (m_dir / "qkvuroru.txt").string() + "\n2 records processed\n",
       "qkvuroru.txt",
       "File closed"},
      {"file of 61 bytes", [&] { Write("t.trc", good, {"--truncate", "61"}); }, {"t.trc"}, 0,
       "Creating " + (m_dir / "t.txt").string() + "\nt.trc:\n" + badMagic + "0 records processed\n", "t.txt",
       "Error processing t.trc\r\nThe file is not a VurOru"},
      {"version 3", [&] { Write("t.trc", "opened version=3\n"); }, {"-o", "-", "t.trc"}, 0,
       "t.trc:\nThe file's version number doesn't match the current version of MsgTrace\r\n"},
      {"wrong magic", [&] { Write("t.trc", "opened magic=0x266d4327\n"); }, {"-o", "-", "t.trc"}, 0,
       "t.trc:\n" + badMagic},
      {"first record not a file-opened one", [&] { Write("t.trc", "raw type=0x9901 payload=" + std::string(60, '0') + "\n"); },
       {"-o", "-", "t.trc"}, 0, "t.trc:\n" + badMagic},
      {"first record shorter than 62", [&] { Write("t.trc", "opened label=short\nclosed\n"); }, {"-o", "-", "t.trc"}, 0,
       "t.trc:\n" + badMagic},
      {"empty file", [&] { WriteFile(m_dir / "t.trc", ""); }, {"t.trc"}, 0,
       "Creating " + (m_dir / "t.txt").string() + "\n0 records processed\n", "t.txt",
       "\r\n\r\n\r\nEnd of listing: 0 records processed\r\n"},
      {"missing file", {}, {"-o", "-", "t.trc"}, 0, "t.trc:\nThe system cannot find the file specified.\r\n"},
      {"debug trace, and -v quiet under it", [&] { Write("t.trc", good); }, {"-d", "-v", "-o", "-", "t.trc"}, 0,
       "[Open out -]\n[ProcessWild t.trc]\n[ProcessFile t.trc]\n[Load t.trc]\n[Unload]\n[Close out]\n"},
      {"verbose and two files",
       [&] {
         Write("a.trc", good);
         Write("b.trc", good);
       },
       {"-v", "-o", "out.txt", "*.trc"}, 0,
       "Creating " + (m_dir / "out.txt").string() + "\n  a.trc\n  b.trc\n4 records processed from 2 files\n",
       "out.txt", "\r\nEnd of listing: 4 records processed from 2 files\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, so a listing found below comes from this row's run. The
    // machine's folder stays, which is why the registry values are deleted on their own.
    for (const auto& e : fs::directory_iterator(m_dir))
      if (e.path().filename() != ".machine") fs::remove_all(e.path());
    Key::OpenRoot(Root::LocalMachine).DeleteTree("Software\\Varko\\Pelmor");
    if (c.setup) c.setup();
    const Outcome r = List(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    if (const auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, m_program);
    EXPECT_EQ(r.err, err);
    if (c.listing) {
      const std::string listing = ReadFile(m_dir / c.listing);
      EXPECT_NE(listing.find(c.holds), std::string::npos) << listing;
      EXPECT_EQ(listing.rfind("MsgTrace V2.4 listing ", 0), 0u) << listing;
    }
  }
}

// A record with an impossible length ends the whole run, not just its file: thread 0103 and all of
// b.trc stay out of the listing, though the exit status is still 0.
TEST_F(MsgTraceTest, ABadRecordEndsTheRunAfterWhatCameBeforeIt) {
  Write("a.trc", std::string(kOpened) + "text thread=0x101 s=before\ntext thread=0x102 len=20 s=bad\n"
                                        "text thread=0x103 s=after\n");
  Write("b.trc", std::string(kOpened) + "text thread=0x201 s=second\n");
  const Outcome r = List({"-o", "out.txt", "a.trc", "b.trc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Creating " + (m_dir / "out.txt").string() + "\na.trc:\nBad trace record encountered.\r\n");
  const std::string listing = ReadFile(m_dir / "out.txt");
  EXPECT_EQ(Threads(listing.substr(listing.find("\r\n\r\n"))), (std::vector<std::string>{"0100", "0101"}));
  // The 3 counts the opened record, the text before and the bad record itself, because the walk
  // counts a record before it looks at the length. Nothing is added for b.trc.
  const std::string tail = "Tid=0101 before\r\nError processing a.trc\r\nBad trace record encountered.\r\n"
                           "\r\nEnd of listing: 3 records processed\r\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  // Trailing bytes too short for a length are a bad record as well.
  Write("c.trc", kOpened, {"--append", "0199"});
  const Outcome t = List({"-o", "-", "c.trc"});
  EXPECT_EQ(t.err, "c.trc:\nBad trace record encountered.\r\n");
  EXPECT_NE(t.out.find("End of listing: 2 records processed"), std::string::npos);
}

// Each record has its own thread id, so an expected list says which records got through the
// filters.
TEST_F(MsgTraceTest, SpaAndPoolFilters) {
  const std::string spa = std::string("SpaId=id80:") + kSpa;
  const std::string pool = "'PoolName=wstr:Pool\\xe9'";  // E acute, a letter of the ANSI code page
  // Record 02 has the wrong spa but the right pool, 03 differs from the pool name in case, 05 is
  // one letter longer, 06 and 07 hold two pool names of which the first decides. In 08 the byte
  // after the message makes it malformed, so neither filter can judge it and it is listed despite
  // the other spa id.
  const std::string script = std::string(kOpened) +
                             "sent thread=0x01 JoinPool { NodeId=qkid:40000105 " + spa + " }\n"
                             "sent thread=0x02 JoinPool { SpaId=id80:" + kOtherSpa + " " + pool + " }\n"
                             "recv thread=0x03 JoinPool { 'PoolName=wstr:pOOL\\xc9' }\n"
                             "recv thread=0x04 JoinPool { PoolName=wstr:Other }\n"
                             "recv thread=0x05 JoinPool { 'PoolName=wstr:Pool\\xe9s' }\n"
                             "recv thread=0x06 JoinPool { " + pool + " PoolName=wstr:Other }\n"
                             "recv thread=0x07 JoinPool { PoolName=wstr:Other " + pool + " }\n"
                             "sent thread=0x08 trail=00 JoinPool { SpaId=id80:" + kOtherSpa + " }\n"
                             "sent thread=0x09 JoinPool { NodeId=qkid:40000105 }\n"
                             "text thread=0x0a s=always\n"
                             "closed thread=0x0b\n";
  Write("f.trc", script);
  // With a spa filter just 0002 drops out. Adding the pool takes out 0004, 0005 and 0007 as well;
  // 0009 stays, as it has neither field, and 000a and 000b stay because they are not messages.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> listed;
  } cases[] = {
      {{}, {"0100", "0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "000a", "000b"}},
      {{"-s", kSpa}, {"0100", "0001", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "000a", "000b"}},
      {{"-s", kSpa, "-p", "POOL\xE9"}, {"0100", "0001", "0003", "0006", "0008", "0009", "000a", "000b"}},
      {{"-s", "0A090807060504030201", "-l"},
       {"0100", "0001", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "000a", "000b"}},
  };
  for (const auto& c : cases) {
    auto args = c.options;
    args.insert(args.end(), {"-o", "-", "f.trc"});
    const Outcome r = List(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Threads(r.out), c.listed) << testing::PrintToString(c.options);
    // Hidden records are counted too: one opened record and eleven more make 12 in each row.
    EXPECT_NE(r.out.find("End of listing: 12 records processed"), std::string::npos);
  }
}

TEST_F(MsgTraceTest, HeaderNamesTheSelection) {
  Write("f.trc", kOpened);
  struct Case {
    std::function<void()> setup;
    std::vector<std::string> options;
    std::string lines;
  } cases[] = {
      {{}, {"-s", "0A090807060504030201"}, "\r\nSelecting messages for spa id 0a090807060504030201\r\n\r\n"},
      {{}, {"-s", kSpa, "-pPool1"},
       "\r\nSelecting messages for spa id 0a090807060504030201\r\nSelecting messages for pool Pool1\r\n\r\n"},
      {[this] {
         Key key = Parameters();
         const std::vector<std::uint8_t> id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         ASSERT_EQ(key.SetValue("SpaId", qk::registry::REG_BINARY, id), 0u);
         ASSERT_EQ(key.SetString("PoolName", std::string(30, 'q')), 0u);
       },
       {"-SP"},
       "\r\nSelecting messages for spa id 0a090807060504030201\r\nSelecting messages for pool " +
           std::string(30, 'q') + "\r\n\r\n"},
      {{}, {}, "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    if (c.setup) c.setup();
    auto args = c.options;
    args.insert(args.end(), {"-o", "out.txt", "f.trc"});
    const Outcome r = List(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = ReadFile(m_dir / "out.txt");
    // The title line holds the time of the run after " at ", which cannot be known here, so the
    // comparison begins at the line end behind it.
    const auto at = listing.find(" at ");
    ASSERT_NE(at, std::string::npos);
    const auto end = listing.find("\r\n", at);
    EXPECT_EQ(listing.substr(end, c.lines.size()), c.lines) << testing::PrintToString(c.options);
  }
  // A pool name of 31 bytes with its terminator is the longest the registry may give.
  Key key = Parameters();
  // Replaces just the pool name. The SpaId that a row of the table stored is still in the
  // registry, so the status 254 below comes from the pool name and not from a missing id.
  ASSERT_EQ(key.SetString("PoolName", std::string(31, 'q')), 0u);
  EXPECT_EQ(List({"-SP", "f.trc"}).status, 254);
}

TEST_F(MsgTraceTest, HostNamesFromTheMembersHostsFile) {
  // 200 addresses whose numbers share their low bits in pairs and in runs,
  // so chains grow long and split across the doublings.
  std::string hosts = "# pool members\n";
  std::vector<std::string> addresses;
  for (int i = 0; i < 100; ++i) addresses.push_back("10.1." + std::to_string(i) + ".5");
  for (int i = 0; i < 100; ++i) addresses.push_back("10.2." + std::to_string(i % 4) + "." + std::to_string(i * 2));
  for (std::size_t i = 0; i < addresses.size(); ++i)
    hosts += addresses[i] + " member" + std::to_string(i) + ".pool.lan member" + std::to_string(i) + "\n";
  WriteFile(m_dir / ".machine" / "hosts", hosts);
  std::string script = kOpened;
  int thread = 0;
  // The first round makes the lookups and the second asks for the same addresses again, so its
  // names come from the formatter's cache.
  for (int round = 0; round < 2; ++round)
    for (const auto& a : addresses)
      script += "sent thread=" + std::to_string(++thread) + " peer=" + a + ":4000 MemberPulse { }\n";
  script += "recv peer=224.0.0.0:5000 MemberPulse { }\nrecv peer=239.255.255.255:5000 MemberPulse { }\n";
  Write("h.trc", script);

  Outcome r = List({"-a", "-o", "-", "h.trc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // One opened line, 2 x 200 sent lines and the 2 multicast ones: 403.
  ASSERT_EQ(lines.size(), 1 + 2 * addresses.size() + 2);
  for (std::size_t i = 0; i < 2 * addresses.size(); ++i) {
    // The domain right after the number keeps member1 from matching member10 or member100.
    const std::string want = "MemberPulse --> member" + std::to_string(i % addresses.size()) + ".pool.lan";
    ASSERT_NE(lines[1 + i].find(want), std::string::npos) << lines[1 + i];
  }
  EXPECT_NE(lines[lines.size() - 2].find("MemberPulse <-- multicast"), std::string::npos);
  EXPECT_NE(lines.back().find("MemberPulse <-- multicast"), std::string::npos);

  r = List({"-a", "-l", "-o", "-", "h.trc"});
  EXPECT_NE(r.out.find("Send to 10.1.0.5:4000 (member0.pool.lan)\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("Recv from 239.255.255.255:5000 (multicast)\r\n"), std::string::npos);
  // Without -a the addresses stay.
  r = List({"-o", "-", "h.trc"});
  EXPECT_NE(r.out.find("MemberPulse --> 10.2.3.198:4000"), std::string::npos);
}

}  // namespace
