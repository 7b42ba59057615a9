/*
 * Drives a rich edit pane inside a dialog purely by window messages and user input, and checks the
 * results through what the pane streams, finds, selects, copies and leaves in the journal. The
 * fixture loads the control's library, then builds a dialog holding that one pane, and takes both
 * down in the opposite order. Append and Stream are the two helpers: one writes coloured text at
 * the end, the other reads the content back as plain text or RTF.
 */
#include "platform/base/error.h"
#include "platform/ui/richedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/process/system_libraries.h"
#include "platform/text/message_module.h"
#include "platform/ui/dialog.h"
#include "platform/ui/journal.h"
#include "platform/ui/tests/ui_member.h"
#include "platform/windows/clipboard.h"

using namespace qk;
using namespace qk::ui;
using windows::SendMessage;

namespace {

// Stream-out callback: the cookie is the address of the std::string that Stream owns. It takes the
// whole chunk and reports that many bytes as written. The zero result tells the control to go on
// with the next chunk.
DWORD Collect(std::uintptr_t cookie, BYTE* buffer, LONG bytes, LONG* written) {
  reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bytes));
  *written = bytes;
  return 0;
}

class RichEdit : public testkit::UiMemberTest {
 protected:
  RichEdit() : UiMemberTest(ResetDialogUser) {}
  void SetUp() override {
    UiMemberTest::SetUp();
    // Loading the library is what makes the "RichEdit" window class available, so it has to come
    // before the dialog that names the class.
    m_library = LoadLibraryA("RICHED32.DLL");
    ASSERT_NE(m_library, nullptr);
    DialogTemplate t;
    t.id = 950;
    t.caption = "Pane";
    ControlTemplate pane;
    pane.id = 1002;
    pane.className = "RichEdit";
    // Read-only stops a user's typing but not the program's own EM_REPLACESEL, which is how Append
    // can still fill the pane.
    pane.style = DWORD{windows::WS_CHILD} | ES_MULTILINE | ES_READONLY;
    t.controls = {pane};
    m_dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
    ASSERT_NE(m_dialog, nullptr);
    m_pane = GetDlgItem(m_dialog, 1002);
  }
  // The dialog goes before the library, since the pane's window class belongs to that library.
  void TearDown() override {
    windows::DestroyWindow(m_dialog);
    FreeLibrary(m_library);
    UiMemberTest::TearDown();
  }
  // Adds text at the end in the given colour. The order matters: the caret moves first, the colour
  // is then set on the empty selection, and the replacement picks that colour up.
  void Append(const char* text, std::optional<COLORREF> color) {
    CHARRANGE end{-1, -1};
    SendMessage(m_pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMATA cf;
    cf.dwMask = CFM_COLOR;
    // With CFE_AUTOCOLOR set the control ignores crTextColor, so the 0 stored below for "no
    // colour" does not mean black.
    cf.dwEffects = color ? DWORD{0} : DWORD{CFE_AUTOCOLOR};
    cf.crTextColor = color.value_or(0);
    SendMessage(m_pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    SendMessage(m_pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
  }
  // Collects the pane's content as SF_TEXT or SF_RTF. The callback writes through the address of a
  // local, which works because SendMessage returns after the streaming is done.
  std::string Stream(WPARAM format) {
    std::string out;
    EDITSTREAM es;
    es.dwCookie = reinterpret_cast<std::uintptr_t>(&out);
    es.pfnCallback = Collect;
    SendMessage(m_pane, EM_STREAMOUT, format, reinterpret_cast<LPARAM>(&es));
    return out;
  }
  HMODULE m_library = nullptr;
  HWND m_dialog = nullptr, m_pane = nullptr;
};

}  // namespace

TEST_F(RichEdit, ColoursApplyAtTheInsertionPointOnly) {
  // A COLORREF is laid out as 0x00BBGGRR, so this is pure blue and shows up below as red0, green0,
  // blue255.
  Append(">", 0x00FF0000);
  Append("hello", 0x00FF0000);
  Append("\r\n", std::nullopt);
  Append("echo hello\r\n", std::nullopt);
  EXPECT_EQ(Stream(SF_TEXT), ">hello\r\necho hello\r\n");
  std::string rtf = Stream(SF_RTF);
  // rfind with a start of 0 can match only at position 0, so this asks whether the text begins
  // with the RTF header.
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  // The empty first entry of the table is the automatic colour, which makes blue number 1. Hence
  // \cf1 and \cf0 in the next checks, where the two blue appends have also merged into one run.
  EXPECT_NE(rtf.find("{\\colortbl ;\\red0\\green0\\blue255;}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\cf1 >hello}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\cf0 \\par\necho hello\\par\n}"), std::string::npos) << rtf;
  // Setting a colour at the caret leaves the text there as it was.
  CHARRANGE caret{3, 3};
  SendMessage(m_pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
  CHARFORMATA red;
  red.dwMask = CFM_COLOR;
  red.crTextColor = 0x000000FF;
  SendMessage(m_pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&red));
  EXPECT_EQ(Stream(SF_RTF), rtf);
  // SCF_ALL recolours the whole text, so nothing is blue any more and the colour has to leave the
  // table too.
  SendMessage(m_pane, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&red));
  EXPECT_EQ(Stream(SF_RTF).find("blue255"), std::string::npos);
  windows::DestroyWindow(m_dialog);
  std::string journalled;
  // The dialog's record carries the template id 950 as its type, and its text puts the control id
  // 1002 before the pane's content. The journal is read after the dialog has been destroyed.
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog" && r.type == 950) journalled = r.text;
  EXPECT_EQ(journalled, "1002:>hello\r\necho hello\r\n");
}

TEST_F(RichEdit, FindTextCases) {
  // The words start at 0, 5, 10 and 17 and the text is 21 long; the expected positions below
  // follow from that.
  SendMessage(m_pane, windows::WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Echo echo echoes ECHO"));
  struct Case {
    const char* text;
    WPARAM flags;
    // The search range. An end of -1 means the end of the text, and a match has to fit inside:
    // with 1 to 8 the word at 5 fails because it ends at 9.
    LONG from, to;
    LONG found;
  } cases[] = {
      {"echo", FR_DOWN, 0, -1, 0},
      {"echo", FR_DOWN | FR_MATCHCASE, 0, -1, 5},
      {"echo", FR_DOWN | FR_MATCHCASE, 6, -1, 10},
      {"echo", FR_DOWN | FR_MATCHCASE | FR_WHOLEWORD, 6, -1, -1},
      {"echo", FR_DOWN | FR_WHOLEWORD, 6, -1, 17},
      {"echo", 0, 21, 0, 17},  // upwards from the end
      {"echo", FR_DOWN, 1, 8, -1},  // not within the range
      {"", FR_DOWN, 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.flags) + " " + std::to_string(c.from));
    FINDTEXTEXA f;
    f.chrg = {c.from, c.to};
    f.lpstrText = c.text;
    EXPECT_EQ(SendMessage(m_pane, EM_FINDTEXTEX, c.flags, reinterpret_cast<LPARAM>(&f)), c.found);
    // chrgText is checked for hits only. Its end is exclusive, and the patterns that hit are four
    // letters long, so a hit at 17 ends at 21.
    if (c.found >= 0) {
      EXPECT_EQ(f.chrgText.cpMax, c.found + 4);
    }
  }
}

TEST_F(RichEdit, SelectionTextRangesNoticesAndCopy) {
  std::vector<CHARRANGE> notices;
  windows::SubclassWindow(m_dialog, [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    // Other notices carry other structures behind the same header, so the code is tested before
    // lParam is read as a SELCHANGE.
    if (m == windows::WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == EN_SELCHANGE)
      notices.push_back(reinterpret_cast<const SELCHANGE*>(l)->chrg);
    return 0;
  });
  SendMessage(m_pane, windows::WM_SETTEXT, 0, reinterpret_cast<LPARAM>(">hello\r\necho hello\r\n"));
  // Selection notices are asked for after the text is set, so that the selection made below
  // accounts for the single one expected.
  SendMessage(m_pane, EM_SETEVENTMASK, 0, ENM_SELCHANGE);
  CHARRANGE all{0, -1};
  SendMessage(m_pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  CHARRANGE got;
  SendMessage(m_pane, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  // The -1 comes back as the real end: 8 characters for the first line with its break and 12 for
  // the second.
  EXPECT_EQ(got.cpMax, 20);
  ASSERT_EQ(notices.size(), 1u);
  char buf[64];
  EXPECT_EQ(SendMessage(m_pane, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buf)), 20);
  TEXTRANGEA range;
  // The end is exclusive, so 1 to 6 skips the ">" and yields five characters. Reading a range
  // leaves the selection alone, and the copy below still takes everything.
  range.chrg = {1, 6};
  range.lpstrText = buf;
  EXPECT_EQ(SendMessage(m_pane, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)), 5);
  EXPECT_STREQ(buf, "hello");
  SendMessage(m_pane, WM_COPY, 0, 0);
  ASSERT_TRUE(windows::OpenClipboard(nullptr));
  HGLOBAL clip = windows::GetClipboardData(CF_TEXT);
  ASSERT_NE(clip, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(clip)), ">hello\r\necho hello\r\n");
  windows::CloseClipboard();
}

// A click puts the caret at a character, a double click selects its word.
TEST_F(RichEdit, ClicksSelectAtAPointAndDoubleClicksTheWord) {
  // "hello_world" covers 5 to 16, the comma is at 16 and "twice" runs from 18 to 23. The cases
  // show that an underscore belongs to a word, that a comma is selected by itself and that a
  // following blank is left out.
  Append("echo hello_world, twice", std::nullopt);
  struct Case {
    UserInputKind kind;
    int at;
    LONG min, max;
  };
  const Case cases[] = {
      {UserInputKind::Click, 7, 7, 7},         {UserInputKind::DoubleClick, 7, 5, 16},
      {UserInputKind::DoubleClick, 0, 0, 4},   {UserInputKind::DoubleClick, 16, 16, 17},
      {UserInputKind::DoubleClick, 22, 18, 23}, {UserInputKind::Click, 23, 23, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_TRUE(SendUserInput(m_pane, c.kind, {}, c.at));
    CHARRANGE r;
    SendMessage(m_pane, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.cpMin, c.min);
    EXPECT_EQ(r.cpMax, c.max);
  }
  // Position 99 lies past the 23 characters and is refused as a bad parameter, whereas typing is
  // refused because the pane is read-only.
  EXPECT_FALSE(SendUserInput(m_pane, UserInputKind::Click, {}, 99));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SendUserInput(m_pane, UserInputKind::Type, "x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
