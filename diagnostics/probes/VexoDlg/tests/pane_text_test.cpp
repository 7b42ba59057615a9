// Find and Save on a rich edit pane of the dialog layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "diagnostics/probes/VexoDlg/PaneText.h"
#include "diagnostics/probes/VexoDlg/tests/unrtf_text.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/process/system_libraries.h"
#include "platform/ui/dialog.h"
#include "platform/ui/richedit.h"
#include "platform/windows/window_state.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::windows;

namespace {

// Gives each test a rich edit pane in a new dialog on a fresh machine. The tests put known text
// into the pane, set a selection, call the search or save function, and then read back the
// selection or the saved file. Positions are character offsets, with the end of a range just past
// its last character.
class PaneTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_root.Path());
    ui::DialogTemplate t;
    t.caption = "Pane";
    m_dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both windows
    // without checking them.
    ASSERT_TRUE(m_dialog);
    // The library registers the "RichEdit" window class, so it has to be loaded before the pane is
    // created.
    ASSERT_TRUE(LoadLibraryA("RICHED32.DLL"));
    m_pane = CreateWindow("RichEdit", "", {}, m_dialog);
    ASSERT_TRUE(m_pane);
  }
  void TearDown() override { DestroyWindow(m_dialog); }
  void Put(const char* text) {
    SetWindowText(m_pane, "");
    SendMessage(m_pane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    // The caret goes back to the start, so a test that sets no selection does not depend on where
    // the text change left it.
    Select(0, 0);
  }
  void Select(LONG from, LONG to) {
    CHARRANGE r{from, to};
    SendMessage(m_pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  }
  CHARRANGE Selection() {
    CHARRANGE r;
    SendMessage(m_pane, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }

  testkit::TempDir m_root{"vexodlg-pane"};
  HWND m_dialog = nullptr, m_pane = nullptr;
};

TEST_F(PaneTextTest, FindGoesDownFromAfterTheSelectionStart) {
  // A line end counts as two positions: "Word" is 6 to 10, the carriage return and line feed are
  // 10 and 11, and "word" starts at 12. "words" starts at 17 and the last "Word" at 23.
  Put(">echo Word\r\nword words Word\r\n");
  struct Case {
    CHARRANGE from;
    const char* text;
    vexo::FindOptions options;
    bool found;
    CHARRANGE hit;
  } cases[] = {
      {{0, 0}, "word", {}, true, {6, 10}},
      {{6, 10}, "word", {}, true, {12, 16}},     // the next one, not the selected
      {{6, 6}, "word", {}, true, {6, 10}},       // no selection: from the start
      {{0, 0}, "word", {true, false}, true, {12, 16}},
      {{13, 17}, "word", {false, true}, true, {23, 27}},  // "words" is no whole word
      {{23, 27}, "word", {}, false, {23, 27}},   // nothing after: the selection stays
      {{0, 0}, "absent", {}, false, {0, 0}},
  };
  // A hit is selected by the search itself, so the selection is checked as well as the result.
  // There is no wrap to the top: from 23 the search fails although "Word" at 6 and "word" at 12
  // would match.
  for (const auto& c : cases) {
    Select(c.from.cpMin, c.from.cpMax);
    EXPECT_EQ(vexo::FindNextInPane(m_pane, c.text, c.options), c.found) << c.text << " from " << c.from.cpMin;
    CHARRANGE now = Selection();
    EXPECT_EQ(now.cpMin, c.hit.cpMin) << c.text << " from " << c.from.cpMin;
    EXPECT_EQ(now.cpMax, c.hit.cpMax) << c.text << " from " << c.from.cpMin;
  }
}

TEST_F(PaneTextTest, SavedTextAndRtfHoldThePaneText) {
  // Braces and the backslash are RTF's own syntax and must be escaped to come back as text; \xE9
  // is a byte outside ASCII.
  const char* text = ">echo hi\r\nhi {braces} \\ back\r\ncaf\xE9\r\n";
  Put(text);
  DWORD error = 0;
  ASSERT_EQ(vexo::SavePane(m_pane, "C:\\out.txt", false, &error), vexo::SaveResult::Saved);
  EXPECT_EQ(testkit::Slurp(m_root.Path() / "drives" / "C" / "out.txt"), text);
  ASSERT_EQ(vexo::SavePane(m_pane, "C:\\out.rtf", true, &error), vexo::SaveResult::Saved);
  fs::path rtf = m_root.Path() / "drives" / "C" / "out.rtf";
  // rfind with position 0 tests only the start of the file, so this means "begins with".
  EXPECT_EQ(testkit::Slurp(rtf).rfind("{\\rtf1", 0), 0u);
  // Read back by an independent reader.
  EXPECT_EQ(vexo::testing::UnrtfText(rtf), ">echo hi\nhi {braces} \\ back\ncaf\xE9\n");

  // A folder that does not exist: nothing created, the system's error.
  EXPECT_EQ(vexo::SavePane(m_pane, "C:\\NoSuchFolder\\out.txt", false, &error), vexo::SaveResult::NotCreated);
  // ERROR_PATH_NOT_FOUND, the code for a missing folder; a missing file alone would give 2.
  EXPECT_EQ(error, 3u);
}

}  // namespace
