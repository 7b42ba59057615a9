/*
 * Checks how module handles and file names are answered, on a fresh machine for each test. The
 * program's Windows name belongs to the process and not to that machine, so tests set it as they
 * need and the fixture puts it back afterwards.
 */
#include "platform/process/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include <filesystem>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/registry/registry.h"

using namespace qk;

namespace {
// Uses the returned length, so a failed call gives an empty string and the unset buffer is not
// read.
std::string ModulePath(HMODULE m) {
  char buf[300];
  DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
  return std::string(buf, n);
}

class ModuleName : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_root);
  }
  // Without this, a test that expects the default name would depend on which test ran before it.
  void TearDown() override {
    process::SetProgramWindowsName("platform_process_tests");
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  static void SetRootDirectory(std::string_view value) {
    registry::Key config;
    ASSERT_EQ(registry::Key::OpenRoot(registry::Root::LocalMachine)
                  .Create("Software\\Varko\\Pelmor\\Configuration", config),
              ERROR_SUCCESS);
    ASSERT_EQ(config.SetString("RootDirectory", value), ERROR_SUCCESS);
  }
  // Must stay declared before m_root, which is initialised from it.
  testkit::TempDir m_tmp{"qk-module"};
  const std::filesystem::path m_root = m_tmp.Path();
};
}  // namespace

TEST_F(ModuleName, ProgramPathIsUnderTheRootDirectory) {
  EXPECT_EQ(process::ProgramWindowsName(), "platform_process_tests.exe");
  EXPECT_EQ(ModulePath(nullptr), "C:\\Pelmor\\platform_process_tests.exe");
  // A name without an extension gains ".exe"; one that has it, as below, is kept.
  process::SetProgramWindowsName("QKStart");
  EXPECT_EQ(ModulePath(nullptr), "C:\\Pelmor\\QKStart.exe");
  EXPECT_EQ(ModulePath(GetModuleHandleA(nullptr)), "C:\\Pelmor\\QKStart.exe");
  process::SetProgramWindowsName("QKProxyServer.exe");
  EXPECT_EQ(process::ProgramWindowsName(), "QKProxyServer.exe");
  EXPECT_EQ(process::ProgramWindowsFolder(), "C:\\Pelmor\\");
}

TEST_F(ModuleName, RootDirectoryComesFromTheRegistry) {
  process::SetProgramWindowsName("QKStart");
  SetRootDirectory("D:\\Product");
  EXPECT_EQ(ModulePath(nullptr), "D:\\Product\\QKStart.exe");
  // A trailing backslash in the setting is not doubled, and an empty value falls back to the
  // default folder.
  SetRootDirectory("D:\\Product\\");
  EXPECT_EQ(ModulePath(nullptr), "D:\\Product\\QKStart.exe");
  SetRootDirectory("");
  EXPECT_EQ(ModulePath(nullptr), "C:\\Pelmor\\QKStart.exe");
}

// The full path has 21 characters, so it needs 22 bytes with its terminator. A cut result returns
// the buffer size, not the text length: 8 for the 7 characters that fit.
TEST_F(ModuleName, ShortBufferIsCutAndTerminated) {
  process::SetProgramWindowsName("QKStart");
  char buf[8];
  // The filler shows that the terminator comes from the call.
  std::memset(buf, 'x', sizeof buf);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 8), 8u);
  EXPECT_STREQ(buf, "C:\\Pelm");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Exactly the length: still one short of room for the terminator.
  char exact[21];
  EXPECT_EQ(GetModuleFileNameA(nullptr, exact, 21), 21u);
  EXPECT_STREQ(exact, "C:\\Pelmor\\QKStart.ex");
  char fits[22];
  EXPECT_EQ(GetModuleFileNameA(nullptr, fits, 22), 21u);
  EXPECT_STREQ(fits, "C:\\Pelmor\\QKStart.exe");
  EXPECT_EQ(GetModuleFileNameA(nullptr, fits, 0), 0u);
}

TEST_F(ModuleName, LibrariesAndUnknownHandles) {
  process::SetProgramWindowsName("QKCpl.exe");
  HMODULE wizard = process::RegisterModule("NSGWizard");
  // Registering again under another case or with the extension gives the existing handle.
  EXPECT_EQ(process::RegisterModule("nsgwizard.DLL"), wizard);
  EXPECT_NE(wizard, GetModuleHandleA(nullptr));
  EXPECT_EQ(GetModuleHandleA("NSGWIZARD.dll"), wizard);
  EXPECT_EQ(GetModuleHandleA("C:\\Elsewhere\\nsgwizard"), wizard);
  EXPECT_EQ(GetModuleHandleA("qkcpl.exe"), GetModuleHandleA(nullptr));
  // The path keeps the spelling of the first registration.
  EXPECT_EQ(ModulePath(wizard), "C:\\Pelmor\\NSGWizard.dll");

  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Data-file modules have odd handles; they have no file name to give.
  char buf[64];
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(std::uintptr_t{0x1001}), buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
