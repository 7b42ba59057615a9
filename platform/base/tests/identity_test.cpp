// The member's computer and logon user names with the platform's buffer
// rules, and the logon user missing.
#include "platform/base/identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk;

namespace {

// Every UseMember call makes a new root inside the fixture's temporary folder and switches the
// process to it, so a test can pass through several members.
class Identity : public ::testing::Test {
 protected:
  void UseMember(const std::string& computer, const std::string& user) {
    machine::MachineSettings s;
    s.computerName = computer;
    s.userName = user;
    // The counter keeps roots apart even for a repeated computer name: OFFICE1-1, then OFFICE2-2.
    testkit::UseFreshMachine(m_dir.Path() / (computer + "-" + std::to_string(++m_count)), s);
  }
  testkit::TempDir m_dir{"qk-identity"};
  int m_count = 0;
};

TEST_F(Identity, ComputerNameFitsOrAsksForRoom) {
  UseMember("OFFICE1", "Anna");
  struct Case {
    DWORD size;
    BOOL ok;
    DWORD sizeAfter;
    DWORD error;
  } cases[] = {
      {16, TRUE, 7, 0}, {8, TRUE, 7, 0}, {7, FALSE, 8, ERROR_BUFFER_OVERFLOW}, {0, FALSE, 8, ERROR_BUFFER_OVERFLOW}};
  // OFFICE1 has 7 characters and needs 8 with its terminator, so 8 is the smallest size that
  // works: success reports 7, failure 8.
  for (const auto& c : cases) {
    char buffer[16] = "untouched";
    DWORD size = c.size;
    // Cleared so that an error left by an earlier row cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(GetComputerNameA(buffer, &size), c.ok) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    if (c.ok)
      EXPECT_STREQ(buffer, "OFFICE1");
    else
      EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Identity, UserNameCountsItsTerminatorAndFailsWithoutALogon) {
  UseMember("OFFICE1", "Anna");
  char buffer[256] = "";
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetUserNameA(buffer, &size));
  EXPECT_STREQ(buffer, "Anna");
  EXPECT_EQ(size, 5u);

  // One short of the 5 that Anna takes with its terminator.
  size = 4;
  EXPECT_FALSE(GetUserNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 5u);

  UseMember("OFFICE2", "");
  std::string before = "kept";
  size = sizeof buffer;
  // Known text shows whether the failing call wrote to the buffer.
  std::snprintf(buffer, sizeof buffer, "%s", before.c_str());
  EXPECT_FALSE(GetUserNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOGGED_ON);
  EXPECT_STREQ(buffer, "kept");
}

}  // namespace
