// The proxy's view: its settings, its listeners, the command line, the
// window messages (timers, socket deletion, host-lookup replies, the memory
// usage button) and the statistics written when it goes.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "connections.h"
#include "platform/ras/ras.h"
#include "platform/windows/window.h"

namespace qk::proxy {

extern char DialupEntryText[256];
extern char ProxyHostName[256];

class CProxyServerView {
 public:
  // Creates the form (dialog 101) in the frame.
  explicit CProxyServerView(windows::HWND frame);
  ~CProxyServerView();
  CProxyServerView(const CProxyServerView&) = delete;
  CProxyServerView& operator=(const CProxyServerView&) = delete;

  bool Created() const { return m_window != nullptr; }
  windows::HWND Window() const { return m_window; }
  void OnInitialUpdate();
  void SetShown(int shown);

  // Listener fields, in order: HTTP, SMTP, POP3, NNTP, FTP, HTTPS, SSMTP, SPOP3, SNNTP.
  std::array<std::unique_ptr<CClientToPSConnRequests>, 9> m_listeners;
  DWORD m_dialupInactivityTimeout = 0;
  DWORD m_socketInactivityTimeout = 0;
  DWORD m_connectionRetryTimer = 0;
  DWORD m_connectionRetryLimit = 0;
  int m_shown = 0;
  int m_dialupMode = 0;
  std::string m_dialupEntryText;
  ras::RASDIALPARAMS m_dialParams{};
  int m_cableModem = 0;

 private:
  void ParseCommandLine();
  void ReadTimeouts();
  void CreateListeners();
  void CreateListener(std::unique_ptr<CClientToPSConnRequests> listener, int field, const char* className,
                      const char* portValue, unsigned defaultPort, const DWORD events[4]);
  std::intptr_t OnMessage(windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam);
  void OnTimer(windows::UINT_PTR id);
  void WriteStatistics();
  static void UpdateListBox(int listBox, const std::string& prefix, const std::string* line);

  windows::HWND m_window = nullptr;
  std::vector<std::string> m_clientLines;
  std::vector<std::string> m_serverLines;
  static CProxyServerView* s_view;
};

// Cache start (the URL cache library, when the program has it).
extern int CacheEnabledFlag;
extern int ClientCacheEnabledFlag;
void StartCacheSubsystem();

}  // namespace qk::proxy
