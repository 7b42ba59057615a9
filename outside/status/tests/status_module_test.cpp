/*
 * Checks that the message module qkstatus.dll loads on a newly made machine and yields the
 * expected text for known status codes. The fixture makes the machine before the test body runs;
 * the module handle then serves a lookup helper that turns a failed format into an empty string,
 * so unknown codes can be compared with "".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/text/format_message.h"
#include "platform/text/message_module.h"

using namespace qk;

namespace {

class StatusModule : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_dir / "member"); }
  testkit::TempDir m_tmp{"qkstatus"};
  // Declared after m_tmp, since members are initialised in that order and this one reads its path.
  const std::filesystem::path m_dir = m_tmp.Path();
};

}  // namespace

// A fresh member finds the built module by the standard search.
TEST_F(StatusModule, FoundOnAFreshMemberWithTheStatusTexts) {
  HMODULE m = LoadLibraryExA("qkstatus.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr) << GetLastError();
  auto text = [&](DWORD code) -> std::string {
    // IGNORE_INSERTS leaves %1-style inserts unexpanded, as no arguments are passed here.
    auto r = text::FormatMessageString(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, m, code);
    return r ? *r : "";
  };
  EXPECT_EQ(text(0xE6660045), "The item is too big.\r\n");
  EXPECT_EQ(text(0xE6660023), "The disk is full.\r\n");
  EXPECT_EQ(text(0xE777001B), "The file system driver cannot be called.\r\n");
  EXPECT_EQ(text(0xE66600C9), "Not a Orvane binary event log file (incorrect magic).\r\n");
  EXPECT_EQ(text(0xE0002742), "A socket operation encountered a dead network.\r\n");
  // Every status code gets some text; codes of no table and 0 get none here.
  for (DWORD code : {0xE6660003u, 0x66660001u, 0xE777006Au, 0x27770034u}) EXPECT_FALSE(text(code).empty()) << code;
  EXPECT_EQ(text(0), "");
  EXPECT_EQ(text(0xE6660004), "");
  EXPECT_EQ(text(0xE7770099), "");
  text::FreeMessageModule(m);
}
