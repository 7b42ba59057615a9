/*
 * Checks how a wait cursor lies over the cursor a program has set: waits, which may nest, change
 * what CurrentCursor shows, while SetCursor and GetCursor go on working with the one beneath.
 */
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

using namespace qk;

TEST(Cursor, WaitShowsOverTheSetCursorUntilTheLastWaitEnds) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  SetCursor(arrow);
  EXPECT_EQ(ui::CursorName(ui::CurrentCursor()), "arrow");
  {
    ui::WaitCursor outer;
    EXPECT_EQ(ui::CursorName(ui::CurrentCursor()), "wait");
    {
      ui::WaitCursor inner;
      SetCursor(LoadCursorA(nullptr, IDC_IBEAM));  // set under the wait
    }
    // Leaving the inner scope ended one of two waits, so the wait still shows.
    EXPECT_TRUE(ui::IsWaitCursorShown());
    EXPECT_EQ(ui::CursorName(ui::CurrentCursor()), "wait");
    EXPECT_EQ(ui::CursorName(GetCursor()), "ibeam");
  }
  EXPECT_FALSE(ui::IsWaitCursorShown());
  EXPECT_EQ(ui::CursorName(ui::CurrentCursor()), "ibeam");
  ui::EndWaitCursor();  // no wait open: nothing to end
  ui::BeginWaitCursor();
  EXPECT_EQ(ui::CurrentCursor(), LoadCursorA(nullptr, IDC_WAIT));
  ui::EndWaitCursor();
  // SetCursor returns the cursor it replaces, here the one set beneath the wait.
  EXPECT_EQ(SetCursor(arrow), LoadCursorA(nullptr, IDC_IBEAM));
}

TEST(Cursor, OnlySystemCursorsLoad) {
  SetLastError(0);
  EXPECT_EQ(LoadCursorA(nullptr, reinterpret_cast<const char*>(std::uintptr_t{1})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(ui::CursorName(nullptr), "none");
}
