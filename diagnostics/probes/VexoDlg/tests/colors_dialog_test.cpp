// The Colors dialog's samples and what OK and Cancel take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/probes/VexoDlg/ColorsDialog.h"
#include "diagnostics/probes/VexoDlg/resource.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"

using namespace qk;

namespace {

// Runs the real Colors dialog with a callback in the user's place, which picks list entries, reads
// the samples and closes the dialog with Enter or Escape. The callback has to be set before
// ChooseColors, because it runs inside that call. The tests then look at the return value, the
// colours left in the settings and the dirty bits.
class ColorsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_root.Path()); }
  // The callbacks capture locals of their test by reference, so none may stay set once the test
  // has returned.
  void TearDown() override { ui::ResetDialogUser(); }
  // The sample's last paint, painted now if it is due.
  static std::vector<std::string> Sample(HWND dialog, int id) {
    HWND sample = GetDlgItem(dialog, id);
    UpdateWindow(sample);
    return ui::LastPaint(sample);
  }
  testkit::TempDir m_root{"vexodlg-colors"};
};

// 100 x 14 dialog units: 150 x 22 pixels. A COLORREF's bytes are blue,
// green, red from the top down; the record shows #RRGGBB.
TEST_F(ColorsDialogTest, SamplesShowTheChosenColoursInTheDisplayFontOnTheWindowColour) {
  vexo::DisplaySettings display;
  display.face = "Lucida Console";
  // In points: the samples are drawn at 16, which is 12 * 96 / 72.
  display.height = 12;
  display.bold = true;
  // The default is not a colour of its own, and its sample is drawn in black, the window-text
  // colour. The command colour below has its top byte set, which is blue, and shows as #0000FF.
  display.output = vexo::kDefaultColor;
  display.command = 0x00FF0000;
  // Filled while the dialog is up and compared after it has closed, in the order of the reads.
  std::vector<std::vector<std::string>> seen;
  ui::SetDialogUser([&](HWND dialog, const ui::DialogTemplate&) {
    seen.push_back(Sample(dialog, IDC_OUTPUT_SAMPLE));
    seen.push_back(Sample(dialog, IDC_COMMAND_SAMPLE));
    // Each choice redraws its own sample at once, the other not.
    EXPECT_TRUE(ui::SendUserInput(GetDlgItem(dialog, IDC_OUTPUT_COLORS), ui::UserInputKind::SelectIndex, {}, 10));
    seen.push_back(Sample(dialog, IDC_OUTPUT_SAMPLE));
    EXPECT_TRUE(ui::SendUserInput(GetDlgItem(dialog, IDC_COMMAND_COLORS), ui::UserInputKind::SelectIndex, {}, 0));
    seen.push_back(Sample(dialog, IDC_COMMAND_SAMPLE));
    // Read again after the command choice: it must still be the red of entry 10.
    seen.push_back(Sample(dialog, IDC_OUTPUT_SAMPLE));
    // Enter is OK here. It ends the dialog and lets ChooseColors return true.
    ui::PressEnter(dialog);
    return true;
  });
  ASSERT_TRUE(vexo::ChooseColors(GetModuleHandleA(nullptr), nullptr, display));
  // 14 dialog units of height are 14 * 13 / 8 = 22.75 pixels, cut to 22; 100 of width are 100 * 6
  // / 4 = 150.
  const std::string fill = "fill 0,0,150,22 #FFFFFF";
  auto text = [](const char* colour) {
    return "drawtext 0,0,150,22 \"Sample\" Lucida Console 16 bold " + std::string(colour) +
           " back #FFFFFF format=0x10";
  };
  std::vector<std::vector<std::string>> want = {
      {fill, text("#000000")},  // Default: the window-text colour
      {fill, text("#0000FF")},
      {fill, text("#FF0000")},  // entry 10, 0x0000FF
      {fill, text("#000000")},
      {fill, text("#FF0000")},
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(display.output, 0x0000FFu);
  EXPECT_EQ(display.command, vexo::kDefaultColor);
  // Both bits, because both colours end up different from where they began: output went from the
  // default to red, command from blue to the default.
  EXPECT_EQ(display.dirty, static_cast<vexo::DWORD>(vexo::kDirtyOutput | vexo::kDirtyCommand));
}

// The dirty bits follow from comparing colours, not from the act of choosing. Entry 0 is the
// default colour the output already has, so picking it and pressing OK is taken but marks nothing.
// Entry 3 followed by Escape changes neither the colour nor the bits.
TEST_F(ColorsDialogTest, CancelKeepsBothAndOkWithoutAChangeMarksNothing) {
  struct Case {
    const char* name;
    bool cancel;
    int outputIndex;  // chosen in the output list, -1 for none
    bool taken;
    vexo::COLORREF output;
    vexo::DWORD dirty;
  } cases[] = {
      {"cancel after a choice", true, 3, false, vexo::kDefaultColor, 0},
      {"ok with the same colour", false, 0, true, vexo::kDefaultColor, 0},
      {"ok untouched", false, -1, true, vexo::kDefaultColor, 0},
  };
  for (const auto& c : cases) {
    // New for each case, so that no colour or dirty bit carries over from the case before.
    vexo::DisplaySettings display;
    ui::SetDialogUser([&](HWND dialog, const ui::DialogTemplate&) {
      if (c.outputIndex >= 0)
        ui::SendUserInput(GetDlgItem(dialog, IDC_OUTPUT_COLORS), ui::UserInputKind::SelectIndex, {}, c.outputIndex);
      c.cancel ? ui::PressEscape(dialog) : ui::PressEnter(dialog);
      return true;
    });
    EXPECT_EQ(vexo::ChooseColors(GetModuleHandleA(nullptr), nullptr, display), c.taken) << c.name;
    EXPECT_EQ(display.output, c.output) << c.name;
    EXPECT_EQ(display.dirty, c.dirty) << c.name;
  }
}

}  // namespace
