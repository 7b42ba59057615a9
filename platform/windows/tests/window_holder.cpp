// Holds a top-level window for the cross-process tests: prints "ready" once
// the window exists, answers a few test messages, and ends through its
// WM_CLOSE handling with the exit code given.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/window.h"

using namespace qk::windows;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string cls = argv[1], title = argv[2];
  int code = std::atoi(argv[3]);
  RegisterWindowClass(cls);
  HWND w = CreateWindow(cls, title, [code](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    switch (m) {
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
  std::printf("ready\n");
  std::fflush(stdout);
  return RunMessageLoop();
}
