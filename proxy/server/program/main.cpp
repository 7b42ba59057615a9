// QKProxyServer: the pool's proxy. One hidden instance; the listeners and
// every protocol but HTTP run on the message loop of the main thread, the
// browsers' HTTP connections on the relay loops (relay_loops.h).
#include <cctype>
#include <memory>
#include <string>

#include "foundation/QKRegKey.h"
#include "QKTrace.h"
#include "foundation/QKUtil.h"
#include "platform/files/files.h"
#include "platform/net/winsock.h"
#include "platform/process/cmdline.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/windows/window.h"
#include "proxy_events.h"
#include "proxy_trace.h"
#include "proxy_view.h"

namespace qk::proxy {
// Fills the string table that the message ids used during start-up are looked up in; defined in
// proxy_strings.cpp.
void RegisterProxyStrings();
}

namespace {

using namespace qk;
using namespace qk::proxy;
using namespace qk::foundation;

// Doubles as the single-instance key: InitInstance looks for a window of this class and gives up
// when it finds one, so registration, creation and search must share the name.
constexpr const char* kFrameClass = "ProxyServerClass";
constexpr const char* kFrameTitle = "Untitled - Pelmor98 Proxy Server";

constexpr windows::UINT kAboutCommand = 57664;

// Dialog 100.
void ShowAbout(windows::HWND owner) {
  ui::DialogTemplate about;
  about.id = 100;
  about.caption = "About QKProxyServer";
  about.controls = {{-1, ui::ControlKind::Static, "QKProxyServer Version 1.0"},
                    {IDOK, ui::ControlKind::DefPushButton, "OK"}};
  DialogBoxIndirectParamA(nullptr, about, owner, [](windows::HWND, windows::UINT, windows::WPARAM, windows::LPARAM) {
    return INT_PTR{0};
  }, 0);
}

// The document holds nothing and is never modified, so closing never asks.
class CProxyServerDoc {
 public:
  bool OnNewDocument() { return true; }
};

// Owns the view and the document. The window procedure is a lambda holding this object's address,
// so the frame must stay in place while its window lives; as a member of the app object in main it
// outlasts the message loop.
class CMainFrame {
 public:
  bool Create() {
    m_window = windows::CreateWindow(kFrameClass, kFrameTitle,
                                     [this](windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam,
                                            windows::LPARAM lParam) { return Proc(hwnd, message, wParam, lParam); });
    return m_window != nullptr;
  }
  windows::HWND Window() const { return m_window; }
  std::unique_ptr<CProxyServerView> m_view;
  CProxyServerDoc m_document;

 private:
  windows::LRESULT Proc(windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
    switch (message) {
      case windows::WM_CREATE:
        return 0;  // no tool bar or status bar to build headless
      case windows::WM_COMMAND:
        if (windows::LOWORD(wParam) == kAboutCommand) ShowAbout(hwnd);
        return 0;
      case windows::WM_ENDSESSION:
        return 0;  // a shutdown brings no hang-up and no statistics
      case windows::WM_CLOSE:
        // The view goes while its window still exists, because its destructor stops the relay
        // loops, hangs up the modem and kills timers set on that window. WM_DESTROY then ends the
        // message loop.
        m_view.reset();
        windows::DestroyWindow(hwnd);
        return 0;
      case windows::WM_DESTROY:
        windows::PostQuitMessage(0);
        return 0;
      default:
        return windows::DefWindowProc(hwnd, message, wParam, lParam);
    }
  }
  windows::HWND m_window = nullptr;
};

class CProxyServerApp {
 public:
  bool InitInstance();
  CMainFrame m_frame;
};

// Runs the start-up steps in dependency order and returns false at the first one it cannot do
// without; main then closes the trace file and exits with 1. A second instance ends here the same
// way, without a message.
bool CProxyServerApp::InitInstance() {
  if (windows::FindWindow(kFrameClass, nullptr)) return false;
  foundation::HideFromTaskList(1);
  {
    QKRegKey key("ProxyServer", QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_OPEN);
    // Without a Tracing value the level is 1: outcome lines are written, detail lines are not.
    SetTraceLevel(key.GetDword("Tracing", 1));
  }
  // Comes before the view is made, since reading its settings and opening its listeners already
  // report events.
  SetEventMode(2);
  if (!windows::RegisterWindowClass(kFrameClass)) {
    TraceOut("Class Registration Failed\n");
    return false;
  }
  std::string folder;
  {
    QKRegKey key("\\Configuration", QK_PRODUCT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
    const char* root = key.GetString("RootDirectory", "");
    // A root of C:\Pool gives C:\Pool\Proxy; a missing root leaves just \Proxy.
    folder = std::string(root ? root : "") + "\\Proxy";
  }
  files::SetCurrentDirectoryA(folder.c_str());
  const std::string tracePath = folder + "\\proxyserver.txt";
  QKTracefile::Init(tracePath.c_str(), 1, 0, 0);
  QKTracefile::TimeStamp(1);

  net::WSADATA data{};
  if (net::WSAStartup(net::MAKEWORD(1, 1), &data) != 0) {
    foundation::DisplayErrorMessage("QKProxyServer", 107, 104, MB_ICONSTOP, 0);
    return false;
  }
  // Only a warning: start-up goes on with the lower socket limit.
  if (data.iMaxSockets < 100) foundation::DisplayErrorMessage("QKProxyServer", 111, 57605, MB_ICONEXCLAMATION, 0);

  if (!m_frame.Create()) return false;
  // Must precede OnInitialUpdate: ParseCommandLine asks for the main window and posts WM_CLOSE to
  // it when the dial-up arguments are refused.
  windows::SetMainWindow(m_frame.Window());
  m_frame.m_document.OnNewDocument();
  m_frame.m_view = std::make_unique<CProxyServerView>(m_frame.Window());
  if (!m_frame.m_view->Created()) return false;
  m_frame.m_view->OnInitialUpdate();

  std::string lowered(process::ArgumentsPart(GetCommandLineA()));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The arguments were lowered first, so -S works like -s. Without the switch the program runs
  // hidden and the list boxes are not kept up.
  if (lowered.find("-s") != std::string::npos) {
    m_frame.m_view->SetShown(1);
    windows::ShowWindow(m_frame.Window(), windows::SW_SHOW);
  } else {
    m_frame.m_view->SetShown(0);
    windows::ShowWindow(m_frame.Window(), windows::SW_HIDE);
  }
  return true;
}

}  // namespace

int main() {
  // Before InitInstance, which may need texts 104 and 57605 for its error boxes.
  RegisterProxyStrings();
  ui::SetApplicationName("QKProxyServer");
  CProxyServerApp app;
  if (!app.InitInstance()) {
    QKTracefile::Close();
    return 1;
  }
  windows::RunMessageLoop();
  // The view's destructor leaves live connections alone, so they are freed here, while Winsock is
  // still started.
  FreeLiveConnections();
  net::WSACleanup();
  QKTracefile::Close();
  return 0;
}
