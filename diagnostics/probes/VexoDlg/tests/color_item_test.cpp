// The Colors dialog's items as they are drawn.
#include <gtest/gtest.h>

#include "diagnostics/probes/VexoDlg/ColorItem.h"
#include "diagnostics/probes/VexoDlg/Settings.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/ui/dialog.h"

using namespace qk;

namespace {

// Draws one list item per case on a bare dialog and compares the operations the dialog layer
// recorded with the exact list expected. The dialog only supplies a device context, since the
// items are drawn by direct calls and not by a list box.
TEST(ColorItemTest, SwatchesAreFramedTwoPixelsInAndDefaultIsAWord) {
  testkit::TempDir root{"vexodlg-color"};
  testkit::UseFreshMachine(root.Path());
  ui::DialogTemplate t;
  t.caption = "Colors";
  HWND dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
  ASSERT_TRUE(dialog);
  MEASUREITEMSTRUCT measure;
  vexo::MeasureColorItem(&measure);
  // The swatch is inset two pixels at top and bottom, so four pixels or fewer would leave it no
  // height. The 16 pixel items below leave 12.
  EXPECT_GT(measure.itemHeight, 4u);
  struct Case {
    const char* name;
    vexo::COLORREF color;
    UINT state;
    std::vector<std::string> drawn;
  } cases[] = {
      // A COLORREF is blue, green, red from the top byte down.
      {"blue", 0xFF0000, 0, {"fill 0,16,100,32 #FFFFFF", "fill 2,18,98,30 #0000FF", "frame 2,18,98,30 #000000"}},
      {"default",
       vexo::kDefaultColor,
       0,
       {"fill 0,16,100,32 #FFFFFF", "drawtext 2,18,98,30 \"Default\" Arial 12 #000000 transparent format=0x24"}},
      {"selected with the focus",
       0x0000FF,
       ODS_SELECTED | ODS_FOCUS,
       {"fill 0,16,100,32 #000080", "fill 2,18,98,30 #FF0000", "frame 2,18,98,30 #000000", "focus 0,16,100,32"}},
  };
  for (const auto& c : cases) {
    DRAWITEMSTRUCT item;
    item.CtlType = ODT_LISTBOX;
    item.itemState = c.state;
    // The top edge is 16, not 0, so drawing measured from the window's corner would not match.
    item.rcItem = windows::RECT{0, 16, 100, 32};
    item.itemData = c.color;
    // Taken and released once per case, because the comparison expects this case's operations
    // alone.
    item.hDC = GetDC(dialog);
    vexo::DrawColorItem(item);
    ReleaseDC(dialog, item.hDC);
    EXPECT_EQ(ui::LastPaint(dialog), c.drawn) << c.name;
  }
  windows::DestroyWindow(dialog);
}

}  // namespace
