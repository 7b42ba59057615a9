/*
 * Opens the file, folder, font and find dialogs through their API calls while a callback plays the
 * user, then checks the returned structures, the error code and the message boxes shown. The
 * callback is installed with SetDialogUser before the call, since the modal dialogs return only
 * after the user is done. Message boxes go to the fixture's handler, which records them and hands
 * out queued answers. Two tests play dialogs from a script file instead, and the last one checks
 * the script parser alone, without a member or a window.
 */
#include "platform/ui/common_dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/runtime.h"
#include "platform/files/files.h"
#include "platform/ui/journal.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/richedit.h"
#include "platform/ui/tests/ui_member.h"
#include "platform/ui/ui_script.h"
#include "platform/windows/registered_messages.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ui;
using windows::HIWORD;
using windows::LOWORD;

namespace {

// The callbacks installed by the tests capture locals and the fixture by reference, so they must
// not stay installed once a test is over.
void ResetAll() {
  ResetDialogUser();
  ResetMessageBoxAnswers();
}

// A member with C:\Pelmor holding a.txt, b.rtf and the folders Other and
// Sub (which holds x.txt); the current folder is C:\Pelmor.
class CommonDialogs : public testkit::UiMemberTest {
 protected:
  CommonDialogs() : UiMemberTest(ResetAll) {}
  void SetUp() override {
    // Comes first because the folders below are made under the root of the machine that is current
    // after it.
    UiMemberTest::SetUp();
    fs::path c = machine::Machine::Current().Root() / "drives" / "C";
    fs::create_directories(c / "Pelmor" / "Sub");
    fs::create_directories(c / "Pelmor" / "Other");
    for (const char* f : {"Pelmor/a.txt", "Pelmor/b.rtf", "Pelmor/Sub/x.txt"}) std::ofstream(c / f) << "x";
    // Follows the creation of the folders, as a folder has to exist to become the current one.
    ASSERT_TRUE(files::SetCurrentDirectoryA("C:\\Pelmor"));
    // Notes the text of each box, then takes the next queued answer from the front. With the queue
    // empty it returns nullopt, so a case that queues nothing still has its boxes counted.
    SetMessageBoxHandler([this](const MessageBoxRequest& box) -> std::optional<int> {
      boxes.push_back(box.text);
      if (!boxAnswers.empty()) {
        int a = boxAnswers.front();
        boxAnswers.erase(boxAnswers.begin());
        return a;
      }
      return std::nullopt;
    });
  }
  std::vector<std::string> boxes;
  std::vector<int> boxAnswers;
};

// Pairs of label and pattern, each ended by a zero byte; the literal's own terminator adds the
// second zero that closes the list. Filter indexes count pairs from 1: 1 is *.txt, 2 is *.rtf and
// 3 shows both.
constexpr char kFilter[] = "Text\0*.txt\0Rich Text Format (RTF)\0*.rtf\0All files\0*.txt;*.rtf\0";

// One run of a file dialog: what the caller passes in, what the user does, and what must come
// back.
struct FileCase {
  const char* name;
  bool save;
  DWORD flags;
  DWORD filterIndex;
  int chooseFilter;                // 0: leave the type
  std::vector<std::string> typed;  // names typed, each followed by OK
  // Replies to message boxes, used in order.
  std::vector<int> boxAnswers;
  BOOL result;
  // Expected content of the caller's buffer; empty for a cancelled dialog, because the buffer
  // starts out empty.
  const char* path;
  DWORD filterOut;
  std::vector<std::string> filesShown;  // lst1 when the user came
  size_t boxes;
};

TEST_F(CommonDialogs, FileDialogsCheckTheNameAsTheirFlagsAsk) {
  // In "replace answered no", a.txt exists, so the prompt comes up; IDNO keeps the dialog open and
  // new.txt is then taken without a question, which makes one box. In "a folder name opens it",
  // Sub is entered rather than returned, and x.txt is then found inside it, so OFN_FILEMUSTEXIST
  // raises no box.
  const FileCase cases[] = {
      {"missing file", false, OFN_FILEMUSTEXIST, 1, 0, {"nope.txt", "a.txt"}, {}, 1, "C:\\Pelmor\\a.txt", 1, {"a.txt"}, 1},
      {"missing file allowed", false, 0, 1, 0, {"nope.txt"}, {}, 1, "C:\\Pelmor\\nope.txt", 1, {"a.txt"}, 0},
      {"replace answered no", true, OFN_OVERWRITEPROMPT, 1, 0, {"a.txt", "new.txt"}, {IDNO}, 1,
       "C:\\Pelmor\\new.txt", 1, {"a.txt"}, 1},
      {"replace answered yes", true, OFN_OVERWRITEPROMPT, 1, 0, {"a.txt"}, {IDYES}, 1, "C:\\Pelmor\\a.txt", 1,
       {"a.txt"}, 1},
      {"missing folder", true, OFN_PATHMUSTEXIST, 1, 0, {"nowhere\\f.txt", "Sub\\f.txt"}, {}, 1,
       "C:\\Pelmor\\Sub\\f.txt", 1, {"a.txt"}, 1},
      {"a folder name opens it", false, OFN_FILEMUSTEXIST, 1, 0, {"Sub", "x.txt"}, {}, 1, "C:\\Pelmor\\Sub\\x.txt",
       1, {"a.txt"}, 0},
      {"filter chosen", true, 0, 1, 2, {"c.rtf"}, {}, 1, "C:\\Pelmor\\c.rtf", 2, {"b.rtf"}, 0},
      {"filter given", false, 0, 3, 0, {"b.rtf"}, {}, 1, "C:\\Pelmor\\b.rtf", 3, {"a.txt", "b.rtf"}, 0},
      {"a typed pattern filters", false, 0, 1, 0, {"*.rtf", "b.rtf"}, {}, 1, "C:\\Pelmor\\b.rtf", 1, {"a.txt"}, 0},
      {"cancelled", false, 0, 1, 0, {}, {}, 0, "", 1, {"a.txt"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated for each case because a file dialog without OFN_NOCHANGEDIR can leave the current
    // folder where the file was chosen; after a case that ends in Sub, the next one would start
    // there.
    ASSERT_TRUE(files::SetCurrentDirectoryA("C:\\Pelmor"));
    boxes.clear();
    boxAnswers = c.boxAnswers;
    std::vector<std::string> shown;
    SetDialogUser([&](HWND dialog, const DialogTemplate&) {
      // Read before anything is typed, since a typed folder or pattern changes the list.
      shown = ListItems(dialog, lst1);
      if (c.chooseFilter) {
        EXPECT_TRUE(ChooseFilter(dialog, c.chooseFilter));
        // Picking another type refills the list, so the names are read again: with type 2 a.txt
        // gives way to b.rtf.
        shown = ListItems(dialog, lst1);
      }
      // ChooseFile returns true even when the dialog then refuses the name; otherwise "nope.txt"
      // would end the loop and a.txt would never be typed.
      for (const auto& name : c.typed)
        if (!ChooseFile(dialog, name)) break;
      if (c.typed.empty()) PressEscape(dialog);
      return true;
    });
    char file[260] = "";
    OPENFILENAMEA ofn;
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = c.filterIndex;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.Flags = c.flags | OFN_HIDEREADONLY;
    BOOL r = c.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    EXPECT_EQ(r, c.result);
    // Holds for the cancelled case too: FALSE with error 0 is how a caller tells a cancel from a
    // failure.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(file, c.path);
    EXPECT_EQ(ofn.nFilterIndex, c.filterOut);
    EXPECT_EQ(shown, c.filesShown);
    EXPECT_EQ(boxes.size(), c.boxes);
    if (r) {
      std::string path = c.path;
      // nFileOffset indexes the buffer at the first character after the last backslash: 10 for
      // C:\Pelmor\a.txt, 14 for C:\Pelmor\Sub\x.txt. The comparison is by text, as one side is a
      // std::string. A cancelled dialog has no name to point at and is skipped.
      EXPECT_EQ(file + ofn.nFileOffset, path.substr(path.find_last_of('\\') + 1));
    }
  }
}

TEST_F(CommonDialogs, FileDialogTitleFolderAndResults) {
  SetDialogUser([&](HWND dialog, const DialogTemplate& shown) {
    EXPECT_EQ(shown.caption, "Pick one");
    EXPECT_FALSE(windows::IsWindowVisible(GetDlgItem(dialog, chx1)));
    EXPECT_FALSE(windows::IsWindowVisible(GetDlgItem(dialog, psh14)));
    // The folder list runs from the drive root down to the open folder, followed by that folder's
    // subfolders; Sub has none, so it comes last.
    EXPECT_EQ(ListItems(dialog, lst2), (std::vector<std::string>{"c:\\", "pelmor", "sub"}));
    EXPECT_EQ(ListItems(dialog, cmb2), (std::vector<std::string>{"c:", "p:"}));
    EXPECT_EQ(ListItems(dialog, lst1), (std::vector<std::string>{"x.txt"}));
    // Typed without an extension: lpstrDefExt turns "x" into x.txt, which exists and so passes
    // OFN_FILEMUSTEXIST.
    return ChooseFile(dialog, "x");
  });
  char file[260] = "ignored";
  char title[16] = "";
  OPENFILENAMEA ofn;
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  ofn.lpstrInitialDir = "c:\\pelmor\\sub";
  ofn.lpstrTitle = "Pick one";
  ofn.lpstrDefExt = "txt";
  // OFN_NOCHANGEDIR matters to the second half of the test: the current folder stays C:\Pelmor
  // although a file in Sub is chosen, and the second call, given no initial folder, finds a.txt
  // there.
  ofn.Flags = OFN_HIDEREADONLY | OFN_NONETWORKBUTTON | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  // The folder was passed in lower case, yet the path comes back spelled as on the disk.
  EXPECT_STREQ(file, "C:\\Pelmor\\Sub\\x.txt");
  EXPECT_STREQ(title, "x.txt");
  // nFileExtension points just past the dot.
  EXPECT_EQ(std::string(file + ofn.nFileExtension), "txt");

  // A buffer too small gets the size it needs.
  SetDialogUser([](HWND dialog, const DialogTemplate&) { return ChooseFile(dialog, "a.txt"); });
  char tiny[8] = "";
  ofn.lpstrFile = tiny;
  ofn.nMaxFile = sizeof tiny;
  ofn.lpstrInitialDir = nullptr;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // On FNERR_BUFFERTOOSMALL the first two bytes of the buffer hold the needed size instead of
  // text. C:\Pelmor\a.txt has 15 characters, so with the terminator the value is 16. memcpy reads
  // it out of the char array without alignment or aliasing trouble.
  WORD need;
  std::memcpy(&need, tiny, sizeof need);
  EXPECT_EQ(need, std::strlen("C:\\Pelmor\\a.txt") + 1);
}

// An old-style dialog of the program's own template, as a folder chooser
// does it: the hook sees the selection notices and may refuse a name.
TEST_F(CommonDialogs, OldStyleTemplateAndHook) {
  // The controls carry the standard ids (edt1, lst1, cmb1 and so on) because the dialog code finds
  // its fields by them; 1023 is an extra one of the program's own.
  DialogTemplate t;
  t.id = 160;
  t.caption = "Change Folder";
  t.controls = {{edt1, ControlKind::Edit, ""},      {lst1, ControlKind::ListBox, ""},
                {cmb1, ControlKind::ComboBox, ""},  {lst2, ControlKind::ListBox, ""},
                {cmb2, ControlKind::ComboBox, ""},  {1023, ControlKind::Edit, ""},
                {IDOK, ControlKind::DefPushButton, "OK"}, {IDCANCEL, ControlKind::PushButton, "Cancel"}};
  ResourceScript script;
  script.dialogs.push_back(t);
  RegisterResources(script);

  // Registering the same text again gives the same message number, which is how program and dialog
  // agree on it; the literal string below must therefore yield selChange too.
  UINT selChange = windows::RegisterWindowMessageA(LBSELCHSTRING);
  UINT fileOk = windows::RegisterWindowMessageA(FILEOKSTRING);
  ASSERT_NE(selChange, fileOk);
  EXPECT_EQ(windows::RegisterWindowMessageA("COMMDLG_LBSELCHANGEDNOTIFY"), selChange);
  std::vector<std::vector<std::string>> foldersAtInit;
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  int fileOks = 0;
  OPENFILENAMEA ofn;
  LPARAM initParam = 0;
  ofn.lpfnHook = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> UINT_PTR {
    if (message == WM_INITDIALOG) {
      initParam = lParam;
      // The lists are already filled when the hook receives WM_INITDIALOG, so it can read the
      // starting folder here.
      foldersAtInit.push_back(ListItems(dialog, lst2));
      return 1;
    }
    if (message == selChange) notices.emplace_back(wParam, lParam);
    if (message == fileOk) return ++fileOks == 1;  // the first name is refused
    return 0;
  };
  std::vector<std::string> afterOpening;
  SetDialogUser([&](HWND dialog, const DialogTemplate& shown) {
    EXPECT_EQ(shown.id, 160);
    // This selection causes the first notice, checked below; the double click then opens the
    // folder.
    EXPECT_TRUE(SelectListItem(dialog, lst2, "pelmor"));
    HWND folders = GetDlgItem(dialog, lst2);
    EXPECT_TRUE(SendUserInput(folders, UserInputKind::DoubleClick));
    afterOpening = ListItems(dialog, lst2);
    // The hook returns nonzero for the first name, so the dialog has to be still up after it; the
    // same name typed again is let through and closes it.
    EXPECT_TRUE(ChooseFile(dialog, "a.txt"));
    EXPECT_TRUE(windows::IsWindowVisible(dialog));
    return ChooseFile(dialog, "a.txt");
  });
  char file[260] = "";
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = "C:\\Pelmor\\Sub";
  // Without OFN_EXPLORER the template replaces the whole dialog and the hook gets the dialog's own
  // handle.
  ofn.Flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NONETWORKBUTTON |
              OFN_LONGNAMES;
  ofn.lpTemplateName = MAKEINTRESOURCEA(160);
  // a.txt is already there, so OFN_OVERWRITEPROMPT asks before it is taken.
  boxAnswers = {IDYES};
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file, "C:\\Pelmor\\a.txt");
  // The hook's WM_INITDIALOG carries the address of the caller's own structure, through which a
  // hook can reach its data.
  EXPECT_EQ(initParam, reinterpret_cast<LPARAM>(&ofn));
  ASSERT_EQ(foldersAtInit.size(), 1u);
  EXPECT_EQ(foldersAtInit[0], (std::vector<std::string>{"c:\\", "pelmor", "sub"}));
  EXPECT_EQ(afterOpening, (std::vector<std::string>{"c:\\", "pelmor", "other", "sub"}));
  ASSERT_FALSE(notices.empty());
  // wParam names the list. The low word of lParam is the selected index, 1 for "pelmor" because
  // "c:\" is 0, and the high word says what kind of change it was.
  EXPECT_EQ(notices[0].first, static_cast<WPARAM>(lst2));
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(notices[0].second)), 1);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(notices[0].second)), CD_LBSELCHANGE);
  EXPECT_EQ(fileOks, 2);

  // A template that is not there fails the call.
  ofn.lpTemplateName = MAKEINTRESOURCEA(161);
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_FINDRESFAILURE);
}

// With OFN_EXPLORER the template becomes a child dialog added to the standard one. The hook
// receives the child's handle, so the template's controls are looked up in the child and the
// standard ones in its parent.
TEST_F(CommonDialogs, ExplorerTemplateSitsBelowTheStandardControls) {
  constexpr int kCopy = 2001;
  DialogTemplate t;
  t.id = 170;
  t.controls = {{kCopy, ControlKind::AutoCheckBox, "Open a &copy"}};
  ResourceScript script;
  script.dialogs.push_back(t);
  RegisterResources(script);
  bool copyAtOk = false;
  HWND childSeen = nullptr;
  OPENFILENAMEA ofn;
  ofn.lpfnHook = [&](HWND child, UINT message, WPARAM, LPARAM lParam) -> UINT_PTR {
    if (message == WM_INITDIALOG) childSeen = child;
    // lParam is a notification header only for WM_NOTIFY, so the message is tested before the
    // cast. The check box is read here because its window no longer exists once the call has
    // returned.
    if (message == windows::WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_FILEOK)
      copyAtOk = IsDlgButtonChecked(child, kCopy) == BST_CHECKED;
    return 0;
  };
  SetDialogUser([&](HWND dialog, const DialogTemplate&) {
    EXPECT_TRUE(GetDlgItem(dialog, lst1));  // the standard controls stay
    EXPECT_EQ(windows::GetParent(childSeen), dialog);
    EXPECT_TRUE(ClickControl(childSeen, kCopy));
    return ChooseFile(dialog, "b.rtf");
  });
  char file[260] = "";
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.hInstance = nullptr;
  ofn.lpTemplateName = MAKEINTRESOURCEA(170);
  ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_FILEMUSTEXIST;
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_STREQ(file, "C:\\Pelmor\\b.rtf");
  EXPECT_TRUE(copyAtOk);

  // A script reaches the template's controls as a person does.
  ResetDialogUser();
  fs::path path = m_dir / "ui.txt";
  std::ofstream(path) << "dialog caption Open\n  check 2001\n  file a.txt\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  // Cleared so that the tick seen in the first run cannot pass for one made by the script.
  copyAtOk = false;
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_STREQ(file, "C:\\Pelmor\\a.txt");
  EXPECT_TRUE(copyAtOk);
}

TEST_F(CommonDialogs, FolderBrowser) {
  // One run of the folder browser. A null path means that the call must return no list, and
  // display is then not looked at.
  struct Case {
    const char* name;
    std::vector<std::string> opened;  // folders the user opens, the last is taken
    const char* typed;                // then typed into the path, when given
    const char* path;                 // null: cancelled
    const char* display;
    size_t boxes;
  };
  // The missing folder raises one box and leaves the dialog open, so the user has to press Escape
  // and the call returns null. For a drive root the display name is the whole "C:\", as there is
  // no last folder name to show.
  const Case cases[] = {
      {"open from the start", {"C:\\Pelmor\\Sub"}, nullptr, "C:\\Pelmor\\Sub", "Sub", 0},
      {"missing folder typed", {}, "C:\\Nowhere", nullptr, nullptr, 1},
      {"drive root", {"c:\\"}, nullptr, "C:\\", "C:\\", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    std::vector<std::string> selections;
    SetDialogUser([&](HWND dialog, const DialogTemplate& shown) {
      EXPECT_EQ(shown.caption, "Browse for Folder");
      for (const auto& f : c.opened) EXPECT_TRUE(OpenFolder(dialog, f));
      if (c.typed) {
        EXPECT_TRUE(TypeText(dialog, edt1, c.typed));
        PressEnter(dialog);
        // Enter on a folder that does not exist keeps the dialog up; without this Escape the case
        // would not end as a cancel.
        if (windows::IsWindowVisible(dialog)) PressEscape(dialog);
      }
      // False leaves the closing Enter to the player, and that Enter accepts the folder opened
      // above.
      return false;
    });
    char display[260] = "";
    BROWSEINFOA info;
    info.pszDisplayName = display;
    info.lpszTitle = "Where?";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = [&](HWND dialog, UINT message, LPARAM lParam, LPARAM) {
      if (message == BFFM_INITIALIZED) {
        EXPECT_EQ(windows::GetWindowText(GetDlgItem(dialog, 1088)), "Where?");
        // wParam 1 says that lParam is a path and not an item list. Setting the selection sends
        // BFFM_SELCHANGED in turn, which is why the first recorded selection is C:\Pelmor, before
        // the user does anything.
        windows::SendMessage(dialog, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>("C:\\Pelmor"));
      }
      char path[260];
      // lParam is an item list only for BFFM_SELCHANGED, so the message is tested first. The path
      // is copied out at once, and the list itself is not kept.
      if (message == BFFM_SELCHANGED && SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path))
        selections.push_back(path);
      return 0;
    };
    LPITEMIDLIST list = SHBrowseForFolderA(&info);
    EXPECT_EQ(boxes.size(), c.boxes);
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections[0], "C:\\Pelmor");
    if (!c.path) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    char path[260];
    EXPECT_TRUE(SHGetPathFromIDListA(list, path));
    EXPECT_STREQ(path, c.path);
    EXPECT_STREQ(display, c.display);
    // The caller owns the returned list and releases it with the COM allocator.
    CoTaskMemFree(list);
  }
  char path[260];
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
}

TEST_F(CommonDialogs, FontDialogTakesAndGivesTheLogicalFont) {
  // One run of the font dialog: the flags, what the user enters, and the logical font expected
  // back.
  struct Case {
    const char* name;
    DWORD flags;
    std::vector<std::string> faces;  // typed, each followed by OK
    int points;
    bool bold, italic;
    BOOL result;
    const char* face;
    LONG height, weight;
    BYTE italicOut;
    size_t boxes;
  };
  // Heights are negative pixel sizes at 96 dpi, points * 96 / 72: 12 points give -16 and 9 points
  // give -12. CF_FORCEFONTEXIST refuses "Nofont" with one box and keeps the dialog open, so
  // "arial" is entered next. The face comes back in the font's own spelling, not as typed.
  const Case cases[] = {
      {"bold courier", CF_INITTOLOGFONTSTRUCT | CF_SCREENFONTS, {"courier new"}, 12, true, false, 1, "Courier New", -16,
       FW_BOLD, 0, 0},
      {"unknown face forced", CF_INITTOLOGFONTSTRUCT | CF_FORCEFONTEXIST, {"Nofont", "arial"}, 9, false, true, 1,
       "Arial", -12, FW_NORMAL, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    std::string initialFace, initialSize;
    SetDialogUser([&](HWND dialog, const DialogTemplate&) {
      // Read before the first entry, to see what CF_INITTOLOGFONTSTRUCT took over from the
      // LOGFONT.
      initialFace = windows::GetWindowText(GetDlgItem(dialog, cmb1));
      initialSize = windows::GetWindowText(GetDlgItem(dialog, cmb3));
      for (const auto& face : c.faces) {
        EXPECT_TRUE(ChooseFont(dialog, face, c.points, c.bold, c.italic));
        PressEnter(dialog);
      }
      return true;
    });
    LOGFONTA lf;
    // 13 pixels are 9.75 points, which the size box must show rounded, as "10".
    lf.lfHeight = -13;  // 10 points at 96 dpi
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, "Times New Roman");
    CHOOSEFONTA cf;
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = c.flags;
    EXPECT_EQ(ChooseFontA(&cf), c.result);
    EXPECT_EQ(initialFace, "Times New Roman");
    EXPECT_EQ(initialSize, "10");
    EXPECT_STREQ(lf.lfFaceName, c.face);
    EXPECT_EQ(lf.lfHeight, c.height);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italicOut);
    // iPointSize counts tenths of a point, so 12 points are 120.
    EXPECT_EQ(cf.iPointSize, c.points * 10);
    EXPECT_EQ(boxes.size(), c.boxes);
  }
}

// The Find dialog is modeless: the owner's loop runs while it is up and
// hears each Find Next, then its end.
TEST_F(CommonDialogs, FindDialogTellsItsOwner) {
  UINT findMessage = windows::RegisterWindowMessageA(FINDMSGSTRING);
  // A copy of what one message said. The dialog reuses the same structure and text buffer for each
  // message, so keeping the pointer would show just the last state.
  struct Heard {
    DWORD flags;
    std::string text;
  };
  std::vector<Heard> heard;
  windows::RegisterWindowClass("FindOwner");
  HWND owner = windows::CreateWindow("FindOwner", "Owner", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == findMessage) {
      auto* fr = reinterpret_cast<FINDREPLACEA*>(l);
      heard.push_back({fr->Flags, fr->lpstrFindWhat});
      // FR_DIALOGTERM is the dialog's last message; quitting here ends the GetMessage loop below.
      if (fr->Flags & FR_DIALOGTERM) windows::PostQuitMessage(0);
      return 0;
    }
    return windows::DefWindowProc(h, m, w, l);
  });
  ASSERT_TRUE(owner);
  HWND shownFind = nullptr;
  SetDialogUser([&](HWND dialog, const DialogTemplate& shown) {
    shownFind = dialog;
    EXPECT_EQ(shown.caption, "Find");
    EXPECT_FALSE(windows::IsWindowVisible(GetDlgItem(dialog, rad1)));  // no up and down
    // The two flags are match case and whole word; the second search drops the first of them, and
    // the flags heard must follow.
    EXPECT_TRUE(FillFind(dialog, "Word", true, true));
    EXPECT_TRUE(ClickControl(dialog, IDOK));
    EXPECT_TRUE(FillFind(dialog, "other", false, true));
    EXPECT_TRUE(ClickControl(dialog, IDOK));
    return false;  // the closing Enter finds again, then Escape ends it
  });
  char what[80] = "start";
  FINDREPLACEA fr;
  fr.lStructSize = sizeof fr;
  fr.hwndOwner = owner;
  fr.Flags = DWORD{FR_DOWN} | FR_HIDEUPDOWN;
  // FindTextA returns while the dialog is still up, and the dialog goes on writing to fr and this
  // buffer, so both have to live until FR_DIALOGTERM.
  fr.lpstrFindWhat = what;
  fr.wFindWhatLen = sizeof what;
  HWND find = FindTextA(&fr);
  ASSERT_TRUE(find);
  // Still the caller's text: the user's typing comes later, while the loop below runs.
  EXPECT_EQ(windows::GetWindowText(GetDlgItem(find, edt1)), "start");
  windows::SetTimer(owner, 1, 5000);  // a bound should the dialog never end
  windows::MSG msg;
  while (windows::GetMessage(&msg)) {
    if (msg.message == windows::WM_TIMER) break;
    // IsDialogMessageA gets each message first so that Enter and Escape act as dialog keys. Once
    // the dialog is destroyed its handle is no longer passed on, and messages go straight to their
    // windows.
    if (!windows::IsWindow(find) || !IsDialogMessageA(find, &msg)) windows::DispatchMessage(msg);
  }
  constexpr DWORD kDown = FR_DOWN, kCase = FR_MATCHCASE, kWord = FR_WHOLEWORD;
  // Two clicks on Find Next, the closing Enter that searches for "other" again, and the end of the
  // dialog.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].flags, FR_FINDNEXT | kDown | kCase | kWord | FR_HIDEUPDOWN);
  EXPECT_EQ(heard[0].text, "Word");
  EXPECT_EQ(heard[1].flags, FR_FINDNEXT | kDown | kWord | FR_HIDEUPDOWN);
  EXPECT_EQ(heard[2].text, "other");
  // The end message must not carry FR_FINDNEXT as well, or an owner would search once more while
  // closing.
  EXPECT_EQ(heard[3].flags & (FR_DIALOGTERM | FR_FINDNEXT), FR_DIALOGTERM);
  EXPECT_EQ(shownFind, find);
  EXPECT_FALSE(windows::IsWindow(find));
  windows::DestroyWindow(owner);

  fr.wFindWhatLen = 0;
  EXPECT_EQ(FindTextA(&fr), nullptr);
  EXPECT_EQ(CommDlgExtendedError(), FRERR_BUFFERLENGTHZERO);
}

// The player's actions on the common dialogs, from a script.
TEST_F(CommonDialogs, ScriptPlaysTheCommonDialogs) {
  fs::path script = m_dir / "ui.txt";
  // The third block tests refusals: kFilter has three types, so "filter 9" cannot be chosen, and
  // C:\Nowhere does not exist. Both are skipped and the script goes on to its escape, which
  // cancels the dialog.
  std::ofstream(script) << "dialog caption \"Save As\"\n  filter 2\n  folder C:\\Pelmor\\Sub\n  file out.rtf\nend\n"
                           "dialog caption Font\n  font \"courier new\" 14 italic\nend\n"
                           "dialog caption Open\n  filter 9\n  folder C:\\Nowhere\n  escape\nend\n";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  char file[260] = "";
  OPENFILENAMEA ofn;
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.Flags = OFN_OVERWRITEPROMPT;
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file, "C:\\Pelmor\\Sub\\out.rtf");
  EXPECT_EQ(ofn.nFilterIndex, 2u);

  LOGFONTA lf;
  CHOOSEFONTA cf;
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  ASSERT_TRUE(ChooseFontA(&cf));
  EXPECT_STREQ(lf.lfFaceName, "Courier New");
  EXPECT_EQ(cf.iPointSize, 140);
  EXPECT_EQ(lf.lfItalic, 1);

  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  std::vector<std::pair<std::string, int>> refused;
  // Refused actions are journalled in script order, as the action's text and an error number; the
  // comparison also shows that nothing in the first two dialogs was refused.
  for (const auto& r : ReadJournal())
    if (r.kind == "refused") refused.emplace_back(r.text, r.answer);
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, int>>{{"filter 9", 87}, {"folder C:\\Nowhere", 3}}));
}

TEST(CommonDialogScript, ActionsAreReadWithTheirValues) {
  Script s = ParseScript(
      "dialog\n tab \"Second page\"\n file C:\\x.txt\n filter 2\n folder C:\\\n font Arial 12 bold italic\n"
      " find \"two words\" case word\n"
      " filter 0\n font Arial\n font Arial 12 heavy\n find\n find x sideways\n tab\nend\n",
      "s.txt");
  ASSERT_EQ(s.dialogs.size(), 1u);
  const auto& a = s.dialogs[0].actions;
  // Six actions from twelve lines: a line that cannot be read adds none, and reading goes on after
  // it.
  ASSERT_EQ(a.size(), 6u);
  using Kind = DialogAction::Kind;
  EXPECT_EQ(a[0].kind, Kind::Tab);
  EXPECT_EQ(a[0].text, "Second page");
  EXPECT_EQ(a[1].kind, Kind::File);
  EXPECT_EQ(a[1].text, "C:\\x.txt");
  EXPECT_EQ(a[2].number, 2);
  EXPECT_EQ(a[3].text, "C:\\");
  EXPECT_TRUE(a[4].kind == Kind::Font && a[4].number == 12 && a[4].bold && a[4].italic && a[4].text == "Arial");
  EXPECT_TRUE(a[5].kind == Kind::Find && a[5].text == "two words" && a[5].matchCase && a[5].wholeWord);
  EXPECT_EQ(s.errors.size(), 6u);
  for (size_t k = 0; k < s.errors.size(); ++k) EXPECT_EQ(s.errors[k].rfind("s.txt:" + std::to_string(k + 8) + ":", 0), 0u);
}

}  // namespace
