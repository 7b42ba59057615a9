/*
 * Keeps menus as in-memory objects: a handle is the address of an item list and is looked up in
 * one process-wide table before use. Building, queries and state changes run under that table's
 * lock, while window messages, the popup chooser and the journal run after it is released, because
 * they may call back into the menu functions. A pick from a menu bar or system menu is checked
 * against the item's state and sent to the window at once. A popup takes its pick from the chooser
 * function, then from the script, else from nobody; the outcome is journalled and then posted or
 * returned.
 */
#include "platform/ui/menus.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/ui/journal.h"
#include "platform/ui/ui_script.h"
#include "platform/windows/window_state.h"

namespace qk {

namespace {

// AppendMenuA fills either sub (with MF_POPUP) or id, so a submenu header keeps id 0.
struct MenuItem {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_ states and kind
  HMENU sub = nullptr;
};

struct Menu {
  std::vector<MenuItem> items;
};

// One lock covers all four members. The menus table owns the objects; the two window tables hold
// bare handles into it.
struct Menus {
  std::mutex lock;
  std::map<HMENU, std::unique_ptr<Menu>> menus;
  std::map<HWND, HMENU> windowMenus, systemMenus;
  ui::PopupUser popupUser;
};

Menus& M() {
  static Menus* m = new Menus;  // lives as long as the process
  return *m;
}

HMENU NewMenu() {
  auto menu = std::make_unique<Menu>();
  // The address has to be read before the pointer is moved into the table on the line below.
  HMENU h = reinterpret_cast<HMENU>(menu.get());
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.menus[h] = std::move(menu);
  return h;
}

// Under the lock.
Menu* Find(HMENU h) {
  // The handle is only compared, not dereferenced, so a null or already destroyed one gives
  // nullptr.
  auto it = M().menus.find(h);
  return it == M().menus.end() ? nullptr : it->second.get();
}

// Under the lock: the item by id (submenus searched) or by position.
MenuItem* ItemOf(HMENU h, UINT item, UINT flags) {
  Menu* menu = Find(h);
  if (!menu) return nullptr;
  // Positions refer to this menu alone: in a menu of three items 0 to 2 are found and 3 gives
  // nullptr. Since MF_BYCOMMAND is 0, flags without MF_BYPOSITION mean a search by id.
  if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
  for (auto& i : menu->items) {
    // Submenu headers and separators are passed over by kind, so a search for id 0 cannot land on
    // one of them.
    if (!(i.flags & MF_POPUP) && !(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    // The search is depth first and the first match wins when an id occurs twice. It recurses here
    // rather than through a public function, because the lock is already held and is not
    // recursive.
    if (i.sub)
      if (MenuItem* found = ItemOf(i.sub, item, flags)) return found;
  }
  return nullptr;
}

// Must be called without the lock, since creating and appending each take it. A submenu is built
// completely before it is appended, because AppendMenuA refuses an MF_POPUP handle that is not in
// the table.
HMENU Build(const std::vector<ui::MenuItemTemplate>& items, bool popup) {
  HMENU h = popup ? CreatePopupMenu() : CreateMenu();
  for (const auto& i : items) {
    if (i.flags & MF_POPUP)
      AppendMenuA(h, i.flags, reinterpret_cast<std::uintptr_t>(Build(i.items, true)), i.text.c_str());
    else
      AppendMenuA(h, i.flags, i.id, i.text.c_str());
  }
  return h;
}

// Needs the lock held. Submenu items follow their header on lines of their own, without
// indentation: a submenu File holding a greyed item 101 named Open gives "File:" and then
// "101:Open grayed".
void Summary(HMENU h, std::string& out) {
  Menu* menu = Find(h);
  if (!menu) return;
  for (const auto& i : menu->items) {
    if (!out.empty()) out += '\n';
    if (i.flags & MF_SEPARATOR) {
      out += "-";
      continue;
    }
    out += i.sub ? i.text + ":" : std::to_string(i.id) + ":" + i.text;
    if (i.flags & MF_GRAYED) out += " grayed";
    if (i.flags & MF_DISABLED) out += " disabled";
    if (i.flags & MF_CHECKED) out += " checked";
    if (i.sub) Summary(i.sub, out);
  }
}

bool Choose(HWND window, HMENU menu, UINT id, UINT message) {
  UINT flags;
  {
    std::lock_guard<std::mutex> g(M().lock);
    MenuItem* item = menu ? ItemOf(menu, id, MF_BYCOMMAND) : nullptr;
    if (!item) {
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return false;
    }
    // The flags are copied out so that the lock is free during SendMessage; the window's procedure
    // may call menu functions that take it again.
    flags = item->flags;
  }
  if (flags & (MF_GRAYED | MF_DISABLED)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  windows::SendMessage(window, message, id, 0);
  return true;
}

// Records a popup even when nothing was chosen, with 0 as the answer. The rule is stored because
// TrackPopupMenu counts earlier records by it.
void JournalPopup(HWND owner, const std::string& items, UINT choice, const std::string& source,
                  const std::string& rule) {
  ui::AppendJournalRecord([&](const std::vector<ui::JournalRecord>&) {
    ui::JournalRecord r;
    r.kind = "menu";
    r.pid = static_cast<DWORD>(::getpid());
    r.program = process::ProgramWindowsName();
    r.owner = reinterpret_cast<std::uintptr_t>(owner);
    r.answer = static_cast<int>(choice);
    r.button = "-";
    r.source = source;
    r.rule = rule;
    r.caption = windows::GetWindowText(owner);
    r.text = items;
    return r;
  });
}

}  // namespace

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  std::vector<HMENU> subs;
  {
    auto& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.menus.find(menu);
    if (it == m.menus.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Submenu handles are gathered before the erase frees the item list, and destroyed once the
    // lock is released, as each nested call locks for itself.
    for (const auto& i : it->second->items)
      if (i.sub) subs.push_back(i.sub);
    m.menus.erase(it);
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

HMENU LoadMenuA(HINSTANCE instance, const char* name) {
  // A name that yields no resource number fails in the same way as a missing menu.
  auto id = ResourceNumber(name);
  auto tpl = id ? ui::FindMenuTemplate(instance, *id) : std::nullopt;
  if (!tpl) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return Build(tpl->items, false);
}

BOOL AppendMenuA(HMENU menu, UINT flags, std::uintptr_t item, const char* text) {
  std::lock_guard<std::mutex> g(M().lock);
  Menu* m = Find(menu);
  // A submenu must already be in the table when it is attached.
  if (!m || ((flags & MF_POPUP) && !Find(reinterpret_cast<HMENU>(item)))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MenuItem i;
  // MF_BYPOSITION tells how an item is addressed and is no state of the item, so it is not stored.
  i.flags = flags & ~static_cast<UINT>(MF_BYPOSITION);
  i.text = text && !(flags & MF_SEPARATOR) ? text : "";
  if (flags & MF_POPUP)
    i.sub = reinterpret_cast<HMENU>(item);
  else
    i.id = static_cast<UINT>(item);
  m->items.push_back(std::move(i));
  return TRUE;
}

HMENU GetMenu(HWND window) {
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.windowMenus.find(window);
  return it == m.windowMenus.end() ? nullptr : it->second;
}

BOOL SetMenu(HWND window, HMENU menu) {
  if (!windows::IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // A null menu removes the entry. The menu that was set before is not destroyed; it stays in the
  // table until DestroyMenu is called for it.
  if (menu)
    m.windowMenus[window] = menu;
  else
    m.windowMenus.erase(window);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> g(M().lock);
  MenuItem* item = position >= 0 ? ItemOf(menu, static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  return item ? item->sub : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(M().lock);
  Menu* m = Find(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> g(M().lock);
  MenuItem* item = position >= 0 ? ItemOf(menu, static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  if (!item) return 0xFFFFFFFFu;
  // A submenu header has no id of its own and gives the same value as a missing position.
  return item->sub ? 0xFFFFFFFFu : item->id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> g(M().lock);
  MenuItem* i = ItemOf(menu, item, flags);
  return i ? (i->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP)) : 0xFFFFFFFFu;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> g(M().lock);
  // The argument carries both the way of addressing and the new state: MF_BYPOSITION | MF_CHECKED
  // finds the item by position and checks it, and the mask below keeps the addressing bit out of
  // the item.
  MenuItem* i = ItemOf(menu, item, check);
  if (!i) return 0xFFFFFFFFu;
  DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> g(M().lock);
  MenuItem* i = ItemOf(menu, item, enable);
  if (!i) return -1;
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  // Both state bits are replaced together, so an argument with neither of them enables the item.
  i->flags = (i->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

// Built on the first request and then kept for the window, so changes made to it last. With revert
// the kept menu is dropped and null returned, and the next call without revert builds the standard
// one again.
HMENU GetSystemMenu(HWND window, BOOL revert) {
  if (!windows::IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HMENU old = nullptr;
  {
    auto& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.systemMenus.find(window);
    if (it != m.systemMenus.end()) {
      if (!revert) return it->second;
      old = it->second;
      m.systemMenus.erase(it);
    }
  }
  // DestroyMenu takes the lock itself, so the handle was carried out of the block above.
  if (old) DestroyMenu(old);
  if (revert) return nullptr;
  HMENU menu = CreatePopupMenu();
  struct Entry {
    UINT id;
    const char* text;
  };
  constexpr Entry kEntries[] = {{SC_RESTORE, "&Restore"},   {SC_MOVE, "&Move"},         {SC_SIZE, "&Size"},
                                {SC_MINIMIZE, "Mi&nimize"}, {SC_MAXIMIZE, "Ma&ximize"}, {0, nullptr},
                                {SC_CLOSE, "&Close"}};
  // The entry with null text becomes the separator before Close.
  for (const auto& e : kEntries) AppendMenuA(menu, e.text ? UINT{MF_STRING} : UINT{MF_SEPARATOR}, e.id, e.text);
  std::lock_guard<std::mutex> g(M().lock);
  M().systemMenus[window] = menu;
  return menu;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND owner, const void*) {
  std::string items;
  ui::PopupUser user;
  {
    std::lock_guard<std::mutex> g(M().lock);
    if (!Find(menu)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Summary(menu, items);
    // A copy of the chooser is called without the lock, so it may query or change menus or replace
    // itself.
    user = M().popupUser;
  }
  std::optional<UINT> choice;
  std::string source = "default", rule;
  if (user) {
    // A chooser that returns a value, even 0, has answered, and the script is not consulted.
    choice = user(menu, owner);
    if (choice) source = "test";
  }
  if (!choice)
    if (const char* path = std::getenv("QK_UI_SCRIPT"); path && *path) {
      std::error_code ec;
      std::filesystem::path abs = std::filesystem::absolute(path, ec);
      ui::Script script = ui::LoadScript(ec ? std::string(path) : abs.string());
      auto records = ui::ReadJournal();
      // The callback tells how many popup records in the journal already carry a rule's key.
      if (const ui::PopupRule* r = ui::ChoosePopup(script, [&](const std::string& key) {
            return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const ui::JournalRecord& j) {
              return j.kind == "menu" && j.rule == key;
            }));
          })) {
        choice = r->choice;
        source = "script";
        rule = ui::RuleKey(script, *r);
      }
    }
  UINT chosen = 0;
  if (choice) {
    std::lock_guard<std::mutex> g(M().lock);
    // The item is looked up again because the menu may have changed while the chooser ran. An
    // unknown or greyed id turns into 0 but is still journalled with its source.
    MenuItem* item = ItemOf(menu, *choice, MF_BYCOMMAND);
    if (item && !(item->flags & (MF_GRAYED | MF_DISABLED))) chosen = *choice;  // greyed: nothing happens
  }
  JournalPopup(owner, items, chosen, source, rule);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, not sent as in Choose, so the owner handles the command from its message loop after
  // this call has returned.
  if (chosen && owner) windows::PostMessage(owner, windows::WM_COMMAND, chosen, 0);
  return chosen != 0;
}

namespace ui {

bool ChooseMenuItem(HWND window, UINT id) { return Choose(window, GetMenu(window), id, windows::WM_COMMAND); }

// Passing FALSE creates the system menu when the window has none yet, so the choice does not
// depend on an earlier GetSystemMenu call.
bool ChooseSystemMenuItem(HWND window, UINT id) {
  return Choose(window, GetSystemMenu(window, FALSE), id, windows::WM_SYSCOMMAND);
}

void SetPopupUser(PopupUser user) {
  std::lock_guard<std::mutex> g(M().lock);
  M().popupUser = std::move(user);
}

std::string MenuSummary(HMENU menu) {
  std::string out;
  std::lock_guard<std::mutex> g(M().lock);
  Summary(menu, out);
  return out;
}

}  // namespace ui
}  // namespace qk
