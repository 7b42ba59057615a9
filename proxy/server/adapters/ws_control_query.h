// Asks the TCP/IP stack for its interfaces and their addresses.
#pragma once
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/net/winsock.h"

namespace qk::proxy {

class CWsControlQuery {
 public:
  // Starts the socket layer and reads the entity list; Error() tells
  // whether that worked.
  CWsControlQuery();
  ~CWsControlQuery();
  CWsControlQuery(const CWsControlQuery&) = delete;
  CWsControlQuery& operator=(const CWsControlQuery&) = delete;

  int Error() const { return m_error; }

  // The interface records (222 bytes: index in the first word, hardware
  // address at byte 20) in entity-list order; null after the last. The
  // records stay valid as long as the query.
  const BYTE* FirstInterface();
  const BYTE* NextInterface();
  // The address-table entry (24 bytes: address, interface index, ...) of
  // an interface record, or null. The table is read at the first call.
  const BYTE* InterfaceAddress(const BYTE* interfaceRecord);

  static constexpr size_t kInterfaceRecordSize = net::wsctl::kInterfaceRecordSize;
  static constexpr size_t kAddressEntrySize = net::wsctl::kAddressEntrySize;

 private:
  using WsControlProc = int (*)(DWORD, DWORD, void*, DWORD*, void*, DWORD*);
  int Query(DWORD entity, DWORD instance, DWORD cls, DWORD type, DWORD id, BYTE* out, DWORD* outLen);
  bool ReadAddressTable();

  int m_error = 0;
  std::vector<BYTE> m_entities;
  DWORD m_entitiesSize = 0;
  bool m_started = false;
  bool m_library = false;
  WsControlProc m_wsControl = nullptr;
  int m_interfaceCount = 0;
  std::vector<std::unique_ptr<BYTE[]>> m_interfaces;
  DWORD m_nextEntity = 0;
  std::vector<BYTE> m_addressTable;
  DWORD m_addressTableSize = 0;
  bool m_addressTableRead = false;
};

}  // namespace qk::proxy
