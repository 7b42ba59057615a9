// This computer's IPv4 addresses split into LAN and dial-up lists, for
// binding the proxy's outgoing connections.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/net/winsock.h"

namespace qk::proxy {

class CAdapterAddresses {
 public:
  // Gathers the lists at once. fallBack 1 lets a failed interface query on
  // the 95 identity be replaced by the host-name lookup.
  explicit CAdapterAddresses(BYTE fallBack = 0);
  virtual ~CAdapterAddresses();
  CAdapterAddresses(const CAdapterAddresses&) = delete;
  CAdapterAddresses& operator=(const CAdapterAddresses&) = delete;

  // The LAN list, or null; on NT (or the fall back) the addresses of this
  // computer's host name.
  net::HOSTENT* GetLanAddresses();
  // The dial-up list; null unless the 95 interface query worked.
  net::HOSTENT* GetDialupAddresses();

  int QueryError() const { return m_queryError; }
  int LanCount() const { return m_lanCount; }
  int DialupCount() const { return m_dialupCount; }

  static constexpr int kMaxAddresses = 20;

 private:
  struct List {
    std::array<std::unique_ptr<std::uint32_t>, kMaxAddresses> owned;
    std::array<char*, kMaxAddresses + 1> pointers{};
  };
  static void Add(net::HOSTENT& list, int& count, List& storage, std::uint32_t address);
  static void Clear(net::HOSTENT& list, int& count, List& storage);

  BYTE m_isWindows95 = 0;
  net::HOSTENT m_lan{};
  int m_lanCount = 0;
  net::HOSTENT m_dialup{};
  int m_dialupCount = 0;
  int m_queryError = 0;
  BYTE m_fallBack = 0;
  List m_lanStorage;
  List m_dialupStorage;
};

}  // namespace qk::proxy
