/*
 * Checks which Windows and system folders a member reports, from its identity or from a
 * WindowsFolder setting. Each case makes a new member root, edits its machine.ini if needed,
 * switches to it and then queries both folders. The ini must be final before Machine::Use, because
 * the queries answer for the member in use.
 */
#include "platform/files/system_folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"

namespace {

using namespace qk;

TEST(SystemFolders, FromTheIdentityAndTheSetting) {
  struct Case {
    const char* name;
    machine::WindowsIdentity identity;
    const char* setting;  // [machine] WindowsFolder, or nullptr
    const char* windows;
    const char* system;
  };
  const Case cases[] = {
      {"95", machine::WindowsIdentity::Win95, nullptr, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
      {"NT", machine::WindowsIdentity::NT, nullptr, "C:\\WINNT", "C:\\WINNT\\SYSTEM32"},
      {"set", machine::WindowsIdentity::Win95, "D:\\Win\\", "D:\\Win", "D:\\Win\\SYSTEM"},
      {"root", machine::WindowsIdentity::Win95, "E:\\", "E:\\", "E:\\SYSTEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir("qk-sysdir");
    machine::MachineSettings s;
    s.identity = c.identity;
    machine::CreateMachineRoot(dir.Path(), s);
    if (c.setting) {
      // The setting belongs to the [machine] section, which the file opens with.
      std::string ini;
      {
        // The inner scope closes the reader before the same file is opened for writing.
        std::ifstream in(dir.Path() / "machine.ini");
        ini.assign(std::istreambuf_iterator<char>(in), {});
      }
      // Inserting after the first line end puts the key directly below the section header, ahead
      // of the other keys.
      ini.insert(ini.find('\n') + 1, std::string("WindowsFolder=") + c.setting + "\n");
      std::ofstream(dir.Path() / "machine.ini") << ini;
    }
    machine::Machine::Use(dir.Path());
    char buffer[64];
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), std::strlen(c.windows));
    EXPECT_STREQ(buffer, c.windows);
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), std::strlen(c.system));
    EXPECT_STREQ(buffer, c.system);
    // A buffer too small answers the size needed, terminator included.
    EXPECT_EQ(GetSystemDirectoryA(buffer, 3), std::strlen(c.system) + 1);
    // The test makes no folders for the D: and E: settings, so existence is checked just for the
    // defaults.
    if (!c.setting) {
      EXPECT_EQ(files::GetFileAttributesA(c.system) & files::FILE_ATTRIBUTE_DIRECTORY,
                files::FILE_ATTRIBUTE_DIRECTORY)
          << "a new member has its system folder";
    }
  }
}

TEST(SystemFolders, AnEmptySettingFails) {
  testkit::TempDir dir("qk-sysdir");
  machine::MachineSettings s;
  machine::CreateMachineRoot(dir.Path(), s);
  // The key is present with no value, which must fail instead of falling back to the identity's
  // default folder.
  std::ofstream(dir.Path() / "machine.ini", std::ios::app) << "\n[machine]\nWindowsFolder=\n";
  machine::Machine::Use(dir.Path());
  char buffer[64] = "x";
  SetLastError(0);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
