/*
 * Gives dialogs their keyboard behaviour and can also feed them keys. IsDialogMessageA claims
 * messages for a dialog's windows and hands key presses to KeyDown and Alt characters to Mnemonic;
 * what is left over is dispatched to the window. Focus moves rest on two steps: a list of
 * candidates, from Collect for the whole dialog or GroupOf for one group, and Round, which
 * searches it in a circle. PostKeys works from the other end, turning words into posted messages
 * of the kinds IsDialogMessageA handles. Focus and key state are asked for at each use, not kept
 * here.
 */
#include "platform/ui/keyboard.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/controls_internal.h"

namespace qk {

namespace {

using namespace windows;

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }
bool IsDialogWindow(HWND h) { return GetClassName(h) == "#32770"; }
DWORD ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }
bool IsButton(HWND h) { return GetClassName(h) == "Button"; }
bool IsPushButton(HWND h) {
  return IsButton(h) && (ButtonType(h) == BS_PUSHBUTTON || ButtonType(h) == BS_DEFPUSHBUTTON);
}
bool IsRadio(HWND h) { return IsButton(h) && (ButtonType(h) == BS_RADIOBUTTON || ButtonType(h) == BS_AUTORADIOBUTTON); }

// The dialog's controls in tab order, the controls of shown child dialogs
// (a sheet's page) in their place.
void Collect(HWND parent, std::vector<HWND>& out) {
  for (HWND c : ChildWindows(parent)) {
    if (IsDialogWindow(c)) {
      // A hidden child dialog drops out with everything in it, so Tab does not reach the pages of
      // a sheet that are not shown.
      if (IsWindowVisible(c)) Collect(c, out);
    } else {
      out.push_back(c);
    }
  }
}

// The controls of the group around control: from the one that starts it
// (WS_GROUP) up to the next start.
std::vector<HWND> GroupOf(HWND control) {
  std::vector<HWND> siblings = ChildWindows(GetParent(control));
  auto at = std::find(siblings.begin(), siblings.end(), control);
  if (at == siblings.end()) return {control};
  auto first = at;
  while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  // Starts one past the control, so its own WS_GROUP does not end the group. With A and C marked
  // in A B C, B gives A B and C gives C alone.
  auto last = at + 1;
  while (last != siblings.end() && !(StyleOf(*last) & WS_GROUP)) ++last;
  return std::vector<HWND>(first, last);
}

// The next of list after at (or from the end when at is missing), round it,
// that passes ok.
template <class Ok>
HWND Round(const std::vector<HWND>& list, HWND at, bool previous, Ok ok) {
  if (list.empty()) return nullptr;
  auto it = std::find(list.begin(), list.end(), at);
  auto n = static_cast<std::ptrdiff_t>(list.size());
  // When at is missing, the start is chosen so that the first step lands on the first item going
  // forward or the last going back.
  std::ptrdiff_t start = it == list.end() ? (previous ? 0 : n - 1) : it - list.begin();
  for (std::ptrdiff_t k = 1; k <= n; ++k) {
    // % can give a negative result in C++, hence the added n: with n = 4, one step back from 0 is
    // (-1 + 4) % 4 = 3. k runs up to n, so the starting item is tried last and may be its own
    // answer.
    std::ptrdiff_t i = ((start + (previous ? -k : k)) % n + n) % n;
    if (ok(list[static_cast<size_t>(i)])) return list[static_cast<size_t>(i)];
  }
  return nullptr;
}

// Tabbing into a radio group lands on its checked button.
HWND CheckedOfGroup(HWND h) {
  if (!IsRadio(h)) return h;
  for (HWND g : GroupOf(h))
    if (IsRadio(g) && ui::detail::Reachable(g) && SendMessage(g, BM_GETCHECK, 0, 0) == BST_CHECKED) return g;
  // With no reachable button checked, the one the search found keeps its place.
  return h;
}

bool HasMnemonic(HWND h, char key) {
  std::string text = GetWindowText(h);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    // && is a literal ampersand and both characters are skipped: in "Save && &Exit" the key is E.
    // The first single & decides, and one at the very end marks nothing.
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return std::tolower(static_cast<unsigned char>(text[i + 1])) == std::tolower(static_cast<unsigned char>(key));
  }
  return false;
}

void Mnemonic(HWND dialog, char key) {
  std::vector<HWND> all;
  Collect(dialog, all);
  for (size_t i = 0; i < all.size(); ++i) {
    HWND c = all[i];
    // The first reachable match in tab order wins; later controls with the same letter are not
    // tried.
    if (!ui::detail::Reachable(c) || !HasMnemonic(c, key)) continue;
    if (IsButton(c) && ButtonType(c) != BS_GROUPBOX) {
      SetFocus(c);
      ui::SendUserInput(c, ui::UserInputKind::Click);
      return;
    }
    // A label (or group box): the control after it.
    for (size_t k = i + 1; k < all.size(); ++k)
      if (ui::detail::Reachable(all[k]) && GetClassName(all[k]) != "Static" && ButtonType(all[k]) != BS_GROUPBOX) {
        SetFocus(all[k]);
        return;
      }
    // A label with no usable control after it still ends the search, leaving the focus where it
    // was.
    return;
  }
}

// Returns true when the key is used up here; on false IsDialogMessageA dispatches it to the window
// it was meant for.
bool KeyDown(HWND dialog, const MSG& msg) {
  HWND focus = GetFocus();
  switch (msg.wParam) {
    case VK_TAB: {
      // The high bit of GetKeyState means the key is down; the low bit is only the toggle state.
      bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      if (HWND next = GetNextDlgTabItem(dialog, focus, back)) SetFocus(next);
      return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      if (!focus || !IsButton(focus)) return false;  // lists and edits take their arrows
      HWND next = GetNextDlgGroupItem(dialog, focus, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
      if (next && next != focus) {
        SetFocus(next);
        // An auto radio button is clicked as well as focused, so the check follows the arrows; a
        // plain radio button gets the focus alone.
        if (IsRadio(next) && ButtonType(next) == BS_AUTORADIOBUTTON) ui::SendUserInput(next, ui::UserInputKind::Click);
      }
      return true;
    }
    case VK_RETURN:
      // A multi-line edit that wants Enter for line breaks must see the key itself, so this test
      // comes before the push button and default handling.
      if (focus && GetClassName(focus) == "Edit" && (StyleOf(focus) & ES_WANTRETURN)) return false;
      if (focus && IsPushButton(focus) && ui::detail::Reachable(focus)) {
        ui::SendUserInput(focus, ui::UserInputKind::Click);
        return true;
      }
      ui::PressEnter(dialog);
      return true;
    case VK_ESCAPE: ui::PressEscape(dialog); return true;
    default: return false;
  }
}

struct NamedKey {
  std::string_view name;
  UINT key;
};
// Names are in lower case because PostKeys lowers each word before looking it up here.
constexpr NamedKey kKeys[] = {{"tab", VK_TAB},       {"enter", VK_RETURN}, {"return", VK_RETURN},
                              {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},   {"space", VK_SPACE},
                              {"up", VK_UP},         {"down", VK_DOWN},    {"left", VK_LEFT},
                              {"right", VK_RIGHT},   {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
                              {"home", VK_HOME},     {"end", VK_END},      {"delete", VK_DELETE},
                              {"backspace", VK_BACK}, {"f1", VK_F1}};

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  Collect(dialog, all);
  HWND at = control;
  // From a radio button, the group counts as one stop.
  if (control && IsRadio(control)) at = GroupOf(control).front();
  // Radio buttons of the starting group are passed over, so Tab leaves the group. With R1, R2, R3
  // and then OK, Tab from R2 searches from R1, skips R2 and R3 and reaches OK.
  HWND next = Round(all, at, previous != 0, [&](HWND h) {
    return (StyleOf(h) & WS_TABSTOP) && ui::detail::Reachable(h) &&
           !(control && IsRadio(control) && IsRadio(h) && GroupOf(h).front() == at);
  });
  return next ? CheckedOfGroup(next) : nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  if (!control || !IsWindow(dialog)) return nullptr;
  // The result can be control itself when nothing else in the group qualifies, which is why
  // KeyDown compares it with the focus.
  return Round(GroupOf(control), control, previous != 0, [](HWND h) {
    return ui::detail::Reachable(h) && GetClassName(h) != "Static" && ButtonType(h) != BS_GROUPBOX;
  });
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (!msg || !dialog || !(msg->hwnd == dialog || IsChild(dialog, msg->hwnd))) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
      if (KeyDown(dialog, *msg)) return TRUE;
      break;
    // Claimed even when no control has the mnemonic; the character is not dispatched.
    case WM_SYSCHAR:
      Mnemonic(dialog, static_cast<char>(msg->wParam));
      return TRUE;
    // Key releases and Alt presses are claimed without being dispatched, so the controls do not
    // see them.
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: return TRUE;
    default: break;
  }
  DispatchMessage(*msg);
  return TRUE;
}

namespace ui {

HWND DialogOfWindow(HWND hwnd) {
  HWND top = nullptr;
  // The walk goes on to the last parent, so a control on a sheet's page yields the sheet and not
  // the page.
  for (HWND h = hwnd; h; h = GetParent(h))
    if (IsDialogWindow(h)) top = h;
  return top;
}

bool PostKeys(HWND target, std::string_view keys) {
  // Messages are gathered first and posted after the whole string has parsed, so a bad word near
  // the end leaves nothing half typed.
  std::vector<MSG> out;
  auto post = [&](UINT message, WPARAM w, LPARAM l) { out.push_back(MSG{target, message, w, l, 0}); };
  // Bit 29 of a key message's lParam says that Alt is held.
  constexpr LPARAM kAltDown = 1 << 29;
  size_t i = 0;
  while (i < keys.size()) {
    if (keys[i] == ' ') {
      ++i;
      continue;
    }
    if (keys[i] == '"') {
      size_t close = keys.find('"', i + 1);
      if (close == std::string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      // Quoted text keeps its case and has no escapes, so it cannot contain a quote itself.
      for (char c : keys.substr(i + 1, close - i - 1)) post(WM_CHAR, static_cast<unsigned char>(c), 1);
      i = close + 1;
      continue;
    }
    size_t end = keys.find(' ', i);
    std::string word(keys.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? keys.size() : end;
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool shift = word.rfind("shift+", 0) == 0;
    bool alt = word.rfind("alt+", 0) == 0;
    // The prefixes are 6 and 4 characters long: "shift+tab" leaves "tab". Only one is removed, so
    // "shift+alt+x" leaves "alt+x", which the table does not have.
    std::string name = shift ? word.substr(6) : alt ? word.substr(4) : word;
    if (alt && name.size() == 1) {
      post(WM_SYSKEYDOWN, VK_MENU, kAltDown);
      post(WM_SYSCHAR, static_cast<unsigned char>(name[0]), kAltDown);
      post(WM_SYSKEYUP, VK_MENU, 0);
      continue;
    }
    auto known = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const NamedKey& k) { return k.name == name; });
    // Alt goes with a single character only; "alt+tab" is refused although "tab" is a known name.
    if (alt || known == std::end(kKeys)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // KeyDown asks for the state of Shift when Tab arrives, so the press of Shift has to come
    // before the key and its release after.
    if (shift) post(WM_KEYDOWN, VK_SHIFT, 1);
    post(WM_KEYDOWN, known->key, 1);
    if (known->key == VK_BACK) post(WM_CHAR, '\b', 1);  // as the key's translation gives it
    post(WM_KEYUP, known->key, 1);
    if (shift) post(WM_KEYUP, VK_SHIFT, 1);
  }
  for (const auto& m : out)
    if (!PostMessage(m.hwnd, m.message, m.wParam, m.lParam)) return false;
  return true;
}

}  // namespace ui
}  // namespace qk
