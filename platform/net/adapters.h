// The member's network adapters, as the interface query and the lookup of
// the member's own name report them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qk::net {

struct AdapterInfo {
  std::string name;
  std::uint32_t address = 0;  // IPv4, network order; 0 when it has none
  std::uint32_t mask = 0;
  std::array<BYTE, 6> hardware{};
  bool pointToPoint = false;
  bool loopback = false;
};

// Hardware address a point-to-point (dial-up) adapter reports.
inline constexpr std::array<BYTE, 6> kDialupHardware = {0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

// The adapters of machine.ini's [adapters] section when it has any, one a
// line as  name=ADDRESS[/MASK] [HARDWARE] [ppp]  (ADDRESS may be "none",
// HARDWARE as 00-11-22-33-44-55 or 00:11:...); else the host's interfaces
// with their first IPv4 address. Point-to-point ones carry kDialupHardware.
std::vector<AdapterInfo> MemberAdapters();

// The addresses the member's own name resolves to: every adapter address
// but 0.0.0.0 and 127.0.0.1 (127.0.0.1 alone when none is left).
std::vector<std::uint32_t> MemberAddresses();

}  // namespace qk::net
