/*
 * Sends reports through EventLog on a temporary machine and checks what comes out: raw records in
 * the event file, printed text and registry values. The fixture makes a new machine folder for
 * each of its tests and selects it for the whole process, so reporters are built after that.
 * Device-mode reports are read back from the event file by byte offset, while print-mode reports
 * are caught from a memory stream or stderr. Two tests start this program again as a child, which
 * learns its machine and its role from environment variables. They read the event file after the
 * child has ended.
 */
#include "foundation/EventLog.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/QKUtil.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/text/message_module.h"
#include "platform/text/message_table.h"

// POSIX leaves this declaration to the program. SpawnChild copies the list to build a child's
// environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

// A program's reporter: built before main with mode 0, closed by its
// destruction at exit.
EventLog g_reporter("QKProxyServer", 1, 0, nullptr, nullptr);

using Bytes = std::vector<unsigned char>;

// Copies the bytes because fields may lie at offsets that are not aligned for a DWORD. The caller
// makes sure that four bytes follow at.
DWORD Get32(const Bytes& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
WORD Get16(const Bytes& b, size_t at) {
  WORD v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
// Reads up to the first zero byte, so at must point to a terminated string inside the record.
std::string Text(const Bytes& b, size_t at) { return reinterpret_cast<const char*>(b.data() + at); }

// The records of an event file whose ring has not wrapped, in order.
std::vector<Bytes> ReadRecords(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  if (f.size() < 64) return out;
  // The file starts with a 64-byte header, and the word at 24 tells where the next record would
  // go, which is the end of the valid ones.
  size_t next = Get32(f, 24);
  for (size_t p = 64; p + 60 <= next && p < f.size();) {
    DWORD len = Get32(f, p);
    // 56 fixed bytes and the closing length word make 60 the smallest record. Stopping on less
    // also keeps a zero length from holding the loop in one place forever.
    if (len < 60 || p + len > next) break;
    out.emplace_back(f.begin() + static_cast<long>(p), f.begin() + static_cast<long>(p + len));
    p += len;
  }
  return out;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qkevent-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    machine::MachineSettings s;
    // The computer name is stored in each record. With its terminator it takes 8 bytes, and the
    // offsets expected below depend on that.
    s.computerName = "MEMBER1";
    m_root = m_dir / "member";
    machine::CreateMachineRoot(m_root, s);
    machine::Machine::Use(m_root);
    // Registration without a file name falls back to the running program, so the process needs a
    // known Windows name.
    process::SetProgramWindowsName("QKProxyServer.exe");
    fs::create_directories(m_dir / "empty");
    // Points the message file search at an empty folder, so that nothing lying beside the test
    // program can be found by chance.
    text::SetProgramFolderForSearch(m_dir / "empty");
  }
  void TearDown() override {
    // The search folder belongs to the process, not to the fixture, and is reset before the
    // directory it names is removed.
    text::SetProgramFolderForSearch({});
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  fs::path C() const { return m_root / "drives" / "C"; }
  fs::path EventFile() const { return C() / "Pelmor" / "QKUSO.evt"; }
  std::vector<Bytes> Records() const { return ReadRecords(EventFile()); }
  // The one record the last report sent.
  Bytes Only() const {
    auto r = Records();
    EXPECT_EQ(r.size(), 1u);
    // After a failed count a blank record of the smallest usual size is returned, so that reads of
    // the fixed fields stay in bounds.
    return r.empty() ? Bytes(84, 0) : r.back();
  }
  // Turns "number=text" lines into a message table file in the folder that the member sees as
  // C:\Pelmor. The folder is created on the way.
  void WriteModule(const char* windowsName, const char* source) {
    fs::path host = C() / "Pelmor" / windowsName;
    fs::create_directories(host.parent_path());
    auto table = text::MessageTable::ParseSource(source);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->WriteFile(host));
  }
  static std::string Printed(EventLog& log, DWORD event, DWORD count, const char* const* strings,
                             DWORD dataLength = 0, const void* data = nullptr) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = ::open_memstream(&buf, &size);
    log.PrintEvent(event, count, strings, dataLength, data, f);
    // The stream sets buf and size when it is flushed or closed, so they are read after this. The
    // buffer comes from malloc and is freed here, once the text is copied.
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
  }
  // The printout without its time line.
  static std::string AfterTime(const std::string& printed) {
    // The time differs from run to run, so its label is checked and the rest of that line is
    // dropped.
    EXPECT_EQ(printed.rfind("Time:  ", 0), 0u) << printed;
    auto nl = printed.find('\n');
    return nl == std::string::npos ? printed : printed.substr(nl + 1);
  }
  // This test program again, running EventLogChild.Reports as the member.
  pid_t SpawnChild(const std::string& tag) const {
    std::vector<std::string> env;
    // Inherited values of both variables are left out, because a second entry of the same name
    // could hide the one added below. The lengths 11 and 18 take in the equals sign, so longer
    // names are not caught.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QK_MACHINE=", 11) && std::strncmp(*e, "QK_EVENTLOG_CHILD=", 18)) env.push_back(*e);
    env.push_back("QK_MACHINE=" + m_root.string());
    env.push_back("QK_EVENTLOG_CHILD=" + tag);
    // The pointers are taken after the last string is added. Another push_back on env could move
    // the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=EventLogChild.Reports";
    char* argv[] = {const_cast<char*>("event_log_child"), filter.data(), nullptr};
    pid_t pid = 0;
    // /proc/self/exe starts the very program that is running, and the filter limits it to the
    // child's test.
    EXPECT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  }
  fs::path m_dir, m_root;
};

TEST_F(EventLogTest, ProxyServerRecordsOnMember1) {
  EventLog log("QKProxyServer", 1);
  EXPECT_EQ(log.GetMode(), static_cast<DWORD>(QK_EVENTLOG_DEVICE));
  // Record times are whole seconds, so the clock is read before and after and each stamp has to
  // fall between the two.
  DWORD before = static_cast<DWORD>(std::time(nullptr));
  log.Report(0x4004000A);
  log.Report(0xC0040010, "listener", "8080");
  DWORD after = static_cast<DWORD>(std::time(nullptr));
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);

  const Bytes& a = records[0];
  // 56 fixed bytes, 14 for "QKProxyServer" and 8 for "MEMBER1" with their terminators make 78.
  // Padding brings that to 80, and the repeated length makes 84.
  ASSERT_EQ(a.size(), 84u);
  EXPECT_EQ(Get32(a, 0), 84u);
  // The length stands at both ends of a record, so a reader can also walk the file backwards.
  EXPECT_EQ(Get32(a, 80), 84u);
  EXPECT_EQ(Get32(a, 4), 0u);
  EXPECT_EQ(Get32(a, 8), 1u);  // numbered by the logger
  EXPECT_GE(Get32(a, 12), before);
  EXPECT_LE(Get32(a, 12), after);
  EXPECT_EQ(Get32(a, 20), 0x4004000Au);
  EXPECT_EQ(Get16(a, 24), 4u);
  EXPECT_EQ(Get16(a, 26), 0u);
  EXPECT_EQ(Get16(a, 28), 1u);
  EXPECT_EQ(Get16(a, 30), 0u);
  EXPECT_EQ(Get32(a, 32), 0u);
  // Without inserts the string offset still points just past the names. The data offset at 52 is
  // the same, as there are no strings in between.
  EXPECT_EQ(Get32(a, 36), 78u);
  EXPECT_EQ(Get32(a, 40), 0u);
  EXPECT_EQ(Get32(a, 44), 0u);
  EXPECT_EQ(Get32(a, 48), 0u);
  EXPECT_EQ(Get32(a, 52), 78u);
  // The explicit length of 22 keeps the zero bytes inside the literal, where a plain C string
  // would end at the first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 56), 22),
            std::string("QKProxyServer\0MEMBER1\0", 22));
  EXPECT_EQ(a[78], 0);
  EXPECT_EQ(a[79], 0);

  const Bytes& b = records[1];
  ASSERT_EQ(b.size(), 96u);  // 78 + "listener\0" + "8080\0" = 92, a whole word already
  EXPECT_EQ(Get32(b, 0), 96u);
  EXPECT_EQ(Get32(b, 92), 96u);
  EXPECT_EQ(Get32(b, 8), 2u);
  EXPECT_EQ(Get16(b, 24), 1u);
  EXPECT_EQ(Get16(b, 26), 2u);
  EXPECT_EQ(Get32(b, 36), 78u);
  // \000 uses all three octal digits, so the following 8080 stays text. The 14 bytes are 9 for
  // "listener" and 5 for "8080".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 78), 14), std::string("listener\0008080\0", 14));
  EXPECT_EQ(Get32(b, 48), 0u);
  EXPECT_EQ(Get32(b, 52), 92u);
}

TEST_F(EventLogTest, EventTypeFollowsTheSeverity) {
  const struct {
    DWORD code;
    // The top two bits of the code choose the type: 0 and 1 give information (4), 2 gives warning
    // (2) and 3 gives error (1). 0xE6660005 starts with binary 1110, so it counts as an error
    // whatever the bits after those two say.
    WORD type;
  } cases[] = {{0x00040001, 4}, {0x40040002, 4}, {0x80040003, 2}, {0xC0040004, 1}, {0xE6660005, 1}};
  EventLog log("QKProxyServer", 1);
  for (const auto& c : cases) log.Report(c.code);
  auto records = Records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(Get32(records[i], 20), cases[i].code);
    EXPECT_EQ(Get16(records[i], 24), cases[i].type) << std::hex << cases[i].code;
  }
}

TEST_F(EventLogTest, CategorySourceInsertsAndData) {
  {
    EventLog log("QKProxyResolver", 70000);
    log.Report(0x40040001);
    // The category field has 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Get16(Only(), 28), 4464u);
  }
  // Each block expects a single record, so the file of the previous one is removed first.
  fs::remove(EventFile());
  {
    const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 characters
    EventLog log(longName, 1);
    // A source keeps 31 characters, 26 capitals and 5 small letters here. With the terminator it
    // fills 32 bytes, which puts the computer name at 56 + 32.
    EXPECT_STREQ(log.GetSource(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
    log.Report(0x40040001);
    Bytes r = Only();
    EXPECT_EQ(Text(r, 56), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
    EXPECT_EQ(Text(r, 56 + 32), "MEMBER1");
    EXPECT_EQ(Get32(r, 36), 56u + 32 + 8);
  }
  fs::remove(EventFile());
  {
    EventLog log("QKProxyServer", 1);
    // A null insert in the middle is stored as an empty string and still counted, so the later
    // ones keep their numbers. The five bytes end at 83, padding gives 84, and the closing length
    // makes 88.
    log.Report(0x80040002, "a", nullptr, "b");
    Bytes r = Only();
    EXPECT_EQ(Get16(r, 26), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 78), 5), std::string("a\0\0b\0", 5));
    EXPECT_EQ(Get32(r, 52), 83u);
    EXPECT_EQ(r.size(), 88u);
  }
  fs::remove(EventFile());
  {
    EventLog log("QKProxyServer", 1);
    // The parameter number becomes the first insert, written as %%57 for a reader to look up in
    // the parameter file. The caller's string follows as the second.
    log.ReportParam(0xC0040003, 57, "host");
    Bytes r = Only();
    EXPECT_EQ(Get16(r, 26), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 78), 10), std::string("%%57\0host\0", 10));
  }
  fs::remove(EventFile());
  {
    EventLog log("QKProxyServer", 1);
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    log.ReportData(0xC0040004, 5, data, "x");
    Bytes r = Only();
    EXPECT_EQ(Get32(r, 48), 5u);
    EXPECT_EQ(Get32(r, 52), 80u);  // after "x\0"
    EXPECT_EQ(Bytes(r.begin() + 80, r.begin() + 85), Bytes(data, data + 5));
    EXPECT_EQ(r.size(), 92u);  // 85 padded to 88, then the length
    EXPECT_EQ(Bytes(r.begin() + 85, r.begin() + 88), Bytes(3, 0));
  }
}

TEST_F(EventLogTest, ModeZeroAndMissingDeviceStayQuiet) {
  {
    EventLog log("QKProxyServer", 1, 0, nullptr, nullptr);
    // The capture is ended before the checks, so that a failure message is not swallowed with it.
    testing::internal::CaptureStderr();
    log.Report(0xC0040001, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(EventFile()));
  }
  devices::SetStateValue("QKUSO", "Loaded", "0");
  EventLog log("QKProxyServer", 1);
  testing::internal::CaptureStderr();
  log.Report(0xC0040001, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(EventFile()));
  // Once the logger is there, switching to device mode again finds it.
  devices::SetStateValue("QKUSO", "Loaded", "1");
  // The mode was already set, yet this call has an effect: it tries the device again, which the
  // constructor could not open. The silent report "x" is lost and not sent later, hence one
  // record.
  EXPECT_EQ(log.SetMode(QK_EVENTLOG_DEVICE), static_cast<DWORD>(QK_EVENTLOG_DEVICE));
  log.Report(0xC0040001, "y");
  EXPECT_EQ(Records().size(), 1u);
  // Close also sets the mode to 0, so a later report is dropped without opening the device again.
  log.Close();
  EXPECT_EQ(log.GetMode(), 0u);
  log.Report(0xC0040001, "z");
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(EventLogTest, PrintModeTextsFromTheMessageFiles) {
  WriteModule("QKPXMSG.dll",
              "0x4004000A=The proxy server is listening on port %1 for %2.\n"
              "0xC0040011=Relay of %1 failed: %2\n"
              "0x40040012=Word %1 and more words that make this message run past the seventy-two column mark\n");
  WriteModule("QKPXPAR.dll", "57=The network adapter failed.\n");
  EventLog log("QKProxyServer", 1, QK_EVENTLOG_PRINT, "QKPXMSG", "QKPXPAR");
  ASSERT_NE(log.EventMessageModule(), nullptr);
  ASSERT_NE(log.ParameterMessageModule(), nullptr);

  // The count covers the null entry, which prints as ~~~ in place of %2. The event number is the
  // low half of the code: 0x000A is 10.
  const char* port[] = {"8080", nullptr};
  EXPECT_EQ(AfterTime(Printed(log, 0x4004000A, 2, port)),
            "Event: 10\nType:  Information\nThe proxy server is listening on port 8080 for ~~~.\n\n");

  // An insert that is %% and a number is replaced by that text from the parameter file, with its
  // line end removed and the number added in brackets.
  const char* param[] = {"mail", "%%57"};
  EXPECT_EQ(AfterTime(Printed(log, 0xC0040011, 2, param)),
            "Event: 17\nType:  Error\nRelay of mail failed: The network adapter failed. (57)\n\n");
  // Hexadecimal is accepted too: 0x39 is 57, and the output shows it in decimal.
  const char* hexParam[] = {"mail", "%%0x39"};
  EXPECT_EQ(AfterTime(Printed(log, 0xC0040011, 2, hexParam)),
            "Event: 17\nType:  Error\nRelay of mail failed: The network adapter failed. (57)\n\n");
  // The number must run to the end of the insert. The trailing x makes this ordinary text, which
  // is printed unchanged.
  const char* notParam[] = {"mail", "%%57x"};
  EXPECT_EQ(AfterTime(Printed(log, 0xC0040011, 2, notParam)), "Event: 17\nType:  Error\nRelay of mail failed: %%57x\n\n");

  // Data prints as little-endian words, so 1 2 3 4 reads 04030201. The fifth byte stands alone in
  // a word filled up with zeros.
  const unsigned char data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(AfterTime(Printed(log, 0x80040099, 0, nullptr, 5, data)),
            "Event: 153\nType:  Warning\nEvent text not found.\n 04030201 00000005\n\n");

  // A word longer than the 72 columns gets a line of its own and is not cut. The line after it
  // ends at "column" with 69 characters, since " mark" would make it 74.
  std::string word(90, 'w');
  const char* longWord[] = {word.c_str()};
  EXPECT_EQ(AfterTime(Printed(log, 0x40040012, 1, longWord)),
            "Event: 18\nType:  Information\nWord\n" + word +
                "\nand more words that make this message run past the seventy-two column\nmark\n\n");

  // Write prints to stderr in print mode and sends nothing without the device.
  testing::internal::CaptureStderr();
  log.Report(0x4004000A, "80", "all");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Event: 10\nType:  Information\nThe proxy server is listening on port 80 for all.\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(EventFile()));
}

TEST_F(EventLogTest, MessageFileDiagnostics) {
  const struct {
    const char* eventFile;
    const char* parameterFile;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "EventLog: cannot load \"message file\".\nName not registered.\n"},
      {"NOSUCH", nullptr, "EventLog: cannot load \"NOSUCH\".\nFile not found.\n"},
      {"QKPXMSG", "NOPARAM", "EventLog: cannot load \"NOPARAM\".\nFile not found.\n"},
      {"BROKEN", nullptr, "EventLog: cannot load \"C:\\Pelmor\\BROKEN.dll\".\n"},
  };
  // Also creates the Pelmor folder, which the stream on the next line needs, as it makes no
  // directories itself.
  WriteModule("QKPXMSG.dll", "1=one\n");
  std::ofstream(C() / "Pelmor" / "BROKEN.dll") << "not a message table";
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // Built inside the capture, because the constructor itself loads the message files and prints
    // the complaint.
    EventLog log("QKProxyServer", 1, QK_EVENTLOG_PRINT, c.eventFile, c.parameterFile);
    std::string err = testing::internal::GetCapturedStderr();
    // Compares the start alone. For the broken file, found but unreadable, the reason that follows
    // is left open.
    EXPECT_EQ(err.substr(0, std::strlen(c.expected)), c.expected);
    // Print mode is on all the same.
    EXPECT_EQ(log.GetMode(), static_cast<DWORD>(QK_EVENTLOG_PRINT));
  }
}

TEST_F(EventLogTest, TextHelpers) {
  const struct {
    const char* in;
    int width;
    const char* out;
  } wraps[] = {
      {"one  two\r\n\tthree\r\n", 72, "one two three\n"},
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"aaaaaaaaaa b", 4, "aaaaaaaaaa\nb"},
      {"", 72, ""},
  };
  for (const auto& w : wraps) {
    std::string s = w.in;
    // Works in place and may shorten the text, so the result is read up to its new terminator and
    // not by the old size. The rows show white space collapsing to one space, a line of exactly 7
    // characters fitting width 7, and a long word left whole.
    WrapEventText(s.data(), w.width);
    EXPECT_EQ(std::string(s.c_str()), w.out) << w.in;
  }
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i);
  // Eight words of four bytes fill a line, so 36 bytes give one full line and one word. The array
  // holds 40, so reading past the given length would show up as a further word.
  char* dump = FormatEventData(36, bytes);
  ASSERT_NE(dump, nullptr);
  EXPECT_STREQ(dump,
               " 03020100 07060504 0b0a0908 0f0e0d0c 13121110 17161514 1b1a1918 1f1e1d1c\n"
               " 23222120\n");
  LocalFree(dump);

  // A known code gives the system's text with its line end kept, followed by the number. Unknown
  // ones give the number alone, in hexadecimal for 0xE7770099 and in decimal for 4242. The caller
  // frees the text with LocalFree.
  char* text = GetMessageText(2, nullptr);
  EXPECT_STREQ(text, "The system cannot find the file specified.\r\n (2)");
  LocalFree(text);
  text = GetMessageText(0xE7770099, nullptr);
  EXPECT_STREQ(text, "0xe7770099");
  LocalFree(text);
  text = GetMessageText(4242, nullptr);
  EXPECT_STREQ(text, "4242");
  LocalFree(text);
}

TEST_F(EventLogTest, RegisteringAnEventSource) {
  WriteModule("QKPXMSG.dll", "0x4004000A=Started on port %1.\n");
  WriteModule("QKPXPAR.dll", "57=Adapter failed.\n");
  ASSERT_EQ(RegisterEventLogSource("QKProxyServer", 2, "QKPXMSG", 3, "QKPXPAR"), 1);
  auto hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
  registry::Key key;
  ASSERT_EQ(hklm.Open("System\\CurrentControlSet\\Services\\EventLog\\Application\\QKProxyServer", key), 0u);
  // Captures key by reference, so after key is opened on another source below, the same helper
  // reads that one.
  auto text = [&](const char* name) {
    registry::Value v;
    EXPECT_EQ(key.GetValue(name, v), 0u) << name;
    EXPECT_EQ(v.type, registry::REG_SZ) << name;
    std::string s(v.data.begin(), v.data.end());
    // Registry strings may carry their terminator in the data, so the text is cut at the first
    // zero byte.
    return s.substr(0, s.find('\0'));
  };
  auto number = [&](const char* name) {
    registry::Value v;
    EXPECT_EQ(key.GetValue(name, v), 0u) << name;
    EXPECT_EQ(v.type, registry::REG_DWORD) << name;
    DWORD d = 0;
    if (v.data.size() == 4) std::memcpy(&d, v.data.data(), 4);
    return d;
  };
  // 7 is the sum of the three event types used: error 1, warning 2 and information 4.
  EXPECT_EQ(number("TypesSupported"), 7u);
  EXPECT_EQ(text("EventMessageFile"), "C:\\Pelmor\\QKPXMSG.dll");
  EXPECT_EQ(text("CategoryMessageFile"), "C:\\Pelmor\\QKPXMSG.dll");
  EXPECT_EQ(number("CategoryCount"), 3u);
  EXPECT_EQ(text("ParameterMessageFile"), "C:\\Pelmor\\QKPXPAR.dll");

  // A reporter without names finds its files through the registration.
  EventLog log("QKProxyServer", 1, QK_EVENTLOG_PRINT | QK_EVENTLOG_DEVICE, nullptr, nullptr);
  char buf[260];
  // The last argument of 1 selects the parameter file here. The path needs 22 bytes with its
  // terminator, so the 10-byte buffer on the next check yields null and not a shortened path.
  EXPECT_STREQ(GetEventMessageFile(log, buf, sizeof buf, 1), "C:\\Pelmor\\QKPXPAR.dll");
  EXPECT_EQ(GetEventMessageFile(log, buf, 10, 1), nullptr);
  const char* inserts[] = {"%%57"};
  EXPECT_EQ(AfterTime(Printed(log, 0x4004000A, 1, inserts)),
            "Event: 10\nType:  Information\nStarted on port Adapter failed. (57).\n\n");

  // No file name: the running program itself, in the System log.
  ASSERT_EQ(RegisterEventLogSource("QKDelNode", 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(hklm.Open("System\\CurrentControlSet\\Services\\EventLog\\System\\QKDelNode", key), 0u);
  EXPECT_EQ(text("EventMessageFile"), "C:\\Pelmor\\QKProxyServer.exe");
  // A category count of 0 and a null parameter file leave their values out of the key altogether.
  registry::Value none;
  EXPECT_NE(key.GetValue("CategoryCount", none), 0u);
  EXPECT_NE(key.GetValue("ParameterMessageFile", none), 0u);

  // Registration fails when either file cannot be found. The second call shows that a good event
  // file does not make up for a missing parameter file.
  EXPECT_EQ(RegisterEventLogSource("QKMissing", 2, "NOSUCH", 0, nullptr), 0);
  EXPECT_EQ(RegisterEventLogSource("QKMissing2", 2, "QKPXMSG", 0, "NOSUCH"), 0);
}

TEST_F(EventLogTest, KeyPathThatCannotBeFormedIsAFailure) {
  char buf[260];
  const char* path = GetEventLogKeyPath("QKProxyServer", 1, buf, sizeof buf);
  EXPECT_STREQ(path, "System\\CurrentControlSet\\Services\\EventLog\\System\\QKProxyServer");
  // The source, the log part and 44 bytes must fit.
  const DWORD need = 13 + 12 + 44;
  EXPECT_EQ(GetEventLogKeyPath("QKProxyServer", 2, buf, need), buf);
  EXPECT_STREQ(buf, "System\\CurrentControlSet\\Services\\EventLog\\Application\\QKProxyServer");
  EXPECT_STREQ(GetEventLogKeyPath("QKProxyServer", 2, buf, need - 1), "!?!?");

  WriteModule("QKPXMSG.dll", "1=one\n");
  std::string longSource(250, 'S');
  EXPECT_EQ(RegisterEventLogSource(longSource.c_str(), 2, "QKPXMSG", 0, nullptr), 0);
  auto hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
  registry::Key key;
  // The marker is not a key name. Registration has to stop on it, or a key called "!?!?" would now
  // exist.
  EXPECT_NE(hklm.Open("!?!?", key), 0u);
}

// The static reporter of a program that ends while the device is open and
// its message files loaded.
TEST_F(EventLogTest, StaticReporterClosesAtExit) {
  WriteModule("QKPXMSG.dll", "0x40040001=Child %1 event %2.\n");
  pid_t pid = SpawnChild("static");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A crash while the static reporter is destroyed would show up here, because it happens after
  // the child's test has passed. The record count matters too: a child that skipped its test would
  // also exit with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Records().size(), 1u);
}

// Two processes report at once; the event file keeps every record, each
// process's in its own order, numbered without gaps.
constexpr int kChildEvents = 150;

TEST_F(EventLogTest, TwoProcessesLoseNothing) {
  std::vector<pid_t> children;
  // Both children are started before either is waited for, so that their reports can overlap.
  for (int tag = 1; tag <= 2; ++tag) children.push_back(SpawnChild(std::to_string(tag)));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto records = Records();
  ASSERT_EQ(records.size(), 2u * kChildEvents);
  // Indexed by the tag, 1 or 2; slot 0 stays unused. Each slot holds the sequence number expected
  // next from that child, so a lost, repeated or swapped record fails at once.
  int next[3] = {0, 0, 0};
  for (size_t i = 0; i < records.size(); ++i) {
    // The logger numbers records across both processes, so the 300 must carry 1 to 300 in file
    // order.
    EXPECT_EQ(Get32(records[i], 8), i + 1);
    std::string tag = Text(records[i], 78);
    // The inserts begin at 78, as both names have the lengths used above. The sequence number
    // follows the tag and its terminator.
    std::string seq = Text(records[i], 78 + tag.size() + 1);
    int t = std::atoi(tag.c_str());
    ASSERT_TRUE(t == 1 || t == 2) << tag;
    EXPECT_EQ(std::atoi(seq.c_str()), next[t]++);
  }
}

// The reporting side of the test above, run in a child process.
TEST(EventLogChild, Reports) {
  // Without the variable this is an ordinary run of the whole program, where the test has nothing
  // to do and is skipped.
  const char* tag = std::getenv("QK_EVENTLOG_CHILD");
  if (!tag) GTEST_SKIP() << "runs as a child of EventLogTest.TwoProcessesLoseNothing";
  machine::Machine::Use(std::getenv("QK_MACHINE"));
  if (std::strcmp(tag, "static") == 0) {
    // Left open for the exit to close.
    ASSERT_EQ(RegisterEventLogSource("QKProxyServer", 2, "QKPXMSG", 0, nullptr), 1);
    // The device is opened first, and adding print mode then loads the message file through the
    // registration just made, as this reporter has no file names. Both are therefore in use when
    // the process ends.
    g_reporter.SetMode(QK_EVENTLOG_DEVICE);
    g_reporter.SetMode(QK_EVENTLOG_DEVICE | QK_EVENTLOG_PRINT);
    ASSERT_NE(g_reporter.EventMessageModule(), nullptr);
    g_reporter.Report(0x40040001, "static", "0");
    return;
  }
  EventLog log("QKProxyServer", 1);
  for (int i = 0; i < kChildEvents; ++i) log.Report(0x40040001, tag, std::to_string(i).c_str());
}

}  // namespace
