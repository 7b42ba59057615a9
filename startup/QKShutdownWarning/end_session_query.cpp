#include "end_session_query.h"

#include <mutex>
#include <string>
#include <thread>

#include "QKTrace.h"
#include "outside/qkapicom/QKApiCom.h"
#include "platform/base/error.h"
#include "platform/com/runtime.h"
#include "platform/process/session.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"
#include "platform/windows/window.h"
#include "shutdown_ids.h"

namespace shutdownwarning {
namespace {

using namespace qk;

constexpr DWORD kLogOff = 0x80000000;  // ENDSESSION_LOGOFF
constexpr DWORD kAnswerWaitMs = 20000;
constexpr int kTextMax = 600;
constexpr const char* kConnectionManagerClass = "QKVURORU_WIND_CLASS-315a59c0-8b25-11d0-89f3-444553540000";
constexpr const char* kProxyServerClass = "ProxyServerClass";

// What the window procedure and the workers share. Every query has its own
// number; a worker answers only the query that started it, and only while
// that query still waits, so neither a late Yes nor a stale answer is lost
// to the wrong query.
struct Shared {
  std::mutex lock;
  sync::Event* answerEvent = nullptr;
  DWORD answer = 0;
  bool timedOut = false;
  bool gotMsgBefore = false;  // asked before, and no No since
  unsigned long long query = 0;     // the current query
  unsigned long long answered = 0;  // the query the answer is for
};

Shared& S() {
  static Shared* s = new Shared;  // workers may outlive main
  return *s;
}

bool WindowRuns(const char* className) { return windows::FindWindow(className, nullptr) != nullptr; }

UINT ExitFlags(DWORD exitKind) {
  return exitKind == 0x42 || exitKind == 0x43 ? EWX_REBOOT : EWX_SHUTDOWN | EWX_POWEROFF;
}

std::string LoadText(UINT id) {
  char buffer[kTextMax + 1] = {};
  LoadStringA(nullptr, id, buffer, sizeof buffer);
  return buffer;
}

DWORD EngineShutdownStatus() {
  DWORD status = 0xFFFFFFFF;
  HRESULT init = CoInitialize(nullptr);
  IQKCloud* cloud = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_QKApiCom, nullptr, CLSCTX_INPROC_SERVER, IID_IQKCloud,
                                      reinterpret_cast<void**>(&cloud)))) {
    LONG value = static_cast<LONG>(status);
    cloud->GetShutdownStatus(&value, 0);
    status = static_cast<DWORD>(value);
    cloud->Release();
    CoUninitialize();
    QKTracefile::Trace("Got pICloud, GetShutdownStatus returned 0x%x\n", status);
  } else if (SUCCEEDED(init)) {
    CoUninitialize();
  }
  return status;
}

// The user's (or the engine's) answer for one query. True when it still
// reached the waiting query; otherwise nobody waits for it any more.
bool Deliver(unsigned long long query, bool yes) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!yes) s.gotMsgBefore = false;
  if (!s.answerEvent || s.timedOut || s.query != query) return false;
  s.answer = yes ? 1 : 0;
  s.answered = query;
  s.answerEvent->Set();
  return true;
}

void Ask(unsigned long long query, DWORD exitKind) {
  const UINT flags = ExitFlags(exitKind);
  DWORD status = EngineShutdownStatus();
  std::string caption = LoadText(IDS_CAPTION);
  bool yes = true;
  const bool proxyRuns = WindowRuns(kProxyServerClass);
  if (proxyRuns || status != 0) {
    UINT text = IDS_PROVIDES_INTERNET;
    UINT icon = MB_ICONSTOP;
    if (!proxyRuns) {
      text = status == static_cast<DWORD>(QKSTATUS_WILL_LACK_QUORUM) ? IDS_WILL_LACK_QUORUM : IDS_MAY_LOSE_DATA;
      icon = MB_ICONEXCLAMATION;
    }
    std::string message = LoadText(text);
    yes = MessageBoxA(nullptr, message.c_str(), caption.c_str(), MB_YESNO | MB_DEFBUTTON2 | MB_SYSTEMMODAL | icon) ==
          IDYES;
  } else {
    QKTracefile::Trace("qkStatus == QKSTATUS_SUCCESS\n");
  }
  if (Deliver(query, yes) || !yes) return;
  if (ExitWindowsEx(flags, 0))
    QKTracefile::Trace("Should exit now without problems\n");
  else
    QKTracefile::Trace("exitwindows failed error %d\n", static_cast<int>(GetLastError()));
}

}  // namespace

void UseAnswerEvent(sync::Event* event) {
  std::lock_guard<std::mutex> g(S().lock);
  S().answerEvent = event;
}

DWORD AnswerQueryEndSession(DWORD exitKind) {
  auto& s = S();
  unsigned long long query = 0;
  sync::Event* event = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.answer = 0;
    s.timedOut = false;
    query = ++s.query;
    event = s.answerEvent;
    if (event) event->Reset();
  }
  QKTracefile::Trace("WM_QUERYENDSESSION message\n");
  if (exitKind == kLogOff) {
    QKTracefile::Trace("LogOff is OK");
    return 1;
  }
  const bool managerRuns = WindowRuns(kConnectionManagerClass);
  const bool proxyRuns = WindowRuns(kProxyServerClass);
  {
    std::lock_guard<std::mutex> g(s.lock);
    if ((s.gotMsgBefore || !managerRuns) && !proxyRuns) {
      QKTracefile::Trace("(sGotMsgbefore or No vuroru) and No ProxyServer)\n");
      return 1;
    }
    s.gotMsgBefore = true;
  }
  // The worker gets its query's exit kind, which a later query cannot change.
  std::thread(Ask, query, exitKind).detach();
  if (!event) return 0;
  sync::WaitForSingleObject(*event, kAnswerWaitMs);
  std::lock_guard<std::mutex> g(s.lock);
  if (s.answered == query) {
    event->Reset();  // a signal that came as the wait ended
    QKTracefile::Trace("Got Event\n");
  } else {
    QKTracefile::Trace("Timeout waiting for event.\n");
    s.timedOut = true;
  }
  return s.answer;
}

}  // namespace shutdownwarning
