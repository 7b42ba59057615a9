// The uninstall folder and the rename list of WININIT.INI, in process on a
// fresh member.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "QKTrace.h"
#include "leave_restore.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

// Binary mode keeps CR LF pairs as written, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LeaveRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_dir.Path());
    ::setenv("QK_MACHINE", m_dir.Path().c_str(), 1);
    // The trace is static state that outlives a fixture object, so it is closed first and then
    // pointed at this test's own directory.
    QKTracefile::Close();
    QKTracefile::Init((m_dir.Path() / "test.trc").c_str(), 0, 1);
    m_folder = C() / "Program Files" / "Uninstall information" / "Varko";
    fs::create_directories(m_folder);
    std::ofstream(m_folder / "QKProxyResolver.exe") << "x";
  }
  void TearDown() override { QKTracefile::Close(); }
  fs::path C() const { return m_dir.Path() / "drives" / "C"; }
  fs::path Wininit() const { return C() / "WINDOWS" / "WININIT.INI"; }
  // The trace is closed while its file is read, then opened again with the arguments from SetUp,
  // so later calls in the same test still have a trace.
  std::string Trace() {
    QKTracefile::Close();
    std::string text = ReadHost(m_dir.Path() / "test.trc");
    QKTracefile::Init((m_dir.Path() / "test.trc").c_str(), 0, 1);
    return text;
  }

  testkit::TempDir m_dir{"qk-leave"};
  fs::path m_folder;
};

TEST_F(LeaveRestore, TheUninstallFolderIsOnTheWindowsDrive) {
  // The old content shows that the call replaces the string and does not append to it.
  std::string folder = "old";
  EXPECT_EQ(resolver::GetUninstallFolder(folder), 1);
  EXPECT_EQ(folder, "C:\\Program Files\\Uninstall information\\Varko");
  EXPECT_EQ(resolver::SettingsPath(FALSE), "C:\\Program Files\\Uninstall information\\Varko\\proxyfile.txt");
  EXPECT_EQ(resolver::SettingsPath(TRUE), "proxyfile.txt");
}

TEST_F(LeaveRestore, TheRenameLineGoesRightBelowTheHeaderOrInANewSection) {
  // The expected line holds the 8.3 form of the path: "Uninstall information" shortens to
  // UNINST~1, while Varko already fits and is only put in capitals. It ends in CR LF even where
  // the list itself uses bare LF.
  const std::string line = "NUL=C:\\PROGRA~1\\UNINST~1\\VARKO\\QKPROX~1.EXE\r\n";
  const struct {
    const char* name;
    const char* before;  // nullptr: no file
    std::string after;
  } cases[] = {
      {"absent", nullptr, "[Rename]\r\n" + line},
      {"empty", "", "[Rename]\r\n" + line},
      {"lower-case header", "[boot]\r\nshell=x\r\n[rename]\r\nNUL=C:\\OLD\r\n[end]\r\n",
       "[boot]\r\nshell=x\r\n[rename]\r\n" + line + "NUL=C:\\OLD\r\n[end]\r\n"},
      {"no section", "[boot]\r\nshell=x\r\n", "[boot]\r\nshell=x\r\n[Rename]\r\n" + line},
      {"no section, last line unended", "[boot]\r\nshell=x", "[boot]\r\nshell=x\r\n[Rename]\r\n" + line},
      {"header last, unended", "[boot]\r\n[RENAME]", "[boot]\r\n[RENAME]\r\n" + line},
      {"header inside a line", "[boot]\r\nx=[Rename]\r\n", "[boot]\r\nx=[Rename]\r\n[Rename]\r\n" + line},
      {"LF lines", "[Rename]\nNUL=C:\\OLD\n", "[Rename]\n" + line + "NUL=C:\\OLD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the list. Removing an absent file is no error here, and a null
    // before leaves it absent, whereas "" creates an empty file.
    fs::remove(Wininit());
    if (c.before) std::ofstream(Wininit(), std::ios::binary) << c.before;
    EXPECT_EQ(resolver::ScheduleDeleteAtRestart("C:\\Program Files\\Uninstall information\\Varko\\QKProxyResolver.exe"),
              1);
    EXPECT_EQ(ReadHost(Wininit()), c.after);
  }
}

TEST_F(LeaveRestore, AMissingFileOrABusyListWritesNothing) {
  std::ofstream(Wininit(), std::ios::binary) << "[Rename]\r\n";
  // SetUp creates only QKProxyResolver.exe, so asking for the short name of QKTrace.dll fails with
  // error 2 (file not found) and the list keeps its bare header.
  EXPECT_EQ(resolver::ScheduleDeleteAtRestart("C:\\Program Files\\Uninstall information\\Varko\\QKTrace.dll"), 0);
  EXPECT_NE(Trace().find("Failed to create short name, error = 2.\n"), std::string::npos);
  EXPECT_EQ(ReadHost(Wininit()), "[Rename]\r\n");

  // Opened exclusively: another holder makes it fail.
  files::HANDLE held = files::CreateFileA("C:\\WINDOWS\\WININIT.INI", files::GENERIC_READ, 0, nullptr,
                                          files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(files::IsValid(held));
  // The folder itself exists, so the short name step succeeds and the call gets as far as opening
  // the list. There the handle held with share mode 0 causes error 32, a sharing violation.
  EXPECT_EQ(resolver::ScheduleDeleteAtRestart("C:\\Program Files\\Uninstall information\\Varko"), 0);
  files::CloseHandle(held);
  EXPECT_NE(Trace().find("Failed to open WININIT.INI. Error = 32\n"), std::string::npos);
  EXPECT_EQ(ReadHost(Wininit()), "[Rename]\r\n");
}

}  // namespace
