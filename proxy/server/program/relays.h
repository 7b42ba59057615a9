// The six mail and news relays: each listener connects every accepted
// client at once to its configured server on the protocol's well-known port
// and passes bytes unchanged both ways. One template serves all six.
#pragma once
#include <string>

#include "connections.h"

namespace qk::proxy {

enum class Relay { Smtp, Pop3, Nntp, Ssmtp, Spop3, Snntp };

struct RelayInfo {
  const char* listenerClass;
  const char* clientClass;
  const char* serverClass;
  unsigned serverPort;
};
const RelayInfo& InfoOf(Relay relay);

// The server names the view holds, one per relay (empty: not configured).
std::string& RelayServerName(Relay relay);

template <Relay R>
class CRelayServerSocket final : public CPSToServerConnections {};

template <Relay R>
class CRelayClientSocket final : public CClientToPSConnections {
 public:
  CRelayClientSocket() {
    m_port = InfoOf(R).serverPort;
    const std::string& name = RelayServerName(R);
    name.copy(m_host, sizeof m_host - 1);
  }
  CPSToServerConnections* CreateServerSocket() override { return new (std::nothrow) CRelayServerSocket<R>(); }
};

template <Relay R>
class CRelayListener final : public CClientToPSConnRequests {
 public:
  CClientToPSConnections* CreateClientSocket() override { return new (std::nothrow) CRelayClientSocket<R>(); }
};

using CSmtpListener = CRelayListener<Relay::Smtp>;
using CSmtpClientSocket = CRelayClientSocket<Relay::Smtp>;
using CSmtpServerSocket = CRelayServerSocket<Relay::Smtp>;
using CPop3Listener = CRelayListener<Relay::Pop3>;
using CPop3ClientSocket = CRelayClientSocket<Relay::Pop3>;
using CPop3ServerSocket = CRelayServerSocket<Relay::Pop3>;
using CNntpListener = CRelayListener<Relay::Nntp>;
using CNntpClientSocket = CRelayClientSocket<Relay::Nntp>;
using CNntpServerSocket = CRelayServerSocket<Relay::Nntp>;
using CSsmtpListener = CRelayListener<Relay::Ssmtp>;
using CSsmtpClientSocket = CRelayClientSocket<Relay::Ssmtp>;
using CSsmtpServerSocket = CRelayServerSocket<Relay::Ssmtp>;
using CSpop3Listener = CRelayListener<Relay::Spop3>;
using CSpop3ClientSocket = CRelayClientSocket<Relay::Spop3>;
using CSpop3ServerSocket = CRelayServerSocket<Relay::Spop3>;
using CSnntpListener = CRelayListener<Relay::Snntp>;
using CSnntpClientSocket = CRelayClientSocket<Relay::Snntp>;
using CSnntpServerSocket = CRelayServerSocket<Relay::Snntp>;

}  // namespace qk::proxy
