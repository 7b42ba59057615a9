/*
 * Checks compiled resources and the script reader behind them. The CompiledResources tests look up
 * strings, dialogs, menus and icons in the running program and in QKRcLibrary.dll, first as
 * templates and at the end as an opened dialog measured in pixels. The ResourceScripts tests hand
 * script text to ParseResourceScript and compare its result or its error lines, or run the qkrc
 * tool as a child process. Chaining a module changes later lookups made with a null module, so the
 * test that chains the library also unchains it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"
#include "platform/ui/module_state.h"
#include "platform/ui/rc_script.h"
#include "platform/ui/resources.h"
#include "platform/ui/strings.h"
#include "platform/windows/window_state.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ui;

namespace {

// A failed load comes back as the error code in angle brackets, so one EXPECT_EQ can check either
// the text or the reason. A missing string gives "<1814>", the Win32 code for a resource name that
// was not found.
std::string Load(HMODULE m, UINT id) {
  char buf[64];
  int n = LoadStringA(m, id, buf, sizeof buf);
  return n ? std::string(buf, static_cast<size_t>(n)) : "<" + std::to_string(GetLastError()) + ">";
}

// Reports failure in the same bracketed form as Load, here when FindDialogTemplate finds no
// dialog.
std::string Caption(HMODULE m, int id) {
  auto d = FindDialogTemplate(m, id);
  return d ? d->caption : "<" + std::to_string(GetLastError()) + ">";
}

}  // namespace

// The order of the steps matters: the same ids are read before chaining, after it, inside a module
// scope and after unchaining, and each answer depends on the state set just before.
TEST(CompiledResources, EachModuleKeepsItsOwnAndTheChainComesAfterTheProgram) {
  // GetModuleHandleA finds a module that is already loaded and does not load one, so the library
  // must be in the process before this test starts.
  HMODULE library = GetModuleHandleA("QKRcLibrary.dll");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(Caption(nullptr, 201), "Program \"201\"");
  EXPECT_EQ(Caption(library, 201), "Library 201");
  EXPECT_EQ(Load(nullptr, 57345), "Program's text");
  EXPECT_EQ(Load(library, 57345), "Library's text");
  EXPECT_EQ(Load(nullptr, 57400), "<1814>");  // not chained yet
  ChainModule(library);
  EXPECT_EQ(Load(nullptr, 57400), "Only in the library");
  EXPECT_EQ(Load(nullptr, 57345), "Program's text");  // the program's own comes first
  {
    // While the library's code runs, its own ids win.
    ModuleStateScope scope(library);
    // Both modules hold id 57345. Outside the scope a null module gave the program's text, inside
    // it the library's.
    EXPECT_EQ(Load(nullptr, 57345), "Library's text");
    EXPECT_EQ(Caption(nullptr, 201), "Library 201");
  }
  UnchainModule(library);
  EXPECT_EQ(Load(nullptr, 57400), "<1814>");
  EXPECT_EQ(Load(nullptr, 57346), "Tab\thereA");

  // Clears an error left by the failed load above, so the next GetLastError check sees what
  // DialogBoxParamA itself set.
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, {}, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The two calls report failure differently: DialogBoxParamA returns -1, CreateDialogParamA a
  // null window.
  EXPECT_EQ(CreateDialogParamA(library, MAKEINTRESOURCEA(999), nullptr, {}, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(CompiledResources, ControlsMenusAndImagesAsWritten) {
  auto d = FindDialogTemplate(nullptr, 201);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->menu, 200);
  EXPECT_EQ(d->font, "MS Sans Serif");
  EXPECT_EQ(d->fontSize, 8);
  EXPECT_TRUE(d->style & DS_SETFONT);
  ASSERT_EQ(d->controls.size(), 7u);
  const auto& label = d->controls[0];
  EXPECT_EQ(label.id, -1);
  EXPECT_EQ(label.className, "Static");
  EXPECT_TRUE(label.group);
  const auto& name = d->controls[1];
  EXPECT_EQ(name.kind, ControlKind::Edit);
  const DWORD wanted = DWORD{ES_PASSWORD} | windows::WS_TABSTOP | windows::WS_VISIBLE;
  // Comparing with the whole mask requires all three bits; a plain test for non-zero would pass
  // with one of them.
  EXPECT_EQ(name.style & wanted, wanted);
  EXPECT_EQ(name.x, 50);
  EXPECT_EQ(name.cy, 14);
  const auto& hidden = d->controls[2];
  // 1002 is IDC_HIDDEN, which program_ids.h writes as an expression, (IDC_NAME + 1) with IDC_NAME
  // 1001.
  EXPECT_EQ(hidden.id, 1002);
  EXPECT_FALSE(hidden.visible);
  EXPECT_FALSE(hidden.style & windows::WS_TABSTOP);
  EXPECT_EQ(d->controls[3].className, "msctls_progress32");
  EXPECT_EQ(d->controls[4].kind, ControlKind::RadioButton);
  EXPECT_EQ(d->controls[5].text, "#1");
  EXPECT_EQ(d->controls[6].kind, ControlKind::DefPushButton);

  auto menu = FindMenuTemplate(nullptr, 200);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 1u);
  const auto& file = menu->items[0];
  EXPECT_EQ(file.text, "&File");
  EXPECT_TRUE(file.flags & MF_POPUP);
  ASSERT_EQ(file.items.size(), 3u);
  // Flags are compared whole here, so a stray extra bit fails the test too.
  EXPECT_EQ(file.items[0].flags, MF_GRAYED);
  EXPECT_EQ(file.items[1].flags, MF_SEPARATOR);
  EXPECT_EQ(file.items[2].id, 40002u);
  EXPECT_EQ(file.items[2].flags, MF_GRAYED | MF_CHECKED);

  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
  ASSERT_NE(icon, nullptr);
  auto image = ImageOf(icon);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16);
  // Id 1 is an icon. Resource ids are kept apart by type, so asking for a bitmap with the same id
  // must find nothing.
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(1), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  // The low word is the base width 6 and the high word the base height 13. The pixel values in the
  // last test rest on these two numbers.
  EXPECT_EQ(GetDialogBaseUnits(), 6 | (13 << 16));
}

TEST(ResourceScripts, FaultsNameTheirFileAndLine) {
  std::map<std::string, std::string> files = {
      {"ids.h", "#define IDD_A 100\n#define TEXT \"x\"\n"},
      {"bad.h", "#define A 1\nint x;\n"},
  };
  // Stands in for the disk. Only the file name is looked up, so the directory the parser puts
  // before it does not matter; an unknown name returns nullopt, which leads to the "cannot read"
  // errors below.
  RcFileReader reader = [&](const fs::path& p) -> std::optional<std::string> {
    auto it = files.find(p.filename().string());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"100 DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP | WS_NOSUCH\nBEGIN\nEND\n", "t.rc:2: unknown name WS_NOSUCH"},
      {"100 DIALOG 0, 0, 1x0, 10\nBEGIN\nEND\n", "t.rc:1: bad number 1x0"},
      {"100 DIALOG 0, 0, 10, 10\nBEGIN\n  PUSHBUTTON \"OK\", 1, 0, 0, 10, 10\n", "t.rc:3: missing END of dialog 100"},
      {"100 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n\n100 DIALOG 0, 0, 5, 5\nBEGIN\nEND\n", "t.rc:5: duplicate dialog id 100"},
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "t.rc:4: duplicate string id 1"},
      {"100 DIALOG 0, 0, 10, 10\nBEGIN\n  BUTTONISH \"x\", 1, 0, 0, 1, 1\nEND\n", "t.rc:3: unknown control BUTTONISH"},
      {"#include \"missing.h\"\n", "t.rc:1: cannot read include file missing.h"},
      {"#include \"bad.h\"\n", "bad.h:2: a header holds only #define lines"},
      {"#include \"ids.h\"\nSTRINGTABLE\nBEGIN\n TEXT \"a\"\nEND\n", "t.rc:4: TEXT is not a number"},
      {"STRINGTABLE\nBEGIN\n 1 \"open\nEND\n", "t.rc:3: unterminated text"},
      {"100 MENU\nBEGIN\n MENUITEM \"x\", 1, BOLD\nEND\n", "t.rc:3: unknown menu option BOLD"},
      {"1 ICON \"none.ico\"\n", "t.rc:1: cannot read none.ico"},
      {"100 CURSOR \"x.cur\"\n", "t.rc:1: unknown resource type CURSOR"},
      {"#ifdef X\n", "t.rc:1: #ifdef without #endif"},
      {"100 DIALOG 0, 0, 10, 10 @\n", "t.rc:1: unexpected character '@'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = ParseResourceScript(c.script, "t.rc", {}, reader);
    // Exactly one error is expected, so a fault must not set off follow-up errors from the rest of
    // the script. ASSERT also guards the index on the next line.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], c.error);
  }
  // IDD_A comes from ids.h as 100, so the #ifndef block is skipped; were it read, the word
  // "broken" would be a fault.
  auto good = ParseResourceScript("#include \"ids.h\"\nIDD_A DIALOG 0,0,1,1 BEGIN END\n#ifndef IDD_A\nbroken\n#endif\n",
                                  "t.rc", {}, reader);
  EXPECT_TRUE(good.errors.empty()) << good.errors[0];
  ASSERT_EQ(good.script.dialogs.size(), 1u);
  EXPECT_EQ(good.script.dialogs[0].id, 100);
  // The script comes first, then the header it included.
  EXPECT_EQ(good.files, (std::vector<std::string>{"t.rc", "ids.h"}));
}

// A combo box's default type is the simple one; a type written replaces it.
TEST(ResourceScripts, AComboBoxTypeWrittenReplacesTheDefault) {
  struct Case {
    const char* styles;
    DWORD type;
  };
  const Case cases[] = {{"", CBS_SIMPLE}, {", CBS_DROPDOWN | WS_VSCROLL", CBS_DROPDOWN},
                        {", CBS_DROPDOWNLIST", CBS_DROPDOWNLIST}, {", CBS_SORT", CBS_SIMPLE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.styles);
    std::string script = std::string("1 DIALOG 0,0,9,9 BEGIN COMBOBOX 5, 1, 1, 5, 5") + c.styles + "\nEND\n";
    auto r = ParseResourceScript(script, "t.rc");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.script.dialogs.at(0).controls.size(), 1u);
    // The type sits in the low two bits: simple is 1, drop-down 2, drop-down list 3. If a written
    // CBS_DROPDOWN were only added to the default, 1 | 2 would give 3, the wrong type. CBS_SORT
    // lies outside the mask and leaves the default 1.
    EXPECT_EQ(r.script.dialogs[0].controls[0].style & 0x3, c.type);
  }
}

TEST(ResourceScripts, TheToolFailsTheBuildWithFileAndLine) {
  testkit::TempDir dir("qkrc");
  fs::path script = dir.Path() / "broken.rc";
  std::ofstream(script) << "// a comment\n100 DIALOG 0, 0, 10, 10\nSTYLE WS_BOGUS\nBEGIN\nEND\n";
  // popen reads only standard output, so 2>&1 is needed to catch messages the tool writes to
  // standard error.
  std::string command = std::string(QKRC) + " " + script.string() + " " + (dir.Path() / "out.cpp").string() + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // pclose waits for the tool to end and returns a wait status, which WEXITSTATUS turns into the
  // exit code.
  int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, script.string() + ":3: unknown name WS_BOGUS\n");
  // A failed run must leave no output file that a later build step could take for a good one.
  EXPECT_FALSE(fs::exists(dir.Path() / "out.cpp"));
}

TEST(CompiledResources, DialogsOpenInPixelsFromDialogUnits) {
  testkit::TempDir dir("qkrc-member");
  testkit::UseFreshMachine(dir.Path());
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(201), nullptr, {}, 0);
  ASSERT_NE(dlg, nullptr);
  windows::RECT r;
  ASSERT_TRUE(windows::GetWindowRect(GetDlgItem(dlg, 1001), &r));
  EXPECT_EQ(r.left, 75);   // 50 * 6 / 4
  EXPECT_EQ(r.top, 8);     // 5 * 13 / 8
  // A width of 100 units is 100 * 6 / 4 = 150 pixels, and 75 + 150 = 225. The height of 14 units
  // is 14 * 13 / 8 = 22, and 8 + 22 = 30.
  EXPECT_EQ(r.right, 225);
  EXPECT_EQ(r.bottom, 30);
  // Mapped by the same rule, this becomes 200 * 6 / 4 = 300 by 80 * 13 / 8 = 130 pixels, which the
  // client area must match.
  windows::RECT units{0, 0, 200, 80};
  ASSERT_TRUE(MapDialogRect(dlg, &units));
  ASSERT_TRUE(windows::GetClientRect(dlg, &r));
  EXPECT_EQ(r.right, units.right);
  EXPECT_EQ(r.bottom, units.bottom);
  EXPECT_FALSE(windows::IsWindowVisible(GetDlgItem(dlg, 1002)));
  windows::DestroyWindow(dlg);
}
