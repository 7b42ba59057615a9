// QKShutdownWarning: a hidden window that answers the session's question
// whether it may end (end_session_query.h). Its exit status is the quit
// code.
#include <clocale>
#include <memory>
#include <new>

#include "QKTrace.h"
#include "end_session_query.h"
#include "platform/base/error.h"
#include "platform/ui/window_class.h"

namespace {

using namespace qk;

constexpr const char* kClassName = "GenericAppClass";

windows::LRESULT WindowProcedure(HWND hwnd, windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
  switch (message) {
    case windows::WM_DESTROY:
      windows::PostQuitMessage(0);
      return 0;
    case windows::WM_QUERYENDSESSION:
      return shutdownwarning::AnswerQueryEndSession(static_cast<DWORD>(lParam));
    default:
      return windows::DefWindowProc(hwnd, message, wParam, lParam);
  }
}

HWND MakeWindow() {
  WNDCLASSA wc;
  wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProcedure;
  wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszMenuName = "GenericAppMenu";
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return nullptr;
  return CreateWindowA(kClassName, "Generic Application",
                       WS_OVERLAPPEDWINDOW | windows::WS_HSCROLL | windows::WS_VSCROLL, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}

// Made once and kept for the program's life; null when it cannot be made.
std::unique_ptr<sync::Event> MakeAnswerEvent() {
  try {
    return std::make_unique<sync::Event>(sync::Event::ResetMode::Auto, false);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  QKTracefile::Init();
  HWND window = MakeWindow();
  if (!window) return 1;
  windows::SetMainWindow(window);
  // Kept to the end: a worker may still signal it as the program ends.
  sync::Event* answerEvent = MakeAnswerEvent().release();
  if (!answerEvent) QKTracefile::Trace("CreateEvent returned %0x\n", static_cast<unsigned>(GetLastError()));
  shutdownwarning::UseAnswerEvent(answerEvent);
  windows::MSG msg;
  while (windows::GetMessage(&msg)) windows::DispatchMessage(msg);
  return static_cast<int>(msg.wParam);
}
