// Holds a top-level window for the cross-process tests: prints "ready" once
// the window exists, answers a few test messages, and ends through its
// WM_CLOSE handling with the exit code given. With a fourth argument
// "minimized" it starts minimized and prints the activation and size
// messages it gets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/window.h"
#include "platform/windows/window_state.h"

using namespace qk::windows;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string cls = argv[1], title = argv[2];
  int code = std::atoi(argv[3]);
  const bool reporting = argc > 4 && std::string(argv[4]) == "minimized";
  auto report = [reporting](const char* what, WPARAM wp) {
    if (!reporting) return;
    std::printf("%s %lu\n", what, static_cast<unsigned long>(wp));
    std::fflush(stdout);
  };
  RegisterWindowClass(cls);
  HWND w = CreateWindow(cls, title, [code, report](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    switch (m) {
      case WM_ACTIVATE:
        report("activate", wp);
        return 0;
      case WM_NCACTIVATE:
        report("ncactivate", wp);
        return 1;
      case WM_SIZE:
        report("size", wp);
        return 0;
      case WM_USER + 4:  // the foreground window as this process sees it
        return static_cast<LRESULT>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
      case WM_USER + 5:
        return SetForegroundWindow(h);
      case WM_CLOSE:
        std::printf("closed\n");
        std::fflush(stdout);
        return DefWindowProc(h, m, wp, lp);
      case WM_DESTROY:
        PostQuitMessage(code);
        return 0;
      case WM_USER + 1:
        return static_cast<LRESULT>(wp * 2);
      case WM_USER + 2: {
        // Sends back to the asker's window while the asker waits for us.
        HWND asker = FindWindow("HolderAsker", nullptr);
        return asker ? SendMessage(asker, WM_USER + 3, wp, 0) + 1 : -1;
      }
      default:
        return DefWindowProc(h, m, wp, lp);
    }
  });
  if (!w) return 3;
  SetMainWindow(w);
  ShowWindow(w, SW_SHOW);
  if (reporting) ShowWindow(w, SW_MINIMIZE);
  std::printf("ready\n");
  std::fflush(stdout);
  return RunMessageLoop();
}
