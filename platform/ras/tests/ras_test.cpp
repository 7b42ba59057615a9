/*
 * Tests the phone book calls against a real file under a machine root that is made anew for each
 * test. Entries are stored with RasSetEntryDialParams and read back with RasGetEntryDialParams, so
 * a round trip covers both writing and parsing. The error texts need no member and are checked
 * without the fixture.
 */
#include "platform/ras/ras.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/machine.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ras;

namespace {

class Phonebook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's roots.
    root_ = fs::temp_directory_path() / ("qk-ras-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    machine::CreateMachineRoot(root_, {});
    machine::Machine::Use(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // p starts zeroed and each strncpy stops one short of its array, so the strings stay terminated
  // however long the arguments are.
  static RASDIALPARAMS Params(const char* entry, const char* user = "", const char* password = "") {
    RASDIALPARAMS p{};
    std::strncpy(p.szEntryName, entry, RAS_MaxEntryName);
    std::strncpy(p.szUserName, user, UNLEN);
    std::strncpy(p.szPassword, password, PWLEN);
    return p;
  }
  fs::path root_;
};

TEST_F(Phonebook, StoredEntryIsFoundWithoutRegardToCase) {
  RASDIALPARAMS in = Params("Net-Server", "pool", "pw");
  std::strcpy(in.szPhoneNumber, "5550100");
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &in, FALSE), 0u);
  RASDIALPARAMS out = Params("NET-server");
  BOOL kept = FALSE;
  ASSERT_EQ(RasGetEntryDialParams(nullptr, &out, &kept), 0u);
  EXPECT_TRUE(kept);
  EXPECT_STREQ(out.szUserName, "pool");
  EXPECT_STREQ(out.szPassword, "pw");
  EXPECT_STREQ(out.szPhoneNumber, "5550100");
  EXPECT_TRUE(fs::exists(root_ / "ras" / "rasphone.pbk"));
}

TEST_F(Phonebook, MissingEntryAndMissingBookGive623) {
  RASDIALPARAMS p = Params("Nowhere");
  BOOL kept = TRUE;
  // No book has been written yet. A missing file counts as a book without entries, hence 623 and
  // not 621.
  EXPECT_EQ(RasGetEntryDialParams(nullptr, &p, &kept), 623u);
  const RASDIALPARAMS other = Params("Other");
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &other, FALSE), 0u);
  EXPECT_EQ(RasGetEntryDialParams(nullptr, &p, &kept), 623u);
  RASDIALPARAMS empty = Params("");
  EXPECT_EQ(RasGetEntryDialParams(nullptr, &empty, &kept), 623u);
}

TEST_F(Phonebook, ReplacingAnEntryAndDroppingItsPassword) {
  const RASDIALPARAMS first = Params("Net", "a", "first"), second = Params("NET", "b", "second");
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &first, FALSE), 0u);
  // The name differs only in case, so this replaces the first entry. removePassword drops "second"
  // although the parameters carry it.
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &second, TRUE), 0u);
  RASDIALPARAMS out = Params("net");
  // Starts TRUE so that the FALSE below must come from the call.
  BOOL kept = TRUE;
  ASSERT_EQ(RasGetEntryDialParams(nullptr, &out, &kept), 0u);
  EXPECT_FALSE(kept);
  EXPECT_STREQ(out.szUserName, "b");
  EXPECT_STREQ(out.szPassword, "");
}

TEST_F(Phonebook, BadArgumentsAreRefused) {
  RASDIALPARAMS p = Params("Net");
  BOOL kept;
  p.dwSize = 12;
  EXPECT_EQ(RasGetEntryDialParams(nullptr, &p, &kept), 632u);
  EXPECT_EQ(RasSetEntryDialParams(nullptr, &p, FALSE), 632u);
  EXPECT_EQ(RasGetEntryDialParams(nullptr, nullptr, &kept), 87u);
  // A line break would split the entry in the file.
  RASDIALPARAMS broken = Params("Net", "a\r\n[Evil]");
  EXPECT_EQ(RasSetEntryDialParams(nullptr, &broken, FALSE), 87u);
  const RASDIALPARAMS bracket = Params("Bad]Name");
  EXPECT_EQ(RasSetEntryDialParams(nullptr, &bracket, FALSE), 87u);
  // The refused user name must not have left an [Evil] section in the file.
  RASDIALPARAMS evil = Params("Evil");
  EXPECT_EQ(RasGetEntryDialParams(nullptr, &evil, &kept), 623u);
}

TEST(RasErrorText, KnownUnknownAndTooSmall) {
  char text[256];
  ASSERT_EQ(RasGetErrorString(623, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Cannot find the phone book entry.");
  ASSERT_EQ(RasGetErrorString(676, text, sizeof text), 0u);
  EXPECT_STREQ(text, "The line is busy.");
  // 799 lies in the range 600-799 but has no text of its own, so the call succeeds with a text
  // that holds the number. 5 is outside the range and gives 87.
  ASSERT_EQ(RasGetErrorString(799, text, sizeof text), 0u);
  EXPECT_NE(std::strstr(text, "799"), nullptr);
  EXPECT_EQ(RasGetErrorString(5, text, sizeof text), 87u);
  // Four bytes cannot hold the 33 characters of this text and its terminator.
  EXPECT_EQ(RasGetErrorString(623, text, 4), 603u);
}

}  // namespace
