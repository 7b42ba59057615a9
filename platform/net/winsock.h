// Sockets with the platform's asynchronous-select rules, host-name lookups
// posted as window messages, and the TCP/IP stack's interface query.
//
// Constants and structures carry the platform's values and layouts. Do not
// mix this header with the host's socket headers in one file: where a host
// macro of the same name exists, this header keeps the host's and the
// WS_ name holds the platform value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace qk::net {

using windows::HWND;
using windows::LPARAM;
using windows::UINT;

using SOCKET = std::uintptr_t;
using HANDLE = void*;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WS_AF_INET = 2;
inline constexpr int WS_SOCK_STREAM = 1;
inline constexpr int WS_SOCK_DGRAM = 2;
inline constexpr int WS_IPPROTO_TCP = 6;
inline constexpr int WS_IPPROTO_UDP = 17;
inline constexpr u_long WS_INADDR_ANY = 0;
inline constexpr u_long WS_INADDR_NONE = 0xFFFFFFFFu;
inline constexpr int WS_SOL_SOCKET = 0xFFFF;
inline constexpr int WS_SO_ACCEPTCONN = 0x0002;
inline constexpr int WS_SO_REUSEADDR = 0x0004;
inline constexpr int WS_SO_KEEPALIVE = 0x0008;
inline constexpr int WS_SO_BROADCAST = 0x0020;
inline constexpr int WS_SO_LINGER = 0x0080;
inline constexpr int WS_SO_DONTLINGER = ~0x0080;
inline constexpr int WS_SO_SNDBUF = 0x1001;
inline constexpr int WS_SO_RCVBUF = 0x1002;
inline constexpr int WS_SO_ERROR = 0x1007;
inline constexpr int WS_SO_TYPE = 0x1008;
inline constexpr int WS_TCP_NODELAY = 0x0001;
inline constexpr int WS_MSG_OOB = 0x1;
inline constexpr int WS_MSG_PEEK = 0x2;
inline constexpr int WS_SOMAXCONN = 5;
inline constexpr long WS_FIONREAD = 0x4004667F;
inline constexpr long WS_FIONBIO = static_cast<long>(0x8004667Eu);

#ifndef AF_INET
inline constexpr int AF_INET = WS_AF_INET;
#endif
#ifndef PF_INET
inline constexpr int PF_INET = WS_AF_INET;
#endif
#ifndef SOCK_STREAM
inline constexpr int SOCK_STREAM = WS_SOCK_STREAM;
#endif
#ifndef SOCK_DGRAM
inline constexpr int SOCK_DGRAM = WS_SOCK_DGRAM;
#endif
#ifndef IPPROTO_TCP
inline constexpr int IPPROTO_TCP = WS_IPPROTO_TCP;
#endif
#ifndef IPPROTO_UDP
inline constexpr int IPPROTO_UDP = WS_IPPROTO_UDP;
#endif
#ifndef INADDR_ANY
inline constexpr u_long INADDR_ANY = WS_INADDR_ANY;
#endif
#ifndef INADDR_NONE
inline constexpr u_long INADDR_NONE = WS_INADDR_NONE;
#endif
#ifndef SOL_SOCKET
inline constexpr int SOL_SOCKET = WS_SOL_SOCKET;
#endif
#ifndef SO_ACCEPTCONN
inline constexpr int SO_ACCEPTCONN = WS_SO_ACCEPTCONN;
#endif
#ifndef SO_REUSEADDR
inline constexpr int SO_REUSEADDR = WS_SO_REUSEADDR;
#endif
#ifndef SO_KEEPALIVE
inline constexpr int SO_KEEPALIVE = WS_SO_KEEPALIVE;
#endif
#ifndef SO_BROADCAST
inline constexpr int SO_BROADCAST = WS_SO_BROADCAST;
#endif
#ifndef SO_LINGER
inline constexpr int SO_LINGER = WS_SO_LINGER;
#endif
inline constexpr int SO_DONTLINGER = WS_SO_DONTLINGER;
#ifndef SO_SNDBUF
inline constexpr int SO_SNDBUF = WS_SO_SNDBUF;
#endif
#ifndef SO_RCVBUF
inline constexpr int SO_RCVBUF = WS_SO_RCVBUF;
#endif
#ifndef SO_ERROR
inline constexpr int SO_ERROR = WS_SO_ERROR;
#endif
#ifndef SO_TYPE
inline constexpr int SO_TYPE = WS_SO_TYPE;
#endif
#ifndef TCP_NODELAY
inline constexpr int TCP_NODELAY = WS_TCP_NODELAY;
#endif
#ifndef MSG_OOB
inline constexpr int MSG_OOB = WS_MSG_OOB;
#endif
#ifndef MSG_PEEK
inline constexpr int MSG_PEEK = WS_MSG_PEEK;
#endif
#ifndef SOMAXCONN
inline constexpr int SOMAXCONN = WS_SOMAXCONN;
#endif
#ifndef FIONREAD
inline constexpr long FIONREAD = WS_FIONREAD;
#endif
#ifndef FIONBIO
inline constexpr long FIONBIO = WS_FIONBIO;
#endif

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Asynchronous-select events.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

inline constexpr WORD WSAGETSELECTEVENT(LPARAM l) { return windows::LOWORD(static_cast<std::uintptr_t>(l)); }
inline constexpr WORD WSAGETSELECTERROR(LPARAM l) { return windows::HIWORD(static_cast<std::uintptr_t>(l)); }
inline constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) { return windows::MAKELPARAM(event, error); }
inline constexpr WORD WSAGETASYNCBUFLEN(LPARAM l) { return windows::LOWORD(static_cast<std::uintptr_t>(l)); }
inline constexpr WORD WSAGETASYNCERROR(LPARAM l) { return windows::HIWORD(static_cast<std::uintptr_t>(l)); }
inline constexpr LPARAM WSAMAKEASYNCREPLY(WORD buflen, WORD error) { return windows::MAKELPARAM(buflen, error); }

// Addresses in network byte order, laid out as on the platform.
struct IN_ADDR {
  u_long s_addr;
};
struct SOCKADDR {
  u_short sa_family;
  char sa_data[14];
};
struct SOCKADDR_IN {
  std::int16_t sin_family;
  u_short sin_port;
  IN_ADDR sin_addr;
  char sin_zero[8];
};
struct LINGER {
  u_short l_onoff;
  u_short l_linger;
};

// A host entry; in a lookup buffer its pointers point into that buffer.
struct HOSTENT {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;
};
// Buffer size that holds any lookup answer.
inline constexpr int MAXGETHOSTSTRUCT = 1024;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

inline constexpr WORD MAKEWORD(unsigned lo, unsigned hi) { return static_cast<WORD>((lo & 0xFF) | ((hi & 0xFF) << 8)); }

// Starts the layer for version 1.1 (asking for less fails with 10092);
// iMaxSockets comes from the descriptor limit.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
// Stream sockets bound to a given port get the host's address reuse, so a
// restarted listener is not kept off by old connections; a port another
// listener holds still fails with 10048.
int bind(SOCKET s, const SOCKADDR* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen);
// On a socket in asynchronous mode answers 10035 and posts FD_CONNECT later
// (or at once, when the host connected at once).
int connect(SOCKET s, const SOCKADDR* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
// Host extensions: bytes moved between a stream socket and a host pipe
// (its descriptor) without passing through the caller, for a relay. They
// keep the rules of recv and send: a read enables the next read notice, a
// full socket brings the next write notice. Neither waits: with nothing to
// move they fail with 10035.
int RecvToPipe(SOCKET s, int pipeWrite, int len);
int SendFromPipe(int pipeRead, SOCKET s, int len);
// SD_RECEIVE is kept by this layer only: data still arrives (and is read)
// and the peer's close still gives its notice.
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, SOCKADDR* name, int* namelen);
int getpeername(SOCKET s, SOCKADDR* name, int* namelen);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// Notices for events (FD_...) go to hwnd as message, wParam the socket,
// lParam WSAMAKESELECTREPLY(event, error). Makes the socket non-blocking;
// 0 for events stops the notices. Notices still queued for a socket that
// was closed are dropped.
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);

// Looks name up on a worker: the member's hosts file under the machine root
// first, then the host's resolver; the member's computer name answers the
// member's adapter addresses. Posts message with wParam the handle and
// lParam WSAMAKEASYNCREPLY(length, error); the entry is packed into buf
// (align it for pointers), or the error is 10055 with the length needed.
// Handles are never reused.
HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen);
// A cancelled lookup posts nothing (also when its answer was already queued).
int WSACancelAsyncRequest(HANDLE request);

// The member's computer name.
int gethostname(char* name, int namelen);
// Blocking lookup, same sources; the entry lives until the thread's next call.
HOSTENT* gethostbyname(const char* name);
// Blocking reverse lookup of an IPv4 address (4 bytes, network order): the
// member's hosts file first, then the host's resolver. No name: 11001.
HOSTENT* gethostbyaddr(const char* addr, int len, int type);

u_long inet_addr(const char* text);
// Dotted text in a per-thread buffer.
char* inet_ntoa(IN_ADDR in);
#ifndef htons
inline u_short htons(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
#endif
#ifndef ntohs
inline u_short ntohs(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
#endif
#ifndef htonl
inline u_long htonl(u_long v) { return __builtin_bswap32(v); }
#endif
#ifndef ntohl
inline u_long ntohl(u_long v) { return __builtin_bswap32(v); }
#endif

// The TCP/IP stack's information query (protocol IPPROTO_TCP, action 0)
// answering the entity list, entity types, interface records and the IP
// statistics and address table. Returns 0 or an error number.
int WsControl(DWORD protocol, DWORD action, void* request, DWORD* requestLen, void* response, DWORD* responseLen);

// The object ids of that query (entity, class, type, id) and the sizes of
// its request and records, shared by the stack and its callers.
namespace wsctl {
inline constexpr DWORD kGenericEntity = 0x000;
inline constexpr DWORD kInterfaceEntity = 0x200;
inline constexpr DWORD kIpEntity = 0x301;
inline constexpr DWORD kInterfaceMib = 0x202;
inline constexpr DWORD kIpProvider = 0x303;
inline constexpr DWORD kClassGeneric = 0x100;
inline constexpr DWORD kClassProtocol = 0x200;
inline constexpr DWORD kTypeProvider = 0x100;
inline constexpr DWORD kEntityListId = 0;
inline constexpr DWORD kEntityTypeId = 1;
inline constexpr DWORD kStatsId = 1;
inline constexpr DWORD kAddressTableId = 0x102;

inline constexpr size_t kRequestSize = 36;
inline constexpr size_t kEntitySize = 8;  // entity id, instance
inline constexpr size_t kInterfaceRecordSize = 222;
inline constexpr size_t kIpStatsSize = 92;
inline constexpr size_t kAddressEntrySize = 24;
}  // namespace wsctl

}  // namespace qk::net
