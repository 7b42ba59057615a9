#include "platform/ui/dialog.h"
#include "platform/ui/dialog_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/ui/journal.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/ui_script.h"

namespace qk {
namespace ui {

namespace {

// A system-range message of our own: the user's turn, taken from the
// dialog's loop once everything WM_INITDIALOG posted has been handled.
constexpr UINT kPlayUser = 0x03FE;
// Sent after the user's Enter: a dialog still up then is cancelled, so an
// unattended program never waits for good on a dialog that refused.
constexpr UINT kGiveUp = 0x03FD;

struct ControlState {
  ControlTemplate tpl;
  HWND hwnd = nullptr;
  UINT check = BST_UNCHECKED;
  bool enabled = true;
  std::vector<std::string> items;
  int selection = -1;
  std::optional<std::string> finalText;  // kept when the control window goes
  bool finalVisible = true;
};

struct DialogState {
  DialogTemplate tpl;
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  DLGPROC proc;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  std::vector<ControlState> controls;
  std::string source = "none";
  std::string rule;
  // Enter and Escape of a property page go to its sheet.
  std::function<bool()> enter, escape;
  std::function<bool()> stillAsked;  // the give-up check: is this turn still open?
};

struct Registry {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<DialogState>> dialogs;
  std::map<HWND, std::pair<HWND, size_t>> controls;  // control -> dialog, index
  DialogUser user;
};

Registry& R() {
  static Registry* r = new Registry;  // lives as long as the process
  return *r;
}

std::shared_ptr<DialogState> DialogOf(HWND dialog) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.dialogs.find(dialog);
  return it == r.dialogs.end() ? nullptr : it->second;
}

// The control's index in its dialog, or nothing with the error set.
std::shared_ptr<DialogState> Control(HWND dialog, int id, size_t& index) {
  auto d = DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (size_t i = 0; i < d->controls.size(); ++i)
    if (d->controls[i].tpl.id == id && id != -1) {
      index = i;
      return d;
    }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

LPARAM AsLparam(HWND h) { return static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(h)); }

void Notify(HWND dialog, int id, WORD code, HWND control) {
  windows::SendMessage(dialog, windows::WM_COMMAND,
                       static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(id)) | (static_cast<DWORD>(code) << 16)),
                       AsLparam(control));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What a person can reach: enabled and shown.
bool Usable(const ControlState& c) { return c.enabled && windows::IsWindowVisible(c.hwnd); }

bool IsButtonKind(ControlKind k) {
  return k == ControlKind::PushButton || k == ControlKind::DefPushButton || k == ControlKind::CheckBox ||
         k == ControlKind::AutoCheckBox || k == ControlKind::RadioButton;
}

void EnsureClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::string_view name : {"#32770", "Button", "Edit", "Static", "ListBox", "ComboBox"})
      windows::RegisterWindowClass(name);
  });
}

std::string ControlSummary(const DialogState& d) {
  std::string out;
  for (const auto& c : d.controls) {
    if (c.tpl.id == -1) continue;
    if (!out.empty()) out += '\n';
    out += std::to_string(c.tpl.id) + ":" + (c.finalText ? *c.finalText : windows::GetWindowText(c.hwnd));
    if (c.tpl.kind == ControlKind::CheckBox || c.tpl.kind == ControlKind::AutoCheckBox ||
        c.tpl.kind == ControlKind::RadioButton)
      out += " check=" + std::to_string(c.check);
    if (c.tpl.kind == ControlKind::ListBox || c.tpl.kind == ControlKind::ComboBox)
      out += " sel=" + std::to_string(c.selection);
    if (!c.enabled) out += " disabled";
    if (c.finalText ? !c.finalVisible : !windows::IsWindowVisible(c.hwnd)) out += " hidden";
  }
  return out;
}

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

void RunScriptActions(HWND dialog, const DialogRule& rule) {
  for (const auto& a : rule.actions) {
    auto d = DialogOf(dialog);
    if (!d || d->ended) return;
    switch (a.kind) {
      case DialogAction::Kind::Type: TypeText(dialog, a.control, a.text); break;
      case DialogAction::Kind::Click: ClickControl(dialog, a.control); break;
      case DialogAction::Kind::Select: SelectListItem(dialog, a.control, a.text); break;
      case DialogAction::Kind::Enter: PressEnter(dialog); break;
      case DialogAction::Kind::Escape: PressEscape(dialog); break;
    }
  }
  auto d = DialogOf(dialog);
  if (d && !d->ended && !rule.wait) {
    PressEnter(dialog);
    windows::PostMessage(dialog, kGiveUp, 0, 0);
  }
}

// The user's turn on a modal dialog.
void PlayUser(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d || d->ended) return;
  DialogUser user;
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    user = r.user;
  }
  if (user) {
    d->source = "test";
    if (user(dialog, d->tpl)) return;
  }
  if (const char* path = std::getenv("QK_UI_SCRIPT"); path && *path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    Script script = LoadScript(ec ? std::string(path) : abs.string());
    auto records = ReadJournal();
    const DialogRule* rule = ChooseDialog(script, windows::GetWindowText(dialog), [&](const std::string& key) {
      return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const JournalRecord& j) {
        return j.kind == "dialog" && j.source == "script" && j.rule == key;
      }));
    });
    if (rule) {
      d->source = "script";
      d->rule = RuleKey(script, *rule);
      RunScriptActions(dialog, *rule);
      return;
    }
  }
  d->source = "default";
  PressEnter(dialog);
  windows::PostMessage(dialog, kGiveUp, 0, 0);
}

void GiveUp(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d || d->ended) return;
  if (d->stillAsked && !d->stillAsked()) return;
  if (!d->stillAsked && !d->modal) return;
  PressEscape(dialog);
}

// Controls go before their dialog, which journals their last texts.
windows::LRESULT ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == windows::WM_DESTROY) {
    std::string text = windows::GetWindowText(hwnd);
    bool visible = windows::IsWindowVisible(hwnd);
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.controls.find(hwnd);
    if (it != r.controls.end()) {
      auto d = r.dialogs.find(it->second.first);
      if (d != r.dialogs.end()) {
        auto& c = d->second->controls[it->second.second];
        c.finalText = std::move(text);
        c.finalVisible = visible;
      }
    }
    return 0;
  }
  return windows::DefWindowProc(hwnd, message, wParam, lParam);
}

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
  INT_PTR handled = 0;
  if (d && d->proc) handled = d->proc(hwnd, message, wParam, lParam);
  if (message == windows::WM_DESTROY) {
    if (d) {
      d->ended = true;  // a modal loop whose dialog was destroyed ends too
      JournalDialog(*d);
      auto& r = R();
      std::lock_guard<std::mutex> g(r.lock);
      for (const auto& c : d->controls) r.controls.erase(c.hwnd);
      r.dialogs.erase(hwnd);
    }
    return 0;
  }
  if (handled) return handled;
  if (message == windows::WM_COMMAND && windows::HIWORD(wParam) == BN_CLICKED) {
    int id = windows::LOWORD(wParam);
    if (id == IDOK && d && d->enter) return d->enter();
    if (id == IDCANCEL && d && d->escape) return d->escape();
    if (id == IDOK || id == IDCANCEL) EndDialog(hwnd, id);
    return 0;
  }
  if (message == windows::WM_CLOSE) {
    Notify(hwnd, IDCANCEL, BN_CLICKED, GetDlgItem(hwnd, IDCANCEL));
    return 0;
  }
  // What the dialog leaves goes on as for any window (a dialog agrees to
  // the end of the session).
  return windows::DefWindowProc(hwnd, message, wParam, lParam);
}

// Builds the dialog and its controls and sends WM_INITDIALOG.
HWND Build(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal) {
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
  HWND dialog = windows::CreateWindow("#32770", tpl.caption, DialogWindowProc);
  if (!dialog) return nullptr;
  d->hwnd = dialog;
  for (const auto& c : tpl.controls) {
    ControlState s;
    s.tpl = c;
    s.enabled = c.enabled;
    s.hwnd = windows::CreateWindow(ControlClassName(c.kind), c.text, ControlWindowProc, dialog);
    if (!s.hwnd) {
      windows::DestroyWindow(dialog);
      return nullptr;
    }
    if (c.visible) windows::ShowWindow(s.hwnd, windows::SW_SHOW);
    d->controls.push_back(std::move(s));
  }
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    r.dialogs[dialog] = d;
    for (size_t i = 0; i < d->controls.size(); ++i) r.controls[d->controls[i].hwnd] = {dialog, i};
  }
  windows::SendMessage(dialog, WM_INITDIALOG, 0, initParam);
  if (!d->ended) windows::ShowWindow(dialog, windows::SW_SHOW);
  return dialog;
}

}  // namespace

namespace detail {
HWND BuildDialog(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal) {
  return Build(tpl, owner, std::move(proc), initParam, modal);
}
void SetKeyHandlers(HWND dialog, std::function<bool()> enter, std::function<bool()> escape,
                    std::function<bool()> stillAsked) {
  if (auto d = DialogOf(dialog)) {
    d->enter = std::move(enter);
    d->escape = std::move(escape);
    d->stillAsked = std::move(stillAsked);
  }
}
void PostUserTurn(HWND dialog) { windows::PostMessage(dialog, kPlayUser, 0, 0); }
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

bool EnableControl(HWND control, bool enable) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.controls.find(control);
  if (it == r.controls.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto& c = r.dialogs[it->second.first]->controls[it->second.second];
  bool was = c.enabled;
  c.enabled = enable;
  return !was;  // as EnableWindow: nonzero when it was disabled before
}

bool IsControlEnabled(HWND control) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.controls.find(control);
  if (it == r.controls.end()) return false;
  return r.dialogs[it->second.first]->controls[it->second.second].enabled;
}

int AddListItem(HWND dialog, int id, std::string_view text) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return -1;
  auto& c = d->controls[i];
  if (c.tpl.kind != ControlKind::ListBox && c.tpl.kind != ControlKind::ComboBox) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  c.items.emplace_back(text);
  return static_cast<int>(c.items.size() - 1);
}

bool ClearListItems(HWND dialog, int id) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return false;
  d->controls[i].items.clear();
  d->controls[i].selection = -1;
  return true;
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  size_t i;
  auto d = Control(dialog, id, i);
  return d ? d->controls[i].items : std::vector<std::string>{};
}

int ListSelection(HWND dialog, int id) {
  size_t i;
  auto d = Control(dialog, id, i);
  return d ? d->controls[i].selection : -1;
}

bool SetListSelection(HWND dialog, int id, int index) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return false;
  auto& c = d->controls[i];
  if (index < -1 || index >= static_cast<int>(c.items.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  c.selection = index;
  if (c.tpl.kind == ControlKind::ComboBox && index >= 0) windows::SetWindowText(c.hwnd, c.items[index]);
  return true;
}

std::optional<DialogTemplate> TemplateOf(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d) return std::nullopt;
  return d->tpl;
}

bool TypeText(HWND dialog, int id, std::string_view text) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return false;
  auto& c = d->controls[i];
  if ((c.tpl.kind != ControlKind::Edit && c.tpl.kind != ControlKind::ComboBox) || !Usable(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  windows::SetWindowText(c.hwnd, text);
  constexpr WORD kComboEditChange = 5;
  Notify(dialog, id, c.tpl.kind == ControlKind::Edit ? WORD{EN_CHANGE} : kComboEditChange, c.hwnd);
  return true;
}

bool ClickControl(HWND dialog, int id) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return false;
  auto& c = d->controls[i];
  if (!IsButtonKind(c.tpl.kind) || !Usable(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (c.tpl.kind == ControlKind::AutoCheckBox) {
    c.check = c.check == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
  } else if (c.tpl.kind == ControlKind::RadioButton) {
    // The group: radio buttons from the last group start up to the next one.
    size_t first = i;
    while (first > 0 && !d->controls[first].tpl.group && d->controls[first - 1].tpl.kind == ControlKind::RadioButton)
      --first;
    for (size_t k = first; k < d->controls.size() && d->controls[k].tpl.kind == ControlKind::RadioButton; ++k) {
      if (k > first && d->controls[k].tpl.group) break;
      d->controls[k].check = k == i ? BST_CHECKED : BST_UNCHECKED;
    }
  }
  HWND h = c.hwnd;
  Notify(dialog, id, BN_CLICKED, h);
  return true;
}

bool SelectListItem(HWND dialog, int id, std::string_view text) {
  size_t i;
  auto d = Control(dialog, id, i);
  if (!d) return false;
  auto& c = d->controls[i];
  if ((c.tpl.kind != ControlKind::ListBox && c.tpl.kind != ControlKind::ComboBox) || !Usable(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  for (size_t k = 0; k < c.items.size(); ++k) {
    if (EqualNoCase(c.items[k], text)) {
      SetListSelection(dialog, id, static_cast<int>(k));
      Notify(dialog, id, LBN_SELCHANGE, c.hwnd);
      return true;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

bool PressEnter(HWND dialog) {
  auto d = DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (d->enter) return d->enter();
  for (const auto& c : d->controls)
    if (c.tpl.kind == ControlKind::DefPushButton) return ClickControl(dialog, c.tpl.id);
  size_t i;
  if (Control(dialog, IDOK, i)) return ClickControl(dialog, IDOK);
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
  HWND h = ui::Build(dialog, owner, std::move(proc), initParam, true);
  if (!h) return -1;
  auto d = ui::DialogOf(h);
  if (!d->ended) windows::PostMessage(h, ui::kPlayUser, 0, 0);
  INT_PTR result = 0;
  windows::MSG msg;
  while (!d->ended) {
    if (!windows::GetMessage(&msg)) {
      windows::PostQuitMessage(static_cast<int>(msg.wParam));
      d->result = 0;
      break;
    }
    windows::DispatchMessage(msg);
  }
  result = d->result;
  windows::DestroyWindow(h);
  return result;
}

HWND CreateDialogIndirectParamA(HINSTANCE, const ui::DialogTemplate& dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  return ui::Build(dialog, owner, std::move(proc), initParam, false);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto d = ui::DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  d->result = result;
  d->ended = true;
  windows::ShowWindow(dialog, windows::SW_HIDE);
  return 1;
}

HWND GetDlgItem(HWND dialog, int id) {
  size_t i;
  auto d = ui::Control(dialog, id, i);
  return d ? d->controls[i].hwnd : nullptr;
}

int GetDlgCtrlID(HWND control) {
  auto& r = ui::R();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.controls.find(control);
  if (it == r.controls.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return r.dialogs[it->second.first]->controls[it->second.second].tpl.id;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND h = GetDlgItem(dialog, id);
  return h && windows::SetWindowText(h, text ? text : "") ? 1 : 0;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  HWND h = GetDlgItem(dialog, id);
  if (!h) return 0;
  std::string text = windows::GetWindowText(h);
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  size_t i;
  auto d = ui::Control(dialog, id, i);
  if (!d) return 0;
  d->controls[i].check = check;
  return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  size_t i;
  auto d = ui::Control(dialog, id, i);
  return d ? d->controls[i].check : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  auto d = ui::DialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  for (auto& c : d->controls)
    if (c.tpl.id >= first && c.tpl.id <= last) c.check = c.tpl.id == check ? BST_CHECKED : BST_UNCHECKED;
  return 1;
}

}  // namespace qk
