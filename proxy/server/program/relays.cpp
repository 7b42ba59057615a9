/*
 * Two lookups indexed by a relay's enum value: fixed class names and ports, and one changeable
 * server name per relay.
 */
#include "relays.h"

namespace qk::proxy {

const RelayInfo& InfoOf(Relay relay) {
  // Rows must keep the order of Relay: Relay::Nntp, value 2, gets port 119.
  static const RelayInfo kInfo[] = {
      {"CSmtpListener", "CSmtpClientSocket", "CSmtpServerSocket", 25},
      {"CPop3Listener", "CPop3ClientSocket", "CPop3ServerSocket", 110},
      {"CNntpListener", "CNntpClientSocket", "CNntpServerSocket", 119},
      {"CSsmtpListener", "CSsmtpClientSocket", "CSsmtpServerSocket", 465},
      {"CSpop3Listener", "CSpop3ClientSocket", "CSpop3ServerSocket", 995},
      {"CSnntpListener", "CSnntpClientSocket", "CSnntpServerSocket", 563},
  };
  return kInfo[static_cast<int>(relay)];
}

std::string& RelayServerName(Relay relay) {
  static std::string names[6];
  return names[static_cast<int>(relay)];
}

}  // namespace qk::proxy
