// qksession: plays the end of the Windows session, and other window
// messages of the session, against the top-level windows of a member.
//
//   qksession list                     class, title and pid of each window
//   qksession find CLASS               0 when one exists, else 1
//   qksession close CLASS              posts WM_CLOSE to each
//   qksession query [--class C] [--lparam N]
//   qksession end [--class C] [--wparam W] [--lparam N]
//   qksession shutdown [--lparam N]
//   qksession hold CLASS [--title T] [--refuse]
//
// Numbers are decimal or 0x hex. Exit 2 for bad arguments, 3 when no window
// is addressed. The tool ends no process.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/windows/enum_windows.h"
#include "platform/windows/window.h"

namespace {

using namespace qk;
using namespace qk::windows;

constexpr int kBadArguments = 2;
constexpr int kNoWindow = 3;

struct Options {
  std::string command;
  std::string target;  // the CLASS operand
  std::optional<std::string> className;
  std::optional<std::string> title;
  WPARAM wParam = 1;
  LPARAM lParam = 0;
  bool refuse = false;
};

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::string digits(text);
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(digits.c_str(), &end, base);
  if (errno || !end || *end || digits[0] == '-' || digits[0] == '+') return std::nullopt;
  return value;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qksession list | find CLASS | close CLASS | query [--class C] [--lparam N] |\n"
               "       end [--class C] [--wparam W] [--lparam N] | shutdown [--lparam N] |\n"
               "       hold CLASS [--title T] [--refuse]\n");
  return kBadArguments;
}

// Which switches each command takes, and whether it needs CLASS.
bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.command = argv[1];
  struct Shape {
    const char* command;
    bool needsClass;
    const char* switches;
  };
  static const Shape kShapes[] = {
      {"list", false, ""},        {"find", true, ""},
      {"close", true, ""},        {"query", false, "class lparam"},
      {"end", false, "class wparam lparam"}, {"shutdown", false, "lparam"},
      {"hold", true, "title refuse"},
  };
  const Shape* shape = nullptr;
  for (const auto& s : kShapes)
    if (o.command == s.command) shape = &s;
  if (!shape) return false;
  int at = 2;
  if (shape->needsClass) {
    if (at >= argc || argv[at][0] == '-') return false;
    o.target = argv[at++];
  }
  std::string_view allowed = shape->switches;
  for (; at < argc; ++at) {
    std::string_view word = argv[at];
    if (word.substr(0, 2) != "--") return false;
    std::string_view name = word.substr(2);
    bool known = false;
    for (size_t p = 0; p <= allowed.size();) {
      size_t e = allowed.find(' ', p);
      if (e == std::string_view::npos) e = allowed.size();
      if (allowed.substr(p, e - p) == name && !name.empty()) known = true;
      p = e + 1;
    }
    if (!known) return false;
    if (name == "refuse") {
      o.refuse = true;
      continue;
    }
    if (++at >= argc) return false;
    std::string_view value = argv[at];
    if (name == "class") {
      o.className = std::string(value);
    } else if (name == "title") {
      o.title = std::string(value);
    } else {
      auto number = ParseNumber(value);
      if (!number) return false;
      if (name == "wparam") o.wParam = static_cast<WPARAM>(*number);
      if (name == "lparam") o.lParam = static_cast<LPARAM>(*number);
    }
  }
  return true;
}

struct Target {
  HWND hwnd;
  std::string className;
  DWORD pid;
};

// The member's top-level windows, of one class (without regard to case)
// when given.
std::vector<Target> Windows(const std::optional<std::string>& className) {
  std::vector<Target> found;
  EnumWindows(
      [&](HWND h, LPARAM) {
        std::string cls = GetClassName(h);
        if (!className || ::strcasecmp(cls.c_str(), className->c_str()) == 0)
          found.push_back(Target{h, cls, GetWindowThreadProcessId(h, nullptr)});
        return TRUE;
      },
      0);
  return found;
}

// Sends and waits without limit; nothing when the window went meanwhile.
std::optional<LRESULT> Send(HWND h, UINT message, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  if (!SendMessageTimeout(h, message, w, l, INFINITE, &result)) return std::nullopt;
  return result;
}

void Print(const Target& t, const char* what, LRESULT reply) {
  std::printf("%s %u %s%ld\n", t.className.c_str(), t.pid, what, static_cast<long>(reply));
  std::fflush(stdout);
}

int List() {
  for (const auto& t : Windows(std::nullopt)) std::printf("%s\t%s\t%u\n", t.className.c_str(), GetWindowText(t.hwnd).c_str(), t.pid);
  return 0;
}

int Query(const Options& o) {
  auto targets = Windows(o.className);
  if (targets.empty()) return kNoWindow;
  bool refused = false;
  for (const auto& t : targets) {
    auto reply = Send(t.hwnd, WM_QUERYENDSESSION, 0, o.lParam);
    if (!reply) continue;
    Print(t, "", *reply);
    if (*reply == 0) refused = true;
  }
  return refused ? 1 : 0;
}

int End(const Options& o) {
  auto targets = Windows(o.className);
  if (targets.empty()) return kNoWindow;
  for (const auto& t : targets)
    if (auto reply = Send(t.hwnd, WM_ENDSESSION, o.wParam, o.lParam)) Print(t, "", *reply);
  return 0;
}

// The platform's end of the session: every window is asked; when all agree
// each is told the session ends, otherwise those that agreed are told it
// goes on.
int Shutdown(const Options& o) {
  auto targets = Windows(std::nullopt);
  if (targets.empty()) return kNoWindow;
  std::vector<Target> agreed;
  bool all = true;
  for (const auto& t : targets) {
    auto reply = Send(t.hwnd, WM_QUERYENDSESSION, 0, o.lParam);
    if (!reply) continue;
    Print(t, "query=", *reply);
    if (*reply != 0) {
      agreed.push_back(t);
    } else {
      all = false;
    }
  }
  for (const auto& t : agreed)
    if (auto reply = Send(t.hwnd, WM_ENDSESSION, all ? 1 : 0, o.lParam)) Print(t, all ? "end=1 reply=" : "end=0 reply=", *reply);
  return all ? 0 : 1;
}

int Hold(const Options& o) {
  const bool refuse = o.refuse;
  auto proc = [refuse](HWND h, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    switch (message) {
      case WM_QUERYENDSESSION:
        std::printf("query lparam=0x%08lX reply=%d\n", static_cast<unsigned long>(l), refuse ? 0 : 1);
        std::fflush(stdout);
        return refuse ? 0 : 1;
      case WM_ENDSESSION:
        std::printf("endsession wparam=%lu lparam=0x%08lX\n", static_cast<unsigned long>(w),
                    static_cast<unsigned long>(l));
        std::fflush(stdout);
        return 0;
      case WM_CLOSE:
        DestroyWindow(h);
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProc(h, message, w, l);
    }
  };
  if (!RegisterWindowClass(o.target, proc)) return 1;
  HWND window = CreateWindow(o.target, o.title.value_or(""));
  if (!window) return 1;
  SetMainWindow(window);
  std::printf("holding %s\n", o.target.c_str());
  std::fflush(stdout);
  return RunMessageLoop();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return Usage();
  if (o.command == "list") return List();
  if (o.command == "find") return Windows(o.target).empty() ? 1 : 0;
  if (o.command == "close") {
    auto targets = Windows(o.target);
    if (targets.empty()) return kNoWindow;
    for (const auto& t : targets) PostMessage(t.hwnd, WM_CLOSE, 0, 0);
    return 0;
  }
  if (o.command == "query") return Query(o);
  if (o.command == "end") return End(o);
  if (o.command == "shutdown") return Shutdown(o);
  return Hold(o);
}
