// The Connection page's Remote Access work: the entry list, the system's
// Make New Connection wizard and the connection test.
#include <cctype>
#include <clocale>
#include <cstring>
#include <memory>
#include <vector>

#include "CNSGWizard.h"
#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/shell/shell.h"
#include "platform/sync/clock.h"
#include "platform/sync/sync.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/windows/window.h"
#include "ras_library.h"
#include "wait_cursor.h"
#include "wizard_pages.h"

using namespace qk;
using namespace qk::ras;
using nsgwizard::TheDialState;
using nsgwizard::WaitCursor;

namespace {

// Pause between two looks at the dial state; AddConnection uses the same pace while it waits for
// the system wizard's window to come up.
constexpr int kDialPollMs = 100;
// A dial that reaches no final state in this much clock time is given up.
constexpr sync::ClockMs kDialLimitMs = 120000;
// How long the system wizard's window may take to come up.
constexpr sync::ClockMs kWindowAppearLimitMs = 30000;
// Coarser than the dial poll, because this wait lasts as long as the user keeps the wizard open;
// the list is refilled up to a second after the window closes.
constexpr DWORD kWindowGonePollMs = 1000;

// A shell path of class ids, one folder inside the other, so finding the folder does not depend on
// its localized name.
constexpr const char* kDialUpFolder =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{992CFFA0-F557-101A-88EC-00DD010CCC48}";
constexpr const char* kJapaneseTitle = "\x90\x56\x82\xb5\x82\xa2\x90\xda\x91\xb1";  // Shift-JIS
constexpr WORD kJapanese = 1041;

// Both strings are walked to the end of the shorter one, so the last comparison holds only when
// both ended together: "Office" against "Office 2" leaves a terminator against a blank and is
// false. The casts keep bytes above 127 valid for tolower.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The folder's list without its terminator, then the item's.
ITEMIDLIST* ConcatIdLists(IMalloc* allocator, const ITEMIDLIST* folder, const ITEMIDLIST* item) {
  const UINT folderSize = IdListSize(folder), itemSize = IdListSize(item);
  auto* bytes = static_cast<BYTE*>(allocator->Alloc(folderSize + itemSize + sizeof(std::uint16_t)));
  if (!bytes) return nullptr;
  std::memcpy(bytes, folder, folderSize);
  std::memcpy(bytes + folderSize, item, itemSize);
  std::memset(bytes + folderSize + itemSize, 0, sizeof(std::uint16_t));
  return reinterpret_cast<ITEMIDLIST*>(bytes);
}

// The full id list of the first object of the Dial-Up Networking folder
// (its Make New Connection item), from the shell's allocator; null on any
// failure.
ITEMIDLIST* MakeNewConnectionItem(IMalloc* allocator) {
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop))) return nullptr;
  std::u16string path;
  // Widening by a plain cast works because the path is pure ASCII; ParseDisplayName wants a
  // writable wide string.
  for (const char* p = kDialUpFolder; *p; ++p) path += static_cast<char16_t>(*p);
  ITEMIDLIST* folderList = nullptr;
  ULONG eaten = 0;
  ITEMIDLIST* result = nullptr;
  if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, path.data(), &eaten, &folderList, nullptr))) {
    IShellFolder* folder = nullptr;
    if (SUCCEEDED(desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) {
      IEnumIDList* items = nullptr;
      // EnumObjects can succeed and still give no enumerator when there is nothing to list, hence
      // the second check.
      if (SUCCEEDED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items)) && items) {
        ITEMIDLIST* first = nullptr;
        ULONG fetched = 0;
        if (items->Next(1, &first, &fetched) == S_OK && fetched == 1) {
          // The enumerated list is relative to its folder, while the shell has to be given one
          // that starts at the desktop, so the two are joined. The caller owns the result.
          result = ConcatIdLists(allocator, folderList, first);
          allocator->Free(first);
        }
        items->Release();
      }
      folder->Release();
    }
    allocator->Free(folderList);
  }
  desktop->Release();
  return result;
}

}  // namespace

// Refills the list from the phone book and selects the saved entry, or the first when none
// matches. Without Remote Access it returns before clearing, so the old items stay; a failure
// after that leaves the list empty.
void CNSGConnectionPage::FillEntryList() {
  const std::string kept = Wizard().GetDialupConn();
  CRasLibrary ras;
  if (ras.LoadRas() != 0) return;
  const HWND page = Handle();
  ui::ClearListItems(page, IDC_ENTRY_LIST);
  RASENTRYNAME probe;
  DWORD bytes = 0, count = 0;
  // Called with no room just to learn the size needed, so its return value is not looked at; zero
  // bytes afterwards means there are no entries.
  ras.EnumEntries(&probe, &bytes, &count);
  if (bytes == 0) return;
  // One record more than the division gives, which covers a remainder: a size of three records
  // makes room for four. The first record's dwSize tells Remote Access which structure layout is
  // meant.
  std::vector<RASENTRYNAME> entries(bytes / sizeof(RASENTRYNAME) + 1);
  bytes = static_cast<DWORD>(entries.size() * sizeof(RASENTRYNAME));
  entries[0].dwSize = sizeof(RASENTRYNAME);
  if (DWORD error = ras.EnumEntries(entries.data(), &bytes, &count)) {
    char text[256];
    ras.GetErrorString(error, text, sizeof text);
    return;
  }
  for (DWORD i = 0; i < count; ++i) ui::AddListItem(page, IDC_ENTRY_LIST, entries[i].szEntryName);
  const auto items = ui::ListItems(page, IDC_ENTRY_LIST);
  // The search runs over the items read back from the list, not over entries, so the index found
  // is the list's own.
  int select = items.empty() ? -1 : 0;
  if (!kept.empty())
    for (size_t i = 0; i < items.size(); ++i)
      if (EqualNoCase(items[i].c_str(), kept.c_str())) {
        select = static_cast<int>(i);
        break;
      }
  if (select >= 0) ui::SetListSelection(page, IDC_ENTRY_LIST, select);
}

// Blocks until the system wizard's window is gone. TRUE says that the wizard was started, not that
// an entry was made.
BOOL CNSGConnectionPage::AddConnection() {
  const HWND page = Handle();
  const int entriesBefore = static_cast<int>(ui::ListItems(page, IDC_ENTRY_LIST).size());
  const int selectedBefore = ui::ListSelection(page, IDC_ENTRY_LIST);

  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return FALSE;
  ITEMIDLIST* item = MakeNewConnectionItem(allocator);
  if (!item) {
    allocator->Release();
    return FALSE;
  }

  SHELLEXECUTEINFOA info;
  // The item is invoked through its id list, and the shell's own error box is suppressed because a
  // failure is reported further down.
  info.fMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_FLAG_NO_UI;
  info.hwnd = page;
  info.lpIDList = item;
  info.nShow = windows::SW_SHOWNORMAL;
  BOOL started = FALSE;
  if (ShellExecuteExA(&info)) {
    WaitCursor wait;
    std::setlocale(LC_ALL, "");
    // The class "#32770" is shared by the system's dialogs, so the title alone tells this wizard
    // apart, and it has to be in the system's language.
    const char* title = GetSystemDefaultLangID() == kJapanese ? kJapaneseTitle : "Make New Connection";
    // It may come and go before it is seen; the wait for it is bounded.
    const sync::ClockMs appearBy = sync::Clock::Now() + kWindowAppearLimitMs;
    while (!windows::FindWindow("#32770", title) && sync::Clock::Now() < appearBy) sync::Sleep(kDialPollMs);
    while (windows::FindWindow("#32770", title)) sync::Sleep(kWindowGonePollMs);
    started = TRUE;
  } else if (GetLastError() != ERROR_ACCESS_DENIED) {
    // Reached for failures other than a denied start, which stays silent; started remains FALSE
    // either way.
    Message(IDS_DIALUP_WIZARD_NOT_STARTED, MB_ICONERROR);
  }

  allocator->Free(item);
  allocator->Release();
  FillEntryList();
  const int entriesNow = static_cast<int>(ui::ListItems(page, IDC_ENTRY_LIST).size());
  // With three entries before and four now, index 3 is selected; with three still there, the
  // earlier selection comes back in place of the one FillEntryList made.
  ui::SetListSelection(page, IDC_ENTRY_LIST, entriesNow == entriesBefore ? selectedBefore : entriesNow - 1);
  return started;
}

// Passes at once if the chosen entry is already connected and leaves that connection up; otherwise
// dials it, polls the state the callback writes and hangs up again. The calling thread is blocked
// throughout.
BOOL CNSGConnectionPage::TestConnection() {
  SaveFields();
  const HWND page = Handle();
  if (ui::ListItems(page, IDC_ENTRY_LIST).empty() && AddConnection())
    ui::SetListSelection(page, IDC_ENTRY_LIST, 0);
  const int selected = ui::ListSelection(page, IDC_ENTRY_LIST);
  if (selected < 0) return FALSE;
  const std::string entry = ui::ListItems(page, IDC_ENTRY_LIST)[static_cast<size_t>(selected)];

  // The connections returned point into this library's buffer and stay valid until the next
  // ListConnections call.
  CRasLibrary& ras = TheTestRasLibrary();
  RASCONN* connections = nullptr;
  DWORD count = 0;
  if (ras.LoadRas() != 0 || ras.ListConnections(&connections, &count) != 0) return FALSE;

  // A mismatch ends the test only at the last connection: with two, a match at index 1 is still
  // found. With none, the loop is skipped and the entry is dialled.
  for (DWORD i = 0; i < count; ++i) {
    if (!EqualNoCase(connections[i].szEntryName, entry.c_str())) {
      if (i + 1 == count) return FALSE;  // another entry holds the line
      continue;
    }
    RASCONNSTATUS status;
    const DWORD error = ras.GetConnectStatus(connections[i].hrasconn, &status);
    if (error == 0 && status.rasconnstate == RASCS_Connected) return TRUE;
    // A dead connection is hung up and dialled afresh below; one still on its way to being
    // connected is left alone and fails the test.
    if (error != 0 || status.rasconnstate == RASCS_Disconnected)
      ras.HangUpAndWait(connections[i].hrasconn);
    else
      return FALSE;
    break;
  }
  if (entry.empty()) return FALSE;

  RASDIALPARAMS params;
  std::strncpy(params.szEntryName, entry.c_str(), RAS_MaxEntryName);
  BOOL passwordKept = FALSE;
  // Loads what the phone book holds for the entry; the page's user and password then replace those
  // two fields and the rest stays.
  if (DWORD error = ras.GetEntryDialParams(&params, &passwordKept)) {
    Message(error == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY ? IDS_UNKNOWN_ENTRY : IDS_UNEXPECTED_DIAL_ERROR, MB_ICONERROR);
    return FALSE;
  }
  const std::string user = ItemText(IDC_DIALUP_USER), password = ItemText(IDC_DIALUP_PASSWORD);
  std::strncpy(params.szUserName, user.c_str(), UNLEN);
  std::strncpy(params.szPassword, password.c_str(), PWLEN);

  // A stale error of an earlier test must not end this one.
  auto& dial = TheDialState();
  dial.lastError = 0;
  // Reset before dialling, since the callback may run on its own thread before Dial returns and a
  // later reset would wipe its report. -1 matches neither state the loop looks for.
  dial.lastState = -1;
  HRASCONN connection = nullptr;
  if (DWORD error = ras.Dial(&params, &nsgwizard::RasDialCallback, &connection)) {
    char text[256];
    ras.GetErrorString(error, text, sizeof text);
    // RasDial can hand back a handle even when it fails, and the port stays taken until that is
    // hung up.
    if (connection) ras.HangUpAndWait(connection);
    return FALSE;
  }
  std::memset(params.szPassword, 0, sizeof params.szPassword);

  BOOL result = FALSE;
  const sync::ClockMs giveUpAt = sync::Clock::Now() + kDialLimitMs;
  for (;;) {
    // Tested before the error and the time limit, so a connection that came up at the last moment
    // still counts.
    if (dial.lastState == RASCS_Connected) {
      RASDIALPARAMS stored;
      std::strncpy(stored.szEntryName, entry.c_str(), RAS_MaxEntryName);
      // The dial has succeeded by now, so a failure to read the entry is reported but the result
      // is still TRUE.
      if (DWORD error = ras.GetEntryDialParams(&stored, &passwordKept)) {
        MessageBoxA(page,
                    error == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY ? "Unknown dialup connection name.\n"
                                                                : "Unexpected dialup connection error.\n",
                    nullptr, MB_ICONERROR);
      } else if (user != stored.szUserName || password != stored.szPassword) {
        // Both texts are in place before the single SaveFields, so it sees user and password as a
        // pair.
        m_filling = true;
        SetItemText(IDC_DIALUP_USER, stored.szUserName);
        SetItemText(IDC_DIALUP_PASSWORD, stored.szPassword);
        m_filling = false;
        SaveFields();
      }
      std::memset(stored.szPassword, 0, sizeof stored.szPassword);
      result = TRUE;
      break;
    }
    if (dial.lastState == RASCS_Disconnected || dial.lastError != 0) break;
    if (sync::Clock::Now() >= giveUpAt) break;
    sync::Sleep(kDialPollMs);
  }
  // Each way out of the loop ends here, so a successful test drops its line too. The local handle
  // serves when the shared one is null.
  ras.HangUpAndWait(dial.handle ? dial.handle.load() : connection);
  return result;
}
