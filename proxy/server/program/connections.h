// The connection framework every protocol of the proxy builds on: the
// listener, the client-side and the server-side connection, their send
// queues, closes, the connect to the server with retries and host lookups,
// the inactivity sweep, and the list-box lines. Connection objects are
// deleted only through the posted WM_SOCKET_DELETE, never inside one of
// their own notifications.
#pragma once
#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <string_view>
#include <string>

#include "platform/frame/async_socket.h"
#include "platform/net/relay_pipe.h"
#include "platform/net/winsock.h"
#include "platform/windows/window.h"

namespace qk::proxy {

inline constexpr windows::UINT WM_SOCKET_DELETE = windows::WM_USER + 510;         // 0x5FE
inline constexpr windows::UINT WM_HOSTNAME_LOOKUP_DONE = windows::WM_USER + 511;  // 0x5FF
inline constexpr windows::UINT_PTR kServerConnectRetryTimer = 1;
inline constexpr windows::UINT_PTR kFtpDataConnectRetryTimer = 2;
inline constexpr windows::UINT_PTR kSocketInactivityTimer = 3;
inline constexpr int kDeleteClient = 1;
inline constexpr int kDeleteServer = 2;
inline constexpr int kDeleteFtpData = 3;

inline constexpr int kReceiveBlock = 10001;  // 10000 used, one for a terminating zero
inline constexpr int kReceiveSpace = 10000;
// A connection stops reading while its partner holds this many blocks unsent.
inline constexpr std::size_t kQueueBound = 4;

// What the connections need of the program: its view window, the settings
// and modes, and the list boxes.
struct ProxyContext {
  windows::HWND viewWindow = nullptr;
  DWORD socketInactivityTimeout = 180;  // seconds
  DWORD dialupInactivityTimeout = 1200; // seconds
  DWORD connectionRetryTimer = 5;
  DWORD connectionRetryLimit = 3;
  int dialupMode = 0;
  int cableModem = 0;
  std::atomic<int> shown{0};  // changed by the view while relay loops run
  std::string psAddress;  // this member's address in cable-modem mode
  // Replaces the line of listBox that starts with prefix by line (null:
  // removes it; no line with the prefix: adds it).
  void (*updateListBox)(int listBox, const std::string& prefix, const std::string* line) = nullptr;
};
ProxyContext& Context();

// The window of the loop this thread runs: a relay loop's own (relay_loops.h),
// else the view's. Deletes, host lookups and timers of a connection go to
// the loop it lives on.
windows::HWND LoopWindow();
void SetLoopWindow(windows::HWND window);
// The deletes, host lookups and timers 1 and 3 of this thread's loop; false
// for any other message.
bool HandleConnectionMessage(windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam);

// Seconds on the suite's clock.
std::time_t Now();

// Connections waiting for another connect attempt, oldest first. The list's
// one-second timer runs while it holds any entry.
template <class T>
class RetryList {
 public:
  struct Link {
    T* next = nullptr;
    T* prev = nullptr;
    bool linked = false;
  };

  RetryList(Link T::*link, windows::UINT_PTR timer) : m_link(link), m_timer(timer) {}

  int Count() const { return m_count; }
  T* Head() const { return m_head; }
  T* Next(const T& entry) const { return (entry.*m_link).next; }
  bool Contains(const T& entry) const { return (entry.*m_link).linked; }

  // The timer is started with the first entry: false when there is none.
  bool HaveTimer() const { return m_count != 0 || windows::SetTimer(LoopWindow(), m_timer, 1000); }

  void Add(T& entry) {
    Link& link = entry.*m_link;
    if (link.linked) return;
    link.prev = m_tail;
    link.next = nullptr;
    if (m_tail) (m_tail->*m_link).next = &entry;
    else m_head = &entry;
    m_tail = &entry;
    link.linked = true;
    ++m_count;
  }

  void Remove(T& entry) {
    Link& link = entry.*m_link;
    if (!link.linked) return;
    if (link.prev) (link.prev->*m_link).next = link.next;
    else m_head = link.next;
    if (link.next) (link.next->*m_link).prev = link.prev;
    else m_tail = link.prev;
    link = Link{};
    if (--m_count == 0) {
      m_head = m_tail = nullptr;
      windows::KillTimer(LoopWindow(), m_timer);
    }
  }

  // One tick: tries each entry whose last attempt is retryTimer seconds old.
  // An entry that leaves the list ends the tick; the rest waits for the next.
  template <class LastAttempt, class Retry>
  void Tick(LastAttempt lastAttempt, Retry retry) {
    if (!m_head) {
      windows::KillTimer(LoopWindow(), m_timer);
      return;
    }
    const std::time_t now = Now();
    for (T* entry = m_head; entry;) {
      if (lastAttempt(*entry) + static_cast<std::time_t>(Context().connectionRetryTimer) > now) {
        entry = Next(*entry);
        continue;
      }
      retry(*entry);
      if (!Contains(*entry)) break;
      entry = Next(*entry);
    }
  }

 private:
  Link T::*m_link;
  windows::UINT_PTR m_timer;
  T* m_head = nullptr;
  T* m_tail = nullptr;
  int m_count = 0;
};

// Dial-up state (dialup.h): 0 idle, 1 dialling, 2 re-dialling, 3 connected;
// the last connection state reported (-1 none); the error to show.
extern std::atomic<int> ModemState;
extern std::atomic<int> RasConnState;
extern std::atomic<int> DialErrorCode;
// The RasHangUp result, 0 when no line is held.
int HangUpModem();

class CQueuedMessage {
 public:
  CQueuedMessage(std::unique_ptr<char[]> buffer, int length) : m_buffer(std::move(buffer)), m_length(length) {}
  std::unique_ptr<char[]> m_buffer;
  int m_length;
};

class CPSToServerConnections;
class CClientToPSConnections;

class CClientToPSConnRequests : public frame::CAsyncSocket {
 public:
  ~CClientToPSConnRequests() override = default;
  virtual CClientToPSConnections* CreateClientSocket() = 0;
  // Whether its connections are carried by the relay loops.
  virtual bool ServedOnRelayLoops() const { return false; }
  // Makes this listener's client connection for a socket it accepted on
  // another loop, on the calling thread's loop.
  void AdoptAccepted(net::SOCKET socket);
  int DialISP();
  // Loopback and the addresses inside a LAN interface's netmask.
  static bool IsLanPeer(std::uint32_t address);

  void OnAccept(int error) override;
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;
  void OnSend(int error) override;
  void OnOutOfBandData(int error) override;

 private:
  // A client connection and its receive block, or false (traced) when out
  // of memory.
  bool MakeClient(std::unique_ptr<CClientToPSConnections>& client, std::unique_ptr<char[]>& buffer);
  // Sets the accepted connection up and lets it go its way.
  static void StartClient(std::unique_ptr<CClientToPSConnections> client, std::unique_ptr<char[]> buffer);
};

class CClientToPSConnections : public frame::CAsyncSocket {
 public:
  CClientToPSConnections();
  ~CClientToPSConnections() override;

  virtual int RelayConnectToWellKnownPort();
  virtual void ServerConnectFailed();
  virtual CPSToServerConnections* CreateServerSocket() = 0;
  virtual void ProcessClientData(int bytes);

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  void OnAccept(int error) override;
  void OnConnect(int error) override;
  void OnOutOfBandData(int error) override;

  int SendData(std::unique_ptr<char[]> buffer, int length, int queue);
  int Flush();
  void QueueMessageToSendBackToClient(std::unique_ptr<char[]> buffer, int length);
  bool GetNextMessageToSendBackToClient(char** buffer, int* length);
  void RemoveMessage();
  void ShutdownConnection();
  int ConnectToServer();
  int ScheduleConnectRetry(int error, unsigned limit);
  void CancelConnectRetry();
  void AddToActivityList();
  void RemoveFromActivityList();
  void RefreshActivity();
  static void InactivityTimerExpired();
  static void ConnectRetryTimerExpired();
  static void DispatchHostNameLookup(net::HANDLE handle, int error, int length);
  void HostNameLookupCompleted(int error, int length);
  void UpdateClientListBox(int kind);
  // Takes a fresh receive block and resets the write position.
  bool ResetReceiveBuffer(bool fresh);
  // Reads again once the partner's queue has drained below the bound.
  void ResumeReading();
  // A pipe that holds bytes counts as a full queue: nothing more is read
  // for this connection until the browser has taken them.
  std::size_t QueuedCount() const { return m_sendQueue.size() + (m_pipe.Held() ? kQueueBound : 0); }
  // Drops what waits to be sent.
  void ClearQueue();
  // Sets the accepted socket up (lingering off, buffer, traces).
  void AcceptedSetup(std::unique_ptr<char[]> buffer);

  std::unique_ptr<char[]> m_receiveBuffer;
  char* m_writePosition = nullptr;
  int m_freeSpace = 0;
  CPSToServerConnections* m_server = nullptr;
  char m_host[304] = {};
  unsigned m_port = 0;
  int m_lastError = 0;
  int m_messagesReceived = 0;
  std::deque<std::unique_ptr<CQueuedMessage>> m_sendQueue;
  // Body bytes relayed from the server without a copy; they go out before
  // anything queued after them.
  net::RelayPipe m_pipe;
  unsigned m_connectAttempts = 0;
  int m_serverSocketCreated = 0;
  volatile int m_deletePosted = 0;
  int m_runState = 0;
  CClientToPSConnections* m_activityNewer = nullptr;
  CClientToPSConnections* m_activityOlder = nullptr;
  bool m_inActivityList = false;
  std::time_t m_lastActivity = 0;
  RetryList<CClientToPSConnections>::Link m_retryLink;
  std::time_t m_lastConnectAttempt = 0;
  char m_dottedAddress[16] = {};
  net::HANDLE m_hostLookup = nullptr;
  alignas(8) char m_hostLookupBuffer[net::MAXGETHOSTSTRUCT] = {};
  bool m_readPaused = false;
  bool m_draining = false;
  bool m_listed = false;

  // Every loop's clients together.
  static std::atomic<int> ClientConnectionCount;
  static std::atomic<std::time_t> LastClientDisconnectTime;
  // The lists of this thread's loop.
  static int ActivityCount();
  static int RetryCount();

 protected:
  // Shuts both connections of the pair after a send error, their queues freed.
  void AbortPair(int error);

 private:
  // Sends what the pipe holds: 1 when it is empty, 0 when the socket is
  // full, -1 after a send error (the pair is aborted).
  int SendPiped();
};

class CPSToServerConnections : public frame::CAsyncSocket {
 public:
  CPSToServerConnections();
  ~CPSToServerConnections() override;

  virtual void ProcessServerData(std::unique_ptr<char[]> block, int bytes);

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnAccept(int error) override;
  void OnOutOfBandData(int error) override;

  int SendData(std::unique_ptr<char[]> buffer, int length, int queue);
  int Flush();
  void QueueMessageToSendToServer(std::unique_ptr<char[]> buffer, int length);
  bool GetNextMessageToSendToServer(char** buffer, int* length);
  void RemoveMessage();
  void ShutdownConnection();
  int StartConnect(const char* address, unsigned port, int* error);
  void UpdateServerListBox(int kind);
  void ResumeReading();
  std::size_t QueuedCount() const { return m_sendQueue.size(); }

  CClientToPSConnections* m_client = nullptr;
  int m_connected = 0;
  std::deque<std::unique_ptr<CQueuedMessage>> m_sendQueue;
  int m_messagesReceived = 0;
  volatile int m_deletePosted = 0;
  int m_runState = 0;
  int m_connectPending = 0;
  bool m_readPaused = false;
  bool m_draining = false;
  bool m_listed = false;

 protected:
  void AbortPair(int error);
};

// Blocks waiting in the send queues of every connection alive on this
// thread's loop.
std::size_t QueuedBlocks();
// Frees the connections still alive on this thread's loop once it has
// ended: the view's close leaves them be, the process's end takes their
// sockets.
void FreeLiveConnections();

// A receive block (null when out of memory).
std::unique_ptr<char[]> NewReceiveBlock();

// A copy of bytes in a block of its own, for a send queue (null when out of
// memory).
std::unique_ptr<char[]> CopyBlock(std::string_view bytes);

// Whether a read would find bytes waiting now (peeks one).
bool HasPeekableData(frame::CAsyncSocket& socket);

}  // namespace qk::proxy
