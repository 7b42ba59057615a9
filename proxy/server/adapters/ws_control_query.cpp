/*
 * Walks the TCP/IP stack's interfaces and finds the IP address of each through raw control
 * queries. The constructor starts Winsock 1.1 and loads the entity list, which both the interface
 * walk and the address table scan by way of Query. The table is read at the first address lookup;
 * if that read fails, m_error is set and a later NextInterface returns null as well.
 */
#include "ws_control_query.h"

#include <cstring>

#include "platform/base/error.h"
#include "platform/net/winsock.h"

namespace qk::proxy {

namespace {

constexpr DWORD kInfoQuery = 0;
using namespace net::wsctl;

constexpr DWORD kEntityListBlock = 256;

// Copies the word out because the records are plain byte buffers with no promised alignment.
DWORD Word(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

CWsControlQuery::CWsControlQuery() {
  net::WSADATA data;
  if (int err = net::WSAStartup(net::MAKEWORD(1, 1), &data)) {
    m_error = err;
    return;
  }
  // Set before the version check, so the destructor balances WSAStartup even when the version is
  // refused.
  m_started = true;
  if (data.wVersion != net::MAKEWORD(1, 1)) {
    m_error = -1;
    return;
  }
  // The stack's query entry point lives in the socket layer itself here.
  m_library = true;
  m_wsControl = &net::WsControl;

  m_entities.assign(kEntityListBlock, 0);
  DWORD len = kEntityListBlock;
  // len goes in as the buffer's capacity and is kept afterwards as the size of the list in bytes.
  if (int err = Query(kGenericEntity, 0, kClassGeneric, kTypeProvider, kEntityListId, m_entities.data(), &len)) {
    m_error = err;
    return;
  }
  m_entitiesSize = len;
}

CWsControlQuery::~CWsControlQuery() {
  m_interfaces.clear();
  m_addressTable.clear();
  m_library = false;
  if (m_started) net::WSACleanup();
}

int CWsControlQuery::Query(DWORD entity, DWORD instance, DWORD cls, DWORD type, DWORD id, BYTE* out,
                           DWORD* outLen) {
  if (!m_wsControl) return -1;
  // Object id (entity, instance, class, type, id) and an empty context.
  BYTE request[kRequestSize] = {};
  const DWORD words[5] = {entity, instance, cls, type, id};
  std::memcpy(request, words, sizeof words);
  DWORD requestLen = sizeof request;
  return m_wsControl(net::WS_IPPROTO_TCP, kInfoQuery, request, &requestLen, out, outLen);
}

const BYTE* CWsControlQuery::FirstInterface() {
  m_nextEntity = 0;
  return NextInterface();
}

const BYTE* CWsControlQuery::NextInterface() {
  if (m_error) return nullptr;
  DWORD count = m_entitiesSize / kEntitySize;
  while (m_nextEntity < count) {
    const BYTE* e = &m_entities[m_nextEntity * kEntitySize];
    // Advanced before the queries, so an interface that fails one is passed over and the loop
    // still ends.
    ++m_nextEntity;
    if (Word(e) != kInterfaceEntity) continue;
    DWORD instance = Word(e + 4);
    BYTE type[4];
    DWORD len = sizeof type;
    if (Query(kInterfaceEntity, instance, kClassGeneric, kTypeProvider, kEntityTypeId, type, &len)) continue;
    auto record = std::make_unique<BYTE[]>(kInterfaceRecordSize);
    std::memset(record.get(), 0, kInterfaceRecordSize);
    len = kInterfaceRecordSize;
    if (Query(kInterfaceEntity, instance, kClassProtocol, kTypeProvider, kStatsId, record.get(), &len)) continue;
    // The vector owns pointers, so its growth leaves records already handed out where they are.
    // FirstInterface restarts the walk without dropping them.
    m_interfaces.push_back(std::move(record));
    ++m_interfaceCount;
    return m_interfaces.back().get();
  }
  return nullptr;
}

bool CWsControlQuery::ReadAddressTable() {
  // Set before any query, so a failed read is not repeated: later lookups find a table size of 0
  // and return null.
  m_addressTableRead = true;
  DWORD count = m_entitiesSize / kEntitySize;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* e = &m_entities[i * kEntitySize];
    if (Word(e) != kIpEntity) continue;
    DWORD instance = Word(e + 4);
    BYTE type[4];
    DWORD len = sizeof type;
    if (int err = Query(kIpEntity, instance, kClassGeneric, kTypeProvider, kEntityTypeId, type, &len)) {
      m_error = err;
      return false;
    }
    BYTE stats[kIpStatsSize] = {};
    len = sizeof stats;
    if (int err = Query(kIpEntity, instance, kClassProtocol, kTypeProvider, kStatsId, stats, &len)) {
      m_error = err;
      return false;
    }
    // Room for one entry per byte of the entity list: 40 bytes of list reserve 40 * 24 = 960
    // bytes.
    m_addressTable.assign(static_cast<size_t>(m_entitiesSize) * kAddressEntrySize, 0);
    len = static_cast<DWORD>(m_addressTable.size());
    if (int err = Query(kIpEntity, instance, kClassProtocol, kTypeProvider, kAddressTableId, m_addressTable.data(),
                        &len)) {
      m_error = err;
      m_addressTable.clear();
      return false;
    }
    m_addressTableSize = len;
    return true;
  }
  m_error = ERROR_NOT_SUPPORTED;
  return false;
}

const BYTE* CWsControlQuery::InterfaceAddress(const BYTE* interfaceRecord) {
  if (!interfaceRecord) return nullptr;
  if (!m_addressTableRead && !ReadAddressTable()) return nullptr;
  DWORD index = Word(interfaceRecord);
  // The bound leaves out a partial last entry, so 60 bytes hold two entries. The first match wins
  // when an interface has several addresses.
  for (DWORD at = 0; at + kAddressEntrySize <= m_addressTableSize; at += kAddressEntrySize)
    if (Word(&m_addressTable[at + 4]) == index) return &m_addressTable[at];
  return nullptr;
}

}  // namespace qk::proxy
