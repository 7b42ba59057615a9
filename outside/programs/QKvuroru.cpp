// Stand-in of the connection manager: a top-level window of its class until
// WM_CLOSE or SIGTERM, or until ExitAfterMs clock milliseconds (from
// outside/QKvuroru.ini) have passed; then it exits with ExitCode [0].
#include "platform/windows/window.h"
#include "standin_program.h"

namespace {
constexpr const char* kProgram = "QKvuroru";
constexpr const char* kWindowClass = "QKVURORU_WIND_CLASS-315a59c0-8b25-11d0-89f3-444553540000";
constexpr qk::windows::UINT_PTR kExitTimer = 1;
}  // namespace

int main() {
  using namespace qk;
  standin::NoteStart(kProgram);
  const DWORD code = standin::ProgramNumber(kProgram, "ExitCode", 0);
  auto proc = [](windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
    if (message == windows::WM_CLOSE || (message == windows::WM_TIMER && wParam == kExitTimer)) {
      windows::DestroyWindow(hwnd);
      windows::PostQuitMessage(0);
      return windows::LRESULT{0};
    }
    return windows::DefWindowProc(hwnd, message, wParam, lParam);
  };
  windows::HWND window = nullptr;
  if (windows::RegisterWindowClass(kWindowClass, proc)) window = windows::CreateWindow(kWindowClass, "Vuroru");
  if (window) {
    windows::SetMainWindow(window);
    if (standin::HasProgramSetting(kProgram, "ExitAfterMs"))
      windows::SetTimer(window, kExitTimer, standin::ProgramNumber(kProgram, "ExitAfterMs", 0));
    windows::RunMessageLoop();
  }
  standin::NoteEnd(kProgram, code);
  return static_cast<int>(code);
}
