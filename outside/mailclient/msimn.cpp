// Stand-in of the mail and news client: a top-level window titled "Outlook
// Express" until WM_CLOSE (or SIGTERM), then exit 0. Its start and end go to
// outside/programs.log.
#include "platform/windows/window.h"
#include "standin_program.h"

namespace {
constexpr const char* kProgram = "msimn";
constexpr const char* kWindowClass = "Outlook Express Browser Class";
}  // namespace

int main() {
  using namespace qk;
  standin::NoteStart(kProgram);
  auto proc = [](windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
    if (message == windows::WM_CLOSE) {
      windows::DestroyWindow(hwnd);
      windows::PostQuitMessage(0);
      return windows::LRESULT{0};
    }
    return windows::DefWindowProc(hwnd, message, wParam, lParam);
  };
  DWORD code = 1;
  if (windows::RegisterWindowClass(kWindowClass, proc)) {
    if (windows::HWND window = windows::CreateWindow(kWindowClass, "Outlook Express")) {
      windows::SetMainWindow(window);
      windows::RunMessageLoop();
      code = 0;
    }
  }
  standin::NoteEnd(kProgram, code);
  return static_cast<int>(code);
}
