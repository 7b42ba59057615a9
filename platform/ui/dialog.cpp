/*
 * Builds dialogs from templates as "#32770" windows, runs them modally or modelessly, and plays
 * the person who answers them. Each live dialog has a shared DialogState in a locked registry,
 * entered before its controls exist and erased at WM_DESTROY, once it is journalled. A turn starts
 * with a posted kPlayUser: a test's DialogUser, then a rule of the QK_UI_SCRIPT file, then plain
 * Enter gets to answer. After Enter, a posted kGiveUp presses Escape on a dialog still waiting.
 * EndDialog marks and hides the dialog; the modal loop sees the mark and destroys the window.
 */
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_internal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/process/system_libraries.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/journal.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/richedit.h"
#include "platform/ui/ui_script.h"

namespace qk {
namespace ui {

namespace {

using detail::kEndDialog;
// Posted (and a timer) for a script block to go on after keys or a sleep.
constexpr UINT kResume = 0x03FA;
constexpr windows::UINT_PTR kResumeTimer = 0x5155;
using detail::kGiveUp;
using detail::kPlayUser;
using namespace windows;

// A template's control paired with the window made for it, kept in template order, which is also
// the order of the journal and of the search for the first tab stop.
struct ControlState {
  ControlTemplate tpl;
  HWND hwnd = nullptr;
};

// Shared between the registry and whoever is working on the dialog, so that ended and result can
// still be read after WM_DESTROY has erased the entry. The modal loop relies on this when a
// message it dispatches destroys the dialog.
struct DialogState {
  DialogTemplate tpl;
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  DLGPROC proc;
  bool modal = false;
  // Set by kEndDialog or WM_DESTROY and never cleared. The modal loop, the script player and new
  // turns all stop on it.
  bool ended = false;
  INT_PTR result = 0;
  std::vector<ControlState> controls;
  std::string source = "none";
  std::string rule;
  // Enter and Escape of a property page go to its sheet.
  std::function<bool()> enter, escape;
  std::function<bool()> stillAsked;  // the give-up check: is this turn still open?
  // The script block being played, and its next action (keys and sleeps
  // let the loop run before the block goes on).
  std::optional<DialogRule> playing;
  size_t next = 0;
  // True from the start of a script block until it finishes, also while the block waits for keys
  // or a sleep. It keeps PlayUser and WM_ENABLE from starting a second turn over the first.
  bool inTurn = false;
  std::uint64_t shown = 0;  // when it last became active, in order
};

// The layer enabling an owner again after a modal dialog: no turn for it.
std::atomic<HWND> g_layerEnabling{nullptr};

// The lock guards both the map and the user callback. It is not recursive and DialogOf takes it,
// so it must not be held while sending a message or calling the program: the window procedure
// would come back here and block.
struct Registry {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<DialogState>> dialogs;
  DialogUser user;
};

Registry& R() {
  static Registry* r = new Registry;  // lives as long as the process
  return *r;
}

// Hands out a share of the state, not a bare pointer, so the caller's copy stays valid if the
// dialog is destroyed meanwhile. Null for a window that is no dialog of this layer or is already
// gone.
std::shared_ptr<DialogState> DialogOf(HWND dialog) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.dialogs.find(dialog);
  return it == r.dialogs.end() ? nullptr : it->second;
}

// The dialog's control with that id, or null with the error set.
HWND Control(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // -1 marks controls without an id of their own, and several can carry it, so it never finds one.
  // With duplicate ids the first child wins.
  if (id != -1)
    for (HWND c : ChildWindows(dialog))
      if (static_cast<int>(GetWindowLong(c, GWL_ID)) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

LPARAM AsLparam(HWND h) { return static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(h)); }

// Packs the id into the low word and the code into the high one: id 7 with code 5 gives
// 0x00050007. The id is cut to a WORD first so that a negative one cannot spill into the code.
void Notify(HWND dialog, int id, WORD code, HWND control) {
  windows::SendMessage(dialog, windows::WM_COMMAND,
                       static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(id)) | (static_cast<DWORD>(code) << 16)),
                       AsLparam(control));
}

void EnsureClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    windows::RegisterWindowClass("#32770");
    // Loading RICHED32.DLL registers the rich edit class; when it is loaded
    // already, this registers it at once.
    process::RegisterSystemLibrary("RICHED32.DLL", {}, RegisterRichEditClass);
  });
  EnsureControlClasses();
}

// "<id>:<text><state>" per control with an id, one a line.
std::string ControlSummary(const DialogState& d) {
  std::string out;
  for (const auto& c : d.controls) {
    if (c.tpl.id == -1) continue;
    if (!out.empty()) out += '\n';
    out += std::to_string(c.tpl.id) + ":" + detail::TakeJournalLine(c.hwnd);
  }
  return out;
}

// Must run while the window still exists, since the caption is read from it. Source and rule are
// those of the dialog's latest turn. The result is named as a button for modal dialogs; others get
// "-".
void JournalDialog(const DialogState& d) {
  AppendJournalRecord([&](const std::vector<JournalRecord>&) {
    JournalRecord r;
    r.kind = "dialog";
    r.pid = static_cast<DWORD>(::getpid());
    r.program = process::ProgramWindowsName();
    r.owner = reinterpret_cast<std::uintptr_t>(d.owner);
    r.type = static_cast<UINT>(d.tpl.id);
    r.answer = static_cast<int>(d.result);
    r.button = d.modal ? std::string(ButtonName(static_cast<int>(d.result))) : "-";
    r.source = d.source;
    r.rule = d.rule;
    r.caption = windows::GetWindowText(d.hwnd);
    r.text = ControlSummary(d);
    return r;
  });
}

// Records what happens during a dialog's life: "turn", "size", "refused" and "stuck". The answer
// is the error code for a refusal and 0 for the rest. PlayUser counts the "turn" records by rule,
// so source and rule must be set before this is called.
void JournalPlay(const DialogState& d, const char* kind, const std::string& text, int answer) {
  AppendJournalRecord([&](const std::vector<JournalRecord>&) {
    JournalRecord r;
    r.kind = kind;
    r.pid = static_cast<DWORD>(::getpid());
    r.program = process::ProgramWindowsName();
    r.owner = reinterpret_cast<std::uintptr_t>(d.owner);
    r.type = static_cast<UINT>(d.tpl.id);
    r.answer = answer;
    r.button = "-";
    r.source = d.source;
    r.rule = d.rule;
    r.caption = windows::GetWindowText(d.hwnd);
    r.text = text;
    return r;
  });
}

// The user drags the frame of the dialog's top-level window, which must
// have one (WS_THICKFRAME) and be usable; the size it got and where its
// children went are journalled.
bool Resize(HWND dialog, int width, int height) {
  // A page or an embedded form has no frame of its own, so the drag goes to the outermost parent.
  HWND top = dialog;
  while (HWND parent = GetParent(top)) top = parent;
  if (!(GetWindowLong(top, GWL_STYLE) & WS_THICKFRAME) || !detail::Reachable(top)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  windows::RECT r;
  GetWindowRect(top, &r);
  if (!windows::MoveWindow(top, r.left, r.top, width, height)) return false;
  // Read again after the move, because the size reached is journalled and not the size asked for.
  GetWindowRect(top, &r);
  // The text is the size and then a line for each child with a positive id, such as "300x200"
  // followed by "5:10,20,60,34" for child 5's left, top, right and bottom.
  std::string text = std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
  for (HWND c : ChildWindows(top)) {
    auto id = static_cast<int>(GetWindowLong(c, GWL_ID));
    if (id <= 0) continue;
    windows::RECT place;
    GetWindowRect(c, &place);
    text += "\n" + std::to_string(id) + ":" + std::to_string(place.left) + "," + std::to_string(place.top) + "," +
            std::to_string(place.right) + "," + std::to_string(place.bottom);
  }
  if (auto d = DialogOf(dialog)) JournalPlay(*d, "size", text, 0);
  return true;
}

// The dialog holding a control the user sees: the played one, else a form
// shown inside it (a file dialog's template).
HWND HolderOf(HWND dialog, int id) {
  // When neither the dialog nor a visible form in it has the id, the played dialog is returned, so
  // the action fails there with the control not found.
  if (id == -1 || Control(dialog, id)) return dialog;
  for (HWND c : ChildWindows(dialog))
    if (GetClassName(c) == "#32770" && windows::IsWindowVisible(c) && Control(c, id)) return c;
  return dialog;
}

// One action of a block; false (last error set) when the dialog refused it.
bool PlayAction(HWND played, const DialogAction& a) {
  using Kind = DialogAction::Kind;
  HWND control = nullptr;
  // An action on a control goes to the dialog holding it; the others to
  // the dialog played.
  constexpr Kind kOnControls[] = {Kind::Type,   Kind::Click,       Kind::Select, Kind::Check,
                                  Kind::Uncheck, Kind::DoubleClick, Kind::Focus,  Kind::Context};
  bool onControl = std::find(std::begin(kOnControls), std::end(kOnControls), a.kind) != std::end(kOnControls);
  HWND dialog = onControl ? HolderOf(played, a.control) : played;
  auto needControl = [&] {
    control = GetDlgItem(dialog, a.control);
    return control != nullptr;
  };
  switch (a.kind) {
    case Kind::Type: return TypeText(dialog, a.control, a.text);
    case Kind::Click: return ClickControl(dialog, a.control);
    case Kind::Select: {
      if (!needControl()) return false;
      for (const auto& item : a.items) {
        // "#3" picks the item at index 3, while "#" alone is taken as text. An item whose own text
        // starts with "#" and goes on can therefore be picked by index but not by its text.
        bool ok = item.size() > 1 && item[0] == '#'
                      ? SendUserInput(control, UserInputKind::SelectIndex, {}, std::atoi(item.c_str() + 1))
                      : SendUserInput(control, UserInputKind::Select, item);
        if (!ok) return false;
      }
      return true;
    }
    case Kind::Check:
    case Kind::Uncheck: {
      if (!needControl()) return false;
      UINT want = a.kind == Kind::Check ? BST_CHECKED : BST_UNCHECKED;
      // A click toggles an automatic check box, so one that is already in the wanted state must be
      // left alone: clicking a checked box to check it would clear it.
      if (static_cast<UINT>(SendMessage(control, BM_GETCHECK, 0, 0)) == want) return true;
      return ClickControl(dialog, a.control);
    }
    case Kind::DoubleClick: return needControl() && SendUserInput(control, UserInputKind::DoubleClick);
    case Kind::Focus:
      if (!needControl()) return false;
      if (!detail::Reachable(control)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      windows::SetFocus(control);
      return true;
    case Kind::Back:
    case Kind::Next:
    case Kind::Finish:
    case Kind::Apply: {
      // Indexed by the distance from Back, so Kind has to declare Back, Next, Finish and Apply in
      // this order without gaps. Finish, two past Back, picks 0x3025.
      constexpr int kIds[] = {0x3023, 0x3024, 0x3025, 0x3021};
      int id = kIds[static_cast<int>(a.kind) - static_cast<int>(Kind::Back)];
      HWND sheet = DialogOfWindow(dialog);
      HWND button = GetDlgItem(sheet, id);
      if (!button) return false;
      if (!detail::Reachable(button)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      return ClickControl(sheet, id);
    }
    case Kind::Menu: return ChooseMenuItem(dialog, static_cast<UINT>(a.control));
    case Kind::SystemMenu: return ChooseSystemMenuItem(dialog, static_cast<UINT>(a.control));
    case Kind::Context: {
      if (!needControl()) return false;
      if (!detail::Reachable(control)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      windows::RECT r;
      windows::GetWindowRect(control, &r);
      // The point is one pixel inside the control's top left corner, so a control at 40, 60 gives
      // 41, 61. The message goes to the dialog, with the control in wParam to say what was
      // clicked.
      SendMessage(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control),
                  MAKELPARAM(static_cast<WORD>(r.left + 1), static_cast<WORD>(r.top + 1)));
      return true;
    }
    case Kind::Tab: {
      HWND sheet = DialogOfWindow(dialog);
      // Set before sending, because the answer is a bare yes or no: if nothing handles the
      // message, the journalled refusal still has an error to show.
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return SendMessage(sheet, detail::kSelectTab, 0, reinterpret_cast<LPARAM>(&a.text)) != 0;
    }
    case Kind::File: return ChooseFile(dialog, a.text);
    case Kind::Filter: return ChooseFilter(dialog, a.number);
    case Kind::Folder: return OpenFolder(dialog, a.text);
    case Kind::Font: return ChooseFont(dialog, a.text, a.number, a.bold, a.italic);
    case Kind::Find: return FillFind(dialog, a.text, a.matchCase, a.wholeWord);
    case Kind::Resize: return Resize(dialog, a.number, a.height);
    case Kind::Enter: return PressEnter(dialog);
    case Kind::Escape: return PressEscape(dialog);
    case Kind::Key:
    case Kind::Sleep: break;  // the caller lets the loop run first
  }
  return true;
}

// Plays the block from its next action; keys and sleeps hand the loop back
// and the block goes on from kResume.
void RunScriptActions(HWND dialog) {
  for (;;) {
    // Looked up afresh on each pass, since the action just played may have ended or destroyed the
    // dialog.
    auto d = DialogOf(dialog);
    if (!d || !d->playing) return;
    if (d->ended) {
      d->inTurn = false;
      return;
    }
    const DialogRule& rule = *d->playing;
    if (d->next >= rule.actions.size()) break;
    // The index moves on before the action runs, so a block that is left and later resumed from
    // kResume does not play the same action twice.
    const DialogAction& a = rule.actions[d->next++];
    if (a.kind == DialogAction::Kind::Key) {
      HWND focus = windows::GetFocus();
      // Keys go to the focused window if it lies within this dialog or the outer dialog around it.
      // Otherwise the dialog itself gets them, so they don't land in an unrelated window.
      HWND target = focus && (focus == dialog || windows::IsChild(DialogOfWindow(dialog), focus)) ? focus : dialog;
      if (!PostKeys(target, a.text)) JournalPlay(*d, "refused", a.written, static_cast<int>(GetLastError()));
      // Queued behind the keys just posted, so the block goes on after they have been handled.
      windows::PostMessage(dialog, kResume, 0, 0);
      return;
    }
    if (a.kind == DialogAction::Kind::Sleep) {
      // The pause is a timer and not a blocking wait, so the loop keeps serving messages: 2
      // seconds become a timer of 2000 milliseconds.
      windows::SetTimer(dialog, kResumeTimer, static_cast<UINT>(a.seconds * 1000));
      return;
    }
    // A refused action is journalled with its error and the block goes on with the next one.
    if (!PlayAction(dialog, a)) JournalPlay(*d, "refused", a.written, static_cast<int>(GetLastError()));
    if (a.kind == DialogAction::Kind::Context) {
      // The popup's choice comes posted: the block goes on once it is handled.
      windows::PostMessage(dialog, kResume, 0, 0);
      return;
    }
  }
  auto d = DialogOf(dialog);
  if (!d) return;
  d->inTurn = false;
  // Has to be read before the reset, which destroys the rule.
  bool wait = d->playing && d->playing->wait;
  d->playing.reset();
  // A block that leaves its dialog open without asking to wait is finished with Enter. The give-up
  // check queued behind it presses Escape if Enter did not end the dialog.
  if (!d->ended && !wait) {
    PressEnter(dialog);
    windows::PostMessage(dialog, kGiveUp, 0, 0);
  }
}

// The block goes on once the keys are handled and its dialog is usable
// again (a box or modal dialog they brought up is over).
void Resume(HWND dialog) {
  if (!windows::IsWindowEnabled(dialog)) {
    windows::SetTimer(dialog, kResumeTimer, 20);
    return;
  }
  RunScriptActions(dialog);
}

// A template that keeps coming back to an unattended user: once it has had
// three such turns in the process, "stuck" is journalled and the main
// window is asked to close, so the program ends instead of going round.
void NoteUnattendedTurn(const DialogState& d) {
  // The counts are per template id and shared by all threads of the process, so dialogs with the
  // same id add to one count.
  static std::mutex lock;
  static std::map<int, int> turns;
  int count;
  {
    std::lock_guard<std::mutex> g(lock);
    count = ++turns[d.tpl.id];
  }
  // Turns one to three pass, the fourth journals and asks for the close, and later ones return
  // here, so each template id is reported once.
  if (count != 4) return;
  JournalPlay(d, "stuck", "", 0);
  if (HWND main = windows::GetMainWindow()) windows::PostMessage(main, windows::WM_CLOSE, 0, 0);
}

// The user's turn on a dialog.
void PlayUser(HWND dialog) {
  auto d = DialogOf(dialog);
  // A turn that was posted before the dialog ended, or while a script block is under way, is
  // dropped.
  if (!d || d->ended || d->inTurn) return;
  DialogUser user;
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    // Copied under the lock and called outside it, because the callback may open or end dialogs or
    // replace the user, all of which take the lock.
    user = r.user;
  }
  if (user) {
    d->source = "test";
    d->rule.clear();
    // True means the user dealt with the dialog and the turn is over; no give-up check is posted.
    // False passes the turn on to the script, then to the default answer.
    if (user(dialog, d->tpl)) return;
  }
  if (const char* path = std::getenv("QK_UI_SCRIPT"); path && *path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    Script script = LoadScript(ec ? std::string(path) : abs.string());
    // How often a rule has been used is counted from the journal's "turn" records and not from
    // memory, which is why the turn below is journalled before its block plays.
    auto records = ReadJournal();
    const DialogRule* rule =
        ChooseDialog(script, windows::GetWindowText(dialog), d->tpl.id, [&](const std::string& key) {
          return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const JournalRecord& j) {
            return j.kind == "turn" && j.source == "script" && j.rule == key;
          }));
        });
    if (rule) {
      d->source = "script";
      d->rule = RuleKey(script, *rule);
      JournalPlay(*d, "turn", "", 0);
      // The rule points into the local script, which goes when this function returns, while the
      // block may go on from later messages. The state therefore keeps its own copy.
      d->playing = *rule;
      d->next = 0;
      d->inTurn = true;
      RunScriptActions(dialog);
      return;
    }
  }
  d->source = "default";
  d->rule.clear();
  JournalPlay(*d, "turn", "", 0);
  NoteUnattendedTurn(*d);
  PressEnter(dialog);
  windows::PostMessage(dialog, kGiveUp, 0, 0);
}

void GiveUp(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d || d->ended) return;
  // The check set through SetKeyHandlers decides if there is one. Without it, a hidden modeless
  // dialog counts as answered, as a program may hide its dialog instead of ending it. A modal
  // dialog that has not ended gets Escape either way.
  if (d->stillAsked && !d->stillAsked()) return;
  if (!d->stillAsked && !d->modal && !windows::IsWindowVisible(dialog)) return;
  PressEscape(dialog);
}

// Ends the dialog on its own thread and wakes its loop, which may be
// waiting for a message while a sent one ended it.
void EndHere(HWND dialog, DialogState& d, INT_PTR result) {
  // The window is hidden but not destroyed here. DialogBoxIndirectParamA destroys a modal dialog
  // after its loop; a modeless one stays until something else destroys it.
  d.result = result;
  d.ended = true;
  windows::ShowWindow(dialog, windows::SW_HIDE);
  windows::PostMessage(dialog, windows::WM_NULL, 0, 0);
}

// Takes the layer's own messages first, which the program's procedure does not see, then offers
// the rest to that procedure and falls back to the defaults for what it leaves. The local share of
// the state keeps it alive when the procedure destroys the dialog during the call.
windows::LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == windows::WM_CREATE) return 0;  // dialogs get WM_INITDIALOG instead
  auto d = DialogOf(hwnd);
  if (message == kPlayUser) {
    PlayUser(hwnd);
    return 0;
  }
  if (message == kGiveUp) {
    GiveUp(hwnd);
    return 0;
  }
  if (message == kEndDialog) {
    if (d) EndHere(hwnd, *d, lParam);
    return d ? 1 : 0;
  }
  if (message == kResume || (message == windows::WM_TIMER && wParam == kResumeTimer)) {
    // Timers repeat, so this one is stopped before the block goes on. Resume or a further sleep
    // sets it again if needed.
    if (message == windows::WM_TIMER) windows::KillTimer(hwnd, kResumeTimer);
    Resume(hwnd);
    return 0;
  }
  // The program enabling its modeless dialog again gives the user a turn.
  if (message == windows::WM_ENABLE && wParam && d && !d->modal && !d->inTurn && g_layerEnabling.load() != hwnd &&
      !(GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD) && windows::IsWindowVisible(hwnd)) {
    // A window with dialogs inside it, such as a property sheet, gets no turn of its own from
    // being enabled.
    bool sheet = false;
    for (HWND c : ChildWindows(hwnd)) sheet = sheet || GetClassName(c) == "#32770";
    if (!sheet) detail::PostUserTurn(hwnd);
  }
  INT_PTR handled = 0;
  if (d && d->proc) handled = d->proc(hwnd, message, wParam, lParam);
  // Comes after the program's procedure has seen the message, so that procedure can still use the
  // dialog's controls by state and id. The record is written before the entry is erased.
  if (message == windows::WM_DESTROY) {
    if (d) {
      d->ended = true;  // a modal loop whose dialog was destroyed ends too
      JournalDialog(*d);
      auto& r = R();
      std::lock_guard<std::mutex> g(r.lock);
      r.dialogs.erase(hwnd);
    }
    return 0;
  }
  // A dialog procedure answers WM_NOTIFY through DWL_MSGRESULT.
  if (message == WM_NOTIFY) return handled ? GetWindowLong(hwnd, DWL_MSGRESULT) : 0;
  if (handled) return handled;
  // Answers with the button's id in the low word and DC_HASDEFID in the high one, or 0 without a
  // default button. PressEnter tests the high word before it uses the id.
  if (message == DM_GETDEFID) {
    for (HWND c : ChildWindows(hwnd))
      if (GetClassName(c) == "Button" && (GetWindowLong(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        return static_cast<LRESULT>(static_cast<DWORD>(static_cast<WORD>(GetWindowLong(c, GWL_ID))) |
                                    (static_cast<DWORD>(DC_HASDEFID) << 16));
    return 0;
  }
  if (message == DM_SETDEFID) {
    // The default look moves to the button of that id.
    for (HWND c : ChildWindows(hwnd)) {
      if (GetClassName(c) != "Button") continue;
      // Check boxes, radio buttons and group boxes share the class "Button", so the type is tested
      // to restyle none but plain and default push buttons.
      DWORD type = static_cast<DWORD>(GetWindowLong(c, GWL_STYLE)) & BS_TYPEMASK;
      bool target = static_cast<WPARAM>(GetWindowLong(c, GWL_ID)) == wParam;
      if (type == BS_DEFPUSHBUTTON && !target) SendMessage(c, BM_SETSTYLE, BS_PUSHBUTTON, 1);
      if (type == BS_PUSHBUTTON && target) SendMessage(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
    }
    return 1;
  }
  if (message == windows::WM_COMMAND && windows::HIWORD(wParam) == BN_CLICKED) {
    int id = windows::LOWORD(wParam);
    // An OK or Cancel that the procedure left alone goes to the handler from SetKeyHandlers if
    // there is one. Otherwise it ends the dialog with the button's id as the result.
    if (id == IDOK && d && d->enter) return d->enter();
    if (id == IDCANCEL && d && d->escape) return d->escape();
    if (id == IDOK || id == IDCANCEL) EndDialog(hwnd, id);
    return 0;
  }
  if (message == windows::WM_CLOSE) {
    // Closing is turned into a Cancel command sent back to this dialog, so the program's procedure
    // can handle or refuse it like a click. It is sent even if there is no Cancel button, with a
    // null control.
    Notify(hwnd, IDCANCEL, BN_CLICKED, GetDlgItem(hwnd, IDCANCEL));
    return 0;
  }
  // What the dialog leaves goes on as for any window (a dialog agrees to
  // the end of the session).
  return windows::DefWindowProc(hwnd, message, wParam, lParam);
}

// The first control a person reaches with Tab.
HWND FirstTabStop(const DialogState& d) {
  for (const auto& c : d.controls)
    if ((GetWindowLong(c.hwnd, GWL_STYLE) & WS_TABSTOP) && detail::Reachable(c.hwnd)) return c.hwnd;
  return nullptr;
}

// A template's place and size, in dialog units, as pixels.
void MoveInDialogUnits(HWND hwnd, int x, int y, int cx, int cy) {
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. Multiplying before dividing loses less to rounding: at a base width of 6, 3 units give
  // 18 / 4 = 4, where 3 * (6 / 4) would give 3.
  windows::MoveWindow(hwnd, x * kDialogBaseUnitX / 4, y * kDialogBaseUnitY / 8, cx * kDialogBaseUnitX / 4,
                      cy * kDialogBaseUnitY / 8);
}

// Builds the dialog and its controls and sends WM_INITDIALOG.
HWND Build(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal, HWND parent) {
  if (owner && !windows::IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  EnsureClasses();
  auto d = std::make_shared<DialogState>();
  d->tpl = tpl;
  d->owner = owner;
  d->proc = std::move(proc);
  d->modal = modal;
  HWND dialog = windows::CreateWindow("#32770", tpl.caption, DialogWindowProc, parent);
  if (!dialog) return nullptr;
  DWORD style = DialogStyle(tpl);
  // A dialog built inside a parent, such as a page, has to be a child whatever its template says.
  if (parent) style = (style & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD;
  SetWindowLong(dialog, GWL_STYLE, static_cast<LONG_PTR>(style));
  SetWindowLong(dialog, GWL_EXSTYLE, static_cast<LONG_PTR>(tpl.exStyle));
  d->hwnd = dialog;
  if (tpl.cx || tpl.cy) MoveInDialogUnits(dialog, tpl.x, tpl.y, tpl.cx, tpl.cy);
  {
    // Registered before the first control is made, because messages from the controls and
    // WM_INITDIALOG reach DialogWindowProc, which finds the program's procedure through this
    // entry.
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    r.dialogs[dialog] = d;
  }
  for (const auto& c : tpl.controls) {
    ControlState s;
    s.tpl = c;
    std::string_view cls = c.className.empty() ? ControlClassName(c.kind) : std::string_view(c.className);
    s.hwnd = windows::CreateWindow(cls, c.text, {}, dialog);
    if (!s.hwnd) {
      // Destroying the half-built dialog runs its WM_DESTROY and writes the journal, which can
      // change the last error, so the reason for the failure is saved across it.
      DWORD error = GetLastError();
      windows::DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    DWORD controlStyle = ControlStyle(c);
    SetWindowLong(s.hwnd, GWL_STYLE, static_cast<LONG_PTR>(controlStyle));
    SetWindowLong(s.hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(c.exStyle));
    SetWindowLong(s.hwnd, GWL_ID, c.id);
    if (c.cx || c.cy) MoveInDialogUnits(s.hwnd, c.x, c.y, c.cx, c.cy);
    if (controlStyle & WS_DISABLED) windows::EnableWindow(s.hwnd, false);
    if (controlStyle & WS_VISIBLE) windows::ShowWindow(s.hwnd, windows::SW_SHOW);
    d->controls.push_back(std::move(s));
  }
  if (tpl.menu) SetMenu(dialog, LoadMenuA(nullptr, MAKEINTRESOURCEA(tpl.menu)));
  // Sent when all controls exist, so the procedure can fill them. It may already end the dialog
  // here, which is then not shown, painted or given the focus.
  INT_PTR focusDefault = windows::SendMessage(dialog, WM_INITDIALOG, 0, initParam);
  if (!d->ended) windows::ShowWindow(dialog, windows::SW_SHOW);
  // The first paint comes once the dialog is up.
  if (!d->ended) InvalidateRect(dialog, nullptr, 1);
  static std::atomic<std::uint64_t> activations{0};
  // Numbers start at 1, so every dialog that finished building beats the 0 from which
  // GetLastActivePopup starts its search.
  d->shown = ++activations;
  // Done after the dialog is shown, since FirstTabStop accepts just controls whose parents are
  // visible too. A procedure that answers 0 has placed the focus itself.
  if (!d->ended && focusDefault)
    if (HWND first = FirstTabStop(*d)) windows::SetFocus(first);
  return dialog;
}

}  // namespace

namespace detail {
HWND BuildDialog(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal, HWND parent) {
  return Build(tpl, owner, std::move(proc), initParam, modal, parent);
}
// The enter and escape handlers replace the usual handling both for PressEnter and PressEscape and
// for OK and Cancel commands the procedure leaves. stillAsked is consulted by GiveUp. An unknown
// dialog is ignored.
void SetKeyHandlers(HWND dialog, std::function<bool()> enter, std::function<bool()> escape,
                    std::function<bool()> stillAsked) {
  if (auto d = DialogOf(dialog)) {
    d->enter = std::move(enter);
    d->escape = std::move(escape);
    d->stillAsked = std::move(stillAsked);
  }
}
// Posted and not sent, so the turn starts when the dialog's loop runs and the caller can finish
// its setup first.
void PostUserTurn(HWND dialog) { windows::PostMessage(dialog, kPlayUser, 0, 0); }

// Remembers the owner only if this call disabled it. An owner that an outer modal dialog has
// disabled already thus stays disabled when the inner one ends.
OwnerDisabled::OwnerDisabled(HWND owner) {
  if (owner && windows::IsWindowEnabled(owner)) {
    windows::EnableWindow(owner, false);
    m_owner = owner;
  }
}

void OwnerDisabled::Restore() {
  if (m_owner && windows::IsWindow(m_owner)) {
    g_layerEnabling = m_owner;
    windows::EnableWindow(m_owner, true);
    g_layerEnabling = nullptr;
  }
  // Cleared so that a second Restore does nothing.
  m_owner = nullptr;
}
// The modal flag does more than name the button in the journal: GiveUp and the turn given on
// WM_ENABLE also depend on it.
void SetJournalResult(HWND dialog, INT_PTR result, bool modal) {
  if (auto d = DialogOf(dialog)) {
    d->result = result;
    d->modal = modal;
  }
}
}  // namespace detail

std::string_view ControlClassName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit: return "Edit";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::Static: return "Static";
    default: return "Button";
  }
}

DWORD ControlStyle(const ControlTemplate& c) {
  DWORD style = WS_CHILD | c.style;
  constexpr DWORD kTab = WS_TABSTOP, kBorder = WS_BORDER, kScroll = WS_VSCROLL;
  // The defaults belong to the template's kinds. A control with an explicit class name gets
  // nothing beyond its own style bits and the flags below.
  if (c.className.empty()) {
    switch (c.kind) {
      case ControlKind::Static: style |= SS_LEFT; break;
      case ControlKind::PushButton: style |= BS_PUSHBUTTON | kTab; break;
      case ControlKind::DefPushButton: style |= BS_DEFPUSHBUTTON | kTab; break;
      case ControlKind::CheckBox: style |= BS_CHECKBOX | kTab; break;
      case ControlKind::AutoCheckBox: style |= BS_AUTOCHECKBOX | kTab; break;
      case ControlKind::RadioButton: style |= BS_AUTORADIOBUTTON; break;
      case ControlKind::Edit: style |= ES_AUTOHSCROLL | kBorder | kTab; break;
      case ControlKind::ListBox: style |= LBS_NOTIFY | kBorder | kScroll | kTab; break;
      case ControlKind::ComboBox: style |= CBS_DROPDOWN | kScroll | kTab; break;
      case ControlKind::GroupBox: style |= BS_GROUPBOX; break;
    }
  }
  if (c.group) style |= WS_GROUP;
  // The visible flag decides WS_VISIBLE both ways, even against a bit in c.style. The enabled flag
  // can only add WS_DISABLED, so that bit stays if c.style carries it.
  if (c.visible) style |= WS_VISIBLE;
  else style &= ~static_cast<DWORD>(WS_VISIBLE);
  if (!c.enabled) style |= WS_DISABLED;
  return style;
}

// A template without a style is a child if it has no caption and a framed popup if it has one.
// CreateDialogIndirectParamA also uses the answer to decide whether the dialog gets a turn.
DWORD DialogStyle(const DialogTemplate& t) {
  if (t.style != 0) return t.style;
  return t.caption.empty() ? DWORD{WS_CHILD} : DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME};
}

bool EnableControl(HWND control, bool enable) {
  if (!IsWindow(control)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return windows::EnableWindow(control, enable);  // nonzero when it was disabled before
}

bool IsControlEnabled(HWND control) { return windows::IsWindowEnabled(control); }

namespace {

// The list or combo box of that id; null with the error set.
HWND ListControl(HWND dialog, int id, bool& combo) {
  // The combo flag lets callers choose between the CB_ and LB_ message numbers. It is left unset
  // when no control is found, so the returned handle must be tested first.
  HWND c = Control(dialog, id);
  if (!c) return nullptr;
  std::string cls = GetClassName(c);
  combo = cls == "ComboBox";
  if (!combo && cls != "ListBox") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return c;
}

}  // namespace

int AddListItem(HWND dialog, int id, std::string_view text) {
  bool combo;
  HWND c = ListControl(dialog, id, combo);
  if (!c) return -1;
  // A string_view need not end in a null, and the message passes a plain C string, so a terminated
  // copy is made.
  std::string t(text);
  return static_cast<int>(SendMessage(c, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str())));
}

bool ClearListItems(HWND dialog, int id) {
  bool combo;
  HWND c = ListControl(dialog, id, combo);
  if (!c) return false;
  SendMessage(c, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  return true;
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  bool combo;
  HWND c = ListControl(dialog, id, combo);
  return c ? ControlItems(c) : std::vector<std::string>{};
}

int ListSelection(HWND dialog, int id) {
  bool combo;
  HWND c = ListControl(dialog, id, combo);
  return c ? static_cast<int>(SendMessage(c, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0)) : -1;
}

bool SetListSelection(HWND dialog, int id, int index) {
  bool combo;
  HWND c = ListControl(dialog, id, combo);
  if (!c) return false;
  LRESULT r = SendMessage(c, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // Index -1 clears the selection, and the control answers that with -1 as well, so the answer
  // counts as an error for other indexes alone. LB_ERR and CB_ERR are both -1, so one test serves
  // both boxes.
  if (index != -1 && r == LB_ERR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

std::optional<DialogTemplate> TemplateOf(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d) return std::nullopt;
  return d->tpl;
}

bool TypeText(HWND dialog, int id, std::string_view text) {
  HWND c = Control(dialog, id);
  return c && SendUserInput(c, UserInputKind::Type, text);
}

bool ClickControl(HWND dialog, int id) {
  HWND c = Control(dialog, id);
  return c && SendUserInput(c, UserInputKind::Click);
}

bool SelectListItem(HWND dialog, int id, std::string_view text) {
  HWND c = Control(dialog, id);
  return c && SendUserInput(c, UserInputKind::Select, text);
}

// Tries the enter handler, then the default button, then a control with the id IDOK, and last a
// bare IDOK command. The first that exists decides: a disabled default button makes this fail and
// does not fall through to OK.
bool PressEnter(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (d->enter) return d->enter();
  LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) return ClickControl(dialog, LOWORD(static_cast<std::uintptr_t>(def)));
  if (Control(dialog, IDOK)) return ClickControl(dialog, IDOK);
  Notify(dialog, IDOK, BN_CLICKED, nullptr);
  return true;
}

bool PressEscape(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (d->escape) return d->escape();
  // Unlike Enter, this sends the command without clicking the button, so it works when Cancel is
  // disabled or missing.
  Notify(dialog, IDCANCEL, BN_CLICKED, GetDlgItem(dialog, IDCANCEL));
  return true;
}

void SetDialogUser(DialogUser user) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  r.user = std::move(user);
}

void ResetDialogUser() { SetDialogUser(nullptr); }

}  // namespace ui

INT_PTR DialogBoxIndirectParamA(HINSTANCE, const ui::DialogTemplate& dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  HWND h = ui::Build(dialog, owner, std::move(proc), initParam, true, nullptr);
  if (!h) return -1;
  auto d = ui::DialogOf(h);
  // Comes after the build, so WM_INITDIALOG still finds the owner enabled.
  ui::detail::OwnerDisabled disabled(owner);
  if (!d->ended) windows::PostMessage(h, ui::kPlayUser, 0, 0);
  windows::MSG msg;
  while (!d->ended) {
    if (!windows::GetMessage(&msg)) {
      // GetMessage fails on WM_QUIT, which this loop has now consumed. Posting it again lets the
      // outer loops end too, and the dialog returns 0.
      windows::PostQuitMessage(static_cast<int>(msg.wParam));
      d->result = 0;
      break;
    }
    if (!IsDialogMessageA(ui::DialogOfWindow(msg.hwnd), &msg)) windows::DispatchMessage(msg);
  }
  // The result is taken and the owner enabled before DestroyWindow, so the procedure's WM_DESTROY
  // already finds the owner usable.
  INT_PTR result = d->result;
  disabled.Restore();
  windows::DestroyWindow(h);
  return result;
}

HWND CreateDialogIndirectParamA(HINSTANCE, const ui::DialogTemplate& dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  HWND h = ui::Build(dialog, owner, std::move(proc), initParam, false, nullptr);
  // Child dialogs get no turn of their own, nor does one that is not visible, for instance because
  // its procedure ended it during WM_INITDIALOG.
  if (h && !(ui::DialogStyle(dialog) & windows::WS_CHILD) && windows::IsWindowVisible(h)) ui::detail::PostUserTurn(h);
  return h;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (!ui::DialogOf(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // On the dialog's own thread, whichever thread calls.
  return windows::SendMessage(dialog, ui::kEndDialog, 0, result) ? 1 : 0;
}

HWND GetLastActivePopup(HWND owner) {
  if (!windows::IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The owner itself is the answer when it has no open, visible dialog. Among several the highest
  // activation number wins: of 3 and 7, the dialog with 7.
  HWND last = owner;
  std::uint64_t latest = 0;
  auto& r = ui::R();
  std::lock_guard<std::mutex> g(r.lock);
  for (const auto& [hwnd, d] : r.dialogs)
    if (d->owner == owner && d->shown > latest && !d->ended && windows::IsWindowVisible(hwnd)) {
      last = hwnd;
      latest = d->shown;
    }
  return last;
}

HWND GetDlgItem(HWND dialog, int id) { return ui::Control(dialog, id); }

int GetDlgCtrlID(HWND control) {
  if (!windows::IsWindow(control)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(windows::GetWindowLong(control, windows::GWL_ID));
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND h = GetDlgItem(dialog, id);
  return h && windows::SendMessage(h, windows::WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? 1 : 0;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  // Emptied first, so the caller has a valid string even if the control is missing.
  buffer[0] = '\0';
  HWND h = GetDlgItem(dialog, id);
  if (!h) return 0;
  return static_cast<UINT>(
      windows::SendMessage(h, windows::WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND h = GetDlgItem(dialog, id);
  if (!h) return 0;
  windows::SendMessage(h, BM_SETCHECK, check, 0);
  return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND h = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as BST_UNCHECKED; the last error tells them apart.
  return h ? static_cast<UINT>(windows::SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!ui::DialogOf(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  for (HWND c : windows::ChildWindows(dialog)) {
    int id = static_cast<int>(windows::GetWindowLong(c, windows::GWL_ID));
    // One pass clears the range and checks the chosen button: with 10 to 12 and check 11, 10 and
    // 12 are cleared. A check outside the range clears them all.
    if (id >= first && id <= last) windows::SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return 1;
}

}  // namespace qk
