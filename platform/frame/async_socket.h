// The class library's asynchronous socket: one object per socket, whose
// notifications (read, write, out-of-band, accept, connect, close) arrive as
// virtual calls on the thread that created it, through a hidden notification
// window of that thread. Deleting the object closes its socket; notices still
// queued for it are dropped.
#pragma once
#include <string>

#include "platform/net/winsock.h"

namespace qk::frame {

class CAsyncSocket {
 public:
  CAsyncSocket() = default;
  virtual ~CAsyncSocket();
  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  static constexpr long kAllEvents =
      net::FD_READ | net::FD_WRITE | net::FD_OOB | net::FD_ACCEPT | net::FD_CONNECT | net::FD_CLOSE;

  // socket, bind (address null or empty: any) and the notices asked for.
  // False with the Winsock error in WSAGetLastError.
  bool Create(unsigned port = 0, int type = net::WS_SOCK_STREAM, long events = kAllEvents,
              const char* address = nullptr);
  bool Listen(int backlog = 5);
  // Accepts into connected (which must hold no socket); it gets the same
  // notices as this one.
  virtual bool Accept(CAsyncSocket& connected, net::SOCKADDR* address = nullptr, int* length = nullptr);
  // Dotted address only. False with 10035 while the connect goes on.
  bool Connect(const char* address, unsigned port);
  virtual void Close();
  virtual int Receive(void* buffer, int length, int flags = 0);
  virtual int Send(const void* buffer, int length, int flags = 0);
  bool ShutDown(int how = net::SD_SEND);
  bool SetSockOpt(int option, const void* value, int length, int level = net::WS_SOL_SOCKET);
  bool GetPeerName(std::string& address, unsigned& port);
  bool GetSockName(std::string& address, unsigned& port);
  bool GetSockName(net::SOCKADDR* address, int* length);
  bool AsyncSelect(long events = kAllEvents);
  // Takes a socket accepted on another thread's loop: from now on its
  // notices come to this thread. False (the socket left open) when the
  // notices cannot be asked for.
  bool Attach(net::SOCKET s);
  // Gives the socket up without closing it.
  net::SOCKET Detach();
  // Closes abortively on Close (linger on, time 0) or not.
  bool SetLinger(bool on, int seconds);

  net::SOCKET m_hSocket = net::INVALID_SOCKET;

  // Notifications; the base ones do nothing.
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnOutOfBandData(int error);
  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  virtual void OnClose(int error);

 private:
  void AttachHandle(net::SOCKET s);
  void DetachHandle();
};

// Every socket of the calling thread's notification window, for a test.
int LiveSocketCount();

}  // namespace qk::frame
