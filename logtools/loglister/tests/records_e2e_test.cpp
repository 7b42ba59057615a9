// Printf and RingTrace record bodies through real files: the fixture writer
// makes the QKOG files, the built LogLister lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/run_program.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

using Outcome = qk::testkit::ProgramResult;

// The record lines of a listing: no header, file lines or end line, and the
// carriage returns of the line ends taken off.
std::vector<std::string> RecordLines(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string line;
  int skip = 3;
  while (std::getline(in, line)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" written at ") != std::string::npos) continue;
    if (line.rfind("End of listing", 0) == 0) break;
    out.push_back(line);
  }
  if (!out.empty() && out.back().empty()) out.pop_back();  // before the end line
  return out;
}

class RecordFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("loglister-records-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QK_MACHINE", (m_dir / ".machine").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void Write(const std::string& name, const std::string& script, int repeat = 1) {
    WriteFile(m_dir / ".script", script);
    const Outcome r = qk::testkit::RunIn(m_dir, {QK_PYTHON, QK_QKOGWRITE, "--out", name, "--script", ".script", "--repeat",
                                    std::to_string(repeat)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Lists the files into out.txt with the given options (default: no
  // prefix fields) and gives its record lines.
  std::vector<std::string> List(std::vector<std::string> files, std::vector<std::string> options = {"-f"}) {
    std::vector<std::string> args = {QK_LOGLISTER};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-s", "-o", "out.txt"});
    args.insert(args.end(), files.begin(), files.end());
    m_last = qk::testkit::RunIn(m_dir, args);
    EXPECT_EQ(m_last.status, 0) << m_last.err;
    return RecordLines(ReadFile(m_dir / "out.txt"));
  }

  fs::path m_dir;
  Outcome m_last;
};

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

#ifdef QK_HAVE_PRINTFDECODE

// One printf record per case, each followed by a text record holding the
// line end, so a case whose walk stops early still ends its own line.
TEST_F(RecordFilesTest, PrintfConversions) {
  const std::string f199 = std::string(198, 'x') + "%";  // "%" then nothing: the walk ends
  struct Case {
    std::string format, args, text;
  } cases[] = {
      {"%5d|%-5d|%05d", "i32:42 i32:42 i32:-42", "   42|42   |-0042"},
      {"%#x %#o %#X", "u32:255 u32:8 u32:255", "0xff 010 0XFF"},
      {"%#x %#o %#X", "u32:0 u32:0 u32:0", "0 0 0"},
      {"%p", "u32:0x1234", "00001234"},
      {"%.3p", "u32:0x1234", "1234"},
      {"%hd", "u16:0xffff", "-1"},
      {"%hu", "u16:0xffff", "65535"},
      {"%I64u|%I64d|%d", "u64:0x100000000 i64:-5 i32:9", "4294967296|-5|9"},
      {"%I32d|%d", "i32:9", "32d|9"},
      {"%.150d", "i32:7", std::string(99, '0') + "7"},
      {"%.3s", "str:abcdef", "abc"},
      {"%s then %d", "wstr:abc i32:1", "BAD '%s' CONVERSION"},
      {"%S then %d", "str:abc i32:1", "BAD '%S' CONVERSION"},
      {"%DC", "qkid:40000105", "40000105"},
      {"%DZ|%d", "i32:3", "Z|3"},
      {"%-05d", "i32:7", "70000"},
      {"a%qb%d", "i32:3", "ab3"},
      // The prefix of o, x and X comes with a precision or "0" padding too,
      // and goes before the zeros.
      {"%08x|%.2o|%5.3X", "u32:255 u32:8 u32:10", "0x0000ff|010|0X00A"},
      {"%+d %+d % d", "i32:5 i32:-5 i32:5", "+5 -5  5"},
      {"%*d|%-*d|%.*d", "i32:4 i32:1 i32:3 i32:2 i32:3 i32:5", "   1|2  |005"},
      {"%c%C|%hs|%S|%ls|%hS", "char:A u16:0x142 str:nar wstr:w\\\\u0141 wstr:ide str:hS",
       "AB|nar|wA|ide|hS"},
      {"%DA %DA", "qkaddr:1 qkaddr:0f0e0d0c0b0a09080706050403020100", std::string(31, '0') + "1 " +
                                                                       "0f0e0d0c0b0a09080706050403020100"},
      {"%DG %DP %DS", "id80g:0a090807060504030201 id80p:00000000000000000001 id80s:ffeeddccbbaa99887766",
       "0a090807060504030201 00000000000000000001 ffeeddccbbaa99887766"},
      {"%DN", "scoped:0a090807060504030201.40000105", "0a090807060504030201.40000105"},
      {"%d|%d|%d", "i32:4", "4|0"},  // the first missing argument reads as zeros and ends the walk
      {"%s|%d", "", "BAD '%s' CONVERSION"},
      {"100%%", "", "100%"},
      {f199, "", std::string(198, 'x')},
  };
  std::string script;
  for (const auto& c : cases)
    script += "printf format=" + Quoted(c.format) + " " + c.args + "\ntext s=\"\\n\"\n";
  Write("pf.log", script);
  const auto lines = List({"pf.log"});
  EXPECT_EQ(m_last.err.find("Error"), std::string::npos) << m_last.err;
  ASSERT_EQ(lines.size(), std::size(cases)) << ReadFile(m_dir / "out.txt");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].text) << cases[i].format;
}

// A record the body fails on ends the listing of its file, with a report;
// the next file lists as usual. The tag's lead and the prefix come first.
TEST_F(RecordFilesTest, PrintfFailuresEndTheirFile) {
  struct Case {
    std::string record;
    const char* report;
  } cases[] = {
      // A format of 200 characters is too long to read.
      {"printf format=" + Quoted(std::string(200, 'y')), "Error 3865444540 (0xe66600bc)"},
      // Widths and precisions from the record: the padding stops at the
      // line's end instead of running two billion steps.
      {"printf format=\"%*d\" i32:2000000000 i32:1", "Error 3865444546 (0xe66600c2)"},
      {"printf format=\"%-*d|\" i32:2147483647 i32:1", "Error 3865444546 (0xe66600c2)"},
  };
  for (const auto& c : cases) {
    Write("bad.log", "text s=\"before\\n\"\n" + c.record + "\ntext s=\"after\\n\"\n");
    Write("next.log", "printfenter depth=1 format=\"%s %u\\n\" str:next u32:2\n");
    const auto lines = List({"bad.log", "next.log"});
    EXPECT_NE(m_last.err.find(std::string("bad.log:\n") + c.report), std::string::npos) << m_last.err;
    const std::vector<std::string> expect = {"before", "Error processing bad.log", c.report, "  >>next 2"};
    EXPECT_EQ(lines, expect) << c.record;
  }
  // A wide string item where the format should be: the header, then the item.
  Write("bad.log", "text s=\"before\\n\"\nraw tag=10 value=\"" + std::string(28, '0') +
                       " 0602 0200 7800\"\ntext s=\"after\\n\"\n");
  const std::vector<std::string> expect = {"before", "Error processing bad.log", "Error 3865444542 (0xe66600be)"};
  EXPECT_EQ(List({"bad.log"}), expect);
  EXPECT_NE(m_last.err.find("bad.log:\nError 3865444542 (0xe66600be)"), std::string::npos) << m_last.err;
}

#endif  // QK_HAVE_PRINTFDECODE

#ifdef QK_HAVE_RINGTRACE

TEST_F(RecordFilesTest, RingTraceFramingAndUnknownOps) {
  struct Case {
    const char* record;
    std::string text;
  } cases[] = {
      {"bytes=\"54 09 00 10 00 C0\"", ">> FlushAllDirty ctx=c0001000"},
      {"op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      // The prefix is skipped whatever its bytes.
      {"prefix=80 op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      {"prefix=C0ff op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      {"prefix=E0a1b2c3 op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      {"prefix=bf op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      {"prefix=DF01 op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      {"prefix=FFFFFFFF op=0x5409 u32:0xc0001000", ">> FlushAllDirty ctx=c0001000"},
      // Missing operands read as zeros.
      {"bytes=5400", ">> AddVolatileSpace ctx=0 size=0x0 objId=*unknown objIdSubsystem*(0x0)"},
      {"bytes=\"54 00 01\"", ">> AddVolatileSpace ctx=1 size=0x0 objId=*unknown objIdSubsystem*(0x0)"},
      {"bytes=\"80 90 01\"", "Unexpected RingTrace operation: 0xffff9001"},
      {"bytes=\"59 00\"", "Unexpected RingTrace operation: 0x5900"},
      {"bytes=\"54 8C\"", "Unexpected RingTrace operation: 0x548c"},
      {"bytes=\"90 01 00\"", "Unexpected RingTrace operation: 0x100"},
      {"prefix=E0000000 op=0x5804", "Unexpected RingTrace operation: 0x5804"},
      {"bytes=\"\"", "Unexpected RingTrace operation: 0"},
      {"bytes=\"C0\"", "Unexpected RingTrace operation: 0"},
      {"op=0x5803 u8:0x54 u8:0x0b", "   ***Dropped Event; was too long*** ctx=0 Msg=Flush"},
      {"op=0x5803", "   ***Dropped Event; was too long*** ctx=0 Msg=***the end***"},
      {"op=0x5801", "   RT Tracepoint Enabled ctx=0 enabled=true"},
      // The same op twice in a row: each record its own header.
      {"op=0x540B u32:0xc12a4f00 qkaddr:0 u32:0x200", ">> Flush ctx=c12a4f00 qkaddr=" + std::string(32, '0') +
                                                         " size=0x200"},
      {"op=0x540B u32:0xc12a4f01", ">> Flush ctx=c12a4f01 qkaddr=" + std::string(32, '0') + " size=0x0"},
  };
  std::string script;
  for (const auto& c : cases) script += std::string("ringtrace ") + c.record + "\n";
  Write("rt.log", script);
  const auto lines = List({"rt.log"});
  EXPECT_EQ(m_last.err.find("Error"), std::string::npos) << m_last.err;
  ASSERT_EQ(lines.size(), std::size(cases)) << ReadFile(m_dir / "out.txt");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].text) << cases[i].record;
}

// The byte string in a string item: the record fails with the wrong-tag
// status and its file ends there.
TEST_F(RecordFilesTest, RingTraceItemOfAnotherType) {
  Write("bad.log", "text s=\"before\\n\"\nringtrace item=0x203 op=0x5409 u32:1\ntext s=\"after\\n\"\n");
  Write("next.log", "ringtrace time=3723004 thread=0x1a2b depth=2 op=0x540a u32:0xc0001000\n");
  const auto lines = List({"bad.log", "next.log"}, {});
  EXPECT_NE(m_last.err.find("bad.log:\nError 3865444542 (0xe66600be)"), std::string::npos) << m_last.err;
  const std::vector<std::string> expect = {"00:00:00.000" + std::string(18, ' ') + "| before",
                                           "Error processing bad.log", "Error 3865444542 (0xe66600be)",
                                           "01:02:03.004 00001a2b" + std::string(9, ' ') +
                                               "|     << FlushAllDirty ctx=c0001000"};
  EXPECT_EQ(lines, expect);
}

// Byte strings beyond the 100-byte buffer, listed whole while the line
// allows; a line longer than the line buffer is cut without a line end, so
// the next record's text follows on the same line.
TEST_F(RecordFilesTest, RingTraceLongByteStrings) {
  // newLdaByQkaddr: ctx, lda, then ld/rcs pairs until a 0.
  std::string pairs, listed;
  for (int i = 1; i <= 35; ++i) {
    pairs += " u32:" + std::to_string(2 * i) + " u32:" + std::to_string(2 * i + 1);
    char text[64];
    std::snprintf(text, sizeof text, ";  ld=%x;  rcs=%x", 2 * i, 2 * i + 1);
    listed += text;
  }
  std::string longPairs;
  for (int i = 0; i < 60; ++i) longPairs += " u32:0xc1f00010 u32:0xc2f00020";
  Write("long.log", "ringtrace op=0x5417 u32:0xc0000001 u32:0xc0000002" + pairs + " u32:0 raw:aabbccddeeff\n" +
                        "ringtrace op=0x5409 u32:7 raw:" + std::string(2 * 294, 'e') + "\n" +
                        "ringtrace op=0x5417 u32:1 u32:2" + longPairs + "\n" + "text s=\"next\\n\"\n" +
                        "ringtrace op=0x5417 u32:1 u32:2 u32:3 u32:4 u32:0 u32:5 u32:6\n");
  const auto lines = List({"long.log"});
  ASSERT_EQ(lines.size(), 4u) << ReadFile(m_dir / "out.txt");
  EXPECT_EQ(lines[0], "   newLdaByQkaddr ctx=c0000001;  lda=c0000002" + listed);
  EXPECT_EQ(lines[1], ">> FlushAllDirty ctx=7");
  // 1023 characters of the cut line, then the text record.
  ASSERT_EQ(lines[2].size(), 1023u + 4);
  EXPECT_EQ(lines[2].rfind("   newLdaByQkaddr ctx=1;  lda=2;  ld=c1f00010;  rcs=c2f00020;  ld=", 0), 0u);
  EXPECT_EQ(lines[2].substr(1023), "next");
  EXPECT_EQ(lines[3], "   newLdaByQkaddr ctx=1;  lda=2;  ld=3;  rcs=4");
}

// Urgent records carry a whole record; it shows with its context thread as
// the op's object and its text as the message.
TEST_F(RecordFilesTest, RingTraceUrgentRecord) {
  Write("u.log",
        "ringtrace time=1000 thread=0x10 op=0x5800 \"record:text ctx=0x44 depth=1 s='volume lost\\n'\"\n"
        "ringtrace time=1001 thread=0x10 op=0x5800 \"record:enter ctx=0xabc name=Open\"\n"
        "ringtrace time=1002 thread=0x10 op=0x5800 \"record:ringtrace ctx=0x9 op=0x5409 u32:0xc0001000\"\n"
        "ringtrace time=1003 thread=0x10 op=0x5800 raw:01020304\n"
        "text time=1004 s=\"end\\n\"\n");
  const auto lines = List({"u.log"}, {"-ft"});
  const std::vector<std::string> expect = {
      "00000010|    Urgent ctx=44 Msg=  volume lost",
      "00000010|    Urgent ctx=abc Msg=>>Open",
      "00000010|    Urgent ctx=9 Msg=>> FlushAllDirty ctx=c0001000",
      "00000010| ",  // a nested record that cannot be loaded shows nothing
      std::string(8, ' ') + "| end",
  };
  EXPECT_EQ(lines, expect) << ReadFile(m_dir / "out.txt");
}

// Family ranges of the op tables.
struct Family {
  unsigned first, last;
} const kFamilies[] = {{0x5400, 0x548B}, {0x5500, 0x5549}, {0x5600, 0x561A}, {0x5700, 0x5772}, {0x5800, 0x5803}};

// Every op once, over the operand bytes 01 02 .. 40; the Urgent op with a
// nested record instead. No op is unknown, every line has its direction,
// and the sample lines (checked by hand against the tables) come back.
TEST_F(RecordFilesTest, RingTraceEveryOpOnce) {
  std::string pattern;
  for (int i = 1; i <= 64; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", i);
    pattern += hex;
  }
  std::string script;
  std::vector<unsigned> ops;
  for (const Family& f : kFamilies)
    for (unsigned op = f.first; op <= f.last; ++op) {
      char line[64];
      std::snprintf(line, sizeof line, "ringtrace time=%u thread=0x%x op=%#x ", op, op, op);
      script += line;
      script += op == 0x5800 ? std::string("\"record:text ctx=0x5800 s='urgent\\n'\"") : "raw:" + pattern;
      script += "\n";
      ops.push_back(op);
    }
  ASSERT_EQ(ops.size(), 360u);
  Write("every.log", script);
  const auto lines = List({"every.log"});
  EXPECT_EQ(m_last.err.find("Error"), std::string::npos) << m_last.err;
  ASSERT_EQ(lines.size(), ops.size());
  std::map<unsigned, std::string> byOp;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    EXPECT_EQ(l.find("Unexpected"), std::string::npos) << l;
    EXPECT_TRUE(l.rfind(">> ", 0) == 0 || l.rfind("<< ", 0) == 0 || l.rfind("   ", 0) == 0) << l;
    EXPECT_NE(l.find('='), std::string::npos) << l;
    byOp[ops[i]] = l;
  }
  EXPECT_EQ(byOp[0x5800], "   Urgent ctx=5800 Msg=urgent");

  // The sample lines, op code and text separated by a tab.
  std::ifstream golden(QK_RINGTRACE_SAMPLE);
  ASSERT_TRUE(golden.is_open()) << QK_RINGTRACE_SAMPLE;
  std::string line;
  std::size_t checked = 0;
  while (std::getline(golden, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const unsigned op = static_cast<unsigned>(std::stoul(line.substr(0, tab), nullptr, 16));
    ASSERT_EQ(byOp.count(op), 1u) << line;
    EXPECT_EQ(byOp[op], line.substr(tab + 1)) << std::hex << op;
    ++checked;
  }
  EXPECT_GE(checked, 20u);

  // With the default prefix each line begins with its record's time and thread.
  const auto prefixed = List({"every.log"}, {});
  ASSERT_EQ(prefixed.size(), ops.size());
  EXPECT_EQ(prefixed[9], "00:00:21.513 00005409" + std::string(9, ' ') + "| >> FlushAllDirty ctx=4030201");
}

// The ops with rules of their own behind the default line prefix, as a
// golden listing (record lines only).
TEST_F(RecordFilesTest, RingTraceRulesGolden) {
  const fs::path golden = fs::path(QK_GOLDEN_DIR);
  Write("rules.log", ReadFile(golden / "ringtrace_rules.script"));
  std::string got;
  for (const auto& l : List({"rules.log"}, {})) got += l + "\n";
  if (std::getenv("QK_UPDATE_GOLDEN")) WriteFile(golden / "ringtrace_rules.txt", got);
  EXPECT_EQ(got, ReadFile(golden / "ringtrace_rules.txt"));
}

// A log large enough to be formatted in batches on worker threads lists as
// its records do one by one: the rules golden's records (Urgent records
// nesting others among them) and printf records, many times over.
TEST_F(RecordFilesTest, LargeLogListsAsItsRecordsOneByOne) {
  const fs::path golden = fs::path(QK_GOLDEN_DIR);
  std::string script = ReadFile(golden / "ringtrace_rules.script");
#ifdef QK_HAVE_PRINTFDECODE
  script += "printf time=5 thread=0x1a2b depth=2 format=\"%-12s|%08x|%5d\\n\" str:allocator u32:0xbeef i32:-17\n";
#endif
  Write("one.log", script);
  const auto once = List({"one.log"}, {});
  ASSERT_GT(once.size(), 10u);
  const int times = static_cast<int>(3 * 64 * 1024 / fs::file_size(m_dir / "one.log")) + 1;
  Write("many.log", script, times);
  const auto many = List({"many.log"}, {});
  ASSERT_EQ(many.size(), once.size() * static_cast<std::size_t>(times));
  for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(many[i], once[i % once.size()]) << i;
}

// The decode context runs on across the files of a sequence: the first
// record of the next file is a record of its own, with its own header.
TEST_F(RecordFilesTest, RingTraceAcrossASequence) {
  Write("seq.log", "ringtrace op=0x540a u32:1\n");
  Write("seq.log.1", "ringtrace op=0x540a u32:2\nringtrace op=0x5410 u32:3 u32:0xE6660045 u32:9\n");
  std::vector<std::string> args = {QK_LOGLISTER, "-f", "-o", "out.txt", "seq.log"};
  const Outcome r = qk::testkit::RunIn(m_dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expect = {"<< FlushAllDirty ctx=1", "<< FlushAllDirty ctx=2",
                                           "<< Foyer ctx=3 status=QKSTATUS_TOO_BIG(0xe6660045) retries=0x9"};
  EXPECT_EQ(RecordLines(ReadFile(m_dir / "out.txt")), expect);
}

#endif  // QK_HAVE_RINGTRACE

}  // namespace
