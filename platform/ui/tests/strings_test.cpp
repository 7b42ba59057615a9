/*
 * Checks loading of string resources by id, in narrow and wide form, from tables kept per module.
 * The tables are shared by the whole process, so the fixture clears them on both sides of each
 * test and registers the program's own table anew. The tests then compare counts, buffer contents
 * and the last error.
 */
#include "platform/ui/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/process/module.h"

using namespace qk;
using namespace qk::ui;

namespace {
const ResourceString kProgram[] = {
    {129, "Command line usage error"},
    {57344, "Vigilon - Scan Utility"},
    {17, "Could not find \"%s\"."},
    {18, ""},
    {19, "Price: \x80 5"},
};

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStringTables();
    RegisterStringTable(kProgram);
  }
  void TearDown() override { ClearStringTables(); }
};
}  // namespace

TEST_F(StringTables, LoadsCutsAndMisses) {
  char buf[64];
  EXPECT_EQ(LoadStringA(nullptr, 57344, buf, sizeof buf), 22);
  EXPECT_STREQ(buf, "Vigilon - Scan Utility");
  // The program's own handle is the same table as nullptr.
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 129, buf, sizeof buf), 24);

  char small[8];
  // Eight bytes hold seven characters and the terminator, and the count leaves the terminator out.
  // With one byte only the terminator fits and the count is 0.
  EXPECT_EQ(LoadStringA(nullptr, 129, small, sizeof small), 7);
  EXPECT_STREQ(small, "Command");
  char one[1] = {'x'};
  EXPECT_EQ(LoadStringA(nullptr, 129, one, 1), 0);
  EXPECT_EQ(one[0], '\0');

  for (UINT missing : {0u, 130u, 18u}) {
    SetLastError(0);
    // The old content shows that a miss empties the buffer instead of leaving it untouched.
    std::strcpy(buf, "stale");
    EXPECT_EQ(LoadStringA(nullptr, missing, buf, sizeof buf), 0) << missing;
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND) << missing;
    EXPECT_STREQ(buf, "");
  }
  SetLastError(0);
  EXPECT_EQ(LoadStringA(nullptr, 129, nullptr, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadStringA(nullptr, 129, buf, 0), 0);
}

TEST_F(StringTables, WideLoadsAndPointerForm) {
  char16_t w[32];
  // The single byte 0x80 becomes the euro sign U+20AC, one unit wide, which gives ten units in
  // all.
  EXPECT_EQ(LoadStringW(nullptr, 19, w, 32), 10);
  EXPECT_EQ(std::u16string(w), u"Price: \u20AC 5");
  const char16_t* p = nullptr;
  // With a size of 0 the buffer argument is taken as the place for a pointer to the stored text.
  // The returned count of 20 is what bounds that text, so the check builds its string from both.
  EXPECT_EQ(LoadStringW(nullptr, 17, reinterpret_cast<char16_t*>(&p), 0), 20);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::u16string(p, 20), u"Could not find \"%s\".");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 999, w, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(StringTables, ModulesKeepTheirOwnTables) {
  HMODULE wizard = process::RegisterModule("NSGWizard.dll");
  const ResourceString kWizard[] = {{129, "Wizard text"}, {200, "Only in the wizard"}};
  RegisterStringTable(kWizard, wizard);
  char buf[64];
  EXPECT_EQ(LoadStringA(wizard, 129, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "Wizard text");
  EXPECT_EQ(LoadStringA(nullptr, 129, buf, sizeof buf), 24);
  EXPECT_EQ(LoadStringA(nullptr, 200, buf, sizeof buf), 0);
  // Registering an id again replaces its text.
  const ResourceString kAgain[] = {{129, "Newer usage text"}};
  RegisterStringTable(kAgain);
  EXPECT_EQ(LoadStringA(nullptr, 129, buf, sizeof buf), 16);
  std::string_view text;
  // Replacing id 129 must leave the table's other entries as they were.
  ASSERT_TRUE(FindResourceString(nullptr, 57344, text));
  EXPECT_EQ(text, "Vigilon - Scan Utility");
}
