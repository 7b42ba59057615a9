// VexoDlg: a window for support staff that sends the engine's debugger
// commands to this member's engine object and shows each command and its
// output in a coloured pane, with a history of the commands typed.
#include <algorithm>
#include <strings.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "diagnostics/probes/VexoDlg/ColorsDialog.h"
#include "diagnostics/probes/VexoDlg/History.h"
#include "diagnostics/probes/VexoDlg/PaneText.h"
#include "diagnostics/probes/VexoDlg/ServerHolder.h"
#include "diagnostics/probes/VexoDlg/Settings.h"
#include "diagnostics/probes/VexoDlg/resource.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "platform/process/system_libraries.h"
#include "platform/text/codepage.h"
#include "platform/text/format_message.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/richedit.h"
#include "platform/ui/strings.h"
#include "platform/windows/registered_messages.h"
#include "platform/windows/window.h"
#include "platform/windows/window_state.h"

namespace {

using namespace qk;
using namespace qk::windows;
using namespace vexo;

constexpr DWORD kClientEdge = 0x200;  // WS_EX_CLIENTEDGE
// Limits both what can be typed in the combo and what CopyAndPaste takes from the pane, in
// characters without the terminator.
constexpr int kCommandLimit = 255;
// The piece size asked of the engine, in UTF-16 units; longer output takes more rounds of the loop
// in ExecuteCommand.
constexpr ULONG kPieceUnits = 512;
constexpr std::size_t kTitleLength = 40;
constexpr std::size_t kMessageLength = 2048;
// Leaves 100 of the 2048 characters for the error text and the terminator; a longer error text is
// cut at the end.
constexpr std::size_t kRoomForErrorText = 1948;
constexpr std::size_t kPathLength = 260;
constexpr WORD kFindLength = 80;
// The index of a button here is also its index in buttonsFromCorner.
constexpr int kCornerButtons[2] = {IDOK, IDCANCEL};

// The process's one state.
struct VexoDlgState {
  StateSettings flags;
  std::string title;
  HINSTANCE instance = nullptr;
  std::string dumpFile;  // named on the command line
  DisplaySettings display;
  HWND dialog = nullptr;
  HWND activeDialog = nullptr;  // the modeless dialog the loop hands keys to
  HWND pane = nullptr;
  HWND edit = nullptr;  // the edit of the command combo
  // The procedures that subclassing replaced; CommandEditProc and PaneProc hand them whatever they
  // do not deal with themselves.
  WindowProc editProc, paneProc;
  LRESULT editSelection = 0;  // the combo edit's selection when it lost the focus
  RECT margins{};             // of the combo in the client area
  POINT buttonsFromCorner[2]{};  // Enter's and Cancel's top left, from the bottom right
  POINT smallest{};           // the smallest tracking size
  HWND find = nullptr;        // the one Find dialog, while it is up
  // The modeless Find dialog goes on using this structure and findWhat after ShowFind has
  // returned, so neither may be a local there.
  FINDREPLACEA findRequest;
  char findWhat[kFindLength] = "";
  // Registered at run time; while it is 0 MainDialogProc matches no message against it.
  UINT findMessage = 0;
};

VexoDlgState g_state;

// The fixed name serves messages shown before the title is loaded.
std::string Title() { return g_state.title.empty() ? "VexoDlg" : g_state.title; }

// Text beyond 2047 characters is cut, and a string that cannot be loaded comes back empty.
std::string LoadText(UINT id) {
  char buffer[kMessageLength];
  int n = LoadStringA(g_state.instance, id, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The string of that id with its inserts, then the system's text of the
// error (or its number) when one is given and there is room.
int ShowMessage(HWND owner, UINT id, DWORD error, UINT type, const std::string& first = "",
                const std::string& second = "") {
  std::string format = LoadText(id);
  char text[kMessageLength];
  // The loaded string is itself the format, so its %s places take first and then second; inserts
  // it has no place for are ignored.
  std::snprintf(text, sizeof text, format.c_str(), first.c_str(), second.c_str());
  std::string message = text;
  if (error != 0 && message.size() <= kRoomForErrorText) {
    if (!message.empty() && message.back() != ' ') message += ' ';
    char system[kMessageLength] = {};
    // System texts may contain inserts such as %1. No arguments are passed for them, so they have
    // to be left as they are.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, system,
                             sizeof system);
    if (n > 0) {
      message += std::string(system, n);
    } else {
      // Without a system text the bare number is shown, for example (0x80001234).
      std::snprintf(system, sizeof system, "(0x%X)", static_cast<unsigned>(error));
      message += system;
    }
    if (message.size() >= kMessageLength) message.resize(kMessageLength - 1);
  }
  return MessageBoxA(owner, message.c_str(), Title().c_str(), type);
}

// The lambda reads g_state.dialog when a message is shown, so the owner is null before the dialog
// exists and the dialog afterwards. g_state is defined first and so outlives this object.
ServerHolder g_server([](unsigned id, DWORD error, UINT type, const std::string& a, const std::string& b) {
  return ShowMessage(g_state.dialog, id, error, type, a, b);
});

HWND Combo() { return GetDlgItem(g_state.dialog, IDC_COMMAND); }

// ---- The output pane

// A bare line feed becomes carriage return and line feed.
std::string WithCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, so an existing pair is left alone: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

LRESULT Pane(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  // Without a pane nothing is sent and the result is 0, so PaneLength is 0 then too.
  return g_state.pane ? SendMessage(g_state.pane, message, wParam, lParam) : 0;
}

CHARRANGE PaneSelection() {
  CHARRANGE range;
  Pane(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
  return range;
}

void SelectInPane(LONG from, LONG to) {
  CHARRANGE range{from, to};
  Pane(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

LONG PaneLength() { return static_cast<LONG>(Pane(WM_GETTEXTLENGTH)); }

// The display font for the whole pane.
void ApplyFont() {
  CHARFORMATA format;
  // Colour is left out of the mask, so commands and output keep their colours when the font
  // changes.
  format.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC;
  format.dwEffects = (g_state.display.bold ? DWORD{CFE_BOLD} : 0u) | (g_state.display.italic ? DWORD{CFE_ITALIC} : 0u);
  // The control measures in twips, 20 to a point: 9 points become 180.
  format.yHeight = static_cast<LONG>(g_state.display.height * 20);
  std::snprintf(format.szFaceName, sizeof format.szFaceName, "%s", g_state.display.face.c_str());
  Pane(EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
}

// Text at the end in a colour (-1: the system's window-text colour); the
// colour goes to the insertion point, so only new text takes it.
void PutAtEnd(std::string_view text, COLORREF color) {
  if (!g_state.pane) return;
  // An empty selection at the end makes the format below apply to the insertion point, and makes
  // EM_REPLACESEL insert text instead of overwriting some.
  SelectInPane(PaneLength(), PaneLength());
  CHARFORMATA format;
  format.dwMask = CFM_COLOR;
  format.dwEffects = color == kDefaultColor ? DWORD{CFE_AUTOCOLOR} : 0u;
  format.crTextColor = color == kDefaultColor ? 0 : color;
  Pane(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  // The message takes a terminated string, which a string_view does not promise to be.
  std::string copy(text);
  Pane(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(copy.c_str()));
  // The insertion changed the length, so it is asked for again; with the caret at the new end,
  // EM_SCROLLCARET brings the last line into view.
  SelectInPane(PaneLength(), PaneLength());
  Pane(EM_SCROLLCARET);
}

void AppendOutput(std::string_view text) { PutAtEnd(WithCarriageReturns(text), g_state.display.output); }

// ---- Commands

void ExecuteCommand(const std::string& command) {
  // A command is echoed, started, drained of its output and then ended. The echo comes before the
  // check for an engine object, so without one the command still appears in the pane but nothing
  // is run.
  PutAtEnd(">" + command, g_state.display.command);
  PutAtEnd("\r\n", g_state.display.output);
  IQKDiagnostics* diagnostics = g_server.Diagnostics();
  if (!diagnostics) return;
  // With -1 as the length the count includes the terminator: "ab" needs 3 units. The second call
  // has to fill exactly that many.
  int size = MultiByteToWideChar(CP_ACP, 0, command.c_str(), -1, nullptr, 0);
  std::u16string wide(size > 0 ? static_cast<std::size_t>(size) : 0, u'\0');
  if (size <= 0 || MultiByteToWideChar(CP_ACP, 0, command.c_str(), -1, wide.data(), size) != size) {
    ShowMessage(g_state.dialog, IDS_TO_UNICODE_FAILED, GetLastError(), MB_ICONERROR);
    return;
  }
  // Freed also when the server's code raises.
  com::Bstr text(std::u16string_view(wide.c_str()));
  if (!text.Get()) {
    ShowMessage(g_state.dialog, IDS_TO_BSTR_FAILED, 0, MB_ICONERROR);
    return;
  }
  // Filled by the start call and passed on to the output and end calls, which tie themselves to
  // this command by it.
  DWORD context = 0;
  HRESULT hr = diagnostics->ExecuteDbgExtCmd(1, text.Get(), &context);
  // Success codes other than S_OK, such as S_FALSE, are treated as failures here and in the two
  // later calls.
  if (hr != S_OK) {
    ShowMessage(g_state.dialog, IDS_EXECUTE_FAILED, static_cast<DWORD>(hr), MB_ICONERROR);
    return;
  }
  BOOL more = TRUE;
  while (more) {
    // Declared inside the loop, so each piece is freed before the next is asked for, also when the
    // round ends early.
    com::Bstr piece;
    ULONG length = 0;
    // Cleared before each call, so the loop goes on only when the engine sets it again.
    more = FALSE;
    hr = diagnostics->GetDbgExtCmdOutput(context, kPieceUnits, piece.Out(), &length, &more);
    if (hr != S_OK) {
      // The command is left as it is: no End.
      ShowMessage(g_state.dialog, IDS_RETRIEVE_FAILED, static_cast<DWORD>(hr), MB_ICONERROR);
      return;
    }
    // An empty piece does not end the output; only the more flag does.
    if (length == 0) continue;
    std::u16string units(piece.View().substr(0, length));
    // If the string is shorter than the reported length, it is padded with zeros so that the
    // conversion stays within it; the check after the conversion then reports the piece.
    units.resize(length);
    units.push_back(u'\0');
    std::string ansi(length + 1, '\0');
    // The check below can fail without the conversion itself failing. Clearing the error first
    // keeps a stale one out of the message.
    SetLastError(0);
    int got = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), ansi.data(),
                                  static_cast<int>(ansi.size()), nullptr, nullptr);
    // Expects one byte for each unit and one for the terminator: 5 units have to give 6. A piece
    // that does not match is reported and left out, and the loop goes on with the next.
    if (got != static_cast<int>(length) + 1 || piece.View().size() < length) {
      ShowMessage(g_state.dialog, IDS_FROM_UNICODE_FAILED, GetLastError(), MB_ICONERROR);
      continue;
    }
    // Drops the converted terminator, which would otherwise count as part of the text.
    ansi.resize(length);
    AppendOutput(ansi);
  }
  // Reached only when the output has been fetched to its end; the earlier returns skip it.
  hr = diagnostics->EndDbgExtCmd(context);
  if (hr != S_OK) {
    ShowMessage(g_state.dialog, IDS_COMPLETE_FAILED, static_cast<DWORD>(hr), MB_ICONERROR);
    return;
  }
  AppendOutput("\r\n");
}

// A structured exception raised in the server's code is shown and survived.
void GuardedExecuteCommand(const std::string& command) {
  // An exception leaves ExecuteCommand at once, so its remaining steps, the end call among them,
  // are not made. Only this exception type is caught; others pass through to the caller.
  try {
    ExecuteCommand(command);
  } catch (const com::StructuredException& e) {
    char text[128];
    std::snprintf(text, sizeof text, "\r\nCommand resulted in exception 0x%08X. Proceed at your own risk\r\n",
                  static_cast<unsigned>(e.Code()));
    AppendOutput(text);
  }
}

std::string ComboText() {
  // One character more than the combo's limit, for the terminator.
  char buffer[kCommandLimit + 1] = {};
  GetDlgItemTextA(g_state.dialog, IDC_COMMAND, buffer, sizeof buffer);
  return buffer;
}

void ExecuteCommandLine() {
  std::string command = ComboText();
  if (command.empty()) return;
  ui::WaitCursor wait;
  GuardedExecuteCommand(command);
  // The command goes into the history whether or not it succeeded, and the line is emptied only
  // after that.
  RememberCommand(Combo(), command);
  SetDlgItemTextA(g_state.dialog, IDC_COMMAND, "");
}

std::string Quoted(const char* format, const std::string& value) {
  std::string out(value.size() + 64, '\0');
  int n = std::snprintf(out.data(), out.size(), format, value.c_str());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

void SetTitle(const std::string& fileName) {
  // With the file a.dmp the title reads a.dmp, a dash and the program's title; an empty name
  // leaves the program's title alone.
  std::string title = fileName.empty() ? Title() : fileName + " - " + Title();
  SetWindowText(g_state.dialog, title);
}

// path: the dump; folderLength: its folder part with the last backslash.
void OpenDump(const std::string& path, std::size_t folderLength, const char* mode) {
  std::string folder = path.substr(0, folderLength);
  if (g_state.flags.zezi) {
    // A dump may still be open. Its object goes first, then its registration is undone, so that
    // RegisterServerBesideDump finds the server from before any dump and not the previous dump's.
    // Only then can the new object be created, as COM takes the library registered at that moment.
    g_server.Release();
    g_server.RestoreServerRegistration();
    if (!g_server.RegisterServerBesideDump(folder + "QKApiCom.dll")) return;
    if (HRESULT hr = g_server.CreateServerObject(); FAILED(hr)) {
      ShowMessage(g_state.dialog, IDS_CREATE_FAILED, static_cast<DWORD>(hr), MB_ICONERROR);
      return;
    }
  }
  // The folder is sent ahead of the open command, and only for the mode "in"; "innosym" opens the
  // dump without it.
  if (std::string_view(mode) == "in" && g_state.flags.pathWithOpen)
    GuardedExecuteCommand(Quoted("dump path \"%s\"", folder));
  // Mode "in" and the path C:\d\a.dmp give dump open in "C:\d\a.dmp".
  GuardedExecuteCommand(std::string("dump open ") + mode + Quoted(" \"%s\"", path));
  if (g_state.flags.zezi) {
    // In this mode the command line stays disabled until a dump has brought its engine object, and
    // CloseDumpIn disables it again.
    ui::EnableControl(Combo(), true);
    SetFocus(Combo());
  }
  SetTitle(path.substr(folderLength));
}

void CloseDumpIn() {
  // The command needs the engine object, so it goes out before the release below.
  GuardedExecuteCommand("dump close in");
  if (g_state.flags.zezi) {
    g_server.Release();
    g_server.RestoreServerRegistration();
    ui::EnableControl(Combo(), false);
  }
  SetTitle("");
}

// ---- The pane's own commands

void RestoreEditSelection() {
  // EM_GETSEL packs the start into the low word and the end into the high word: a selection from 3
  // to 7 is kept as 0x00070003.
  auto selection = static_cast<std::uintptr_t>(g_state.editSelection);
  SendMessage(g_state.edit, EM_SETSEL, LOWORD(selection), HIWORD(selection));
}

void EnableCopy(bool enable) {
  HMENU menu = GetMenu(g_state.dialog);
  UINT state = enable ? MF_ENABLED : MF_GRAYED;
  EnableMenuItem(menu, ID_EDIT_COPY, state);
  EnableMenuItem(menu, ID_COPY_AND_PASTE, state);
}

// The selection to the clipboard, then its first line (at most 255
// characters) into the command line in place of the edit's selection.
void CopyAndPaste() {
  // The whole selection goes to the clipboard; the limits below apply only to the command line.
  Pane(WM_COPY);
  CHARRANGE range = PaneSelection();
  if (range.cpMax - range.cpMin > kCommandLimit) range.cpMax = range.cpMin + kCommandLimit;
  // One character more than the range, because EM_GETTEXTRANGE also writes a terminator.
  std::string text(static_cast<std::size_t>(std::max<LONG>(range.cpMax - range.cpMin, 0)) + 1, '\0');
  TEXTRANGEA request{range, text.data()};
  LRESULT got = Pane(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
  // "ab\r\ncd" is cut to "ab". Without a line break the search gives npos and the text stays
  // whole.
  text = text.substr(0, text.find_first_of("\r\n"));
  // The focus moves first, because gaining it can change the edit's selection; the saved one is
  // then put back so that the text replaces the right part.
  SetFocus(g_state.edit);
  RestoreEditSelection();
  SendMessage(g_state.edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

// A right click: without a selection the word under the mouse is selected
// first, then the popup menu opens there.
void ShowContextMenu(LPARAM point) {
  CHARRANGE range = PaneSelection();
  if (range.cpMin == range.cpMax) {
    // These go straight to the control's own procedure, past PaneProc. A click followed by a
    // double click makes the control select the word there.
    CallWindowProc(g_state.paneProc, g_state.pane, WM_LBUTTONDOWN, 0, point);
    CallWindowProc(g_state.paneProc, g_state.pane, WM_LBUTTONUP, 0, point);
    CallWindowProc(g_state.paneProc, g_state.pane, WM_LBUTTONDBLCLK, 0, point);
  }
  HMENU menu = LoadMenuA(g_state.instance, MAKEINTRESOURCEA(IDM_POPUP));
  if (!menu) return;
  // The coordinates are signed words: 0xFFF6 means -10, not 65526.
  int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(point)));
  int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(point)));
  // Only a popup can be tracked, so the first submenu of the loaded menu is used. The choice
  // reaches the dialog as WM_COMMAND, and destroying the menu takes its submenu along.
  TrackPopupMenu(GetSubMenu(menu, 0), 0, x, y, 0, g_state.dialog, nullptr);
  DestroyMenu(menu);
}

// ---- The common dialogs

// A filter string's last character separates its parts.
std::string LoadFilter(UINT id) {
  std::string filter = LoadText(id);
  // With | as the last character, "Dumps|*.dmp|" becomes two zero-ended parts, and the string's
  // own terminator ends the list. The separator is passed by reference to the last character,
  // which is replaced last and so keeps its value for the whole pass.
  if (!filter.empty()) std::replace(filter.begin(), filter.end(), filter.back(), '\0');
  return filter;
}

// The Open dialog's extra check box shows PathWithOpen and sets it on OK.
UINT_PTR PathWithOpenHook(HWND child, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    CheckDlgButton(child, IDC_PATH_WITH_OPEN, g_state.flags.pathWithOpen ? BST_CHECKED : BST_UNCHECKED);
  } else if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_FILEOK) {
    bool checked = IsDlgButtonChecked(child, IDC_PATH_WITH_OPEN) == BST_CHECKED;
    // The mark is set but not taken back: ticking the box in one dialog and clearing it in a later
    // one still writes the value at exit.
    if (checked != g_state.flags.pathWithOpen) g_state.flags.pathWithOpenChanged = true;
    g_state.flags.pathWithOpen = checked;
  }
  // Zero leaves the message to the dialog's default handling, which for CDN_FILEOK accepts the
  // file.
  return 0;
}

struct ChosenFile {
  std::string path;
  std::size_t folderLength = 0;  // with the last backslash
  DWORD filterIndex = 1;
};

// The Open or Save dialog; false when cancelled.
bool ChooseFile(bool save, UINT title, UINT filterId, DWORD flags, bool withPathBox, ChosenFile* chosen) {
  std::string filter = LoadFilter(filterId);
  std::string caption = LoadText(title);
  char file[kPathLength] = "";
  OPENFILENAMEA ofn;
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = g_state.dialog;
  ofn.hInstance = g_state.instance;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = caption.c_str();
  ofn.Flags = flags | OFN_HIDEREADONLY;
  // The template and the hook add the check box to the Explorer-style dialog.
  if (withPathBox) {
    ofn.Flags |= OFN_EXPLORER | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
    ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_OPEN_TEMPLATE);
    ofn.lpfnHook = PathWithOpenHook;
  }
  // A dialog that fails to open also gives false, and *chosen is then left as it was.
  if (!(save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn))) return false;
  chosen->path = file;
  // nFileOffset is the index of the file name, which equals the length of the folder before it: 5
  // for C:\d\a.dmp.
  chosen->folderLength = ofn.nFileOffset;
  chosen->filterIndex = ofn.nFilterIndex;
  return true;
}

void OpenDumpChosen(UINT title, const char* mode) {
  ChosenFile chosen;
  // The check box is offered only for "in", the one mode in which OpenDump looks at the flag.
  if (ChooseFile(false, title, IDS_DUMP_FILTER, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST,
                 std::string_view(mode) == "in", &chosen))
    OpenDump(chosen.path, chosen.folderLength, mode);
}

void OpenDumpOut() {
  ChosenFile chosen;
  // The file need not exist, only its folder. The command is sent directly, so neither the server
  // registration nor the title changes.
  if (ChooseFile(false, IDS_DUMP_OPEN_OUT, IDS_DUMP_FILTER, OFN_PATHMUSTEXIST, false, &chosen))
    GuardedExecuteCommand(Quoted("dump open out \"%s\"", chosen.path));
}

void ChooseSymbolsPath() {
  std::string title = LoadText(IDS_SYMBOLS_FOLDER);
  char display[kPathLength] = "";
  BROWSEINFOA info;
  info.hwndOwner = g_state.dialog;
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (!list) return;
  char folder[kPathLength] = "";
  bool got = SHGetPathFromIDListA(list, folder);
  // The shell allocated the list and the caller has to free it. The path is already copied out, so
  // this can happen before the command runs.
  CoTaskMemFree(list);
  if (got) GuardedExecuteCommand(Quoted("dump path \"%s\"", folder));
}

void SaveOutputAs() {
  ChosenFile chosen;
  if (!ChooseFile(true, IDS_SAVE_OUTPUT_AS, IDS_SAVE_FILTER, OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, false,
                  &chosen))
    return;
  DWORD error = 0;
  // Filter entries count from 1; the second one saves RTF, any other plain text.
  switch (SavePane(g_state.pane, chosen.path, chosen.filterIndex == 2, &error)) {
    case SaveResult::Saved:
      break;
    case SaveResult::NotCreated:
      ShowMessage(g_state.dialog, IDS_OPEN_FILE_FAILED, error, MB_ICONERROR, chosen.path);
      break;
    case SaveResult::NotWritten:
      ShowMessage(g_state.dialog, IDS_WRITE_FILE_FAILED, error, MB_ICONERROR, chosen.path);
      break;
  }
}

void ShowFind() {
  // At most one Find dialog is up: asking again only moves the focus to it. OnFindMessage clears
  // the handle when it closes.
  if (g_state.find) {
    SetFocus(g_state.find);
    return;
  }
  FINDREPLACEA& request = g_state.findRequest;
  // Resetting removes the flags of the last search, while the text in findWhat lies outside the
  // structure and appears again.
  request = FINDREPLACEA{};
  request.lStructSize = sizeof request;
  request.hwndOwner = g_state.dialog;
  request.hInstance = g_state.instance;
  // FindNextInPane searches downwards only, so the choice of direction is hidden.
  request.Flags = DWORD{FR_DOWN} | FR_HIDEUPDOWN;
  request.lpstrFindWhat = g_state.findWhat;
  request.wFindWhatLen = kFindLength;
  g_state.find = FindTextA(&request);
}

void OnFindMessage(const FINDREPLACEA& request) {
  if (request.Flags & FR_DIALOGTERM) {
    // The dialog is going away. Clearing the handle stops the message loop from using it and lets
    // ShowFind open a new one.
    g_state.find = nullptr;
    return;
  }
  if (!(request.Flags & FR_FINDNEXT) || !g_state.pane) return;
  FindOptions options{(request.Flags & FR_MATCHCASE) != 0, (request.Flags & FR_WHOLEWORD) != 0};
  if (!FindNextInPane(g_state.pane, request.lpstrFindWhat, options))
    ShowMessage(g_state.find, IDS_SEARCH_FINISHED, 0, MB_ICONINFORMATION);
}

void ChooseDisplayFont() {
  DisplaySettings& d = g_state.display;
  LOGFONTA font = DisplayLogFont(d);
  CHOOSEFONTA request;
  request.lStructSize = sizeof request;
  request.hwndOwner = g_state.dialog;
  request.lpLogFont = &font;
  request.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_FORCEFONTEXIST | CF_NOSIMULATIONS;
  if (!ChooseFontA(&request)) return;
  // iPointSize is in tenths of a point: 90 gives 9 and 105 gives 10. ApplyFont reads the display
  // settings, so it has to follow.
  d.AdoptFont(font.lfFaceName, static_cast<DWORD>(request.iPointSize / 10), font.lfWeight, font.lfItalic != 0);
  ApplyFont();
}

// ---- Start-up of the dialog

void LayOut(int width, int height) {
  const RECT& m = g_state.margins;
  RECT combo{};
  GetWindowRect(Combo(), &combo);
  int comboHeight = combo.bottom - combo.top;
  // The combo keeps its height and its distance from the bottom. With a height of 400, a bottom
  // margin of 10 and a combo of 20 its top is at 370; a top margin of 10 then gives the pane 350,
  // with a gap of 10 above and below it.
  int comboTop = height - m.bottom - comboHeight;
  MoveWindow(Combo(), m.left, comboTop, width - m.left - m.right, comboHeight);
  if (g_state.pane)
    MoveWindow(g_state.pane, m.left, m.top, width - m.left - m.right, comboTop - m.top - m.top);
  // Enter and Cancel stay beside the combo.
  for (int i : {0, 1}) {
    HWND button = GetDlgItem(g_state.dialog, kCornerButtons[i]);
    RECT r{};
    GetWindowRect(button, &r);
    // Only the position changes: a stored x of 80 puts the button's left edge at 420 in a width of
    // 500.
    MoveWindow(button, width - g_state.buttonsFromCorner[i].x, height - g_state.buttonsFromCorner[i].y,
               r.right - r.left, r.bottom - r.top);
  }
}

LRESULT CommandEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Saved while the edit still has its selection; RestoreEditSelection puts it back when text
  // comes in from the pane.
  if (message == WM_KILLFOCUS) g_state.editSelection = SendMessage(hwnd, EM_GETSEL, 0, 0);
  // Page Up and Page Down scroll the output while the focus stays in the command line.
  if ((message == WM_KEYDOWN || message == WM_KEYUP) && (wParam == VK_PRIOR || wParam == VK_NEXT) &&
      g_state.pane) {
    PostMessage(g_state.pane, message, wParam, lParam);
    return 0;
  }
  return CallWindowProc(g_state.editProc, hwnd, message, wParam, lParam);
}

LRESULT PaneProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Escape's key messages are dropped here; its character message, handled below, empties the
  // command line.
  if ((message == WM_KEYDOWN || message == WM_KEYUP) && wParam == VK_ESCAPE) return 0;
  if (message == WM_RBUTTONDOWN || message == WM_CONTEXTMENU) {
    ShowContextMenu(lParam);
    return 0;
  }
  // The pane is read-only, so typing in it goes on in the command line: the focus moves, the old
  // selection comes back and the character is posted to the edit.
  if (message == WM_CHAR) {
    SetFocus(g_state.edit);
    if (wParam == VK_ESCAPE) {
      SetDlgItemTextA(g_state.dialog, IDC_COMMAND, "");
    } else {
      RestoreEditSelection();
      PostMessage(g_state.edit, message, wParam, lParam);
    }
    return 0;
  }
  return CallWindowProc(g_state.paneProc, hwnd, message, wParam, lParam);
}

void CreatePane(HWND dialog) {
  HWND pane = CreateWindow("RichEdit", "", {}, dialog);
  if (!pane) return;
  // WM_NOTIFY in MainDialogProc recognises the pane by this id.
  SetWindowLong(pane, GWL_ID, IDC_OUTPUT);
  SetWindowLong(pane, GWL_STYLE, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                     ES_NOHIDESEL | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL);
  SetWindowLong(pane, GWL_EXSTYLE, kClientEdge);
  ShowWindow(pane, SW_SHOW);
  // Has to be set before ApplyFont, since Pane sends nothing while the handle is null.
  g_state.pane = pane;
  ApplyFont();
  // A rich edit sends EN_SELCHANGE only when its event mask asks for it, and the Copy menu items
  // are enabled from that notification.
  Pane(EM_SETEVENTMASK, 0, ENM_SELCHANGE);
  g_state.paneProc = SubclassWindow(pane, PaneProc);
}

void OnInitMainDialog(HWND dialog) {
  g_state.dialog = dialog;
  HWND combo = Combo();
  SendMessage(combo, CB_LIMITTEXT, kCommandLimit, 0);
  // A combo without an edit of its own takes the edit's messages itself.
  HWND edit = ChildWindowFromPoint(combo, POINT{3, 3});
  // Class names ignore case, so the comparison does too. A null window or one of another class
  // falls back to the combo.
  g_state.edit = edit && ::strcasecmp(GetClassName(edit).c_str(), "edit") == 0 ? edit : combo;
  g_state.editProc = SubclassWindow(g_state.edit, CommandEditProc);
  HMENU menu = GetMenu(dialog);
  EnableMenuItem(menu, ID_EDIT_COPY, MF_GRAYED);
  EnableMenuItem(menu, ID_COPY_AND_PASTE, MF_GRAYED);
  SendMessage(dialog, WM_SETICON, ICON_BIG,
              reinterpret_cast<LPARAM>(LoadIconA(g_state.instance, MAKEINTRESOURCEA(IDI_VEXODLG))));
  // Loading the library registers the rich edit's window class, so it comes before CreatePane.
  if (!LoadLibraryA("RICHED32.DLL")) return;
  CreatePane(dialog);
  if (!g_state.flags.zezi) {
    foundation::QKRegKey key("Software\\Varko\\Pelmor\\Configuration", foundation::QK_ROOT_KEY,
                             foundation::QK_REG_READ);
    const char* root = key.IsOpen() ? key.GetString("RootDirectory", nullptr) : nullptr;
    // Outside Zezi mode Run has already created the engine object, so commands can be sent while
    // the dialog is still being set up.
    if (root) GuardedExecuteCommand(Quoted("dump path \"%s\"", root));
  } else {
    ui::EnableControl(combo, false);
  }
  if (!g_state.dumpFile.empty()) {
    const std::string& dump = g_state.dumpFile;
    if (files::GetFileAttributesA(dump.c_str()) != files::INVALID_FILE_ATTRIBUTES) {
      // A colon ends the folder part too: C:a.dmp gives a length of 2, and a bare file name gives
      // 0.
      std::size_t slash = dump.find_last_of("\\/:");
      OpenDump(dump, slash == std::string::npos ? 0 : slash + 1, "in");
    } else {
      ShowMessage(dialog, IDS_DUMP_NOT_FOUND, GetLastError(), MB_ICONERROR, dump);
    }
  }
  // The layout of the dialog resource is measured once here, and LayOut keeps the same distances
  // at every later size.
  RECT client{}, comboRect{};
  GetClientRect(dialog, &client);
  GetWindowRect(combo, &comboRect);
  RECT dialogRect{};
  GetWindowRect(dialog, &dialogRect);
  g_state.margins.left = comboRect.left;
  g_state.margins.right = client.right - comboRect.right;
  g_state.margins.bottom = client.bottom - comboRect.bottom;
  g_state.margins.top = comboRect.left;
  // The window can be shrunk to half its first client size: 800 by 600 gives 400 by 300.
  g_state.smallest = POINT{client.right / 2, client.bottom / 2};
  for (int i : {0, 1}) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, kCornerButtons[i]), &r);
    // In a client area of 500 by 400 a button at 420, 370 is kept as 80, 30, which LayOut
    // subtracts from the new size.
    g_state.buttonsFromCorner[i] = POINT{client.right - r.left, client.bottom - r.top};
  }
  // One pixel more in width forces a WM_SIZE, so that LayOut runs with the distances just
  // measured.
  MoveWindow(dialog, dialogRect.left, dialogRect.top, dialogRect.right - dialogRect.left + 1,
             dialogRect.bottom - dialogRect.top);
}

INT_PTR MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // A registered message has no constant number, so it cannot be a case of the switch below.
  if (message == g_state.findMessage && message != 0) {
    OnFindMessage(*reinterpret_cast<const FINDREPLACEA*>(lParam));
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      OnInitMainDialog(dialog);
      return TRUE;
    case WM_ACTIVATE:
      // A low word of 0 means the window is losing activation; the loop then keeps the dialog it
      // had.
      if (LOWORD(wParam) != 0) g_state.activeDialog = dialog;
      return FALSE;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = g_state.smallest;
      return TRUE;
    case WM_SIZE:
      LayOut(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
      return TRUE;
    case WM_NOTIFY: {
      auto* change = reinterpret_cast<const SELCHANGE*>(lParam);
      // The range is read only once the id and the code show that the notification really is a
      // SELCHANGE; until then only the common header is looked at.
      if (change->nmhdr.idFrom == IDC_OUTPUT && change->nmhdr.code == EN_SELCHANGE)
        EnableCopy(change->chrg.cpMin != change->chrg.cpMax);
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (g_state.pane && reinterpret_cast<HWND>(wParam) == g_state.pane) ShowContextMenu(lParam);
      return TRUE;
    case WM_CLOSE:
      // The dialog is modeless, so it is destroyed rather than ended. WM_DESTROY then posts the
      // quit message, the loop returns and Run saves the settings.
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          ExecuteCommandLine();
          return TRUE;
        case IDCANCEL:
          // Escape arrives here as well, so it empties the command line and does not close the
          // program.
          SetFocus(Combo());
          SetDlgItemTextA(dialog, IDC_COMMAND, "");
          return TRUE;
        case ID_DUMP_OPEN_IN:
          OpenDumpChosen(IDS_DUMP_OPEN_IN, "in");
          return TRUE;
        case ID_DUMP_OPEN_INNOSYM:
          OpenDumpChosen(IDS_DUMP_OPEN_INNOSYM, "innosym");
          return TRUE;
        case ID_DUMP_OPEN_OUT:
          OpenDumpOut();
          return TRUE;
        case ID_SYMBOLS_PATH:
          ChooseSymbolsPath();
          return TRUE;
        case ID_SAVE_OUTPUT_AS:
          SaveOutputAs();
          return TRUE;
        case ID_EDIT_FIND:
          ShowFind();
          return TRUE;
        case ID_FONT:
          ChooseDisplayFont();
          return TRUE;
        case ID_DUMP_CLOSE_IN:
          CloseDumpIn();
          return TRUE;
        case ID_DUMP_CLOSE_OUT:
          GuardedExecuteCommand("dump close out");
          return TRUE;
        case ID_EXIT:
          DestroyWindow(dialog);
          return TRUE;
        case ID_EDIT_COPY:
          Pane(WM_COPY);
          return TRUE;
        case ID_COPY_AND_PASTE:
          CopyAndPaste();
          return TRUE;
        case ID_COLORS:
          ChooseColors(g_state.instance, dialog, g_state.display);
          return TRUE;
        case ID_SELECT_ALL:
          SelectInPane(0, -1);
          return TRUE;
        case ID_CLEAR_OUTPUT:
          Pane(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

int RunMessageLoopWithDialogs() {
  MSG msg;
  while (GetMessage(&msg)) {
    // A message that IsDialogMessageA has taken is already processed and must not be dispatched
    // again.
    if (g_state.find && IsDialogMessageA(g_state.find, &msg)) continue;
    if (g_state.activeDialog && IsDialogMessageA(g_state.activeDialog, &msg)) continue;
    DispatchMessage(msg);
  }
  // After WM_QUIT, wParam holds the code given to PostQuitMessage.
  return static_cast<int>(msg.wParam);
}

int Run(int argc, char** argv) {
  g_state.instance = GetModuleHandleA(nullptr);
  if (argc > 1 && argv[1][0] != '\0') g_state.dumpFile = argv[1];
  // Read before anything is created, because the mode decides whether an engine object is made now
  // or only when a dump is opened.
  g_state.flags.Read();
  g_state.title = LoadText(IDS_TITLE);
  if (g_state.title.empty()) return 1;
  if (g_state.title.size() > kTitleLength) g_state.title.resize(kTitleLength);
  g_state.display.Read();
  // The Find dialog reports to its owner through this message, so the number is fetched before the
  // main dialog can get one.
  g_state.findMessage = RegisterWindowMessageA(FINDMSGSTRING);
  if (!g_state.flags.zezi) {
    if (HRESULT hr = g_server.CreateServerObject(); FAILED(hr)) {
      ShowMessage(nullptr, IDS_CREATE_FAILED, static_cast<DWORD>(hr), MB_ICONERROR);
      return 1;
    }
  }
  HWND dialog = CreateDialogParamA(g_state.instance, MAKEINTRESOURCEA(IDD_VEXODLG), nullptr, MainDialogProc, 0);
  if (!dialog) return 1;
  SetMainWindow(dialog);
  ShowWindow(dialog, SW_SHOW);
  g_state.activeDialog = dialog;
  int status = RunMessageLoopWithDialogs();
  // g_server is destroyed only after main has returned, so the object is let go here, while COM is
  // still initialised, and before its registration is undone.
  g_server.Release();
  if (g_state.flags.zezi) g_server.RestoreServerRegistration();
  g_state.display.Write();
  g_state.flags.Write();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  std::setlocale(LC_ALL, "");
  int status = Run(argc, argv);
  CoUninitialize();
  return status;
}
