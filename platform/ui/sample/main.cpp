// qkuisample: a small windowed program written against the dialog layer's
// calls, to show the layer at work. Its main window is a modeless dialog
// with a command box, an output pane, a list of rows, a progress bar and a
// status line; a wizard, a worker filling the list behind a modal dialog,
// the Save As, Font and folder dialogs and a popup menu hang off it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <optional>
#include <string>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/files/files.h"
#include "platform/process/system_libraries.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/resources.h"
#include "platform/ui/richedit.h"
#include "platform/windows/window.h"
#include "resource.h"

using namespace qk;
using windows::HIWORD;
using windows::LOWORD;

namespace {

// A COLORREF keeps red in its lowest byte and blue in its third, so this is full blue.
constexpr COLORREF kBlue = 0x00FF0000;

// Set when MainProc handles WM_INITDIALOG. The helpers below reach the controls through it, so
// they work only from then on.
HWND g_main = nullptr;
LOGFONTA g_font{};  // the pane's font

LRESULT SendTo(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return windows::SendMessage(GetDlgItem(g_main, id), message, wParam, lParam);
}

void SetStatus(const std::string& text) { SetDlgItemTextA(g_main, IDC_STATUS, text.c_str()); }

// ---- The output pane ----

void AppendToPane(const std::string& text, std::optional<COLORREF> colour) {
  // The order counts. The caret goes to the end first, because moving it resets the typing format;
  // the colour is set there next; then the text is inserted and takes it.
  CHARRANGE end{-1, -1};
  SendTo(IDC_PANE, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  CHARFORMATA format;
  format.dwMask = CFM_COLOR;
  // Without a colour the automatic one is asked for explicitly, or the text would take on the
  // colour of the character before it.
  format.dwEffects = colour ? DWORD{0} : DWORD{CFE_AUTOCOLOR};
  format.crTextColor = colour.value_or(0);
  SendTo(IDC_PANE, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendTo(IDC_PANE, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool PaneHasSelection() {
  CHARRANGE r;
  SendTo(IDC_PANE, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
  return r.cpMax > r.cpMin;
}

// Runs at start, on each EN_SELCHANGE from a control and after the pane is cleared, so that Copy
// is enabled only while there is something to copy.
void UpdateCopy() {
  UINT state = PaneHasSelection() ? UINT{MF_ENABLED} : UINT{MF_GRAYED};
  EnableMenuItem(GetMenu(g_main), ID_EDIT_COPY, UINT{MF_BYCOMMAND} | state);
}

// ---- Run ----

std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t"));
  // For blank text the first erase has removed everything; the search then gives npos, npos + 1
  // wraps to 0, and erasing from 0 of an empty string does nothing.
  text.erase(text.find_last_not_of(" \t") + 1);
  return text;
}

// Runs nothing on the system: it files the command in the history and writes it to the pane with
// an "echo" line as its output. A blank command is ignored.
void Run() {
  char buffer[256] = "";
  GetDlgItemTextA(g_main, IDC_COMMAND, buffer, sizeof buffer);
  std::string text = Trimmed(buffer);
  if (text.empty()) return;
  // The history, newest first, each command once whatever its case.
  for (;;) {
    // Each pass searches from the top and deletes one match, until none is left. The new entry
    // then goes in at 0.
    LRESULT at = SendTo(IDC_COMMAND, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    if (at == CB_ERR) break;
    SendTo(IDC_COMMAND, CB_DELETESTRING, static_cast<WPARAM>(at));
  }
  SendTo(IDC_COMMAND, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SetDlgItemTextA(g_main, IDC_COMMAND, text.c_str());
  AppendToPane(">" + text, kBlue);
  // The leading line break ends the blue command line; the rest is in the automatic colour.
  AppendToPane("\r\necho " + text + "\r\n", std::nullopt);
  SetStatus("Ran: " + text);
}

// ---- Save Output As ----

DWORD CALLBACK_WriteFile(std::uintptr_t cookie, BYTE* buffer, LONG bytes, LONG* written) {
  // The cookie is the address of the File in SaveOutputAs. That works because EM_STREAMOUT calls
  // back while the message is being handled, with the file still open there.
  auto* file = reinterpret_cast<files::File*>(cookie);
  auto n = file->Write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(buffer), static_cast<size_t>(bytes)));
  *written = n ? static_cast<LONG>(*n) : 0;
  // A nonzero result stops the streaming and reaches SaveOutputAs as dwError.
  return n ? 0 : GetLastError();
}

void SaveOutputAs() {
  std::string filter = "Text|*.txt|Rich Text Format (RTF)|*.rtf|";
  // The dialog wants label and pattern pairs separated by nulls. A literal with nulls in it would
  // be cut at the first, so bars are swapped afterwards; c_str() adds the second null that ends
  // the list.
  std::replace(filter.begin(), filter.end(), '|', '\0');
  char path[files::MAX_PATH] = "";
  OPENFILENAMEA ofn;
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = g_main;
  ofn.lpstrFilter = filter.c_str();
  // Counts from 1. It opens on plain text and comes back as the user's choice, where 2 selects RTF
  // for the streaming below.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrTitle = "Save Output As";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetSaveFileNameA(&ofn)) return;
  // CREATE_ALWAYS empties a file that exists; OFN_OVERWRITEPROMPT has the dialog ask about that
  // beforehand.
  files::File file = files::File::Open(path, files::GENERIC_WRITE, 0, files::CREATE_ALWAYS);
  if (!file) {
    MessageBoxA(g_main, ("The file \"" + std::string(path) + "\" could not be created.").c_str(), "UI Sample",
                MB_OK | MB_ICONERROR);
    return;
  }
  EDITSTREAM stream;
  stream.dwCookie = reinterpret_cast<std::uintptr_t>(&file);
  stream.pfnCallback = CALLBACK_WriteFile;
  SendTo(IDC_PANE, EM_STREAMOUT, ofn.nFilterIndex == 2 ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&stream));
  if (stream.dwError) {
    MessageBoxA(g_main, ("The file \"" + std::string(path) + "\" could not be written.").c_str(), "UI Sample",
                MB_OK | MB_ICONERROR);
    return;
  }
  SetStatus("Saved " + std::string(path));
}

// ---- Tools ----

void ChoosePaneFont() {
  CHOOSEFONTA choice;
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = g_main;
  // The dialog works on a copy, so cancelling leaves the remembered font as it was.
  LOGFONTA font = g_font;
  choice.lpLogFont = &font;
  choice.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_FORCEFONTEXIST;
  if (!ChooseFontA(&choice)) return;
  g_font = font;
  CHARFORMATA format;
  format.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC;
  // The pane knows only bold or not, so every weight above normal counts as bold.
  format.dwEffects = (font.lfWeight > FW_NORMAL ? DWORD{CFE_BOLD} : 0u) | (font.lfItalic ? DWORD{CFE_ITALIC} : 0u);
  // A 12 point font comes as 120, and 120 * 2 is 240 twips.
  format.yHeight = choice.iPointSize * 2;  // tenths of a point to twips
  std::copy(std::begin(font.lfFaceName), std::end(font.lfFaceName), format.szFaceName);
  // SCF_ALL restyles the text already there and the text to come. The mask leaves out the colour,
  // so the blue command lines stay blue.
  SendTo(IDC_PANE, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
  SetStatus("Font: " + std::string(font.lfFaceName) + " " + std::to_string(choice.iPointSize / 10));
}

void ChooseFolder() {
  char name[files::MAX_PATH] = "";
  BROWSEINFOA info;
  info.hwndOwner = g_main;
  info.pszDisplayName = name;
  info.lpszTitle = "Choose a folder:";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  if (!chosen) return;
  char path[files::MAX_PATH] = "";
  if (SHGetPathFromIDListA(chosen, path)) SetStatus("Folder: " + std::string(path));
  // The item list belongs to the caller and is freed whether or not it had a path.
  CoTaskMemFree(chosen);
}

// ---- The wizard ----

ui::DialogTemplate PageTemplate(int id) { return ui::FindDialogTemplate(nullptr, id).value_or(ui::DialogTemplate{}); }

// The first page offers no Back button.
class StartPage : public ui::PropertyPage {
 public:
  StartPage() : PropertyPage(PageTemplate(IDD_START)) {}
  bool OnSetActive() override {
    Sheet()->SetWizardButtons(PSWIZB_NEXT);
    return true;
  }
};

class NamePage : public ui::PropertyPage {
 public:
  NamePage() : PropertyPage(PageTemplate(IDD_NAME)) {}
  bool OnSetActive() override {
    Sheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return true;
  }
  // Returning -1 keeps the wizard on this page, 0 lets it go on. A name of blanks alone is trimmed
  // to nothing and refused.
  INT_PTR OnWizardNext() override {
    char buffer[128] = "";
    GetDlgItemTextA(Handle(), IDC_NAME, buffer, sizeof buffer);
    m_name = Trimmed(buffer);
    if (m_name.empty()) {
      MessageBoxA(Handle(), "A name is required.", "Sample Wizard", MB_OK | MB_ICONEXCLAMATION);
      windows::SetFocus(GetDlgItem(Handle(), IDC_NAME));
      return -1;
    }
    return 0;
  }
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
};

// Holds a reference to the name page, which must outlive it. The greeting is built each time the
// page is shown, so a name changed after going Back appears correctly.
class DonePage : public ui::PropertyPage {
 public:
  explicit DonePage(const NamePage& name) : PropertyPage(PageTemplate(IDD_DONE)), m_name(name) {}
  bool OnSetActive() override {
    SetDlgItemTextA(Handle(), IDC_HELLO, ("Hello, " + m_name.Name() + ".").c_str());
    Sheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return true;
  }

 private:
  const NamePage& m_name;
};

void RunWizard() {
  // The pages are declared before the sheet that uses them, and are destroyed after it. They
  // outlive DoModal too, so the name can still be read once the wizard has closed.
  StartPage start;
  NamePage name;
  DonePage done(name);
  ui::PropertySheet sheet("Sample Wizard", g_main);
  sheet.AddPage(start);
  sheet.AddPage(name);
  sheet.AddPage(done);
  sheet.SetWizardMode();
  if (sheet.DoModal() == ID_WIZFINISH)
    SetStatus("Wizard done: " + name.Name());
  else
    SetStatus("Wizard cancelled");
}

// ---- Fill ----

// A worker adds the rows and steps the bar by messages to the main window's
// controls while "Please Wait" is up, and ends that dialog when it is done.
struct Fill {
  // Shared by two threads, hence atomic: the window's thread sets cancelled and the worker reads
  // it; finished goes the other way.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::thread worker;
  HWND wait = nullptr;

  void Work() {
    HWND rows = GetDlgItem(g_main, IDC_ROWS), progress = GetDlgItem(g_main, IDC_PROGRESS);
    // Checked before each row, so a cancel stops the filling between rows, and rows already added
    // stay.
    for (int i = 1; i <= 100 && !cancelled; ++i) {
      std::string name = "Row " + std::to_string(i), value = std::to_string(i);
      LVITEMA item;
      item.mask = LVIF_TEXT;
      item.iItem = i - 1;
      item.pszText = name.data();
      auto at = windows::SendMessage(rows, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
      LVITEMA sub;
      sub.iSubItem = 1;
      sub.pszText = value.data();
      // Uses the index the list returned for the insertion, so the value lands in the same row as
      // its name.
      windows::SendMessage(rows, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
      windows::SendMessage(progress, PBM_STEPIT, 0, 0);
    }
    // After a cancel the dialog procedure has already ended the dialog, so the worker must not end
    // it again.
    if (!cancelled) EndDialog(wait, IDOK);
    // Set last, after the worker's final message: from here on FillRows may stop serving messages
    // and wait for the thread.
    finished = true;
  }
};

void FillRows() {
  SendTo(IDC_ROWS, LVM_DELETEALLITEMS);
  SendTo(IDC_PROGRESS, PBM_SETPOS, 0);
  // Lives on this stack while the dialog procedure and the worker both refer to it, so this
  // function must not return before the worker is joined.
  Fill fill;
  INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_WAIT), g_main,
                                   [&fill](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
                                     if (message == WM_INITDIALOG) {
                                       // Stored before the thread starts, since the worker needs
                                       // the handle to end the dialog.
                                       fill.wait = dialog;
                                       fill.worker = std::thread([&fill] { fill.Work(); });
                                       return 1;
                                     }
                                     if (message == windows::WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
                                       fill.cancelled = true;
                                       EndDialog(dialog, IDCANCEL);
                                       return 1;
                                     }
                                     // Only the worker ends it with OK.
                                     return message == windows::WM_COMMAND && LOWORD(wParam) == IDOK;
                                   },
                                   0);
  // The worker may be sending to this thread still: serve it until it ends.
  fill.cancelled = fill.cancelled || result != IDOK;
  windows::MSG msg;
  while (fill.worker.joinable() && !fill.finished) {
    // The worker's SendMessage calls wait for this thread. Joining at once could leave both
    // waiting for each other, so messages are handled until finished is set.
    if (windows::PeekMessage(&msg)) {
      if (msg.message == windows::WM_QUIT) {
        // A quit message taken here would be lost to the loop in main, so it is posted again.
        windows::PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      windows::DispatchMessage(msg);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Needed on every path: destroying a std::thread that is still joinable ends the program.
  if (fill.worker.joinable()) fill.worker.join();
  SetStatus(result == IDOK ? "Filled " + std::to_string(SendTo(IDC_ROWS, LVM_GETITEMCOUNT)) : "Fill cancelled");
}

// ---- The main window ----

void Close() {
  windows::DestroyWindow(g_main);
  windows::PostQuitMessage(0);
}

void ShowPaneMenu(LPARAM where) {
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDM_PANE));
  // The popup is part of the loaded menu, so destroying that menu at the end covers both.
  HMENU popup = GetSubMenu(menu, 0);
  UINT state = PaneHasSelection() ? UINT{MF_ENABLED} : UINT{MF_GRAYED};
  EnableMenuItem(popup, ID_EDIT_COPY, UINT{MF_BYCOMMAND} | state);
  // The casts to short keep the sign: on a screen left of the main one, a low word of 0xFFF6 means
  // -10, not 65526. The chosen item comes back to the main window as WM_COMMAND, like one from the
  // menu bar.
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, static_cast<short>(LOWORD(static_cast<std::uintptr_t>(where))),
                 static_cast<short>(HIWORD(static_cast<std::uintptr_t>(where))), 0, g_main, nullptr);
  DestroyMenu(menu);
}

// Returns 1 for a message it has dealt with and 0 to leave it to the dialog's default handling.
INT_PTR MainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Must come first: CreateDialogParamA has not returned yet, and the SendTo calls below need
      // the handle.
      g_main = dialog;
      const char* titles[] = {"Name", "Value"};
      for (int i = 0; i < 2; ++i) {
        LVCOLUMNA column;
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = 120;
        column.pszText = const_cast<char*>(titles[i]);
        column.iSubItem = i;
        SendTo(IDC_ROWS, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
      }
      SendTo(IDC_PROGRESS, PBM_SETRANGE, 0, windows::MAKELPARAM(0, 100));
      // With a range of 0 to 100 and a step of 1, the 100 rows of a fill bring the bar exactly to
      // its end.
      SendTo(IDC_PROGRESS, PBM_SETSTEP, 1);
      // The control is silent without this mask, and Copy would not follow the selection.
      SendTo(IDC_PANE, EM_SETEVENTMASK, 0, ENM_SELCHANGE);
      // Eleven characters and the terminator.
      std::copy_n("Courier New", 12, g_font.lfFaceName);
      g_font.lfHeight = -13;
      g_font.lfWeight = FW_NORMAL;
      UpdateCopy();
      return 1;
    }
    case windows::WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lParam)->code == EN_SELCHANGE) UpdateCopy();
      return 0;
    case windows::WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wParam) == GetDlgItem(dialog, IDC_PANE)) ShowPaneMenu(lParam);
      return 1;
    case windows::WM_CLOSE: Close(); return 1;
    case windows::WM_COMMAND:
      // Buttons and menu items both arrive with a zero high word; other notices from the controls,
      // such as text changes, are dropped here.
      if (HIWORD(wParam) != BN_CLICKED) return 0;
      switch (LOWORD(wParam)) {
        case IDOK: Run(); return 1;
        case IDCANCEL:
        case ID_FILE_EXIT: Close(); return 1;
        case IDC_WIZARD: RunWizard(); return 1;
        case IDC_FILL: FillRows(); return 1;
        case ID_FILE_SAVEAS: SaveOutputAs(); return 1;
        case ID_EDIT_COPY: SendTo(IDC_PANE, WM_COPY); return 1;
        case ID_EDIT_SELECTALL: {
          // An end of -1 means the end of the text, so this selects everything.
          CHARRANGE all{0, -1};
          SendTo(IDC_PANE, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
          return 1;
        }
        // The rich edit's WM_SETTEXT sends no EN_SELCHANGE, so Copy is refreshed by hand.
        case ID_EDIT_CLEAR: SetDlgItemTextA(dialog, IDC_PANE, ""); UpdateCopy(); return 1;
        case ID_TOOLS_FONT: ChoosePaneFont(); return 1;
        case ID_TOOLS_FOLDER: ChooseFolder(); return 1;
        default: return 0;
      }
    default: return 0;
  }
}

}  // namespace

int main() {
  // Has to precede the main dialog: loading the library registers the "RichEdit" class that the
  // pane needs.
  if (!LoadLibraryA("RICHED32.DLL")) {
    MessageBoxA(nullptr, "The rich edit library could not be loaded.", "UI Sample", MB_OK | MB_ICONERROR);
    return 1;
  }
  HWND main = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainProc, 0);
  if (!main) return 1;
  windows::SetMainWindow(main);
  windows::MSG msg;
  // Runs until the quit message posted by Close. What the dialog layer takes as its own, such as
  // keyboard navigation, must not be dispatched a second time.
  while (windows::GetMessage(&msg))
    if (!IsDialogMessageA(ui::DialogOfWindow(msg.hwnd), &msg)) windows::DispatchMessage(msg);
  return 0;
}
