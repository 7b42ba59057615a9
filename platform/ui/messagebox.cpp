/*
 * Answers message boxes without drawing them. Once the style and owner are checked, ShowBox looks
 * for an answer in a fixed order: a queued test answer or the handler, then the script, then the
 * default button. A script answer is settled only while the journal record is being made, because
 * the choice depends on how often each rule has already been used. The test hooks and the
 * application name share one locked, process-wide state, and the lock is released before a handler
 * is called.
 */
#include "platform/ui/messagebox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/journal.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/ui_script.h"

namespace qk {
namespace ui {

namespace {

// Indexed by button id, so the order must follow IDOK to IDCONTINUE; the entry at 0 only keeps the
// ids aligned and is not returned by ButtonName or matched by ButtonFromName.
constexpr std::string_view kButtonNames[] = {"FAILED", "OK",    "CANCEL", "ABORT", "RETRY",    "IGNORE",
                                             "YES",    "NO",    "CLOSE",  "HELP",  "TRYAGAIN", "CONTINUE"};

struct HookState {
  std::mutex lock;
  std::deque<int> queued;
  MessageBoxHandler handler;
  // Empty until SetApplicationName is called, which keeps an unset name apart from one set to an
  // empty string.
  std::optional<std::string> applicationName;
  std::set<std::string> reportedScripts;
};

HookState& Hooks() {
  static HookState* s = new HookState;  // lives as long as the process
  return *s;
}

bool HasButton(UINT type, int button) {
  auto b = ButtonsOf(type);
  return std::find(b.begin(), b.end(), button) != b.end();
}

void ReportScriptErrors(const Script& script) {
  if (script.errors.empty()) return;
  auto& h = Hooks();
  {
    std::lock_guard<std::mutex> g(h.lock);
    // The script is loaded anew for each box that reaches it, so the path is remembered to print
    // its errors once per process.
    if (!h.reportedScripts.insert(script.path).second) return;
  }
  for (const auto& e : script.errors) std::fprintf(stderr, "ui script %s\n", e.c_str());
}

// The test's answer, if it gives one that fits the box.
std::optional<int> TestAnswer(const MessageBoxRequest& box) {
  auto& h = Hooks();
  std::optional<int> answer;
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> g(h.lock);
    // A queued answer is removed even if it turns out not to fit this box; it is not saved for the
    // next one, and the handler is not asked in its place.
    if (!h.queued.empty()) {
      answer = h.queued.front();
      h.queued.pop_front();
    } else {
      // Copied so that it runs without the lock and may itself queue answers or set another
      // handler.
      handler = h.handler;
    }
  }
  if (!answer && handler) answer = handler(box);
  if (answer && !HasButton(box.type, *answer)) {
    std::fprintf(stderr, "ui: answer %d is not a button of the box \"%s\"; passed on\n", *answer,
                 box.caption.c_str());
    return std::nullopt;
  }
  return answer;
}

}  // namespace

std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    // Unknown types have no buttons, so no test answer fits them and DefaultButtonOf gives 0.
    default: return {};
  }
}

int DefaultButtonOf(UINT type) {
  auto buttons = ButtonsOf(type);
  if (buttons.empty()) return 0;
  // The default-button field counts from zero: MB_YESNO | MB_DEFBUTTON2 gives 0x100 >> 8 = 1,
  // which is IDNO, while MB_DEFBUTTON3 gives 2, past the two buttons, and falls back to IDYES.
  size_t index = (type & MB_DEFMASK) >> 8;
  // Past the last button (or on Help) the first one is the default.
  return index < buttons.size() ? buttons[index] : buttons[0];
}

std::string_view ButtonName(int button) {
  if (button >= 1 && button <= IDCONTINUE) return kButtonNames[button];
  return "UNKNOWN";
}

int ButtonFromName(std::string_view name) {
  // Has to come first, because all_of is true for an empty range and would take an empty name for
  // a number.
  if (name.empty()) return 0;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Two digits are enough for the highest id and keep atoi within range: "11" gives IDCONTINUE,
    // "12" gives 0.
    if (name.size() > 2) return 0;
    int n = std::atoi(std::string(name).c_str());
    return n >= 1 && n <= IDCONTINUE ? n : 0;
  }
  for (int b = 1; b <= IDCONTINUE; ++b) {
    std::string_view known = kButtonNames[b];
    // Sizes are compared first because std::equal reads as many characters from name as known has.
    // Only the given name is raised to upper case, as the table already is.
    if (known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin(), [](char k, char n) {
          return k == std::toupper(static_cast<unsigned char>(n));
        }))
      return b;
  }
  return 0;
}

// The button is not checked here, since the box it will meet is not known yet; TestAnswer does
// that.
void QueueMessageBoxAnswer(int button) {
  auto& h = Hooks();
  std::lock_guard<std::mutex> g(h.lock);
  h.queued.push_back(button);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  auto& h = Hooks();
  std::lock_guard<std::mutex> g(h.lock);
  h.handler = std::move(handler);
}

// The application name and the list of reported scripts are kept.
void ResetMessageBoxAnswers() {
  auto& h = Hooks();
  std::lock_guard<std::mutex> g(h.lock);
  h.queued.clear();
  h.handler = nullptr;
}

void SetApplicationName(std::string_view name) {
  auto& h = Hooks();
  std::lock_guard<std::mutex> g(h.lock);
  h.applicationName = std::string(name);
}

std::string ApplicationName() {
  {
    auto& h = Hooks();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.applicationName) return *h.applicationName;
  }
  std::string name = process::ProgramWindowsName();
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

int ShowApplicationBox(std::string_view text, UINT type) {
  HWND main = windows::GetMainWindow();
  if (!main) type |= MB_TASKMODAL;
  if (!main || !windows::IsWindow(main) || !windows::IsWindowVisible(main)) type |= MB_SETFOREGROUND;
  // A string_view need not end in a null character, so the text is copied before it is passed as a
  // C string.
  std::string t(text);
  std::string caption = ApplicationName();
  return MessageBoxA(main, t.c_str(), caption.c_str(), type);
}

// A box answered after a while: its owner is disabled and the thread's
// messages are served (dialogs' keys included) until the clock has passed.
void ServeWhileUp(HWND owner, double seconds) {
  static std::once_flag once;
  std::call_once(once, [] { windows::RegisterWindowClass("QkBoxWait"); });
  HWND waiter = windows::CreateWindow("QkBoxWait", "");
  // Without the waiting window there is no timer to end the loop, so the box is answered at once.
  if (!waiter) return;
  detail::OwnerDisabled disabled(owner);
  constexpr windows::UINT_PTR kDone = 1;
  // The script gives seconds and the timer takes milliseconds: 0.5 becomes 500.
  windows::SetTimer(waiter, kDone, static_cast<UINT>(seconds * 1000));
  windows::MSG msg;
  while (true) {
    if (!windows::GetMessage(&msg)) {
      // The quit message has been consumed here, so it is posted again with its exit code for the
      // loop outside.
      windows::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // Only the timer of the waiting window ends the wait; other windows' timers are dispatched as
    // usual.
    if (msg.hwnd == waiter && msg.message == windows::WM_TIMER) break;
    if (!IsDialogMessageA(DialogOfWindow(msg.hwnd), &msg)) windows::DispatchMessage(msg);
  }
  disabled.Restore();
  windows::DestroyWindow(waiter);
}

namespace detail {

// Answers and journals one box whose arguments are already checked.
int ShowBox(const MessageBoxRequest& box) {
  std::optional<int> test = TestAnswer(box);
  std::optional<Script> script;
  if (!test) {
    const char* path = std::getenv("QK_UI_SCRIPT");
    if (path && *path) {
      // Rules are named by the absolute path, the same in every process.
      std::error_code ec;
      std::filesystem::path abs = std::filesystem::absolute(path, ec);
      script = LoadScript(ec ? std::string(path) : abs.string());
      ReportScriptErrors(*script);
    }
  }
  if (script) {
    // A rule that waits holds the box up before it answers.
    auto records = ReadJournal();
    // This first choice serves only to learn the delay. Messages served during the wait can bring
    // up further boxes and add to the journal, so the answer is chosen again below from the
    // records current at that moment.
    auto chosen = ChooseAnswer(*script, box, [&](const std::string& key) {
      return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const JournalRecord& j) {
        return j.source == "script" && j.rule == key;
      }));
    });
    if (chosen && chosen->rule->after && *chosen->rule->after > 0) ServeWhileUp(box.owner, *chosen->rule->after);
  }
  int answer = 0;
  // The callback sets answer as well as the record, so what is returned and what is journalled
  // agree.
  AppendJournalRecord([&](const std::vector<JournalRecord>& records) {
    JournalRecord r;
    r.kind = "box";
    r.pid = static_cast<DWORD>(::getpid());
    r.program = process::ProgramWindowsName();
    r.owner = reinterpret_cast<std::uintptr_t>(box.owner);
    r.type = box.type;
    r.caption = box.caption;
    r.text = box.text;
    if (test) {
      answer = *test;
      r.source = "test";
    } else {
      std::optional<ScriptAnswer> chosen;
      if (script) {
        // Only records answered by the script under the same key count as uses of a rule.
        chosen = ChooseAnswer(*script, box, [&](const std::string& key) {
          return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const JournalRecord& j) {
            return j.source == "script" && j.rule == key;
          }));
        });
      }
      if (chosen) {
        answer = chosen->button;
        r.source = "script";
        r.rule = RuleKey(*script, *chosen->rule);
      } else {
        answer = DefaultButtonOf(box.type);
        r.source = "default";
      }
    }
    r.answer = answer;
    r.button = std::string(ButtonName(answer));
    return r;
  });
  return answer;
}

int CheckAndShow(const MessageBoxRequest& box) {
  // The mask leaves 0 to 15, so 7 to 15 are refused here and ShowBox always has at least one
  // button to fall back on.
  if ((box.type & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  // A null owner is allowed and simply means the box has none.
  if (box.owner && !windows::IsWindow(box.owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return ShowBox(box);
}

}  // namespace detail
}  // namespace ui

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return ui::detail::CheckAndShow({owner, text ? text : "", caption ? caption : "Error", type});
}

}  // namespace qk
