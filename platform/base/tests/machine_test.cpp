/*
 * Makes machine roots in the temporary folder and checks what Machine reads back from them: the
 * defaults of a new root, settings written by CreateMachineRoot, and the limit on the computer
 * name.
 */
#include "platform/base/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qk::machine::Machine;
using qk::machine::MachineSettings;

namespace {
// The process id keeps parallel runs apart, and removing the folder clears what an earlier process
// with the same id left.
fs::path FreshRoot(const char* name) {
  fs::path root = fs::temp_directory_path() / ("qk-machine-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  return root;
}
}  // namespace

TEST(Machine, NewRootGetsDefaultsAndFolders) {
  fs::path root = FreshRoot("defaults");
  // No machine.ini exists yet, so the constructor behind Use writes the default one.
  const Machine& m = Machine::Use(root);
  EXPECT_TRUE(fs::exists(root / "machine.ini"));
  EXPECT_EQ(m.ComputerName(), "PELMOR1");
  EXPECT_FALSE(m.IsNT());
  EXPECT_EQ(m.PooledDriveLetter(), 'P');
  ASSERT_TRUE(m.DriveFolder('c'));
  EXPECT_EQ(*m.DriveFolder('C'), root / "drives/C");
  EXPECT_TRUE(fs::is_directory(root / "drives/P"));
  EXPECT_FALSE(m.DriveFolder('Q'));
  fs::remove_all(root);
}

TEST(Machine, SettingsRoundTripThroughIni) {
  fs::path root = FreshRoot("settings");
  MachineSettings s;
  // Exactly 15 characters, the longest name accepted.
  s.computerName = "OFFICE-PC-NUMBR";
  s.userName = "anna";
  s.identity = qk::machine::WindowsIdentity::NT;
  s.drives = {{'C', "c"}, {'Q', (root / "shared").string()}};
  s.pooledDrive = 'Q';
  s.clockScale = 250;
  s.extra["adapters"] = {{"eth0", "192.168.1.5"}};
  qk::machine::CreateMachineRoot(root, s);
  const Machine& m = Machine::Use(root);
  EXPECT_EQ(m.ComputerName(), "OFFICE-PC-NUMBR");
  EXPECT_EQ(m.UserName(), "anna");
  EXPECT_TRUE(m.IsNT());
  EXPECT_EQ(m.PooledDriveLetter(), 'Q');
  EXPECT_DOUBLE_EQ(m.ClockScale(), 250);
  EXPECT_EQ(*m.DriveFolder('q'), root / "shared");
  EXPECT_EQ(m.Value("ADAPTERS", "ETH0").value_or(""), "192.168.1.5");
  fs::remove_all(root);
}

TEST(Machine, ComputerNameOver15CharactersIsRefused) {
  MachineSettings s;
  s.computerName = "SIXTEEN-CHARS-XX";
  // The name has 16 characters; the throw comes before any folder is made, so nothing needs
  // removing.
  EXPECT_THROW(qk::machine::CreateMachineRoot(FreshRoot("long"), s), std::invalid_argument);
}
