/*
 * Builds the file, folder, font and find dialogs from templates made in code and runs them over
 * the caller's structures. Each entry point checks its structure, puts the state in a shared
 * object and captures that in the dialog procedure, so the state lives as long as the procedure
 * does. The file, folder and font dialogs are modal and write their results on OK; the find dialog
 * returns its window at once and reports to its owner by message. The functions in ui at the end
 * drive these dialogs as a user would.
 */
#include "platform/ui/common_dialogs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/com/runtime.h"
#include "platform/files/files.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/richedit.h"
#include "platform/windows/registered_messages.h"

namespace qk {
namespace {

using namespace windows;
using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

// System-range messages of our own, answered by the common dialogs.
constexpr UINT kOpenFolder = 0x03F2;  // lParam: const std::string* folder; 1 when opened

// The templates' numbers, journalled.
constexpr int kOpenTemplate = 1536, kSaveTemplate = 1537, kFindTemplate = 1540, kFontTemplate = 1543,
              kBrowseTemplate = 1544;
constexpr int stc1 = 1088, grp1 = 1072;

// One value per thread. The file, font and find calls reset it first, so after a zero result 0
// means the user cancelled and other values name the failure. The folder browser leaves it alone.
thread_local DWORD t_commDlgError = 0;

// The search options, shared with the rich edit's search.
constexpr DWORD kDown = FR_DOWN, kWholeWord = FR_WHOLEWORD, kMatchCase = FR_MATCHCASE;

std::string Lower(std::string s) {
  // The cast matters: a char above 127 can be negative, and std::tolower is undefined for such
  // values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

DWORD Attributes(const std::string& path) { return files::GetFileAttributesA(path.c_str()); }
bool IsFolder(const std::string& path) {
  DWORD a = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has its bits set, the directory bit among them, so a missing path
  // would pass as a folder without the first test.
  return a != files::INVALID_FILE_ATTRIBUTES && (a & files::FILE_ATTRIBUTE_DIRECTORY);
}
bool IsFile(const std::string& path) {
  DWORD a = Attributes(path);
  // A missing path is neither a file nor a folder, so !IsFolder does not mean IsFile.
  return a != files::INVALID_FILE_ATTRIBUTES && !(a & files::FILE_ATTRIBUTE_DIRECTORY);
}

// The path's folder part ("C:\a" of "C:\a\b.txt", "C:\" of "C:\b.txt").
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) return {};
  // A backslash at index 2 is the drive's own and is kept: "C:" without it would mean the drive's
  // current folder, not its root.
  return path.substr(0, slash == 2 ? 3 : slash);
}

std::string Join(const std::string& folder, std::string_view name) {
  // A drive root already ends in a backslash, so "C:\" and "a" give "C:\a" and not a doubled one.
  // An empty folder leaves the name alone.
  return folder.empty() || folder.back() == '\\' ? folder + std::string(name) : folder + "\\" + std::string(name);
}

// A folder's path with its names as they are written on disk.
std::string AsOnDisk(const std::string& folder) {
  // Finds the folder on the host, takes its path relative to the drive's host folder and joins the
  // parts again behind the upper-case drive letter. "c:\pelmor" becomes "C:\Pelmor" if that is the
  // name on disk. A path that cannot be mapped comes back unchanged.
  auto host = files::HostPath(folder);
  auto root = folder.empty() ? std::nullopt : machine::Machine::Current().DriveFolder(folder[0]);
  if (!host || !root) return folder;
  std::string out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])))) + ":\\";
  for (const auto& part : host->lexically_relative(*root)) {
    // The relative path of a drive root is ".", which must not become a part: the result is then
    // just "C:\".
    if (part == ".") continue;
    out = Join(out, part.string());
  }
  return out;
}

// The names in a folder, sorted without regard to case: its subfolders or
// its files.
std::vector<std::string> Entries(const std::string& folder, bool folders) {
  std::vector<std::string> out;
  auto host = files::HostPath(folder);
  if (!host) return out;
  // With an error code, a folder that cannot be opened yields an empty listing instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*host, ec)) {
    if (e.is_directory(ec) != folders) continue;
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return out;
}

// A missing control gives 0 and no failure. A program's own template may leave controls out, so
// the code here relies on this instead of testing for each one.
LRESULT Send(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}
void AddItem(HWND dialog, int id, const std::string& text) {
  // List boxes and combo boxes have different messages for the same act, so the class name picks
  // the right one; Selection does likewise.
  Send(dialog, id, GetClassName(GetDlgItem(dialog, id)) == "ComboBox" ? CB_ADDSTRING : LB_ADDSTRING, 0,
       reinterpret_cast<LPARAM>(text.c_str()));
}
// An index outside the list, such as the -1 of no selection, gives an empty string, so callers can
// pass Selection's result directly.
std::string ItemText(HWND dialog, int id, int index) {
  auto items = ui::ControlItems(GetDlgItem(dialog, id));
  return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)] : std::string();
}
int Selection(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // The same -1 that a list gives for no selection, so callers need one test for both.
  if (!c) return -1;
  return static_cast<int>(SendMessage(c, GetClassName(c) == "ComboBox" ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}
std::string DialogText(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? GetWindowText(c) : std::string();
}
void Hide(HWND dialog, int id) {
  if (HWND c = GetDlgItem(dialog, id)) ShowWindow(c, SW_HIDE);
}

ControlTemplate Label(int id, std::string text, int x, int y, int cx) {
  ControlTemplate c{id, ControlKind::Static, std::move(text)};
  c.x = x, c.y = y, c.cx = cx, c.cy = 9;
  return c;
}
ControlTemplate At(ControlTemplate c, int x, int y, int cx, int cy) {
  c.x = x, c.y = y, c.cx = cx, c.cy = cy;
  return c;
}
ControlTemplate DropList(int id, bool editable, int x, int y, int cx) {
  ControlTemplate c{id, ControlKind::ComboBox, ""};
  if (!editable) c.style = CBS_DROPDOWNLIST;
  return At(c, x, y, cx, 60);
}

// The folder list shared by the file dialogs and the folder browser: the
// current folder's components, then its subfolders, lower-cased, in list
// lst2; the member's drives in cmb2.
struct FolderList {
  std::string folder;  // a full Windows path ("C:\Pelmor\Sub")
  // Matches the first entries of lst2 one for one. An index below its size is the current folder
  // or one above it; higher ones are subfolders.
  std::vector<std::string> components;

  // Fills both lists again from folder. "C:\Pelmor\Sub" gives the entries "c:\", "pelmor" and
  // "sub" at 0 to 2, and its subfolders start at 3. EntryPath depends on this order and on the
  // components left here.
  void Show(HWND dialog) {
    components.clear();
    if (folder.size() >= 3) components.push_back(Lower(folder.substr(0, 3)));
    size_t at = 3;
    while (at < folder.size()) {
      size_t slash = folder.find('\\', at);
      if (slash == std::string::npos) slash = folder.size();
      // The test drops the empty names that a trailing or doubled backslash would give.
      if (slash > at) components.push_back(Lower(folder.substr(at, slash - at)));
      at = slash + 1;
    }
    Send(dialog, lst2, LB_RESETCONTENT);
    for (const auto& c : components) AddItem(dialog, lst2, c);
    for (const auto& sub : Entries(folder, true)) AddItem(dialog, lst2, Lower(sub));
    // Selects the current folder, which is the last component. With no components, -1 clears the
    // selection.
    Send(dialog, lst2, LB_SETCURSEL, components.empty() ? static_cast<WPARAM>(-1) : components.size() - 1);
    Send(dialog, stc1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Lower(folder).c_str()));
    Send(dialog, cmb2, CB_RESETCONTENT);
    // Stays -1, meaning no selection, when the folder is on none of the member's drives.
    int current = -1, index = 0;
    for (const auto& [letter, host] : machine::Machine::Current().Drives()) {
      char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      AddItem(dialog, cmb2, std::string(1, drive) + ":");
      if (!folder.empty() && std::tolower(static_cast<unsigned char>(folder[0])) == drive) current = index;
      ++index;
    }
    Send(dialog, cmb2, CB_SETCURSEL, static_cast<WPARAM>(current));
  }

  // The folder an entry of the list opens.
  std::string EntryPath(HWND dialog, int index) const {
    if (index < 0) return {};
    if (static_cast<size_t>(index) < components.size()) {
      std::string path = folder.substr(0, 3);
      size_t at = 3;
      for (int k = 1; k <= index; ++k) {
        size_t slash = folder.find('\\', at);
        if (slash == std::string::npos) slash = folder.size();
        at = slash + 1;
      }
      if (index > 0) path = folder.substr(0, at - 1);
      return path;
    }
    std::string name = ItemText(dialog, lst2, index);
    if (name.empty()) return {};
    // The subfolder as it is written on disk.
    for (const auto& sub : Entries(folder, true))
      if (EqualNoCase(sub, name)) return Join(folder, sub);
    // The subfolder has gone from the disk since the list was filled; callers ignore an empty
    // path.
    return {};
  }
};

// A starting folder: the one asked for when it exists, else the current one.
std::string StartFolder(const char* asked) {
  if (asked && *asked)
    if (auto full = files::FullPath(asked); full && IsFolder(*full)) return AsOnDisk(*full);
  char current[files::MAX_PATH + 1] = {};
  files::GetCurrentDirectoryA(sizeof current, current);
  if (*current && IsFolder(current)) return AsOnDisk(current);
  return "C:\\";
}

LPARAM AsParam(const void* p) { return reinterpret_cast<LPARAM>(p); }

// ---- The file dialogs ----

struct FileDialog {
  OPENFILENAMEA* ofn = nullptr;
  bool save = false;
  bool explorer = false;
  FolderList folders;
  std::vector<std::pair<std::string, std::string>> filters;  // name, patterns
  int filter = 0;                                            // 0-based
  // Wins over the chosen filter until another filter is picked.
  std::string typedPattern;  // a pattern typed into the name
  HWND child = nullptr;      // the explorer template's dialog
  // Numbers of the registered messages that an old-style hook is called with; RunFileDialog fills
  // them in before the dialog exists.
  UINT selChange = 0, fileOk = 0;
  DWORD error = 0;

  // True when the hook sees the dialog's own messages. In the explorer style the hook is the child
  // dialog's procedure instead, and this is false.
  bool OldHook() const { return !explorer && (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook; }

  // A typed pattern comes first, then the chosen filter, and "*.*" when there is no filter.
  // "*.txt; *.doc" is split at the semicolon and the leading blank removed, giving two patterns.
  std::vector<std::string> Patterns() const {
    std::string all = !typedPattern.empty() ? typedPattern
                      : filter < static_cast<int>(filters.size()) ? filters[static_cast<size_t>(filter)].second
                                                                  : std::string("*.*");
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= all.size()) {
      size_t semi = all.find(';', at);
      if (semi == std::string::npos) semi = all.size();
      std::string p = all.substr(at, semi - at);
      // For a piece made of blanks the search gives npos, which erases it whole, and the next line
      // then skips it.
      p.erase(0, p.find_first_not_of(' '));
      if (!p.empty()) out.push_back(p);
      at = semi + 1;
    }
    return out;
  }

  void ShowFiles(HWND dialog) {
    Send(dialog, lst1, LB_RESETCONTENT);
    auto patterns = Patterns();
    // A file that matches several patterns is still listed once.
    for (const auto& name : Entries(folders.folder, false))
      if (std::any_of(patterns.begin(), patterns.end(),
                      [&](const std::string& p) { return files::WildcardMatch(p, name); }))
        AddItem(dialog, lst1, Lower(name));
  }

  // The folder is set before both lists are filled from it, and the child hears of the change
  // last, when it can already read the new state.
  void Open(HWND dialog, const std::string& folder) {
    folders.folder = AsOnDisk(folder);
    folders.Show(dialog);
    ShowFiles(dialog);
    NotifyChild(CDN_FOLDERCHANGE);
  }

  // Sends the explorer child a notice that seems to come from the dialog above it. The result
  // matters for CDN_FILEOK, where nonzero refuses the file; without a child it is 0, which refuses
  // nothing.
  LRESULT NotifyChild(UINT code, char* file = nullptr) {
    if (!child) return 0;
    OFNOTIFYA notice;
    notice.hdr.hwndFrom = GetParent(child);
    notice.hdr.code = code;
    notice.lpOFN = ofn;
    notice.pszFile = file;
    return SendMessage(child, WM_NOTIFY, 0, AsParam(&notice));
  }

  // A selection change in a list: the old-style hook's notice.
  void SelectionChanged(HWND dialog, int id) {
    // The hook gets the list's id in wParam, and in lParam the selected index with CD_LBSELCHANGE
    // above it.
    if (OldHook())
      ofn->lpfnHook(dialog, selChange, static_cast<WPARAM>(id),
                    MAKELPARAM(static_cast<WORD>(Selection(dialog, id)), CD_LBSELCHANGE));
    if (id == lst1) NotifyChild(CDN_SELCHANGE);
  }

  void Init(HWND dialog) {
    const char* filter = ofn->lpstrFilter;
    // The filter is a run of terminated strings in pairs, ended by an empty one. For
    // "Text\0*.txt\0\0" the name moves the pointer on by 5, the patterns by 6, and it then stands
    // on the empty string.
    while (filter && *filter) {
      std::string name = filter;
      filter += name.size() + 1;
      std::string patterns = filter;
      filter += patterns.size() + 1;
      filters.emplace_back(name, patterns);
    }
    for (const auto& f : filters) AddItem(dialog, cmb1, f.first);
    // The caller counts filters from 1 and this class from 0. A 0 or a number past the end leaves
    // the first filter chosen.
    if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= filters.size()) this->filter = static_cast<int>(ofn->nFilterIndex) - 1;
    if (!filters.empty()) Send(dialog, cmb1, CB_SETCURSEL, static_cast<WPARAM>(this->filter));
    std::string initial = ofn->lpstrFile ? ofn->lpstrFile : "";
    const char* start = ofn->lpstrInitialDir;
    std::string initialFolder;
    // With no starting folder given, a path in the file buffer supplies it: "C:\a\b.txt" opens
    // "C:\a" with "b.txt" in the edit.
    if ((!start || !*start) && initial.find('\\') != std::string::npos) {
      initialFolder = FolderOf(initial);
      initial = initial.substr(initial.find_last_of('\\') + 1);
      // start points into initialFolder, which is therefore declared outside this block.
      start = initialFolder.c_str();
    }
    Send(dialog, edt1, WM_SETTEXT, 0, AsParam(initial.c_str()));
    if (ofn->Flags & OFN_HIDEREADONLY) Hide(dialog, chx1);
    if (ofn->Flags & OFN_READONLY) Send(dialog, chx1, BM_SETCHECK, BST_CHECKED);
    if (ofn->Flags & OFN_NONETWORKBUTTON) Hide(dialog, psh14);
    if (!(ofn->Flags & OFN_SHOWHELP)) Hide(dialog, pshHelp);
    // Set directly and not through Open: the child dialog is created after this method, so there
    // is no one to notify yet.
    folders.folder = StartFolder(start);
    folders.Show(dialog);
    ShowFiles(dialog);
  }

  // The name of the edit: a folder opens, a pattern filters, a file is
  // checked and, when it passes, taken.
  void Accept(HWND dialog) {
    std::string name = DialogText(dialog, edt1);
    // Trims blanks at both ends. A name of blanks ends up empty, and the dialog then just stays
    // open.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) return;
    // A pattern is never a file name: it narrows the list and the dialog stays open.
    if (name.find_first_of("*?") != std::string::npos) {
      typedPattern = name;
      ShowFiles(dialog);
      return;
    }
    // A name with a drive or a leading backslash stands by itself. Others belong to the folder
    // shown, which need not be the process's current one.
    bool absolute = (name.size() >= 2 && name[1] == ':') || name[0] == '\\';
    auto full = files::FullPath(absolute ? name : Join(folders.folder, name));
    std::string caption = GetWindowText(dialog);
    if (!full) {
      MessageBoxA(dialog, (name + "\nThe file name is not valid.").c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    std::string path = *full;
    // Tested before the default extension is added, so that a folder typed without a dot opens and
    // is not turned into a file name.
    if (IsFolder(path)) {
      Open(dialog, path);
      Send(dialog, edt1, WM_SETTEXT, 0, AsParam(""));
      return;
    }
    std::string title = path.substr(path.find_last_of('\\') + 1);
    // The folder takes its spelling from disk, while the file name stays as typed, since in a save
    // it may not exist yet.
    if (IsFolder(FolderOf(path))) path = Join(AsOnDisk(FolderOf(path)), title);
    if (ofn->lpstrDefExt && *ofn->lpstrDefExt && title.find('.') == std::string::npos) {
      // "report" with the extension "txt" becomes "report.txt". Path and title must grow together,
      // because the offset below comes from the difference of their lengths.
      path += std::string(".") + ofn->lpstrDefExt;
      title += std::string(".") + ofn->lpstrDefExt;
    }
    bool mustHaveFolder = ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (mustHaveFolder && !IsFolder(FolderOf(path))) {
      MessageBoxA(dialog, (path + "\nThe folder does not exist.\nCheck the path and try again.").c_str(),
                  caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !IsFile(path)) {
      MessageBoxA(dialog, (title + "\nFile not found.\nCheck the file name and try again.").c_str(), caption.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) && IsFile(path) &&
        MessageBoxA(dialog, (path + " already exists.\nDo you want to replace it?").c_str(), caption.c_str(),
                    MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
      return;
    // The buffer must also hold the terminator: a path of 10 characters needs 11. If it does not
    // fit, the needed size goes into the first two bytes, the dialog ends as cancelled, and
    // RunFileDialog reports the error.
    if (!ofn->lpstrFile || ofn->nMaxFile <= path.size()) {
      error = FNERR_BUFFERTOOSMALL;
      if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
        auto need = static_cast<WORD>(path.size() + 1);
        std::memcpy(ofn->lpstrFile, &need, sizeof need);
      }
      EndDialog(dialog, IDCANCEL);
      return;
    }
    // Kept so that a refusal by the hook or the child can put the caller's text back.
    std::string previous = ofn->lpstrFile;
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
      // A title too long for its buffer is cut and still terminated; unlike the path, this is no
      // error.
      size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
      std::memcpy(ofn->lpstrFileTitle, title.data(), n);
      ofn->lpstrFileTitle[n] = '\0';
    }
    // For "C:\a\b.txt" the offset is 10 - 5 = 5, where "b.txt" starts, and the extension is at 5 +
    // 1 + 1 = 7. Without a dot the extension points at the terminator.
    ofn->nFileOffset = static_cast<WORD>(path.size() - title.size());
    size_t dot = title.find_last_of('.');
    ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos ? path.size() : ofn->nFileOffset + dot + 1);
    ofn->nFilterIndex = filters.empty() ? 0 : static_cast<DWORD>(filter + 1);
    // A hidden or missing box was no choice of the user's, so the caller's flag then stays as it
    // was.
    if (HWND box = GetDlgItem(dialog, chx1); box && IsWindowVisible(box)) {
      if (SendMessage(box, BM_GETCHECK, 0, 0) == BST_CHECKED) ofn->Flags |= OFN_READONLY;
      else ofn->Flags &= ~static_cast<DWORD>(OFN_READONLY);
    }
    // Asked last, when the structure already holds the results, so the program can look at them.
    // Nonzero from either one refuses the file.
    bool refused = (OldHook() && ofn->lpfnHook(dialog, fileOk, 0, AsParam(ofn))) || NotifyChild(CDN_FILEOK, ofn->lpstrFile);
    if (refused) {
      // The dialog stays open after a refusal, with the file buffer as it was before this attempt.
      std::memcpy(ofn->lpstrFile, previous.c_str(), std::min<size_t>(previous.size() + 1, ofn->nMaxFile));
      return;
    }
    if (!(ofn->Flags & OFN_NOCHANGEDIR)) files::SetCurrentDirectoryA(folders.folder.c_str());
    EndDialog(dialog, IDOK);
  }

  // Our handling of a message the hook left.
  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sent by ui::OpenFolder. The string behind lParam belongs to the sender, which waits for the
    // answer, so it is valid here.
    if (message == kOpenFolder) {
      const auto* folder = reinterpret_cast<const std::string*>(lParam);
      auto full = files::FullPath(*folder);
      if (!full || !IsFolder(*full)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
      }
      Open(dialog, *full);
      return 1;
    }
    if (message != WM_COMMAND) return 0;
    int id = LOWORD(wParam);
    WORD code = HIWORD(wParam);
    if (id == IDOK && code == BN_CLICKED) {
      Accept(dialog);
      return 1;
    }
    // A click copies the name into the edit and a double click also accepts it, so both end in the
    // same checks as a typed name.
    if (id == lst1 && code == LBN_SELCHANGE) {
      Send(dialog, edt1, WM_SETTEXT, 0, AsParam(ItemText(dialog, lst1, Selection(dialog, lst1)).c_str()));
      SelectionChanged(dialog, lst1);
    } else if (id == lst1 && code == LBN_DBLCLK) {
      Send(dialog, edt1, WM_SETTEXT, 0, AsParam(ItemText(dialog, lst1, Selection(dialog, lst1)).c_str()));
      Accept(dialog);
    } else if (id == lst2 && code == LBN_SELCHANGE) {
      SelectionChanged(dialog, lst2);
    } else if (id == lst2 && code == LBN_DBLCLK) {
      std::string path = folders.EntryPath(dialog, Selection(dialog, lst2));
      if (!path.empty()) Open(dialog, path);
    } else if (id == cmb1 && code == CBN_SELCHANGE) {
      // No selection is -1, which would not do as an index into filters.
      filter = std::max(0, Selection(dialog, cmb1));
      // Without this, Patterns would still prefer the typed pattern and the new filter would have
      // no effect.
      typedPattern.clear();
      ShowFiles(dialog);
    } else if (id == cmb2 && code == CBN_SELCHANGE) {
      // Read before the hook is told and before Open refills the list. "d:" becomes "D:\".
      std::string drive = ItemText(dialog, cmb2, Selection(dialog, cmb2));
      SelectionChanged(dialog, cmb2);
      if (!drive.empty()) Open(dialog, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))) + std::string(":\\"));
    }
    return 0;
  }
};

// Builds the dialog used when the program brings no old-style template. The methods above find
// their controls by these ids, so an id changed here makes the matching code do nothing, without
// an error.
DialogTemplate StandardFileTemplate(bool save) {
  DialogTemplate t;
  t.id = save ? kSaveTemplate : kOpenTemplate;
  t.caption = save ? "Save As" : "Open";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 280, t.cy = 150;
  ControlTemplate edit{edt1, ControlKind::Edit, ""};
  ControlTemplate files{lst1, ControlKind::ListBox, ""};
  files.style = LBS_SORT;
  // Not sorted, unlike the files: an entry's position tells whether it is a component or a
  // subfolder.
  ControlTemplate dirs{lst2, ControlKind::ListBox, ""};
  ControlTemplate ok{IDOK, ControlKind::DefPushButton, save ? "&Save" : "&Open"};
  ControlTemplate cancel{IDCANCEL, ControlKind::PushButton, "Cancel"};
  ControlTemplate help{pshHelp, ControlKind::PushButton, "&Help"};
  ControlTemplate network{psh14, ControlKind::PushButton, "Net&work..."};
  ControlTemplate readOnly{chx1, ControlKind::AutoCheckBox, "&Read only"};
  t.controls = {
      Label(stc3, "File &name:", 6, 6, 90),
      At(edit, 6, 16, 90, 12),
      At(files, 6, 32, 90, 68),
      Label(-1, "&Folders:", 110, 6, 96),
      Label(stc1, "", 110, 16, 96),
      At(dirs, 110, 32, 96, 68),
      Label(stc2, save ? "Save file as &type:" : "List files of &type:", 6, 104, 90),
      DropList(cmb1, false, 6, 114, 90),
      Label(stc4, "Dri&ves:", 110, 104, 96),
      DropList(cmb2, false, 110, 114, 96),
      At(ok, 214, 6, 60, 14),
      At(cancel, 214, 24, 60, 14),
      At(help, 214, 42, 60, 14),
      At(network, 214, 60, 60, 14),
      At(readOnly, 214, 80, 60, 12),
  };
  return t;
}

// Checks the structure, chooses the templates and runs the dialog. The result is 1 only after OK
// without an error; the reason for a 0 is left in t_commDlgError.
BOOL RunFileDialog(OPENFILENAMEA* ofn, bool save) {
  t_commDlgError = 0;
  if (!ofn || ofn->lStructSize == 0) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return 0;
  }
  // Shared with the procedure below, which keeps its own reference for as long as it exists.
  auto state = std::make_shared<FileDialog>();
  state->ofn = ofn;
  state->save = save;
  state->explorer = ofn->Flags & OFN_EXPLORER;
  // A program that registers the same string gets the same number, which is how its hook
  // recognizes the message.
  state->selChange = RegisterWindowMessageA(LBSELCHSTRING);
  state->fileOk = RegisterWindowMessageA(FILEOKSTRING);
  if ((ofn->Flags & OFN_ENABLEHOOK) && !ofn->lpfnHook) {
    t_commDlgError = CDERR_NOHOOK;
    return 0;
  }
  std::optional<DialogTemplate> programTemplate;
  if (ofn->Flags & OFN_ENABLETEMPLATE) {
    // A template without a number and a number without a template both end in
    // CDERR_FINDRESFAILURE.
    auto id = ResourceNumber(ofn->lpTemplateName);
    if (id) programTemplate = ui::FindDialogTemplate(ofn->hInstance, *id);
    if (!programTemplate) {
      t_commDlgError = CDERR_FINDRESFAILURE;
      return 0;
    }
  }
  DialogTemplate tpl = StandardFileTemplate(save);
  // In the old style the program's template replaces ours whole. In the explorer style ours stays,
  // and the program's is added below as a child.
  if (programTemplate && !state->explorer) {
    int id = tpl.id;
    tpl = *programTemplate;
    // A template that brings no id takes the standard one.
    if (!tpl.id) tpl.id = id;
  }
  if (ofn->lpstrTitle && *ofn->lpstrTitle) tpl.caption = ofn->lpstrTitle;
  // The explorer style's program part: a child dialog below ours whose
  // procedure is the hook.
  std::optional<DialogTemplate> childTemplate;
  // A hook alone is enough for a child: it then gets an empty dialog, through which it still
  // receives the notices.
  if (state->explorer && (programTemplate || (ofn->Flags & OFN_ENABLEHOOK))) {
    childTemplate = programTemplate ? *programTemplate : DialogTemplate{};
    // Set whatever the program's template says, since the part sits inside our dialog, directly
    // below the standard controls.
    childTemplate->style = WS_CHILD | WS_VISIBLE;
    childTemplate->caption.clear();
    childTemplate->y = tpl.cy;
  }
  DLGPROC proc = [state, childTemplate](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    OPENFILENAMEA* ofn = state->ofn;
    if (message == WM_INITDIALOG) {
      // Runs before the hook and the child exist to the program, so both find filled controls and
      // may change them.
      state->Init(dialog);
      if (childTemplate) {
        // An empty hook is kept when the flag is off, even if the structure holds a function.
        LPOFNHOOKPROC hook = (ofn->Flags & OFN_ENABLEHOOK) ? ofn->lpfnHook : LPOFNHOOKPROC{};
        DLGPROC childProc = [hook](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
          return hook ? static_cast<INT_PTR>(hook(h, m, w, l)) : 0;
        };
        state->child = ui::detail::BuildDialog(*childTemplate, nullptr, childProc, AsParam(ofn), false, dialog);
        // Sent once state->child is set; before that, NotifyChild would drop it.
        state->NotifyChild(CDN_INITDONE);
      }
      // On WM_INITDIALOG the hook gets the caller's structure in lParam, so it can reach its own
      // data from the start.
      return state->OldHook() ? static_cast<INT_PTR>(ofn->lpfnHook(dialog, message, wParam, AsParam(ofn))) : 1;
    }
    // Nonzero from the hook means handled, and our own handling is skipped.
    if (state->OldHook())
      if (UINT_PTR handled = ofn->lpfnHook(dialog, message, wParam, lParam)) return static_cast<INT_PTR>(handled);
    return state->Handle(dialog, message, wParam, lParam);
  };
  INT_PTR result = DialogBoxIndirectParamA(nullptr, tpl, ofn->hwndOwner, proc, AsParam(ofn));
  t_commDlgError = state->error;
  return result == IDOK && !state->error ? 1 : 0;
}

// ---- The folder browser ----

struct ITEMIDLISTBlock {
  char magic[4];
  char path[files::MAX_PATH + 1];
};
constexpr char kItemMagic[4] = {'Q', 'K', 'I', 'D'};

// Returns a block for the receiver to free with CoTaskMemFree, or null when there is no memory. A
// path longer than MAX_PATH is cut to fit.
LPITEMIDLIST MakeItemList(const std::string& path) {
  auto* block = static_cast<ITEMIDLISTBlock*>(CoTaskMemAlloc(sizeof(ITEMIDLISTBlock)));
  if (!block) return nullptr;
  std::memcpy(block->magic, kItemMagic, sizeof kItemMagic);
  size_t n = std::min<size_t>(path.size(), files::MAX_PATH);
  std::memcpy(block->path, path.data(), n);
  block->path[n] = '\0';
  return reinterpret_cast<LPITEMIDLIST>(block);
}

struct FolderBrowser {
  BROWSEINFOA* info = nullptr;
  FolderList folders;
  // Set on OK only; a cancelled dialog leaves it empty.
  std::string chosen;

  void Changed(HWND dialog) {
    Send(dialog, edt1, WM_SETTEXT, 0, AsParam(folders.folder.c_str()));
    if (info->lpfn) {
      // The list lives just for this call. A callback that wants the path later must copy it.
      LPITEMIDLIST list = MakeItemList(folders.folder);
      info->lpfn(dialog, BFFM_SELCHANGED, AsParam(list), info->lParam);
      CoTaskMemFree(list);
    }
  }
  // A folder that does not exist leaves the shown one in place, sets the last error and tells the
  // callback nothing.
  bool Open(HWND dialog, const std::string& asked) {
    auto full = files::FullPath(asked);
    if (!full || !IsFolder(*full)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    folders.folder = AsOnDisk(*full);
    folders.Show(dialog);
    Changed(dialog);
    return true;
  }

  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      Send(dialog, stc1, WM_SETTEXT, 0, AsParam(info->lpszTitle ? info->lpszTitle : ""));
      folders.folder = StartFolder(nullptr);
      folders.Show(dialog);
      // Show has just put the folder's path into stc1, so the title is written over it again.
      Send(dialog, stc1, WM_SETTEXT, 0, AsParam(info->lpszTitle ? info->lpszTitle : ""));
      Send(dialog, edt1, WM_SETTEXT, 0, AsParam(folders.folder.c_str()));
      // Called after the lists are filled, so the callback may already send BFFM_SETSELECTIONA to
      // choose another start.
      if (info->lpfn) info->lpfn(dialog, BFFM_INITIALIZED, 0, info->lParam);
      return 1;
    }
    if (message == kOpenFolder) return Open(dialog, *reinterpret_cast<const std::string*>(lParam)) ? 1 : 0;
    if (message == BFFM_SETSELECTIONA && lParam) {
      // wParam tells the two forms apart: nonzero means lParam is a path, zero means it is an item
      // list.
      std::string path = wParam ? std::string(reinterpret_cast<const char*>(lParam))
                                : std::string(reinterpret_cast<const ITEMIDLISTBlock*>(lParam)->path);
      return Open(dialog, path) ? 1 : 0;
    }
    if (message != WM_COMMAND) return 0;
    int id = LOWORD(wParam);
    WORD code = HIWORD(wParam);
    // One click already opens a folder here; the file dialog waits for a double click.
    if (id == lst2 && (code == LBN_DBLCLK || code == LBN_SELCHANGE)) {
      std::string path = folders.EntryPath(dialog, Selection(dialog, lst2));
      if (!path.empty()) Open(dialog, path);
    } else if (id == cmb2 && code == CBN_SELCHANGE) {
      std::string drive = ItemText(dialog, cmb2, Selection(dialog, cmb2));
      if (!drive.empty()) Open(dialog, drive + "\\");
    } else if (id == IDOK && code == BN_CLICKED) {
      std::string typed = DialogText(dialog, edt1);
      // The edit decides and not the list, so a typed path counts. One that names no folder gives
      // a message, and the dialog stays open.
      auto full = files::FullPath(typed);
      if (!full || !IsFolder(*full)) {
        MessageBoxA(dialog, ("The folder \"" + typed + "\" does not exist.").c_str(), GetWindowText(dialog).c_str(),
                    MB_OK | MB_ICONEXCLAMATION);
        return 1;
      }
      chosen = *full;
      EndDialog(dialog, IDOK);
      return 1;
    }
    return 0;
  }
};

// ---- The font dialog ----

constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// The order carries meaning: the index is 2 for bold plus 1 for italic, so 3 is "Bold Italic".
// Init, Accept and ui::ChooseFont compute with it.
constexpr const char* kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic"};

// Turns a height at 96 dots per inch into points of 1/72 inch, rounded to the nearest. The sign is
// dropped: -13 gives (936 + 48) / 96 = 10.
int PointsOf(LONG height) {
  LONG h = height < 0 ? -height : height;
  return static_cast<int>((h * 72 + 48) / 96);
}

// State of one font dialog: Init fills the controls from the caller's structure, and Accept checks
// them and writes it back.
struct FontDialog {
  CHOOSEFONTA* font = nullptr;

  void Init(HWND dialog) {
    for (const auto& face : ScreenFontFaces()) AddItem(dialog, cmb1, face);
    for (const char* s : kStyles) AddItem(dialog, cmb2, s);
    for (int size : kSizes) AddItem(dialog, cmb3, std::to_string(size));
    int style = 0;
    std::string face = "Arial";
    int points = 10;
    if ((font->Flags & CF_INITTOLOGFONTSTRUCT) && font->lpLogFont) {
      const LOGFONTA& lf = *font->lpLogFont;
      // The name may fill the array without a terminator, so its length is bounded by the array.
      if (lf.lfFaceName[0]) face = std::string(lf.lfFaceName, strnlen(lf.lfFaceName, sizeof lf.lfFaceName));
      if (lf.lfHeight) points = PointsOf(lf.lfHeight);
      // A weight above FW_NORMAL counts as bold, so in-between weights are shown as "Bold" and
      // come back as FW_BOLD.
      style = (lf.lfWeight > FW_NORMAL ? 2 : 0) + (lf.lfItalic ? 1 : 0);
    }
    Send(dialog, cmb1, WM_SETTEXT, 0, AsParam(face.c_str()));
    Send(dialog, cmb1, CB_SETCURSEL, static_cast<WPARAM>(Send(dialog, cmb1, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), AsParam(face.c_str()))));
    Send(dialog, cmb2, CB_SETCURSEL, static_cast<WPARAM>(style));
    Send(dialog, cmb3, WM_SETTEXT, 0, AsParam(std::to_string(points).c_str()));
  }

  void Accept(HWND dialog) {
    std::string caption = GetWindowText(dialog);
    std::string face = DialogText(dialog, cmb1);
    const auto& faces = ScreenFontFaces();
    auto known = std::find_if(faces.begin(), faces.end(), [&](const std::string& f) { return EqualNoCase(f, face); });
    // The list's spelling replaces the typed one, so "arial" is stored as "Arial".
    if (known != faces.end()) face = *known;
    // Without CF_FORCEFONTEXIST a name not in the list is taken as typed; an empty one is refused
    // either way.
    if (face.empty() || ((font->Flags & CF_FORCEFONTEXIST) && known == faces.end())) {
      MessageBoxA(dialog, "There is no font with that name.\nChoose a font from the list of fonts.", caption.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    std::string sizeText = DialogText(dialog, cmb3);
    char* end = nullptr;
    long points = std::strtol(sizeText.c_str(), &end, 10);
    // *end is nonzero when something follows the digits, so "12pt" is refused. A number too large
    // for long comes back as its limit and fails the range test.
    if (sizeText.empty() || *end || points < 1 || points > 1638) {
      MessageBoxA(dialog, "Size must be a number.", caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    if ((font->Flags & CF_LIMITSIZE) && (points < font->nSizeMin || points > font->nSizeMax)) {
      std::string text = "Size must be between " + std::to_string(font->nSizeMin) + " and " +
                         std::to_string(font->nSizeMax) + " points.";
      MessageBoxA(dialog, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    int style = std::max(0, Selection(dialog, cmb2));
    if (font->lpLogFont) {
      LOGFONTA& lf = *font->lpLogFont;
      // Points to dots, rounded, and negative because that asks for a character height. 10 points
      // give (960 + 36) / 72 = 13, so -13, which PointsOf turns back into 10.
      lf.lfHeight = -static_cast<LONG>((points * 96 + 36) / 72);
      lf.lfWidth = 0;
      lf.lfWeight = style >= 2 ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = style % 2 ? 1 : 0;
      // Cleared first; as the copy leaves at least the last byte alone, the name is terminated
      // whatever its length.
      std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
      std::memcpy(lf.lfFaceName, face.data(), std::min(face.size(), sizeof lf.lfFaceName - 1));
    }
    // In tenths of a point, so 12 is stored as 120.
    font->iPointSize = static_cast<int>(points * 10);
    EndDialog(dialog, IDOK);
  }
};

// ---- The Find dialog ----

struct FindDialog {
  FINDREPLACEA* find = nullptr;
  UINT findMessage = 0;

  void Init(HWND dialog) {
    Send(dialog, edt1, WM_SETTEXT, 0, AsParam(find->lpstrFindWhat));
    // One place is kept for the terminator. FindTextA has refused a length of 0, so the
    // subtraction cannot wrap; FindNext relies on the same check.
    Send(dialog, edt1, EM_LIMITTEXT, static_cast<WPARAM>(find->wFindWhatLen - 1));
    Send(dialog, chx1, BM_SETCHECK, (find->Flags & kWholeWord) ? BST_CHECKED : BST_UNCHECKED);
    Send(dialog, chx2, BM_SETCHECK, (find->Flags & kMatchCase) ? BST_CHECKED : BST_UNCHECKED);
    Send(dialog, (find->Flags & kDown) ? rad2 : rad1, BM_SETCHECK, BST_CHECKED);
    // Pairs the flag that hides with the flag that disables, for the controls both apply to. The
    // direction's frame goes together with its two buttons.
    struct Option {
      DWORD hide, disable;
      std::vector<int> ids;
    };
    for (const Option& o : {Option{FR_HIDEWHOLEWORD, FR_NOWHOLEWORD, {chx1}}, Option{FR_HIDEMATCHCASE, FR_NOMATCHCASE, {chx2}},
                            Option{FR_HIDEUPDOWN, FR_NOUPDOWN, {grp1, rad1, rad2}}})
      for (int id : o.ids) {
        if (find->Flags & o.hide) Hide(dialog, id);
        if ((find->Flags & o.disable) && GetDlgItem(dialog, id)) EnableWindow(GetDlgItem(dialog, id), false);
      }
    if (!(find->Flags & FR_SHOWHELP)) Hide(dialog, pshHelp);
  }

  void Tell(DWORD flags) {
    constexpr DWORD kAsked = kDown | kWholeWord | kMatchCase | FR_FINDNEXT | FR_DIALOGTERM | FR_REPLACE | FR_REPLACEALL;
    // Clears the answers of the previous message before setting the new ones, and keeps the other
    // flags, such as those that hide controls. Otherwise a box unchecked since then would still
    // count as checked.
    find->Flags = (find->Flags & ~kAsked) | flags;
    // The owner has dealt with the message when this returns, so the structure can be reused for
    // the next one.
    SendMessage(find->hwndOwner, findMessage, 0, AsParam(find));
  }

  void FindNext(HWND dialog) {
    std::string text = DialogText(dialog, edt1);
    if (text.empty()) return;
    // A program can put text into the edit past its limit, so the length is cut to the buffer here
    // as well.
    size_t n = std::min<size_t>(text.size(), find->wFindWhatLen - 1u);
    std::memcpy(find->lpstrFindWhat, text.data(), n);
    find->lpstrFindWhat[n] = '\0';
    DWORD flags = FR_FINDNEXT;
    if (Send(dialog, chx1, BM_GETCHECK) == BST_CHECKED) flags |= kWholeWord;
    if (Send(dialog, chx2, BM_GETCHECK) == BST_CHECKED) flags |= kMatchCase;
    if (Send(dialog, rad2, BM_GETCHECK) == BST_CHECKED) flags |= kDown;
    Tell(flags);
  }
};

DialogTemplate FindTemplate() {
  DialogTemplate t;
  t.id = kFindTemplate;
  t.caption = "Find";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t.cx = 236, t.cy = 62;
  ControlTemplate whole{chx1, ControlKind::AutoCheckBox, "Match &whole word only"};
  ControlTemplate matchCase{chx2, ControlKind::AutoCheckBox, "Match &case"};
  ControlTemplate up{rad1, ControlKind::RadioButton, "&Up", true, true};
  ControlTemplate down{rad2, ControlKind::RadioButton, "&Down"};
  ControlTemplate next{IDOK, ControlKind::DefPushButton, "&Find Next", true, true};
  t.controls = {
      Label(-1, "Fi&nd what:", 4, 8, 42),
      At({edt1, ControlKind::Edit, ""}, 47, 7, 128, 12),
      At(whole, 4, 26, 100, 12),
      At(matchCase, 4, 42, 64, 12),
      At({grp1, ControlKind::GroupBox, "Direction"}, 107, 26, 68, 28),
      At(up, 111, 38, 25, 12),
      At(down, 138, 38, 35, 12),
      At(next, 182, 5, 50, 14),
      At({IDCANCEL, ControlKind::PushButton, "Cancel"}, 182, 23, 50, 14),
      At({pshHelp, ControlKind::PushButton, "&Help"}, 182, 45, 50, 14),
  };
  return t;
}

}  // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return t_commDlgError; }

// Runs the browser and returns an item list that the caller frees with CoTaskMemFree. Null means
// cancelled, no structure or no memory.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info) {
  if (!info) return nullptr;
  auto state = std::make_shared<FolderBrowser>();
  state->info = info;
  DialogTemplate t;
  t.id = kBrowseTemplate;
  t.caption = "Browse for Folder";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 212, t.cy = 160;
  t.controls = {
      Label(stc1, "", 6, 6, 200),
      At({edt1, ControlKind::Edit, ""}, 6, 20, 200, 12),
      At({lst2, ControlKind::ListBox, ""}, 6, 36, 200, 80),
      Label(stc4, "Dri&ves:", 6, 120, 60),
      DropList(cmb2, false, 6, 130, 80),
      At({IDOK, ControlKind::DefPushButton, "OK"}, 100, 140, 50, 14),
      At({IDCANCEL, ControlKind::PushButton, "Cancel"}, 156, 140, 50, 14),
  };
  DLGPROC proc = [state](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    return state->Handle(dialog, message, wParam, lParam);
  };
  if (DialogBoxIndirectParamA(nullptr, t, info->hwndOwner, proc, 0) != IDOK) return nullptr;
  if (info->pszDisplayName) {
    // A drive root such as "C:\" has no last name and is shown whole; "C:\Pelmor\Sub" gives "Sub".
    std::string name = state->chosen.size() <= 3 ? state->chosen : state->chosen.substr(state->chosen.find_last_of('\\') + 1);
    size_t n = std::min<size_t>(name.size(), files::MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.data(), n);
    info->pszDisplayName[n] = '\0';
  }
  return MakeItemList(state->chosen);
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path) {
  if (!path) return 0;
  // Emptied before the list is looked at, so a failed call leaves an empty string and not old
  // text.
  path[0] = '\0';
  const auto* block = reinterpret_cast<const ITEMIDLISTBlock*>(list);
  // A block without our mark was not made by MakeItemList, and its bytes are not read as a path.
  if (!block || std::memcmp(block->magic, kItemMagic, sizeof kItemMagic) != 0) return 0;
  std::memcpy(path, block->path, std::strlen(block->path) + 1);
  return 1;
}

// A fixed list, the same on each call, so the reference stays valid for the life of the program
// and its iterators can be kept.
const std::vector<std::string>& ScreenFontFaces() {
  static const std::vector<std::string> faces = {"Arial", "Courier", "Courier New", "Fixedsys", "MS Sans Serif",
                                                 "MS Serif", "Small Fonts", "System", "Terminal", "Times New Roman"};
  return faces;
}

BOOL ChooseFontA(CHOOSEFONTA* font) {
  t_commDlgError = 0;
  if (!font || font->lStructSize == 0) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return 0;
  }
  auto state = std::make_shared<FontDialog>();
  state->font = font;
  DialogTemplate t;
  t.id = kFontTemplate;
  t.caption = "Font";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 264, t.cy = 100;
  t.controls = {
      Label(stc1, "&Font:", 6, 3, 90),
      DropList(cmb1, true, 6, 13, 94),
      Label(stc2, "Font st&yle:", 108, 3, 60),
      DropList(cmb2, false, 108, 13, 64),
      Label(stc3, "&Size:", 179, 3, 30),
      DropList(cmb3, true, 179, 13, 32),
      At({IDOK, ControlKind::DefPushButton, "OK"}, 218, 6, 40, 14),
      At({IDCANCEL, ControlKind::PushButton, "Cancel"}, 218, 23, 40, 14),
  };
  DLGPROC proc = [state](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      state->Init(dialog);
      return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
      state->Accept(dialog);
      return 1;
    }
    return 0;
  };
  return DialogBoxIndirectParamA(nullptr, t, font->hwndOwner, proc, AsParam(font)) == IDOK ? 1 : 0;
}

// Creates the dialog and returns its window without waiting. The user's searches arrive later as
// FINDMSGSTRING messages at the owner.
HWND FindTextA(FINDREPLACEA* find) {
  t_commDlgError = 0;
  if (!find || find->lStructSize == 0) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return nullptr;
  }
  if (!find->lpstrFindWhat || find->wFindWhatLen == 0) {
    t_commDlgError = FRERR_BUFFERLENGTHZERO;
    return nullptr;
  }
  auto state = std::make_shared<FindDialog>();
  state->find = find;
  state->findMessage = RegisterWindowMessageA(FINDMSGSTRING);
  DLGPROC proc = [state](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    FINDREPLACEA* find = state->find;
    // The controls are filled before a hook is called, and the plain result for this message is
    // returned after it, so a hook can still change or answer it.
    if (message == WM_INITDIALOG) state->Init(dialog);
    if (find->lpfnHook && (find->Flags & OFN_ENABLEHOOK))
      if (UINT_PTR handled = find->lpfnHook(dialog, message, wParam, message == WM_INITDIALOG ? AsParam(find) : lParam))
        return static_cast<INT_PTR>(handled);
    if (message == WM_INITDIALOG) return 1;
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return 0;
    if (LOWORD(wParam) == IDOK) {
      state->FindNext(dialog);
      return 1;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      // Sent while the window still exists, because it is the owner's last chance to use it and
      // its sign that the structure is free again.
      state->Tell(FR_DIALOGTERM);
      DestroyWindow(dialog);
      return 1;
    }
    return 0;
  };
  return CreateDialogIndirectParamA(nullptr, FindTemplate(), find->hwndOwner, proc, AsParam(find));
}

namespace ui {

// Types the path and presses the button, so the choice passes the same checks as a user's. True
// means the input was delivered, not that the file was accepted.
bool ChooseFile(HWND dialog, std::string_view path) {
  if (!GetDlgItem(dialog, edt1) || !GetDlgItem(dialog, lst1)) return false;
  return TypeText(dialog, edt1, path) && ClickControl(dialog, IDOK);
}

bool ChooseFilter(HWND dialog, int index) {
  HWND list = GetDlgItem(dialog, cmb1);
  // The index counts from 1, as nFilterIndex does, and the list counts from 0.
  return list && SendUserInput(list, UserInputKind::SelectIndex, {}, index - 1);
}

bool OpenFolder(HWND dialog, std::string_view path) {
  HWND list = GetDlgItem(dialog, lst2);
  if (!list) return false;
  // The message below is no user input, so whether a user could get at the list is tested here
  // first.
  if (!detail::Reachable(list)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // A named copy, because the message carries its address and the dialog reads it before
  // SendMessage returns.
  std::string folder(path);
  return SendMessage(dialog, kOpenFolder, 0, AsParam(&folder)) != 0;
}

bool ChooseFont(HWND dialog, std::string_view face, int points, bool bold, bool italic) {
  HWND faces = GetDlgItem(dialog, cmb1), styles = GetDlgItem(dialog, cmb2), sizes = GetDlgItem(dialog, cmb3);
  if (!faces || !styles || !sizes) return false;
  // The index into kStyles: bold and italic give 3.
  int style = (bold ? 2 : 0) + (italic ? 1 : 0);
  return SendUserInput(faces, UserInputKind::Type, face) &&
         SendUserInput(styles, UserInputKind::SelectIndex, {}, style) &&
         SendUserInput(sizes, UserInputKind::Type, std::to_string(points));
}

bool FillFind(HWND dialog, std::string_view text, bool matchCase, bool wholeWord) {
  HWND edit = GetDlgItem(dialog, edt1), whole = GetDlgItem(dialog, chx1), sensitive = GetDlgItem(dialog, chx2);
  if (!edit || !whole || !sensitive) return false;
  // A click toggles the box, so it is sent only when the state differs from the one wanted.
  auto set = [](HWND box, bool want) {
    bool checked = SendMessage(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return checked == want || SendUserInput(box, UserInputKind::Click);
  };
  return SendUserInput(edit, UserInputKind::Type, text) && set(sensitive, matchCase) && set(whole, wholeWord);
}

}  // namespace ui
}  // namespace qk
