/*
 * Checks the QKUtil helpers: program names and paths, trace file naming and rotation, link times
 * of modules, status texts, and the error box that writes what it showed and what was answered to
 * the trace. Each fixture test gets a temporary folder with a machine root inside, so Windows
 * paths such as C:\Pelmor turn into host files the test can prepare and read. The program name,
 * the search folder, the loaded status library and the queued box answers are shared by the whole
 * process, so the fixture sets or resets them around each test. ErrorDisplayTest adds string
 * tables and a trace file, and compares the trace as a whole.
 */
#include "foundation/QKUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QKTrace.h"
#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "platform/text/message_module.h"
#include "platform/text/message_table.h"
#include "platform/ui/journal.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qkutil-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    UseMember(machine::WindowsIdentity::Win95);
    process::SetProgramWindowsName("QKStart.exe");
    fs::create_directories(m_dir / "empty");
    // The standard search is pointed at an empty folder, so a qkstatus.dll that happens to lie
    // beside the test program cannot supply texts.
    text::SetProgramFolderForSearch(m_dir / "empty");
    QKStatusText::ReloadStatusLibrary();
    ui::ResetMessageBoxAnswers();
  }
  void TearDown() override {
    // The trace lies below m_dir, so it is closed before the folder is removed.
    QKTracefile::Close();
    QKStatusText::ReloadStatusLibrary();
    text::SetProgramFolderForSearch({});
    ui::ResetMessageBoxAnswers();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // The two identities have separate roots, and C() follows the current one. Files and settings
  // made before a switch are not seen after it, so the switch has to come first.
  void UseMember(machine::WindowsIdentity identity) {
    machine::MachineSettings s;
    s.identity = identity;
    m_root = m_dir / (identity == machine::WindowsIdentity::NT ? "nt" : "w95");
    machine::CreateMachineRoot(m_root, s);
    machine::Machine::Use(m_root);
  }
  // A null value deletes the entry, which lets a table tell a missing setting from an empty one.
  void SetConfig(const char* subKey, const char* name, const char* value) {
    auto hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
    registry::Key key;
    ASSERT_EQ(hklm.Create(std::string("Software\\Varko\\Pelmor\\Configuration") + subKey, key), 0u);
    if (value) ASSERT_EQ(key.SetString(name, value), 0u);
    else key.DeleteValue(name);
  }
  fs::path C() const { return m_root / "drives" / "C"; }
  // Starts a fresh trace file and returns its host path.
  fs::path StartTrace() {
    // An EXPECT is used because an ASSERT returns without a value, which this function cannot do.
    EXPECT_TRUE(QKTracefile::Init("C:\\trace.txt", 0, 0, 0));
    return C() / "trace.txt";
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The reload at the end makes the next QKStatusText use the new module, and also ends an earlier
  // state in which no library was found.
  void WriteStatusModule(const fs::path& host, const char* source) {
    fs::create_directories(host.parent_path());
    auto table = text::MessageTable::ParseSource(source);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->WriteFile(host));
    QKStatusText::ReloadStatusLibrary();
  }
  fs::path m_dir, m_root;
};

// Calls a path function and folds its result into one string: the path on success, or the code in
// angle brackets, as in "<111>". The buffer is filled with Z beforehand so that a missing
// terminator shows up in the text. The size passed on can be made smaller than the real buffer to
// test the limits.
std::string Path(DWORD (*fn)(char*, DWORD, const char*, int), const char* name, int mode, DWORD size = 260,
                 DWORD* result = nullptr) {
  char buf[300];
  std::memset(buf, 'Z', sizeof buf);
  DWORD r = fn(buf, size, name, mode);
  if (result) *result = r;
  return r == 0 ? std::string(buf) : "<" + std::to_string(r) + ">";
}

}  // namespace

TEST(UtilNames, ButtonsAndIcons) {
  // The index is the button's own ID, from 1 for OK to 9 for HELP, and 0 stands for a box that
  // failed. Numbers outside this range give UNKNOWN.
  const char* names[] = {"FAILED", "OK", "CANCEL", "ABORT", "RETRY", "IGNORE", "YES", "NO", "CLOSE", "HELP", "UNKNOWN"};
  for (int i = 0; i <= 10; ++i) EXPECT_STREQ(GetButtonName(i), names[i]);
  EXPECT_STREQ(GetButtonName(11), "UNKNOWN");
  EXPECT_STREQ(GetButtonName(-1), "UNKNOWN");
  EXPECT_STREQ(GetIconMarker(MB_YESNO | MB_ICONHAND), "(X) ");
  EXPECT_STREQ(GetIconMarker(MB_ICONQUESTION), "(?) ");
  EXPECT_STREQ(GetIconMarker(MB_ICONEXCLAMATION | MB_TASKMODAL), "/!\\ ");
  EXPECT_STREQ(GetIconMarker(MB_ICONASTERISK), "(i) ");
  EXPECT_STREQ(GetIconMarker(MB_OK), "");
  // The marker depends on the icon bits alone, and 0x50 sets them to a value that stands for no
  // icon.
  EXPECT_STREQ(GetIconMarker(0x50), "");

  char text[] = "trailing \t\r\n";
  TrimTrailingSpace(text);
  EXPECT_STREQ(text, "trailing");
  // The trailing 0xA0 is kept, and so is the blank before it, since trimming stops at the first
  // character that is not space.
  char high[] = "caf\xE9 \xA0";  // 0xA0 is a character of the code page here
  TrimTrailingSpace(high);
  EXPECT_STREQ(high, "caf\xE9 \xA0");
}

TEST_F(UtilTest, ProgramNameAndFolder) {
  char buf[64];
  EXPECT_EQ(GetProgramName(nullptr, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "QKStart");
  // The result is the length actually written: three characters fit beside the terminator in a
  // buffer of 4.
  EXPECT_EQ(GetProgramName(nullptr, buf, 4), 3);  // cut to size - 1
  EXPECT_STREQ(buf, "QKS");
  EXPECT_EQ(GetProgramName(nullptr, buf, 0), 0);
  // The name ends at the first dot, not the last, so "my.tool.exe" gives "my".
  process::SetProgramWindowsName("my.tool.exe");
  EXPECT_EQ(GetProgramName(nullptr, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "my");

  EXPECT_EQ(GetModuleDirectory(nullptr, buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "C:\\Pelmor\\");
  // The folder with its terminator takes 11 bytes and would fit into 12. The call still fails,
  // because the full path of the program must fit before it is cut down to the folder.
  EXPECT_EQ(GetModuleDirectory(nullptr, buf, 12), 0);  // the full path does not fit
  EXPECT_EQ(GetModuleDirectory(nullptr, buf, 0), 0);
}

TEST_F(UtilTest, ProgramLocationPath) {
  // A backslash is added just when the location does not already end in a slash of either kind. A
  // missing and an empty location both give 1012, and a path that does not fit gives 111.
  struct Case {
    const char* location;  // null: value missing
    const char* name;
    DWORD size;
    DWORD result;
    const char* path;
  } cases[] = {
      {"C:\\Pelmor", "QKProxyServer.exe", 260, 0, "C:\\Pelmor\\QKProxyServer.exe"},
      {"C:\\Pelmor\\", "qkstatus.dll", 260, 0, "C:\\Pelmor\\qkstatus.dll"},
      {"C:/Pelmor/", "x", 260, 0, "C:/Pelmor/x"},
      {"C:\\Pelmor", "", 260, 0, "C:\\Pelmor\\"},
      {"C:\\Pelmor", "abc", 14, 0, "C:\\Pelmor\\abc"},  // 13 characters and the terminator
      {"C:\\Pelmor", "abcd", 14, 111, ""},
      {"", "x", 260, 1012, ""},
      {nullptr, "x", 260, 1012, ""},
  };
  for (auto& c : cases) {
    SetConfig("\\Utilities", "ProgramLocation", c.location);
    char buf[260];
    // The old content has to be gone after a failure as well: the failing rows expect an empty
    // string in place of "junk".
    std::strcpy(buf, "junk");
    EXPECT_EQ(GetProgramLocationPath(c.name, buf, c.size), c.result) << c.name;
    EXPECT_STREQ(buf, c.path) << c.name;
  }
}

TEST_F(UtilTest, TraceFilePathNaming) {
  // A name that starts with a dot is an extension for the program's name, and a null or empty one
  // means ".log". Any other name is taken as it is. Without a root folder the result is the bare
  // file name. The slash after TraceFiles is a backslash even when the root is written with
  // forward slashes.
  struct Case {
    const char* root;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C:\\Pelmor", ".log", "C:\\Pelmor\\TraceFiles\\QKStart.log"},
      {"C:\\Pelmor", nullptr, "C:\\Pelmor\\TraceFiles\\QKStart.log"},
      {"C:\\Pelmor", "", "C:\\Pelmor\\TraceFiles\\QKStart.log"},
      {"C:\\Pelmor\\", ".txt", "C:\\Pelmor\\TraceFiles\\QKStart.txt"},
      {"C:/Pelmor/", ".log", "C:/Pelmor/TraceFiles\\QKStart.log"},
      {"", ".log", "QKStart.log"},
      {nullptr, "fixed.log", "fixed.log"},
      {"C:\\Pelmor", "proxy.log", "C:\\Pelmor\\TraceFiles\\proxy.log"},
  };
  for (auto& c : cases) {
    SetConfig("", "RootDirectory", c.root);
    EXPECT_EQ(Path(GetTraceFilePath, c.name, 0), c.expected) << (c.root ? c.root : "(none)");
  }
  SetConfig("", "RootDirectory", "C:\\Pelmor");
  // 32 characters: the buffer needs 33.
  EXPECT_EQ(Path(GetTraceFilePath, ".log", 0, 33), "C:\\Pelmor\\TraceFiles\\QKStart.log");
  EXPECT_EQ(Path(GetTraceFilePath, ".log", 0, 32), "<111>");
  // Mode 2 refuses 44 bytes although no numbered file exists and the plain path needs 33: the room
  // for a number is demanded in advance.
  EXPECT_EQ(Path(GetTraceFilePath, ".log", 2, 44), "<111>");  // no room for a number
}

TEST_F(UtilTest, TraceFileRotation) {
  SetConfig("", "RootDirectory", "C:\\Pelmor");
  fs::path folder = C() / "Pelmor" / "TraceFiles";
  fs::create_directories(folder);
  auto write = [&](const char* name, const char* text) { std::ofstream(folder / name) << text; };

  // Mode 1 keeps the previous log once, as .old.
  write("x.log", "latest");
  write("x.log.old", "older");
  // The current log is renamed over the older .old file, so "older" is lost and the returned name
  // is free for a new log.
  EXPECT_EQ(Path(GetTraceFilePath, "x.log", 1), "C:\\Pelmor\\TraceFiles\\x.log");
  EXPECT_FALSE(fs::exists(folder / "x.log"));
  EXPECT_EQ(Read(folder / "x.log.old"), "latest");
  // With no current log the old one still goes: one previous log at most.
  EXPECT_EQ(Path(GetTraceFilePath, "x.log", 1), "C:\\Pelmor\\TraceFiles\\x.log");
  EXPECT_FALSE(fs::exists(folder / "x.log.old"));

  // Mode 2 numbers the next log past the highest ending.
  EXPECT_EQ(Path(GetTraceFilePath, "y.log", 2), "C:\\Pelmor\\TraceFiles\\y.log");
  write("y.log", "");
  EXPECT_EQ(Path(GetTraceFilePath, "y.log", 2), "C:\\Pelmor\\TraceFiles\\y.log.1");
  // An ending that is not a number does not count. With .2 present the next is .3, although .1 was
  // never made: gaps are not filled.
  write("y.log.old", "");
  write("y.log.2", "");
  EXPECT_EQ(Path(GetTraceFilePath, "y.log", 2), "C:\\Pelmor\\TraceFiles\\y.log.3");
  // The endings are compared as numbers. As text "10" would sort before "2", and the result would
  // be .3 again.
  write("y.log.10", "");
  EXPECT_EQ(Path(GetTraceFilePath, "y.log", 2), "C:\\Pelmor\\TraceFiles\\y.log.11");
}

TEST_F(UtilTest, ModuleLinkTime) {
  fs::create_directories(C() / "bin");
  // Builds the few fields of a PE image that are looked at: the MZ mark, the header offset at
  // 0x3C, and from there the signature, the time stamp at +8, the size of the optional header at
  // +20 and its magic at +24. put16 drops a write that would land past the end of the buffer.
  auto image = [](std::uint32_t peOffset, std::uint16_t optSize, std::uint16_t magic, std::size_t size) {
    std::string b(size, '\0');
    if (size >= 2) b[0] = 'M', b[1] = 'Z';
    auto put16 = [&](std::size_t at, std::uint16_t v) {
      if (at + 2 <= b.size()) b[at] = char(v & 0xFF), b[at + 1] = char(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put32(0x3C, peOffset);
    if (peOffset + 4 <= b.size()) b.replace(peOffset, 4, std::string("PE\0\0", 4));
    put32(peOffset + 8, 0x35623A1B);
    put16(peOffset + 20, optSize);
    put16(peOffset + 24, magic);
    return b;
  };
  // The headers must lie within the first 4096 bytes. They take 4 for the signature, 20 for the
  // file header and 224 for the optional header, 248 together: an offset of 4096 - 248 just fits,
  // and one byte further is refused. short.exe has sound headers but fewer than 4096 bytes, and
  // pe64.exe carries the 64-bit magic; both give 0.
  struct Case {
    const char* name;
    std::string bytes;
    DWORD expected;
  } cases[] = {
      {"good.exe", image(0x80, 224, 0x10B, 8192), 0x35623A1B},
      {"last.exe", image(4096 - 248, 224, 0x10B, 4096), 0x35623A1B},
      {"pe64.exe", image(0x80, 240, 0x20B, 8192), 0},
      {"small.exe", image(0x80, 200, 0x10B, 8192), 0},
      {"far.exe", image(4096 - 247, 224, 0x10B, 8192), 0},
      {"huge.exe", image(0xFFFFFFF0, 224, 0x10B, 8192), 0},
      {"short.exe", image(0x80, 224, 0x10B, 1024), 0},
      {"elf.so", "\x7F" "ELF" + std::string(8192, '\0'), 0},
  };
  for (auto& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before it is read.
    std::ofstream(C() / "bin" / c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(GetModuleLinkTime(("C:\\bin\\" + std::string(c.name)).c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(GetModuleLinkTime("C:\\bin\\absent.exe"), 0u);
  EXPECT_EQ(GetModuleLinkTime(nullptr), 0u);  // our own programs are not PE images
}

TEST_F(UtilTest, TaskListAndServiceByIdentity) {
  EXPECT_EQ(HideFromTaskList(0), 0);
  EXPECT_EQ(HideFromTaskList(1), 0);
  EXPECT_FALSE(IsRunningAsService());
  UseMember(machine::WindowsIdentity::NT);
  EXPECT_EQ(HideFromTaskList(1), 0);
  // Showing the program in the list again fails on NT, while on 95 both calls succeed.
  EXPECT_EQ(HideFromTaskList(0), -1);
  // On NT the answer is the opposite of having a console, so the expected value depends on how the
  // tests were started and is worked out here.
  EXPECT_EQ(IsRunningAsService(), !HasConsole());
}

TEST_F(UtilTest, StatusTextFromTheLibraryAndTheSystem) {
  WriteStatusModule(C() / "Pelmor" / "qkstatus.dll",
                    "0xE0002742=Engine: the network is down.\n"
                    "0xE6660045=The item is too big\\nfor the buffer.\n");
  // 10050 is 0x2742, and the library holds it as 0xE0002742. GetCode still returns the code that
  // was asked for, not the one that was found.
  QKStatusText net(10050);
  EXPECT_STREQ(net.GetText(), "Engine: the network is down.\r\n");
  EXPECT_TRUE(net.Found());
  EXPECT_EQ(net.GetCode(), 10050u);
  EXPECT_EQ(std::u16string(net.GetTextW()), u"Engine: the network is down.\r\n");

  // A width of 255 joins the lines: the break inside the text and the one at its end each become a
  // blank. With 12 the text is wrapped anew, so "The item is" fills the first line. A negative
  // width acts like 255.
  QKStatusText big(0xE6660045, 255);
  EXPECT_STREQ(big.GetText(), "The item is too big for the buffer. ");
  QKStatusText wrapped(0xE6660045, 12);
  EXPECT_STREQ(wrapped.GetText(), "The item is\r\ntoo big for\r\nthe buffer. ");
  QKStatusText negative(0xE6660045, -3);
  EXPECT_STREQ(negative.GetText(), "The item is too big for the buffer. ");

  QKStatusText system(2);
  EXPECT_STREQ(system.GetText(), "The system cannot find the file specified.\r\n");
  EXPECT_TRUE(system.Found());

  // Without any text the code itself is shown: in decimal up to 0xFFFF, above that as 0x and eight
  // lower-case hex digits.
  struct Case {
    DWORD code;
    const char* text;
  } missing[] = {{0xE7770099, "0xe7770099"}, {42, "42"}, {0xFFFF, "65535"}, {0x10000, "0x10000"}};
  for (auto& c : missing) {
    QKStatusText s(c.code);
    EXPECT_STREQ(s.GetText(), c.text);
    EXPECT_FALSE(s.Found());
    EXPECT_EQ(std::u16string(s.GetTextW()), text::AnsiToWide(c.text));
  }
}

TEST_F(UtilTest, StatusTextLooksUpTheShortCodeFirst) {
  // On NT the system knows 10050 itself, so the short code wins.
  UseMember(machine::WindowsIdentity::NT);
  // Three places are tried in turn: the library under the code itself, the system under the code
  // itself, then the library under the 0xE000 form. Here the second one answers; further down a
  // library entry for 10050 comes before it. The module is written after the change to NT because
  // C() lies in the root of the current identity.
  WriteStatusModule(C() / "Pelmor" / "qkstatus.dll", "0xE0002742=Engine: the network is down.\n");
  QKStatusText nt(10050);
  EXPECT_STREQ(nt.GetText(), "A socket operation encountered a dead network.\r\n");
  // A library text for the code itself comes before the system's.
  WriteStatusModule(C() / "Pelmor" / "qkstatus.dll", "10050=Library text.\n0xE0002742=Engine text.\n");
  QKStatusText own(10050);
  EXPECT_STREQ(own.GetText(), "Library text.\r\n");
}

TEST_F(UtilTest, StatusTextWithNoMessageAnywhere) {
  // No library in the ProgramLocation folder nor in the program's folder.
  ASSERT_EQ(QKStatusText::StatusLibrary(), nullptr);
  QKStatusText s(0xE6660045);
  EXPECT_STREQ(s.GetText(), "0xe6660045");
  QKStatusText net(10050);
  EXPECT_STREQ(net.GetText(), "10050");  // the 95 identity has no Winsock texts
  // The standard search finds it in the program's folder.
  WriteStatusModule(m_dir / "empty" / "QKSTATUS.DLL", "0xE6660045=Found by the search.\n");
  QKStatusText found(0xE6660045);
  EXPECT_STREQ(found.GetText(), "Found by the search.\r\n");
}

namespace {

// 1001 to 1004 use numbered inserts, where %2!d! prints the second one as a number. 1005 is a
// printf format instead, with %hs for a narrow and %ls for a wide string, so the two kinds need
// different formatters.
const ui::ResourceString kStrings[] = {
    {1001, "Could not open %1."},
    {1002, "Plain message."},
    {1003, "Two inserts: %1 and %2!d!."},
    {1004, "%1"},
    {1005, "%d items in %hs (%ls)"},
};

class ErrorDisplayTest : public UtilTest {
 protected:
  void SetUp() override {
    // The base has to run first, because StartTrace needs the machine root it creates. TearDown
    // goes in the opposite order.
    UtilTest::SetUp();
    ui::ClearStringTables();
    ui::RegisterStringTable(kStrings);
    m_trace = StartTrace();
  }
  void TearDown() override {
    ui::ClearStringTables();
    UtilTest::TearDown();
  }
  std::string Trace() { return Read(m_trace); }
  fs::path m_trace;
};

}  // namespace

TEST_F(ErrorDisplayTest, TraceLineWithErrorAndAnswer) {
  ui::QueueMessageBoxAnswer(IDNO);
  int button = DisplayErrorMessage("QKProxyServer", 42, 1001, MB_YESNO | MB_ICONQUESTION, 5, "C:\\x.txt");
  EXPECT_EQ(button, IDNO);
  // The parts are source and line, icon marker, message, system text, code and pressed button. The
  // box itself shows the message alone, as the journal entry below confirms.
  EXPECT_EQ(Trace(), "QKProxyServer(42) : (?) Could not open C:\\x.txt. Access is denied. (5) (NO)\n");
  auto journal = ui::ReadJournal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().text, "Could not open C:\\x.txt.");
  EXPECT_EQ(journal.back().answer, IDNO);
  EXPECT_EQ(journal.back().type & 0xFF, UINT(MB_YESNO | MB_ICONQUESTION));
  EXPECT_TRUE(journal.back().type & MB_TASKMODAL);  // no main window
}

TEST_F(ErrorDisplayTest, ErrorCodeForms) {
  // A code is printed as a signed decimal while it fits 16 bits, from -32768 to 32767, and as
  // eight hex digits beyond that: 32768 becomes 0x00008000. The system text for 193 has an insert
  // nobody fills, which is shown as <1>. A code of 0 adds nothing.
  struct Case {
    DWORD code;
    const char* tail;
  } cases[] = {
      {0x80004005, " Unspecified error (0x80004005)"},
      {0x8000FFFF, " (0x8000FFFF)"},  // an HRESULT the system has no text for
      {static_cast<DWORD>(-1), " (-1)"},
      {32767, " (32767)"},
      {static_cast<DWORD>(-32768), " (-32768)"},
      {32768, " (0x00008000)"},
      {193, " <1> is not a valid Win32 application. (193)"},
      {0, ""},
  };
  for (auto& c : cases) {
    m_trace = StartTrace();
    EXPECT_EQ(DisplayErrorMessage(nullptr, 0, 1002, MB_OK, c.code), IDOK);
    // An OK box adds no button part, and no line end.
    EXPECT_EQ(Trace(), std::string("Plain message.") + c.tail) << c.code;
  }
}

TEST_F(ErrorDisplayTest, MissingStringFallsBackToTheFixedBuffers) {
  EXPECT_EQ(DisplayErrorMessage("file.cpp", 7, 999, MB_OKCANCEL | MB_ICONHAND, 2), IDOK);
  // The string is looked up twice, first by the normal way, which throws, then by the one with
  // fixed buffers, so the failure is traced twice. The message stays empty, which leaves two
  // blanks after the marker.
  EXPECT_EQ(Trace(),
            "Failed to load string resource 999, error 1814.\n"
            "Caught a CResourceException while displaying error message.\n"
            "Failed to load string resource 999, error 1814.\n"
            "file.cpp(7) : (X)  The system cannot find the file specified. (2) (OK)\n");
  // A failed formatting goes the same way; the box is shown once.
  m_trace = StartTrace();
  auto before = ui::ReadJournal().size();
  ui::QueueMessageBoxAnswer(IDCANCEL);
  // The text wants two inserts and gets one, so both ways of formatting fail with 87. The box
  // still appears, with no message, and its answer is returned.
  EXPECT_EQ(DisplayErrorMessage(nullptr, 0, 1003, MB_OKCANCEL, 0, "only one"), IDCANCEL);
  EXPECT_EQ(ui::ReadJournal().size(), before + 1);
  EXPECT_EQ(Trace(),
            "Failed to format error message 1003, error 87.\n"
            "Caught a CResourceException while displaying error message.\n"
            "Failed to format error message 1003, error 87.\n"
            " (CANCEL)\n");
}

TEST_F(ErrorDisplayTest, FixedBuffersCutAndKeepAPressedButton) {
  auto before = ui::ReadJournal().size();
  std::string longInsert(3000, 'x');
  // IDYES is passed in as already pressed, so no box is shown and the same button is returned. The
  // insert of 3000 characters is cut to 1023, leaving room for the terminator in 1024.
  EXPECT_EQ(DisplayErrorMessageBuf("f.cpp", 1, 1004, MB_YESNO, 0x8000FFFF, IDYES, longInsert), IDYES);
  EXPECT_EQ(ui::ReadJournal().size(), before);  // no second box
  EXPECT_EQ(Trace(), "f.cpp(1) : " + std::string(1023, 'x') + " (0x8000FFFF) (YES)\n");

  ui::QueueMessageBoxAnswer(IDNO);
  m_trace = StartTrace();
  // With 0 as the pressed button the function shows the box itself and takes the queued answer.
  EXPECT_EQ(DisplayErrorMessageBuf(nullptr, 0, 1003, MB_YESNO | MB_ICONEXCLAMATION, 0, 0, "a", 2), IDNO);
  EXPECT_EQ(Trace(), "/!\\ Two inserts: a and 2. (NO)\n");
}

TEST_F(ErrorDisplayTest, ResourceStringLoadersAndFormatters) {
  std::string longText(1500, 'L');
  // The second entry is a view of the first 511 characters with no terminator after them, so the
  // loader has to go by the length. Both entries look into longText, which must not change while
  // they are registered.
  const ui::ResourceString more[] = {{2001, longText}, {2002, std::string_view(longText.data(), 511)}};
  ui::RegisterStringTable(more);
  std::string s;
  EXPECT_TRUE(LoadResourceString(2001, s));
  EXPECT_EQ(s, longText);
  EXPECT_TRUE(LoadResourceString(2002, s));
  EXPECT_EQ(s.size(), 511u);
  EXPECT_FALSE(LoadResourceString(2003, s));

  EXPECT_TRUE(FormatResourceString(s, 1005, 3, "files", u"wide"));
  EXPECT_EQ(s, "3 items in files (wide)");
  EXPECT_FALSE(FormatResourceString(s, 2003));

  EXPECT_TRUE(FormatResourceMessage(s, 1003, "one", 2));
  EXPECT_EQ(s, "Two inserts: one and 2.");
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // The result counts the characters kept: seven and a terminator fill the buffer of 8. For a
  // missing string it is 0, and the buffer is emptied instead of keeping the old text.
  EXPECT_EQ(FormatResourceMessageBuf(buf, sizeof buf, 1003, "one", 2), 7);
  EXPECT_STREQ(buf, "Two ins");
  EXPECT_EQ(FormatResourceMessageBuf(buf, sizeof buf, 2003), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(ErrorDisplayTest, ScriptedAnswerIsTracedAndJournalled) {
  fs::path script = m_dir / "ui.txt";
  // The pattern matches any message that begins with "Could not open". The script is reached
  // through QK_UI_SCRIPT, which is set for this one call and removed again so that later boxes are
  // not answered by it.
  std::ofstream(script) << "answer retry text \"Could not open*\"\n";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  int button = DisplayErrorMessage("QKStart", 88, 1001, MB_RETRYCANCEL | MB_ICONEXCLAMATION, 32, "P:\\a.txt");
  ::unsetenv("QK_UI_SCRIPT");
  EXPECT_EQ(button, IDRETRY);
  EXPECT_EQ(Trace(),
            "QKStart(88) : /!\\ Could not open P:\\a.txt. The process cannot access the file because it is being "
            "used by another process. (32) (RETRY)\n");
  auto journal = ui::ReadJournal();
  ASSERT_FALSE(journal.empty());
  // The journal records where an answer came from, so a scripted one can be told from others,
  // while the trace line shows just the button.
  EXPECT_EQ(journal.back().source, "script");
  EXPECT_EQ(journal.back().button, "RETRY");
  EXPECT_EQ(journal.back().caption, ui::ApplicationName());
}
