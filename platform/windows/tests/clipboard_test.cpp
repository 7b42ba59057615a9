/*
 * Takes the clipboard through its open, empty, set and close cycle on a fresh machine directory,
 * checking the refusals on the way and the text read back.
 */
#include "platform/windows/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk;
using namespace qk::windows;

namespace {

// A movable handle is not a pointer, so the copy needs the lock. The size includes the terminating
// zero.
HGLOBAL TextBlock(const char* text) {
  HGLOBAL h = GlobalAlloc(GHND, std::strlen(text) + 1);
  std::memcpy(GlobalLock(h), text, std::strlen(text) + 1);
  GlobalUnlock(h);
  return h;
}

}  // namespace

TEST(Clipboard, TextGoesThroughTheMembersClipboard) {
  testkit::TempDir dir("qk-clip");
  testkit::UseFreshMachine(dir.Path());
  SetLastError(0);
  EXPECT_FALSE(EmptyClipboard());  // not open
  EXPECT_EQ(GetLastError(), 1418u);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));  // one opener at a time
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  HGLOBAL text = TextBlock(">hello\r\necho hello\r\n");
  EXPECT_EQ(SetClipboardData(CF_TEXT, text), text);
  // Format 2 is refused even though the clipboard is open and emptied; the text set before it
  // stays.
  EXPECT_EQ(SetClipboardData(2, TextBlock("x")), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

  // Another process of the member reads the same file.
  ASSERT_TRUE(std::filesystem::exists(dir.Path() / "clipboard.txt"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL got = GetClipboardData(CF_TEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), ">hello\r\necho hello\r\n");
  // 6 + 2 + 10 + 2 characters and the terminating zero make 21 bytes.
  EXPECT_EQ(GlobalSize(got), 21u);
  CloseClipboard();
  EXPECT_EQ(GlobalLock(got), nullptr);  // the clipboard's blocks go with the close
}
