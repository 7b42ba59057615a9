/*
 * Builds the list of network adapters a member shows, and from it the addresses its own name
 * resolves to. The list comes from the [adapters] lines if there are any, else from the host's
 * interfaces; then connected dial-up lines are laid over it. It is built anew on each call, so
 * changes in the host or the lines show at once. Addresses and masks stay in network order
 * throughout.
 */
#include "platform/net/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "platform/base/machine.h"
#include "platform/ras/line.h"

namespace qk::net {

namespace {

bool ParseHardware(const std::string& text, std::array<BYTE, 6>& out) {
  unsigned v[6];
  char sep1, sep2, sep3, sep4, sep5;
  // 11 is six byte values plus five separators. out is written after all checks pass, so a word
  // that is no hardware address leaves it alone.
  if (std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &v[0], &sep1, &v[1], &sep2, &v[2], &sep3, &v[3],
                  &sep4, &v[4], &sep5, &v[5]) != 11)
    return false;
  for (char c : {sep1, sep2, sep3, sep4, sep5})
    if (c != '-' && c != ':') return false;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<BYTE>(v[i]);
  return true;
}

std::vector<AdapterInfo> FromIni(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::vector<AdapterInfo> out;
  for (const auto& [name, value] : lines) {
    AdapterInfo a;
    a.name = name;
    std::istringstream in(value);
    std::string addr, word;
    in >> addr;
    // "none" or an empty value leaves address and mask 0, but the adapter is still listed.
    if (addr != "none" && !addr.empty()) {
      std::string mask = "255.255.255.0";
      if (auto slash = addr.find('/'); slash != std::string::npos) {
        mask = addr.substr(slash + 1);
        addr.resize(slash);
      }
      in_addr ia{}, im{};
      // A bad address drops the whole line, while a bad mask falls back to 255.255.255.0.
      if (inet_pton(AF_INET, addr.c_str(), &ia) != 1) continue;
      if (inet_pton(AF_INET, mask.c_str(), &im) != 1) im.s_addr = htonl(0xFFFFFF00u);
      a.address = ia.s_addr;
      a.mask = im.s_addr;
    }
    while (in >> word) {
      if (word == "ppp" || word == "PPP")
        a.pointToPoint = true;
      else
        ParseHardware(word, a.hardware);
    }
    // Done after all words are read, so ppp wins over a HARDWARE word whichever comes first.
    if (a.pointToPoint) a.hardware = kDialupHardware;
    a.loopback = (ntohl(a.address) >> 24) == 127 && !a.pointToPoint;
    out.push_back(a);
  }
  return out;
}

std::vector<AdapterInfo> FromHost() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // getifaddrs gives one record per interface and address family; keying by index merges them into
  // one adapter.
  std::map<unsigned, AdapterInfo> byIndex;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    unsigned index = if_nametoindex(i->ifa_name);
    if (index == 0) continue;
    AdapterInfo& a = byIndex[index];
    a.name = i->ifa_name;
    a.pointToPoint = (i->ifa_flags & IFF_POINTOPOINT) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    if (!i->ifa_addr) continue;
    // The zero test keeps the first IPv4 address and ignores later ones of the same interface.
    if (i->ifa_addr->sa_family == AF_INET && a.address == 0) {
      a.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      if (i->ifa_netmask) a.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    } else if (i->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
      // Other lengths would not fit the six-byte field, so such an interface keeps zeros.
      if (ll->sll_halen == 6) std::copy(ll->sll_addr, ll->sll_addr + 6, a.hardware.begin());
    }
  }
  freeifaddrs(list);
  std::vector<AdapterInfo> out;
  for (auto& [index, a] : byIndex) {
    // Set after merging, so that no later packet record can overwrite it.
    if (a.pointToPoint) a.hardware = kDialupHardware;
    out.push_back(a);
  }
  return out;
}

// A connected Remote Access line gives the dial-up adapter its address: the
// first point-to-point adapter without one, else an adapter of its own.
void AddDialupLines(std::vector<AdapterInfo>& adapters) {
  for (std::uint32_t address : ras::ConnectedLineAddresses()) {
    auto idle = std::find_if(adapters.begin(), adapters.end(),
                             [](const AdapterInfo& a) { return a.pointToPoint && a.address == 0; });
    if (idle == adapters.end()) {
      AdapterInfo a;
      a.name = "Dial-Up Adapter";
      a.pointToPoint = true;
      a.hardware = kDialupHardware;
      // The insert may move the vector's storage, so its returned iterator replaces the old one.
      idle = adapters.insert(adapters.end(), a);
    }
    // With its address filled, this adapter no longer counts as idle, and the next line takes
    // another.
    idle->address = address;
    idle->mask = htonl(0xFFFFFFFFu);
  }
}

}  // namespace

std::vector<AdapterInfo> MemberAdapters() {
  auto lines = machine::Machine::Current().Section("adapters");
  // Any line in the section shuts out the host's interfaces, even if FromIni then skips it.
  std::vector<AdapterInfo> adapters = !lines.empty() ? FromIni(lines) : FromHost();
  AddDialupLines(adapters);
  return adapters;
}

std::vector<std::uint32_t> MemberAddresses() {
  std::vector<std::uint32_t> out;
  for (const auto& a : MemberAdapters()) {
    if (a.address == 0 || a.address == htonl(INADDR_LOOPBACK)) continue;
    if (std::find(out.begin(), out.end(), a.address) == out.end()) out.push_back(a.address);
  }
  if (out.empty()) out.push_back(htonl(INADDR_LOOPBACK));
  return out;
}

}  // namespace qk::net
