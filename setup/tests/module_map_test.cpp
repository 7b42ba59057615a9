/*
 * Checks the module map and the setup log: which drive they land on, what the lines look like and
 * what WriteModuleMap returns. UseWindowsFolder edits the member's machine.ini and loads the
 * machine again, and the drive of that folder decides where Pelmor.Map and PELMOR.LOG go. The
 * tests then read the files straight from the member's drive folders. The trace file is closed
 * before the log is read and again after each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "QKTrace.h"
#include "module_map.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "setup_member.h"

namespace {

using namespace setup;
using namespace setup::testing;
namespace files = qk::files;

// The member with machine.ini's WindowsFolder set (nullptr: left alone).
class ModuleMap : public SetupMember {
 protected:
  void UseWindowsFolder(const char* folder) {
    std::string ini = ReadFile(Root() / "machine.ini");
    ini.insert(ini.find('\n') + 1, std::string("WindowsFolder=") + folder + "\n");
    WriteFile(Root() / "machine.ini", ini);
    // The changed file counts only once the machine is loaded anew.
    qk::machine::Machine::Use(Root());
  }
  void TearDown() override { QKTracefile::Close(); }
};

// A handle is written as a signed 32-bit decimal number: its upper half is cut off, and a value
// from 0x80000000 up appears negative.
std::string MapLine(const char* name, qk::HMODULE module) {
  return std::string("Module ") + name + " = " +
         std::to_string(static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(module)))) +
         " \r\n";
}

TEST_F(ModuleMap, TheWindowsDriveHoldsTheMapAndTheLog) {
  UseWindowsFolder("D:\\WIN");
  std::filesystem::create_directories(Root() / "drives/D/WIN");
  // Old content makes the empty file below prove that kRestartMap truncates.
  WriteFile(Root() / "drives/D/Pelmor.Map", "old lines\r\n");

  EXPECT_EQ(WriteModuleMap(nullptr, nullptr, kRestartMap), 1);
  EXPECT_EQ(ReadFile(Root() / "drives/D/Pelmor.Map"), "");
  EXPECT_EQ(WriteModuleMap(nullptr, "Setup.Exe", kAppendMap), 1);
  const qk::HMODULE program = qk::GetModuleHandleA("Setup.Exe");
  EXPECT_EQ(WriteModuleMap(nullptr, "QKInstall.dll", kAppendMap), 1);
  // A module that is not loaded is written as 0.
  EXPECT_EQ(WriteModuleMap(nullptr, "Nothing.Exe", kAppendMap), 1);
  EXPECT_EQ(ReadFile(Root() / "drives/D/Pelmor.Map"),
            MapLine("Setup.Exe", program) + MapLine("QKInstall.dll", qk::GetModuleHandleA("QKInstall.dll")) +
                "Module Nothing.Exe = 0 \r\n");
  EXPECT_FALSE(std::filesystem::exists(Root() / "drives/C/Pelmor.Map"));

  // 0x1234 is 4660 in decimal, the number the profile entry must hold.
  EXPECT_EQ(WriteModuleMap(reinterpret_cast<qk::HMODULE>(std::uintptr_t{0x1234}), "QkCpl.Exe", kProfileMap), 1);
  EXPECT_EQ(ReadFile(Root() / "drives/D/WIN/qkmapfile.map"), "[HINSTANCE]\r\nQkCpl.Exe=4660\r\n");
  // Without a name kinds 0 and 1 do nothing.
  EXPECT_EQ(WriteModuleMap(nullptr, nullptr, kAppendMap), 0);
  EXPECT_EQ(WriteModuleMap(nullptr, nullptr, kProfileMap), 0);

  InitSetupLog();
  QKTracefile::Trace("a line\n");
  QKTracefile::Close();
  EXPECT_NE(ReadFile(Root() / "drives/D/PELMOR.LOG").find("a line\n"), std::string::npos);
}

TEST_F(ModuleMap, AMapOpenElsewhereIsLeftAlone) {
  WriteFile(Root() / "drives/C/Pelmor.Map", "kept\r\n");
  // Share mode 0 keeps others from opening the map, so both writes must return -1 and leave its
  // text as it is.
  files::HANDLE held = files::CreateFileA("C:\\Pelmor.Map", files::GENERIC_READ, 0, nullptr, files::OPEN_EXISTING,
                                          files::FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(files::IsValid(held));
  EXPECT_EQ(WriteModuleMap(nullptr, "Setup.Exe", kAppendMap), -1);
  EXPECT_EQ(WriteModuleMap(nullptr, nullptr, kRestartMap), -1);
  files::CloseHandle(held);
  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor.Map"), "kept\r\n");
}

TEST_F(ModuleMap, AnUnreadableWindowsFolderLogsToTheCDrive) {
  UseWindowsFolder("");
  InitSetupLog();
  QKTracefile::Close();
  EXPECT_NE(ReadFile(Root() / "drives/C/PELMOR.LOG").find("GetWindowsDirectory failed, err=2. Will log to C:\\PELMOR.LOG.\n"),
            std::string::npos);
  // With no Windows folder to take a drive from, the map falls back to C: as the log does.
  EXPECT_EQ(WriteModuleMap(nullptr, nullptr, kRestartMap), 1);
  EXPECT_TRUE(std::filesystem::exists(Root() / "drives/C/Pelmor.Map"));
}

}  // namespace
