/*
 * Checks the drive queries and the profile functions against a fresh machine in a temporary
 * folder, so that the settings and files of one test do not reach the other. The profile test is
 * one sequence in which each step builds on the file left by the steps before, and it compares the
 * raw bytes as well as the values read back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/disks.h"
#include "platform/files/files.h"
#include "platform/files/profile.h"

namespace {

using namespace qk;

TEST(Disks, FreeSpaceTypesAndMaskFollowTheDriveMap) {
  testkit::TempDir dir("qk-disks");
  machine::MachineSettings s;
  s.drives = {{'C', "drives/C"}, {'D', "drives/D"}, {'P', "drives/P"}};
  // Only D gets fixed figures, so its results can be compared exactly; for C the test can ask no
  // more than a positive number.
  s.extra["disks"] = {{"D.Free", "123456789"}, {"D.Type", "5"}};
  testkit::UseFreshMachine(dir.Path(), s);

  ULARGE_INTEGER free{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &free, &total, &totalFree));
  EXPECT_EQ(free.QuadPart, 123456789u);
  EXPECT_EQ(totalFree.QuadPart, 123456789u);
  EXPECT_GE(total.QuadPart, free.QuadPart);
  // A lower-case letter and a path below the root must still lead to the drive, and the totals may
  // be null.
  ASSERT_TRUE(GetDiskFreeSpaceExA("c:\\Pelmor", &free, nullptr, nullptr));
  EXPECT_GT(free.QuadPart, 0u);  // the host's own figure

  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &spc, &bps, &freeClusters, &totalClusters));
  // Clusters count only whole units: 123456789 / 4096 is 30140, so 123453440 bytes are expected
  // and the remaining 3349 are lost.
  EXPECT_EQ(std::uint64_t(spc) * bps * freeClusters, 123456789u / 4096 * 4096);

  // Cleared first, so that the 3 checked below must come from this call.
  SetLastError(0);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 3u);

  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  // Bit 0 stands for A, so C, D and P set bits 2, 3 and 15.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << ('P' - 'A')));
}

TEST(Profile, WritesReadsReplacesAndDeletesWithoutRegardToCase) {
  testkit::TempDir dir("qk-profile");
  testkit::UseFreshMachine(dir.Path());
  char buffer[64];

  // The file does not exist yet, so the default comes back with its length of 4.
  EXPECT_EQ(GetPrivateProfileStringA("HINSTANCE", "Setup.Exe", "none", buffer, sizeof buffer, "qkmapfile.map"), 4u);
  EXPECT_STREQ(buffer, "none");

  ASSERT_TRUE(WritePrivateProfileStringA("HINSTANCE", "Setup.Exe", "1234", "qkmapfile.map"));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "a", "1", "qkmapfile.map"));
  // The section is no longer the last one, so the new key must land before "[Other]". The next
  // call replaces a line in place and takes over the new spelling of the key.
  ASSERT_TRUE(WritePrivateProfileStringA("hinstance", "QkCpl.Exe", "-5", "qkmapfile.map"));
  ASSERT_TRUE(WritePrivateProfileStringA("HINSTANCE", "SETUP.EXE", "99", "qkmapfile.map"));

  std::ifstream in(*files::HostPath("C:\\WINDOWS\\qkmapfile.map"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[HINSTANCE]\r\nSETUP.EXE=99\r\nQkCpl.Exe=-5\r\n[Other]\r\na=1\r\n");

  EXPECT_EQ(GetPrivateProfileStringA("hinstance", "setup.exe", "", buffer, sizeof buffer, "qkmapfile.map"), 2u);
  EXPECT_STREQ(buffer, "99");
  // A small buffer cuts the value.
  EXPECT_EQ(GetPrivateProfileStringA("HINSTANCE", "QkCpl.Exe", "", buffer, 2, "qkmapfile.map"), 1u);
  EXPECT_STREQ(buffer, "-");
  // The key list.
  EXPECT_EQ(GetPrivateProfileStringA("HINSTANCE", nullptr, "", buffer, sizeof buffer, "qkmapfile.map"), 20u);
  // Each name has 9 characters and its zero, which makes the 20 returned; the 21st byte compared
  // is the closing zero.
  EXPECT_EQ(std::memcmp(buffer, "SETUP.EXE\0QkCpl.Exe\0\0", 21), 0);

  // A null value removes one line, while the null key in the next call removes "[Other]" together
  // with its header.
  ASSERT_TRUE(WritePrivateProfileStringA("HINSTANCE", "SETUP.EXE", nullptr, "qkmapfile.map"));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, "qkmapfile.map"));
  std::ifstream again(*files::HostPath("C:\\WINDOWS\\qkmapfile.map"), std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(again)), {});
  EXPECT_EQ(after, "[HINSTANCE]\r\nQkCpl.Exe=-5\r\n");
}

}  // namespace
