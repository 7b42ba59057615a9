/*
 * Gives a window layer the classic Windows controls: buttons, statics, edits, list and combo
 * boxes, list views, progress bars and up-downs. EnsureControlClasses registers a class per kind,
 * and its window procedure sends paints to PaintControl and other messages to ControlProc, then
 * reports state changes and invalidates what must be redrawn. A control's state lives in a
 * ControlData record, made at WM_CREATE, dropped at WM_DESTROY and found by window handle in a
 * process-wide map under a mutex. SendUserInput plays a person's action by sending a private
 * message that the control accepts or refuses with an error code. A control of a dialog leaves a
 * line of text behind when it is destroyed, for TakeJournalLine to collect.
 */
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/image_list.h"
#include "platform/windows/window_changes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/error.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/cursor.h"

namespace qk::ui {

namespace {

using namespace windows;

// The kind is fixed when the class is registered and captured in its window procedure, so the
// class name is not looked up again for each message.
enum class Kind { Button, Static, Edit, ListBox, ComboBox, ListView, Progress, UpDown };

// An entry of a list or combo box. Single-selection controls go by ControlData::selection and
// leave the flag here alone.
struct Item {
  std::string text;
  LPARAM data = 0;
  bool selected = false;  // multiple-selection lists
};

// A list view row. It may hold fewer texts than the view has columns; CellOf adds the lacking
// cells as empty strings when they are first asked for.
struct Row {
  std::vector<std::string> texts;  // one per column, the item's first
  LPARAM data = 0;
  UINT state = 0;
  int image = -1;
};

// One record type serves all the kinds, and a control uses just the fields its kind needs. The
// mutex in Controls does not guard what is in here.
struct ControlData {
  Kind kind = Kind::Static;
  std::vector<Row> rows;  // list views
  int columns = 0;
  UINT check = BST_UNCHECKED;
  LPARAM image = 0;
  std::vector<Item> items;
  // Index of the selected item, -1 for none. In a multiple-selection list it is the item picked
  // last, while the items' own flags tell what is selected.
  int selection = -1;
  int limit = 0;  // 0: no limit of its own
  // Byte offsets into the window text, equal when there is just a caret. WM_SETTEXT does not move
  // them, so they can lie past a shortened text, and code that edits the text clamps them first.
  DWORD selStart = 0, selEnd = 0;
  // An up-down may have low above high, for a range that runs backwards.
  int low = 0, high = 100, pos = 0, step = 10;
  HWND buddy = nullptr;
  int itemHeight = 0;  // owner-drawn lists: what WM_MEASUREITEM answered
  LPARAM imageLists[3] = {};  // list views
  HWND edit = nullptr;        // a combo box's edit
  WPARAM font = 0;            // WM_SETFONT's, 0 for the system font
};

// The lock covers the two maps. A line in finalLines outlives its window and stays until
// TakeJournalLine removes it.
struct Controls {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<ControlData>> live;
  std::map<HWND, std::string> finalLines;  // controls of dialogs that went
};

Controls& C() {
  // As it is never destroyed, a window message handled during process exit still finds the maps
  // and the mutex.
  static Controls* c = new Controls;  // lives as long as the process
  return *c;
}

// Hands out shared ownership, so a record stays valid for a caller even if the control is
// destroyed meanwhile. The lock is released on return, which lets the caller send messages that
// come back here. Null before WM_CREATE and after WM_DESTROY.
std::shared_ptr<ControlData> DataOf(HWND h) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.live.find(h);
  return it == c.live.end() ? nullptr : it->second;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The cast
// to unsigned char is needed since tolower is undefined for negative values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Orders as EqualNoCase compares, so "apple" comes before "Banana" although 'B' has the lower
// code. The sorted inserts rely on this order.
bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }
DWORD ButtonType(HWND h) { return Style(h) & BS_TYPEMASK; }

// Packs the control's id into the low word and the code into the high one: id 5 with EN_CHANGE
// (0x0300) gives 0x03000005. The parent's handler runs before this returns and may query the
// control, so callers update the record first.
void Notify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  auto id = static_cast<WORD>(GetWindowLong(control, GWL_ID));
  SendMessage(parent, WM_COMMAND, static_cast<WPARAM>(id | (static_cast<DWORD>(code) << 16)),
              static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(control)));
}

// The size counts the terminating zero, the result does not: "hello" into a buffer of 4 writes
// "hel" and returns 3. A null buffer or a size of 0 writes nothing.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<char*>(buffer);
  if (!out || size == 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<LRESULT>(n);
}

// A null text pointer counts as the empty string, so the message handlers need no check of their
// own.
const char* TextParam(LPARAM lParam) {
  const char* t = reinterpret_cast<const char*>(lParam);
  return t ? t : "";
}

bool IsCombo(const ControlData& d) { return d.kind == Kind::ComboBox; }
// The combo type is a number in the two lowest style bits, not a set of flags, hence the
// comparison with the masked value.
bool IsDropList(HWND h) { return (Style(h) & 0x3) == CBS_DROPDOWNLIST; }
bool IsMultiple(HWND h, const ControlData& d) {
  return d.kind == Kind::ListBox && (Style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}
// The sort bit differs between the classes. The list box's bit, tested on a combo, would read part
// of the combo's type instead.
bool IsSorted(HWND h, const ControlData& d) { return (Style(h) & (IsCombo(d) ? DWORD{CBS_SORT} : DWORD{LBS_SORT})) != 0; }

// A combo's text follows its selected item.
void ShowSelection(HWND h, ControlData& d) {
  // List boxes come through here too and keep their window text. A combo without a selection gets
  // an empty one.
  if (!IsCombo(d)) return;
  SetWindowText(h, d.selection >= 0 ? d.items[static_cast<size_t>(d.selection)].text : std::string());
}

// An index of -1 arrives as a huge unsigned value, so the one comparison refuses negative indexes
// as well.
bool ValidIndex(const ControlData& d, WPARAM index) { return index < d.items.size(); }

// The list messages, shared by list and combo boxes (the combo's codes are
// mapped to the list's).
LRESULT ListMessage(HWND h, ControlData& d, UINT message, WPARAM wParam, LPARAM lParam) {
  // Taken before the message acts, which is why a deletion answers with count - 1.
  const auto count = static_cast<LRESULT>(d.items.size());
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      Item item{TextParam(lParam)};
      size_t at = d.items.size();
      // The binary search needs the items in order already, and a new item goes after its equals:
      // "b" added to "a", "C" lands at 1. LB_INSERTSTRING takes the position it is given, even in
      // a sorted list.
      if (message == LB_ADDSTRING && IsSorted(h, d)) {
        at = static_cast<size_t>(std::upper_bound(d.items.begin(), d.items.end(), item,
                                                  [](const Item& a, const Item& b) { return LessNoCase(a.text, b.text); }) -
                                 d.items.begin());
      } else if (message == LB_INSERTSTRING && static_cast<int>(wParam) != -1) {
        // An index equal to the size is allowed and appends, as -1 does.
        if (wParam > d.items.size()) return LB_ERR;
        at = wParam;
      }
      d.items.insert(d.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
      // Keeps the selection on the same item: with 2 selected, an insert at 2 or before makes it
      // 3. Without a selection, -1 stays below any position.
      if (d.selection >= static_cast<int>(at)) ++d.selection;
      return static_cast<LRESULT>(at);
    }
    case LB_DELETESTRING:
      if (!ValidIndex(d, wParam)) return LB_ERR;
      d.items.erase(d.items.begin() + static_cast<std::ptrdiff_t>(wParam));
      // The selection goes with its item. When an earlier item is deleted it moves down by one, so
      // that it still names the same text.
      if (d.selection == static_cast<int>(wParam))
        d.selection = -1;
      else if (d.selection > static_cast<int>(wParam))
        --d.selection;
      return count - 1;
    case LB_RESETCONTENT:
      d.items.clear();
      d.selection = -1;
      // A drop-down list's text is its selected item's and goes with the items; a combo with an
      // edit keeps what was typed.
      if (IsCombo(d) && IsDropList(h)) SetWindowText(h, "");
      return 0;
    case LB_GETCOUNT: return count;
    case LB_SETCURSEL:
      if (static_cast<int>(wParam) == -1) {
        d.selection = -1;
        ShowSelection(h, d);
        return LB_ERR;  // as the platform answers a cleared selection
      }
      if (!ValidIndex(d, wParam)) return LB_ERR;
      d.selection = static_cast<int>(wParam);
      // Brings the flags into line with the index: the chosen item is left as the one flagged.
      if (IsMultiple(h, d))
        for (size_t i = 0; i < d.items.size(); ++i) d.items[i].selected = i == wParam;
      ShowSelection(h, d);
      return d.selection;
    case LB_GETCURSEL: return d.selection;
    case LB_GETTEXT:
      if (!ValidIndex(d, wParam)) return LB_ERR;
      // The message carries no buffer size, so the whole text and its zero are written. The caller
      // must provide LB_GETTEXTLEN plus one bytes.
      return CopyText(d.items[wParam].text, d.items[wParam].text.size() + 1, lParam);
    case LB_GETTEXTLEN:
      return ValidIndex(d, wParam) ? static_cast<LRESULT>(d.items[wParam].text.size()) : LB_ERR;
    case LB_GETITEMDATA: return ValidIndex(d, wParam) ? d.items[wParam].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!ValidIndex(d, wParam)) return LB_ERR;
      d.items[wParam].data = lParam;
      return 0;
    case LB_FINDSTRINGEXACT: {
      if (d.items.empty()) return LB_ERR;
      std::string_view text = TextParam(lParam);
      // From the item after start, round to it.
      size_t first = static_cast<int>(wParam) == -1 || wParam >= d.items.size() ? 0 : wParam + 1;
      // With three items and a start of 1, the order is 2, 0, 1, so the start item is tried last.
      // A start of 2 gives first = 3, which the remainder turns into 0.
      for (size_t k = 0; k < d.items.size(); ++k) {
        size_t i = (first + k) % d.items.size();
        if (EqualNoCase(d.items[i].text, text)) return static_cast<LRESULT>(i);
      }
      return LB_ERR;
    }
    case LB_SETSEL: {
      if (!IsMultiple(h, d)) return LB_ERR;
      bool select = wParam != 0;
      // Here -1 stands for the whole list, and the index of the item picked last is left as it
      // was.
      if (lParam == -1) {
        for (auto& item : d.items) item.selected = select;
        return 0;
      }
      if (!ValidIndex(d, static_cast<WPARAM>(lParam))) return LB_ERR;
      d.items[static_cast<size_t>(lParam)].selected = select;
      // Unselecting does not touch the index, so it may name an item whose flag is now off.
      if (select) d.selection = static_cast<int>(lParam);
      return 0;
    }
    case LB_GETSEL:
      if (!ValidIndex(d, wParam)) return LB_ERR;
      return IsMultiple(h, d) ? d.items[wParam].selected : d.selection == static_cast<int>(wParam);
    case LB_GETSELCOUNT:
      if (!IsMultiple(h, d)) return LB_ERR;
      return std::count_if(d.items.begin(), d.items.end(), [](const Item& i) { return i.selected; });
    case LB_GETSELITEMS: {
      if (!IsMultiple(h, d)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lParam);
      LRESULT n = 0;
      // Stops at the number of entries the caller's array can hold, given in wParam.
      for (size_t i = 0; i < d.items.size() && n < static_cast<LRESULT>(wParam); ++i)
        if (d.items[i].selected) out[n++] = static_cast<int>(i);
      return n;
    }
    default: return 0;
  }
}

// Returns 0 for a message without a list counterpart, which ControlProc reads as not handled here.
UINT ComboToList(UINT message) {
  switch (message) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    default: return 0;
  }
}

// The structure lives on this stack frame, so the parent may use it only while it handles the
// message. An item of -1 means that the event concerns the view and no row.
void NotifyList(HWND h, UINT code, int item, UINT newState = 0, UINT oldState = 0) {
  HWND parent = GetParent(h);
  if (!parent) return;
  NMLISTVIEW nm;
  nm.hdr = NMHDR{h, static_cast<std::uintptr_t>(GetWindowLong(h, GWL_ID)), code};
  nm.iItem = item;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = code == LVN_ITEMCHANGED ? UINT{LVIF_STATE} : 0u;
  SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(nm.hdr.idFrom), reinterpret_cast<LPARAM>(&nm));
}

// Sets an item's state bits, as LVM_SETITEMSTATE and a person's click do;
// a single-selection view drops the others' selection first.
void SetRowState(HWND h, ControlData& d, int item, UINT state, UINT mask) {
  // Bits outside the mask survive: a row both focused and selected (3), set to 0 under the mask
  // LVIS_SELECTED (2), keeps 1. The parent hears of a row just when its bits differ afterwards.
  auto apply = [&](int i) {
    Row& r = d.rows[static_cast<size_t>(i)];
    UINT old = r.state;
    r.state = (r.state & ~mask) | (state & mask);
    if (r.state != old) NotifyList(h, LVN_ITEMCHANGED, i, r.state, old);
  };
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (Style(h) & LVS_SINGLESEL))
    for (int i = 0; i < static_cast<int>(d.rows.size()); ++i)
      if (i != item && (d.rows[static_cast<size_t>(i)].state & LVIS_SELECTED)) {
        Row& r = d.rows[static_cast<size_t>(i)];
        UINT old = r.state;
        r.state &= ~static_cast<UINT>(LVIS_SELECTED);
        NotifyList(h, LVN_ITEMCHANGED, i, r.state, old);
      }
  // An item of -1 stands for every row; other indexes out of range do nothing.
  if (item == -1) {
    for (int i = 0; i < static_cast<int>(d.rows.size()); ++i) apply(i);
  } else if (item >= 0 && item < static_cast<int>(d.rows.size())) {
    apply(item);
  }
}

// Widens the row to reach the column, so reading a cell can lengthen it too. The column must not
// be negative, and the reference holds until the row's texts are next resized.
std::string& CellOf(Row& r, int column) {
  if (r.texts.size() <= static_cast<size_t>(column)) r.texts.resize(static_cast<size_t>(column) + 1);
  return r.texts[static_cast<size_t>(column)];
}

LRESULT ListViewMessage(HWND h, ControlData& d, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(d.rows.size());
  // A pointer for the messages that pass an item. Others carry a plain number in lParam, so it
  // must not be followed before the message is known.
  auto* item = reinterpret_cast<LVITEMA*>(lParam);
  switch (message) {
    case LVM_GETITEMCOUNT: return count;
    case LVM_INSERTCOLUMNA: {
      // A position past the last column means the end, a negative one the front.
      int at = std::clamp(static_cast<int>(wParam), 0, d.columns);
      ++d.columns;
      // Inserting at 1 turns {a, b} into {a, "", b}. Shorter rows need no filler, as CellOf
      // supplies it later. A column put in at 0 leaves the cells where they are, so the rows'
      // first texts remain in the first column.
      for (auto& r : d.rows)
        if (at > 0 && r.texts.size() >= static_cast<size_t>(at)) r.texts.insert(r.texts.begin() + at, std::string());
      return at;
    }
    case LVM_DELETECOLUMN:
      if (static_cast<int>(wParam) >= d.columns) return 0;
      --d.columns;
      for (auto& r : d.rows)
        if (r.texts.size() > wParam) r.texts.erase(r.texts.begin() + static_cast<std::ptrdiff_t>(wParam));
      return 1;
    case LVM_INSERTITEMA: {
      // Inserting makes a whole row from its first column; the other cells are set afterwards
      // through LVM_SETITEMA or LVM_SETITEMTEXTA.
      if (!item || item->iSubItem != 0) return -1;
      Row r;
      if (item->mask & LVIF_TEXT) r.texts.push_back(TextParam(reinterpret_cast<LPARAM>(item->pszText)));
      if (item->mask & LVIF_PARAM) r.data = item->lParam;
      if (item->mask & LVIF_IMAGE) r.image = item->iImage;
      // Stored directly, so an initial state raises no LVN_ITEMCHANGED, unlike a later change
      // through SetRowState.
      if (item->mask & LVIF_STATE) r.state = item->state & item->stateMask;
      int at = std::clamp(item->iItem, 0, count);
      // The sort style overrides the requested position. Equal texts keep the order of their
      // insertion, because the search stops after the last equal one.
      if (Style(h) & LVS_SORTASCENDING) {
        std::string key = r.texts.empty() ? std::string() : r.texts[0];
        at = static_cast<int>(std::upper_bound(d.rows.begin(), d.rows.end(), key, [](const std::string& k, const Row& x) {
                                return LessNoCase(k, x.texts.empty() ? std::string() : x.texts[0]);
                              }) -
                              d.rows.begin());
      }
      d.rows.insert(d.rows.begin() + at, std::move(r));
      return at;
    }
    case LVM_SETITEMA:
    case LVM_GETITEMA: {
      if (!item || item->iItem < 0 || item->iItem >= count) return 0;
      Row& r = d.rows[static_cast<size_t>(item->iItem)];
      if (message == LVM_GETITEMA) {
        // A negative length would become a huge size once cast; as 0 it makes CopyText write
        // nothing.
        if (item->mask & LVIF_TEXT) CopyText(CellOf(r, item->iSubItem), static_cast<WPARAM>(std::max(item->cchTextMax, 0)), reinterpret_cast<LPARAM>(item->pszText));
        if (item->mask & LVIF_PARAM) item->lParam = r.data;
        if (item->mask & LVIF_IMAGE) item->iImage = r.image;
        if (item->mask & LVIF_STATE) item->state = r.state & item->stateMask;
        return 1;
      }
      if (item->mask & LVIF_TEXT) CellOf(r, item->iSubItem) = TextParam(reinterpret_cast<LPARAM>(item->pszText));
      if (item->mask & LVIF_PARAM) r.data = item->lParam;
      if (item->mask & LVIF_IMAGE) r.image = item->iImage;
      // Goes through SetRowState so that the parent is notified and a single-selection view drops
      // its other selection.
      if (item->mask & LVIF_STATE) SetRowState(h, d, item->iItem, item->state, item->stateMask);
      return 1;
    }
    case LVM_SETITEMTEXTA:
      if (!item || static_cast<int>(wParam) >= count) return 0;
      // The row comes from wParam here, not from the structure's iItem as in LVM_SETITEMA; the
      // structure gives the column and the text.
      CellOf(d.rows[wParam], item->iSubItem) = TextParam(reinterpret_cast<LPARAM>(item->pszText));
      return 1;
    case LVM_GETITEMTEXTA:
      if (!item || static_cast<int>(wParam) >= count) return 0;
      return CopyText(CellOf(d.rows[wParam], item->iSubItem), static_cast<WPARAM>(std::max(item->cchTextMax, 0)),
                      reinterpret_cast<LPARAM>(item->pszText));
    case LVM_DELETEITEM:
      if (static_cast<int>(wParam) >= count) return 0;
      d.rows.erase(d.rows.begin() + static_cast<std::ptrdiff_t>(wParam));
      return 1;
    case LVM_DELETEALLITEMS: d.rows.clear(); return 1;
    // Makes room for that many rows and adds none.
    case LVM_SETITEMCOUNT: d.rows.reserve(wParam); return 1;
    case LVM_SETITEMSTATE:
      if (!item) return 0;
      SetRowState(h, d, static_cast<int>(wParam), item->state, item->stateMask);
      return 1;
    case LVM_GETITEMSTATE:
      return static_cast<int>(wParam) < count ? static_cast<LRESULT>(d.rows[wParam].state & static_cast<UINT>(lParam)) : 0;
    // Looks after the given row, so -1 starts at the top. With rows 1 and 3 selected, -1 gives 1,
    // 1 gives 3 and 3 gives -1. If both flags are asked for, a row must have both; with neither,
    // the next row will do.
    case LVM_GETNEXTITEM: {
      UINT want = static_cast<UINT>(lParam) & (LVNI_SELECTED | LVNI_FOCUSED);
      for (int i = static_cast<int>(wParam) + 1; i < count; ++i) {
        UINT state = d.rows[static_cast<size_t>(i)].state;
        if (((want & LVNI_SELECTED) && !(state & LVIS_SELECTED)) || ((want & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)))
          continue;
        return i;
      }
      return -1;
    }
    // One image list per kind (LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE).
    case LVM_SETIMAGELIST: return wParam < 3 ? std::exchange(d.imageLists[wParam], lParam) : 0;
    case LVM_GETIMAGELIST: return wParam < 3 ? d.imageLists[wParam] : 0;
    // Column widths and scrolling are not kept, so these just report success.
    case LVM_SETCOLUMNWIDTH:
    case LVM_ENSUREVISIBLE: return 1;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: return 0;
    default: return DefWindowProc(h, message, wParam, lParam);
  }
}

int FirstSelectedRow(const ControlData& d) {
  for (size_t i = 0; i < d.rows.size(); ++i)
    if (d.rows[i].state & LVIS_SELECTED) return static_cast<int>(i);
  return -1;
}

void SetBuddyText(const ControlData& d) {
  // The temporary string lives to the end of the full expression, hence until SendMessage has
  // returned.
  if (d.buddy) SendMessage(d.buddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_string(d.pos).c_str()));
}

// Radio buttons of the control's group: from the button that starts it
// (WS_GROUP) up to the next one.
std::vector<HWND> RadioGroup(HWND control) {
  std::vector<HWND> siblings = ChildWindows(GetParent(control));
  auto at = std::find(siblings.begin(), siblings.end(), control);
  // A control that is not listed under its parent forms a group by itself.
  if (at == siblings.end()) return {control};
  // Goes back to the nearest WS_GROUP, or to the first sibling if there is none. For radios A
  // (WS_GROUP), B, C and then D (WS_GROUP), starting from B gives A, B, C.
  auto first = at;
  while (first != siblings.begin() && !(Style(*first) & WS_GROUP)) --first;
  std::vector<HWND> group;
  for (auto it = first; it != siblings.end(); ++it) {
    if (it != first && (Style(*it) & WS_GROUP)) break;
    // Other controls in between are left out of the result, yet their WS_GROUP still ends the
    // group.
    DWORD type = ButtonType(*it);
    if (GetClassName(*it) == "Button" && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) group.push_back(*it);
  }
  return group;
}

using detail::UserInput;

// Puts the reason where ControlProc and SendUserInput look for it after the message. It returns
// nothing, so that a void handler can refuse and leave in one statement.
void Refuse(UserInput& in, DWORD error) { in.error = error; }

// Serves user input and BM_CLICK alike. Just the automatic types change their own check; a plain
// check box or radio button notifies its parent and leaves the mark to it.
void ClickButton(HWND h, ControlData& d, UserInput& in) {
  DWORD type = ButtonType(h);
  if (type == BS_GROUPBOX) return Refuse(in, ERROR_ACCESS_DENIED);
  if (type == BS_AUTOCHECKBOX) {
    // The indeterminate state also goes to unchecked here.
    d.check = d.check == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
  } else if (type == BS_AUTO3STATE) {
    // Runs through unchecked (0), checked (1) and indeterminate (2), then back to 0.
    d.check = (d.check + 1) % 3;
  } else if (type == BS_AUTORADIOBUTTON) {
    // The others are cleared by message rather than in their records, so that their own window
    // procedures report and redraw the change.
    for (HWND other : RadioGroup(h))
      if (other != h) SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
    d.check = BST_CHECKED;
  }
  // Sent last, so a handler that asks for the check gets the new one.
  Notify(h, in.kind == UserInputKind::DoubleClick ? BN_DOUBLECLICKED : BN_CLICKED);
}

void SelectRow(HWND h, ControlData& d, UserInput& in) {
  int index = in.index;
  // By text, the first row whose first column matches without regard to case is taken. No match
  // leaves -1, which is refused below.
  if (in.kind == UserInputKind::Select) {
    index = -1;
    for (size_t k = 0; k < d.rows.size() && index < 0; ++k)
      if (!d.rows[k].texts.empty() && EqualNoCase(d.rows[k].texts[0], in.text)) index = static_cast<int>(k);
  }
  if (index < 0 || index >= static_cast<int>(d.rows.size())) return Refuse(in, ERROR_INVALID_PARAMETER);
  // A person's click selects that row alone.
  for (int i = 0; i < static_cast<int>(d.rows.size()); ++i)
    if (i != index) SetRowState(h, d, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  // The rows that lose their selection are reported before the one that gains it, and the click
  // comes last. Moving from row 0 to row 2 gives LVN_ITEMCHANGED for 0, then for 2, then NM_CLICK,
  // whose handler finds the final state.
  SetRowState(h, d, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  NotifyList(h, NM_CLICK, index);
}

void SelectItem(HWND h, ControlData& d, UserInput& in) {
  int index = in.index;
  // A choice by text takes the first match, so a later duplicate can be reached by index alone.
  if (in.kind == UserInputKind::Select) {
    index = -1;
    for (size_t k = 0; k < d.items.size() && index < 0; ++k)
      if (EqualNoCase(d.items[k].text, in.text)) index = static_cast<int>(k);
  }
  // A click off the items of a list box cancels its selection.
  if (index == -1 && in.kind == UserInputKind::SelectIndex && d.kind == Kind::ListBox) {
    // Index and flags both hold selection, so both are cleared, whatever the list's style.
    d.selection = -1;
    for (auto& item : d.items) item.selected = false;
    return Notify(h, LBN_SELCANCEL);
  }
  if (index < 0 || index >= static_cast<int>(d.items.size())) return Refuse(in, ERROR_INVALID_PARAMETER);
  if (IsMultiple(h, d)) {
    // Adds to what is selected already; the other items keep their flags.
    d.items[static_cast<size_t>(index)].selected = true;
    d.selection = index;
  } else {
    d.selection = index;
    ShowSelection(h, d);
  }
  Notify(h, IsCombo(d) ? CBN_SELCHANGE : LBN_SELCHANGE);
}

// Carries out a person's action as far as the control's kind and style allow, with the
// notifications that follow from it. A refusal is left in the input's error and sends no
// notification.
void TakeInput(HWND h, ControlData& d, UserInput& in) {
  if (!detail::Reachable(h)) return Refuse(in, ERROR_ACCESS_DENIED);
  switch (in.kind) {
    case UserInputKind::Type: {
      bool editable = d.kind == Kind::Edit || (IsCombo(d) && !IsDropList(h));
      if (!editable || (d.kind == Kind::Edit && (Style(h) & ES_READONLY))) return Refuse(in, ERROR_ACCESS_DENIED);
      // Replaces the whole text, where TypeChar works at the caret. Text over the limit is cut
      // rather than refused: with a limit of 5, "abcdefg" becomes "abcde". The limit counts bytes.
      std::string text(in.text);
      if (d.limit > 0 && text.size() > static_cast<size_t>(d.limit)) text.resize(static_cast<size_t>(d.limit));
      SetWindowText(h, text);
      d.selStart = d.selEnd = static_cast<DWORD>(text.size());
      Notify(h, d.kind == Kind::Edit ? EN_CHANGE : CBN_EDITCHANGE);
      return;
    }
    case UserInputKind::Click:
    case UserInputKind::DoubleClick:
      if (d.kind == Kind::Button) return ClickButton(h, d, in);
      if (d.kind == Kind::ListBox && in.kind == UserInputKind::DoubleClick) {
        // A double click carries no position that is used here: it acts on the item already
        // selected, so one must be selected first.
        if (d.selection < 0) return Refuse(in, ERROR_INVALID_PARAMETER);
        return Notify(h, LBN_DBLCLK);
      }
      if (d.kind == Kind::ListView && in.kind == UserInputKind::DoubleClick) {
        int row = FirstSelectedRow(d);
        if (row < 0) return Refuse(in, ERROR_INVALID_PARAMETER);
        return NotifyList(h, NM_DBLCLK, row);
      }
      // A single click on a list needs an item, so it has to come as Select or SelectIndex.
      return Refuse(in, ERROR_ACCESS_DENIED);
    case UserInputKind::Select:
    case UserInputKind::SelectIndex:
      if (d.kind == Kind::ListView) return SelectRow(h, d, in);
      if (d.kind != Kind::ListBox && d.kind != Kind::ComboBox) return Refuse(in, ERROR_ACCESS_DENIED);
      return SelectItem(h, d, in);
  }
}

// A character typed into an edit (or a combo's): it replaces the selection;
// a backspace takes the character before the caret.
void TypeChar(HWND h, ControlData& d, char c) {
  if (!detail::Reachable(h) || (d.kind == Kind::Edit && (Style(h) & ES_READONLY))) return;
  std::string text = GetWindowText(h);
  // The text may have been shortened since the offsets were stored; unclamped they would make
  // erase and replace throw.
  size_t start = std::min<size_t>(d.selStart, text.size()), end = std::min<size_t>(d.selEnd, text.size());
  if (c == '\b') {
    // Without a selection, the character before the caret becomes the range to erase: "abc" with
    // the caret at 2 turns into "ac" with the caret at 1.
    if (start == end && start > 0) --start;
    text.erase(start, end - start);
  } else if (static_cast<unsigned char>(c) >= 0x20) {
    // The characters about to be replaced do not count. With a limit of 3, "abc" takes no more,
    // but with "b" selected 2 is below 3 and the new character fits.
    if (d.limit > 0 && text.size() - (end - start) >= static_cast<size_t>(d.limit)) return;
    text.replace(start, end - start, 1, c);
    ++start;
  } else {
    // Other control characters change nothing and send no notification.
    return;
  }
  SetWindowText(h, text);
  d.selStart = d.selEnd = static_cast<DWORD>(start);
  Notify(h, d.kind == Kind::Edit ? EN_CHANGE : CBN_EDITCHANGE);
}

// Each word begins with a space so it can follow the control's text directly, as in " sel=2
// sels=0,2" for a multiple-selection list or " rows=3 sel=-1" for a list view with nothing
// selected.
std::string StateWords(HWND h, const ControlData& d) {
  std::string out;
  // The style's low bits mean a button type just for buttons, so the test below asks for the kind
  // first.
  DWORD type = ButtonType(h);
  if (d.kind == Kind::Button && type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX &&
      type != BS_OWNERDRAW)
    out += " check=" + std::to_string(d.check);
  if (d.kind == Kind::ListBox || d.kind == Kind::ComboBox) {
    out += " sel=" + std::to_string(d.selection);
    if (IsMultiple(h, d)) {
      std::string items;
      for (size_t i = 0; i < d.items.size(); ++i)
        if (d.items[i].selected) items += (items.empty() ? "" : ",") + std::to_string(i);
      out += " sels=" + items;
    }
  }
  if (d.kind == Kind::ListView) out += " rows=" + std::to_string(d.rows.size()) + " sel=" + std::to_string(FirstSelectedRow(d));
  if (d.kind == Kind::Progress || d.kind == Kind::UpDown) out += " pos=" + std::to_string(d.pos);
  return out;
}

std::string LineOf(HWND h, const ControlData& d) {
  std::string text = GetWindowText(h);
  // One asterisk per byte, so the line shows a password's length but not its characters.
  if (d.kind == Kind::Edit && (Style(h) & ES_PASSWORD)) text.assign(text.size(), '*');
  std::string line = text + StateWords(h, d);
  if (!IsWindowEnabled(h)) line += " disabled";
  if (!IsWindowVisible(h)) line += " hidden";
  return line;
}

// The edit fills the combo but for a 3-pixel edge and the arrow button.
void PlaceComboEdit(HWND combo, HWND edit) {
  RECT r;
  GetClientRect(combo, &r);
  // The 16 is the arrow button and the 6 both edges: a client area of 100 by 24 gives an edit of
  // 78 by 18. The lower bound of 0 covers a combo smaller than its own edges.
  MoveWindow(edit, 3, 3, std::max(0, static_cast<int>(r.right) - 6 - 16), std::max(0, static_cast<int>(r.bottom) - 6));
}

// A drop-down or simple combo box's edit: a child "Edit" of id 1001 at
// 3,3, made once the combo has its style, showing the combo's text.
HWND ComboEdit(HWND combo) {
  auto d = DataOf(combo);
  // No edit yet while the record is missing or the style has no combo type. As the class procedure
  // asks again with later messages, the edit appears once both are there.
  if (!d || IsDropList(combo) || !(Style(combo) & 0x3)) return nullptr;
  // A remembered edit that has since been destroyed is replaced by a new one.
  if (d->edit && IsWindow(d->edit)) return d->edit;
  HWND edit = CreateWindow("Edit", GetWindowText(combo), {}, combo);
  if (!edit) return nullptr;
  SetWindowLong(edit, GWL_STYLE, static_cast<LONG_PTR>(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL));
  SetWindowLong(edit, GWL_ID, 1001);
  PlaceComboEdit(combo, edit);
  ShowWindow(edit, SW_SHOW);
  d->edit = edit;
  return edit;
}

// Messages that change a control's state (the getters do not).
bool ChangesState(UINT m) {
  static constexpr UINT kGetters[] = {
      BM_GETCHECK, BM_GETSTATE, BM_GETIMAGE, STM_GETICON, STM_GETIMAGE, EM_GETSEL, LB_GETSEL, LB_GETCURSEL,
      LB_GETTEXT, LB_GETTEXTLEN, LB_GETCOUNT, LB_GETSELCOUNT, LB_GETSELITEMS, LB_GETITEMDATA, LB_FINDSTRINGEXACT,
      CB_GETEDITSEL, CB_GETCOUNT, CB_GETCURSEL, CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_GETITEMDATA, CB_FINDSTRINGEXACT,
      PBM_GETPOS, UDM_GETRANGE, UDM_GETPOS, UDM_GETBUDDY, LVM_GETITEMCOUNT, LVM_GETITEMA, LVM_GETNEXTITEM,
      LVM_GETITEMSTATE, LVM_GETITEMTEXTA, LVM_GETIMAGELIST};
  // Whatever falls in these ranges and is not listed above counts as a change. A new getter must
  // therefore join the list: PaintControl reads an owner-drawn control through getters, and one
  // that counted as a change would invalidate the control during its own paint, over and over.
  bool controlMessage = (m >= 0x00B0 && m <= 0x00FF) || (m >= 0x0140 && m <= 0x01FF) ||
                        (m >= 0x0400 && m <= 0x04FF) || (m >= 0x1000 && m <= 0x10FF) || m == detail::kUserInput ||
                        m == WM_CHAR;
  return controlMessage && std::find(std::begin(kGetters), std::end(kGetters), m) == std::end(kGetters);
}

// The same style bits mean different things in different classes, so the kind picks the test.
// Kinds other than these three are not owner-drawn.
bool IsOwnerDrawn(Kind kind, HWND h) {
  DWORD style = Style(h);
  if (kind == Kind::Button) return (style & BS_TYPEMASK) == BS_OWNERDRAW;
  if (kind == Kind::ListBox) return style & (LBS_OWNERDRAWFIXED | 0x20);
  if (kind == Kind::ComboBox) return style & (CBS_OWNERDRAWFIXED | 0x20);
  return false;
}

bool IsTextStatic(Kind kind, HWND h) {
  // SS_LEFT, SS_CENTER and SS_RIGHT are 0, 1 and 2, so one comparison covers them.
  DWORD type = Style(h) & SS_TYPEMASK;
  return kind == Kind::Static && (type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP);
}

// A text static on the face in the window-text colour, unless its parent
// colours it (gdi.h).
void PaintStatic(HWND h, HDC dc) {
  auto d = DataOf(h);
  if (d && d->font) SelectObject(dc, reinterpret_cast<HFONT>(d->font));
  // The default colours are set before the parent is asked, so that colours it puts on the device
  // context in its answer stay in force for the text.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  RECT client;
  GetClientRect(h, &client);
  HWND parent = GetParent(h);
  auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                             static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(h))))
                      : nullptr;
  // An answer that is no brush (a procedure's TRUE) leaves the face.
  if (!brush || !FillRect(dc, &client, brush)) FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  DWORD style = Style(h);
  DWORD type = style & SS_TYPEMASK;
  UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  // Just the three plain alignments wrap their text; the simple and no-word-wrap types do not.
  if (type <= SS_RIGHT) format |= DT_WORDBREAK;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  std::string text = GetWindowText(h);
  DrawTextA(dc, text.c_str(), -1, &client, format);
}

// Why a text static paints again.
bool ShowsChange(UINT m, WPARAM w) { return m == WM_SETTEXT || m == WM_ENABLE || (m == WM_SHOWWINDOW && w); }

// An owner-drawn control's paint: its parent draws each item (measured
// once, at the first paint) into the control's record. A text static
// paints itself while it is shown.
LRESULT PaintControl(Kind kind, HWND h) {
  bool textStatic = IsTextStatic(kind, h);
  if (textStatic && !IsWindowVisible(h)) return 0;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(h, &paint);
  if (!dc) return 0;
  HWND parent = GetParent(h);
  if (textStatic) PaintStatic(h, dc);
  if (IsOwnerDrawn(kind, h) && parent) {
    UINT type = kind == Kind::Button ? ODT_BUTTON : kind == Kind::ListBox ? ODT_LISTBOX : ODT_COMBOBOX;
    auto id = static_cast<UINT>(GetWindowLong(h, GWL_ID));
    auto data = DataOf(h);
    // The parent may leave the proposed height of 16 as it is. A height of 0 stays unmeasured, so
    // the question is put again at the next paint.
    if (data && data->itemHeight == 0 && kind != Kind::Button) {
      MEASUREITEMSTRUCT measure{type, id, 0, 0, 16, 0};
      SendMessage(parent, WM_MEASUREITEM, id, reinterpret_cast<LPARAM>(&measure));
      data->itemHeight = static_cast<int>(measure.itemHeight);
    }
    RECT client;
    GetClientRect(h, &client);
    // The parent draws during the send, while the device context is still open. The disabled flag
    // is added here for buttons and items alike.
    auto draw = [&](UINT item, UINT state, RECT rect, std::uintptr_t itemData) {
      DRAWITEMSTRUCT d{type, id, item, ODA_DRAWENTIRE, state, h, dc, rect, itemData};
      if (!IsWindowEnabled(h)) d.itemState |= ODS_DISABLED;
      SendMessage(parent, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&d));
    };
    if (kind == Kind::Button) {
      UINT state = (GetFocus() == h ? UINT{ODS_FOCUS} : 0u) | (SendMessage(h, BM_GETCHECK, 0, 0) ? UINT{ODS_CHECKED} : 0u);
      draw(0, state, client, 0);
    } else {
      bool list = kind == Kind::ListBox;
      auto items = ControlItems(h);
      int selected = static_cast<int>(SendMessage(h, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
      // At least 1, since a height of 0 would put every item at the top with an empty rectangle.
      int height = data ? std::max(1, data->itemHeight) : 16;
      // A combo box draws its selection field; a list box each item.
      for (int i = list ? 0 : selected; i >= 0 && i < static_cast<int>(items.size()); ++i) {
        auto itemData = static_cast<std::uintptr_t>(SendMessage(h, list ? LB_GETITEMDATA : CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
        int top = list ? i * height : 0;
        // With a height of 20, item 2 of a list box covers 40 to 60, while a combo's one item
        // starts at 0. A combo without a selection starts the loop at -1 and draws nothing.
        draw(static_cast<UINT>(i), i == selected ? UINT{ODS_SELECTED} : 0u, RECT{0, top, client.right, top + height}, itemData);
        if (!list) break;
      }
    }
  }
  EndPaint(h, &paint);
  return 0;
}

// Creation and destruction come first, then the messages shared by the kinds, then those of the
// one kind. What is left goes to DefWindowProc.
LRESULT ControlProc(Kind kind, HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto d = std::make_shared<ControlData>();
    d->kind = kind;
    auto& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    c.live[h] = std::move(d);
    return 0;
  }
  // Holding the shared pointer for the whole call keeps the record alive if a notified parent
  // destroys the control before the handler is done.
  auto d = DataOf(h);
  if (!d) return DefWindowProc(h, message, wParam, lParam);
  if (message == WM_DESTROY) {
    // The line is made while the window can still be asked for its text and state. It and the
    // parent's class are read before locking: the mutex is not recursive, and a message to a
    // control would take it again in DataOf.
    std::string line = LineOf(h, *d);
    bool inDialog = GetClassName(GetParent(h)) == "#32770";
    auto& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    c.live.erase(h);
    // Kept for children of a dialog, whose window class has this name; other controls leave
    // nothing behind.
    if (inDialog) c.finalLines[h] = std::move(line);
    return 0;
  }
  switch (message) {
    case WM_SETTEXT: {
      SetWindowText(h, TextParam(lParam));
      return 1;
    }
    case WM_GETTEXT: return CopyText(GetWindowText(h), wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(GetWindowText(h).size());
    case WM_SETFONT:
      d->font = wParam;
      // The low word of lParam says whether to redraw at once.
      if (LOWORD(static_cast<std::uintptr_t>(lParam))) InvalidateRect(h, nullptr, 1);
      return 0;
    case WM_GETFONT: return static_cast<LRESULT>(d->font);
    case WM_CHAR:
      if (d->kind == Kind::Edit || (IsCombo(*d) && !IsDropList(h))) {
        TypeChar(h, *d, static_cast<char>(wParam));
        return 0;
      }
      break;
    case detail::kUserInput: {
      auto* in = reinterpret_cast<UserInput*>(lParam);
      TakeInput(h, *d, *in);
      // True if the action was carried out; the reason for a refusal travels back in the
      // structure.
      return in->error == ERROR_SUCCESS;
    }
    default: break;
  }
  switch (kind) {
    case Kind::Button:
      switch (message) {
        case BM_GETCHECK: return d->check;
        case BM_SETCHECK: d->check = static_cast<UINT>(wParam); return 0;
        case BM_SETSTYLE:
          // The button's own style is the low word, and the general window style above it is kept:
          // 0x50010002 with a wParam of 1 becomes 0x50010001.
          SetWindowLong(h, GWL_STYLE, static_cast<LONG_PTR>((Style(h) & ~0xFFFFu) | (wParam & 0xFFFF)));
          return 0;
        case BM_CLICK: {
          UserInput in{UserInputKind::Click, {}, -1};
          // A program's click needs the button itself enabled, but not visible or under enabled
          // parents as a person's does. A refusal is dropped, as the message has no answer for it.
          if (IsWindowEnabled(h)) ClickButton(h, *d, in);
          return 0;
        }
        case BM_SETIMAGE: return std::exchange(d->image, lParam);
        case BM_GETIMAGE: return d->image;
        default: break;
      }
      break;
    case Kind::Static:
      // The icon message passes its handle in wParam, the image message in lParam. Both use the
      // same slot and answer with the handle that was there, which is not freed here.
      if (message == STM_SETICON) return std::exchange(d->image, static_cast<LPARAM>(wParam));
      if (message == STM_SETIMAGE) return std::exchange(d->image, lParam);
      if (message == STM_GETICON || message == STM_GETIMAGE) return d->image;
      break;
    case Kind::Edit:
      switch (message) {
        // Limits typed characters and user input; EM_REPLACESEL and WM_SETTEXT do not consult it.
        case EM_LIMITTEXT: d->limit = static_cast<int>(wParam); return 0;
        case EM_SETREADONLY: {
          DWORD style = Style(h);
          SetWindowLong(h, GWL_STYLE, static_cast<LONG_PTR>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
          return 1;
        }
        case EM_GETSEL: {
          // Either pointer may be null. The packed answer has 16 bits for each offset, so larger
          // ones come through whole by the pointers alone.
          if (auto* s = reinterpret_cast<DWORD*>(wParam)) *s = d->selStart;
          if (auto* e = reinterpret_cast<DWORD*>(lParam)) *e = d->selEnd;
          return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(d->selStart), static_cast<WORD>(d->selEnd)));
        }
        case EM_SETSEL: {
          // The parameters are narrowed to int so that -1 is seen as negative, then widened so
          // that comparing with the unsigned size stays signed. In a text of 5, (0, -1) selects 0
          // to 5, (4, 2) becomes 2 to 4, and (9, 9) puts the caret at 5.
          auto size = static_cast<DWORD>(GetWindowText(h).size());
          auto start = static_cast<long long>(static_cast<int>(wParam));
          auto end = static_cast<long long>(static_cast<int>(lParam));
          if (start < 0) {  // no selection: the caret at the end
            d->selStart = d->selEnd = size;
            return 1;
          }
          if (end < 0 || end > size) end = size;
          if (start > size) start = size;
          d->selStart = static_cast<DWORD>(std::min(start, end));
          d->selEnd = static_cast<DWORD>(std::max(start, end));
          return 1;
        }
        case EM_REPLACESEL: {
          std::string text = GetWindowText(h);
          DWORD start = std::min<DWORD>(d->selStart, static_cast<DWORD>(text.size()));
          DWORD end = std::min<DWORD>(d->selEnd, static_cast<DWORD>(text.size()));
          std::string_view with = TextParam(lParam);
          // In "hello" with 1 to 3 selected, "a" gives "halo" and the caret goes to 2, just after
          // the new text. An empty selection makes this an insertion at the caret.
          text.replace(start, end - start, with);
          SetWindowText(h, text);
          d->selStart = d->selEnd = start + static_cast<DWORD>(with.size());
          // A replaced selection is a change of the text, as typing is: a
          // combo's edit carries it into the combo.
          Notify(h, EN_CHANGE);
          return 0;
        }
        default: break;
      }
      break;
    case Kind::ListBox:
      if (message >= LB_ADDSTRING && message <= LB_FINDSTRINGEXACT) return ListMessage(h, *d, message, wParam, lParam);
      break;
    case Kind::ComboBox:
      if (message == CB_LIMITTEXT) {
        d->limit = static_cast<int>(wParam);
        return 1;
      }
      // A result of 0 means no list message, and the combo's message goes on to DefWindowProc.
      if (UINT list = ComboToList(message)) return ListMessage(h, *d, list, wParam, lParam);
      break;
    case Kind::ListView:
      if (message >= 0x1000 && message < 0x1100) return ListViewMessage(h, *d, message, wParam, lParam);
      if (message == WM_SETFOCUS) NotifyList(h, NM_SETFOCUS, -1);
      break;
    case Kind::Progress:
      switch (message) {
        case PBM_SETRANGE: {
          LRESULT old = MAKELPARAM(static_cast<WORD>(d->low), static_cast<WORD>(d->high));
          d->low = LOWORD(static_cast<std::uintptr_t>(lParam));
          d->high = HIWORD(static_cast<std::uintptr_t>(lParam));
          // A position outside the new range moves to its nearer end: 80 becomes 50 in 0 to 50.
          // std::clamp is undefined if its upper bound is below the lower, hence the max.
          d->pos = std::clamp(d->pos, d->low, std::max(d->low, d->high));
          return old;
        }
        case PBM_SETPOS:
          return std::exchange(d->pos, std::clamp(static_cast<int>(wParam), d->low, std::max(d->low, d->high)));
        case PBM_DELTAPOS:
          return std::exchange(d->pos, std::clamp(d->pos + static_cast<int>(wParam), d->low, std::max(d->low, d->high)));
        case PBM_SETSTEP: return std::exchange(d->step, static_cast<int>(wParam));
        case PBM_STEPIT: {
          int next = d->pos + d->step;
          // The part beyond the end is carried over: at 95 of 0 to 100, a step of 10 gives 105 and
          // so 5. The clamp below catches steps longer than the range: in 0 to 10, a step of 25
          // from 10 gives 25, which is held at 10.
          if (next > d->high) next = d->low + (next - d->high);  // starts over
          return std::exchange(d->pos, std::clamp(next, d->low, std::max(d->low, d->high)));
        }
        case PBM_GETPOS: return d->pos;
        default: break;
      }
      break;
    case Kind::UpDown:
      switch (message) {
        case UDM_SETRANGE:
          // The upper limit is in the low word, the lower in the high word, both signed. The
          // position is not adjusted until the next UDM_SETPOS.
          d->high = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
          d->low = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
          return 0;
        case UDM_GETRANGE: return MAKELPARAM(static_cast<WORD>(d->high), static_cast<WORD>(d->low));
        case UDM_SETPOS: {
          int old = d->pos;
          // Reading the low word as a short lets negative positions through: 0xFFFE is -2. The min
          // and max put the limits in order for a range that runs backwards.
          d->pos = std::clamp(static_cast<int>(static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)))),
                              std::min(d->low, d->high), std::max(d->low, d->high));
          if (Style(h) & UDS_SETBUDDYINT) SetBuddyText(*d);
          return old;
        }
        case UDM_GETPOS: return d->pos;
        case UDM_SETBUDDY: {
          HWND old = std::exchange(d->buddy, reinterpret_cast<HWND>(wParam));
          // A new buddy shows the current position at once, without waiting for the next
          // UDM_SETPOS.
          if (Style(h) & UDS_SETBUDDYINT) SetBuddyText(*d);
          return static_cast<LRESULT>(reinterpret_cast<std::uintptr_t>(old));
        }
        case UDM_GETBUDDY: return static_cast<LRESULT>(reinterpret_cast<std::uintptr_t>(d->buddy));
        default: break;
      }
      break;
  }
  return DefWindowProc(h, message, wParam, lParam);
}

}  // namespace

// May be called any number of times and from several threads: the first call registers the
// classes, and the others wait for it to finish or find it done.
void EnsureControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Class {
      std::string_view name;
      Kind kind;
    };
    constexpr Class kClasses[] = {{"Button", Kind::Button},
                                  {"Static", Kind::Static},
                                  {"Edit", Kind::Edit},
                                  {"ListBox", Kind::ListBox},
                                  {"ComboBox", Kind::ComboBox},
                                  {"SysListView32", Kind::ListView},
                                  {"msctls_progress32", Kind::Progress},
                                  {"msctls_updown32", Kind::UpDown}};
    for (const auto& c : kClasses)
      RegisterWindowClass(c.name, [kind = c.kind](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_PAINT) return PaintControl(kind, h);
        // During WM_CREATE there is no record yet, and during WM_DESTROY a new child must not be
        // made for a window that is going.
        if (kind == Kind::ComboBox && m != WM_DESTROY && m != WM_CREATE) {
          if (HWND edit = ComboEdit(h); edit && m == WM_COMMAND && reinterpret_cast<HWND>(l) == edit) {
            // What the user typed into the edit becomes the combo's text.
            if (HIWORD(w) == EN_CHANGE) {
              SetWindowText(h, GetWindowText(edit));
              Notify(h, CBN_EDITCHANGE);
            }
            // Notifications from the inner edit end here, so the combo's parent hears of typing as
            // CBN_EDITCHANGE and not as a command from a child it does not know.
            return 0;
          }
        }
        LRESULT result = ControlProc(kind, h, m, w, l);
        if (kind == Kind::ComboBox && m != WM_DESTROY)
          if (HWND edit = ComboEdit(h)) {
            // The other direction: a selection or WM_SETTEXT that changed the combo's text is
            // copied to the edit. When the texts agree, as after typing, the edit is left alone.
            if (GetWindowText(edit) != GetWindowText(h)) SetWindowText(edit, GetWindowText(h));
            if (m == WM_SIZE) PlaceComboEdit(h, edit);
          }
        if (ChangesState(m)) {
          // Reported after the message was handled, so whoever listens can read the new state.
          windows::NotifyWindowChange(h, windows::WindowChange::State);
          if (IsOwnerDrawn(kind, h)) InvalidateRect(h, nullptr, 1);
        }
        if (ShowsChange(m, w) && IsTextStatic(kind, h)) InvalidateRect(h, nullptr, 1);
        return result;
      });
  });
}

bool SendUserInput(HWND control, UserInputKind kind, std::string_view text, int index) {
  if (!IsWindow(control)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  UserInput in{kind, text, index};
  // A RichEdit has no record in this map, yet it is let through and the message goes to its own
  // class's procedure.
  if (!DataOf(control) && GetClassName(control) != "RichEdit") {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The pointer comes over the control first: its dialog may set the
  // cursor (WM_SETCURSOR answered TRUE), else the arrow shows.
  if (kind != UserInputKind::Type && detail::Reachable(control)) {
    HWND over = GetParent(control) ? GetParent(control) : control;
    if (!SendMessage(over, WM_SETCURSOR, reinterpret_cast<WPARAM>(control), MAKELPARAM(1, WM_LBUTTONDOWN)))
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  }
  // SendMessage returns after the control has dealt with the input, so a local structure can carry
  // the request there and the error back.
  SendMessage(control, detail::kUserInput, 0, reinterpret_cast<LPARAM>(&in));
  if (in.error != ERROR_SUCCESS) {
    SetLastError(in.error);
    return false;
  }
  return true;
}

// Goes through messages rather than the record, so it follows the same rules as outside callers. A
// class other than "ComboBox" is asked as a list box.
std::vector<std::string> ControlItems(HWND control) {
  bool combo = GetClassName(control) == "ComboBox";
  LRESULT n = SendMessage(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  std::vector<std::string> items;
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT len = SendMessage(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // One byte more for the zero that CopyText writes: "ab" needs 3, and the resize below cuts it
    // back to 2. An error answer is negative and counts as length 0.
    std::string text(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, '\0');
    LRESULT got = SendMessage(control, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                              reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    items.push_back(std::move(text));
  }
  return items;
}

namespace detail {

// A live control is described afresh at each call. For one that was destroyed, the kept line is
// handed out once and then forgotten; an unknown handle gives an empty string.
std::string TakeJournalLine(HWND control) {
  if (auto d = DataOf(control)) return LineOf(control, *d);
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.finalLines.find(control);
  if (it == c.finalLines.end()) return {};
  std::string line = std::move(it->second);
  c.finalLines.erase(it);
  return line;
}

// Stores a line for a control whose text the caller supplies, with the same dialog test and
// endings as at WM_DESTROY. The window must still exist, since its parent and state are read here.
void KeepJournalLine(HWND control, const std::string& text) {
  if (GetClassName(GetParent(control)) != "#32770") return;
  std::string line = text;
  if (!IsWindowEnabled(control)) line += " disabled";
  if (!IsWindowVisible(control)) line += " hidden";
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  // Replaces a line left uncollected under the same handle value.
  c.finalLines[control] = std::move(line);
}

// Walks from the window up through its parents: an enabled button in a disabled or hidden dialog
// is out of reach. A null handle is not reachable.
bool Reachable(HWND hwnd) {
  for (HWND h = hwnd; h; h = GetParent(h))
    if (!IsWindowEnabled(h) || !IsWindowVisible(h)) return false;
  return hwnd != nullptr;
}

}  // namespace detail
}  // namespace qk::ui
