/*
 * Gathers this computer's IPv4 addresses when the object is built. On 95 it walks the interface
 * records and sorts the addresses by hardware address into a LAN and a dial-up list, both shaped
 * as HOSTENT. On NT, or on 95 with the fall back after a failed query, the LAN list comes from a
 * host-name lookup at the time of the call. The query error decides which way the getters go.
 */
#include "adapter_addresses.h"

#include <cstring>

#include "platform/base/machine.h"
#include "ws_control_query.h"

namespace qk::proxy {

namespace {

constexpr BYTE kDialupHardware[6] = {0x44, 0x45, 0x53, 0x54, 0x00, 0x00};  // "DEST" 0 0
constexpr std::uint32_t kLoopback = 0x0100007F;                            // 127.0.0.1 in network order

}  // namespace

// The lists are cleared first, so the early returns leave valid empty ones.
CAdapterAddresses::CAdapterAddresses(BYTE fallBack) : m_fallBack(fallBack) {
  Clear(m_lan, m_lanCount, m_lanStorage);
  Clear(m_dialup, m_dialupCount, m_dialupStorage);
  m_isWindows95 = machine::Machine::Current().IsNT() ? 0 : 1;
  if (!m_isWindows95) return;

  CWsControlQuery query;
  m_queryError = query.Error();
  if (m_queryError) return;
  for (const BYTE* record = query.FirstInterface(); record; record = query.NextInterface()) {
    const BYTE* entry = query.InterfaceAddress(record);
    if (!entry) continue;
    std::uint32_t address;
    std::memcpy(&address, entry, 4);
    if (address == 0 || address == kLoopback) continue;
    if (std::memcmp(record + 20, kDialupHardware, sizeof kDialupHardware) == 0)
      Add(m_dialup, m_dialupCount, m_dialupStorage, address);
    else
      Add(m_lan, m_lanCount, m_lanStorage, address);
  }
  // A step that failed on the way leaves nothing half-gathered.
  if (query.Error()) {
    m_queryError = query.Error();
    Clear(m_lan, m_lanCount, m_lanStorage);
    Clear(m_dialup, m_dialupCount, m_dialupStorage);
  }
}

CAdapterAddresses::~CAdapterAddresses() = default;

// The HOSTENT points into storage, so both must live in the same object and stay in place.
void CAdapterAddresses::Clear(net::HOSTENT& list, int& count, List& storage) {
  for (auto& a : storage.owned) a.reset();
  storage.pointers.fill(nullptr);
  list.h_name = nullptr;
  list.h_aliases = nullptr;
  list.h_addrtype = static_cast<std::int16_t>(net::WS_AF_INET);
  list.h_length = 4;
  list.h_addr_list = storage.pointers.data();
  count = 0;
}

// Addresses past the twentieth are dropped; the extra pointer slot holds the closing null.
void CAdapterAddresses::Add(net::HOSTENT& list, int& count, List& storage, std::uint32_t address) {
  if (count >= kMaxAddresses) return;
  storage.owned[count] = std::make_unique<std::uint32_t>(address);
  storage.pointers[count] = reinterpret_cast<char*>(storage.owned[count].get());
  ++count;
  storage.pointers[count] = nullptr;
  list.h_addr_list = storage.pointers.data();
}

// A successful fall back leaves the earlier query error set. The lookup's result belongs to the
// socket library and is not to be freed.
net::HOSTENT* CAdapterAddresses::GetLanAddresses() {
  if (m_isWindows95 && m_queryError == 0) return &m_lan;
  if (m_isWindows95 && !m_fallBack) return nullptr;
  char name[260];
  if (net::gethostname(name, sizeof name) != 0) {
    m_queryError = net::WSAGetLastError();
    return nullptr;
  }
  net::HOSTENT* entry = net::gethostbyname(name);
  if (!entry) m_queryError = net::WSAGetLastError();
  return entry;
}

net::HOSTENT* CAdapterAddresses::GetDialupAddresses() {
  if (m_isWindows95 && m_queryError == 0) return &m_dialup;
  return nullptr;
}

}  // namespace qk::proxy
