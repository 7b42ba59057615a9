/*
 * Binds Remote Access at run time, forwards calls through the bound pointers and holds the state
 * of the current dial. LoadRas must have returned 0 before the other calls, as the pointers start
 * out null and are used unchecked. Dial stores the handle in the shared state, the callback
 * reports progress there, and HangUpAndWait clears it for the next dial. That state is one per
 * process, so it can follow a single dial at a time.
 */
#include "ras_library.h"

#include "platform/process/code_libraries.h"
#include "platform/sync/sync.h"
#include "platform/text/message_module.h"

using namespace qk;
using namespace qk::ras;

namespace nsgwizard {

DialState& TheDialState() {
  static DialState state;
  return state;
}

void RasDialCallback(UINT, RASCONNSTATE state, DWORD error) {
  DialState& dial = TheDialState();
  dial.lastState = state;
  // A zero does not erase an earlier error; reaching Authenticate or Connected does, so a fault
  // that was overcome on the way is forgotten.
  if (error) dial.lastError = error;
  if (state == RASCS_Authenticate) dial.lastError = 0;
  if (state == RASCS_Connected) {
    dial.connected = 3;
    dial.lastError = 0;
  }
}

}  // namespace nsgwizard

using nsgwizard::TheDialState;

CRasLibrary::~CRasLibrary() {
  m_buffer.reset();
  if (m_module) FreeLibrary(m_module);
}

int CRasLibrary::LoadRas() {
  if (!m_module) m_module = LoadLibraryA("rasapi32.dll");
  if (!m_module) return 1;
  // The chain below stops at the first missing name and leaves the later pointers as they were.
  // The module is loaded once, but the names are bound again on each call.
  auto bind = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    return slot != nullptr;
  };
  const bool all = bind(m_dial, "RasDialA") && bind(m_getErrorString, "RasGetErrorStringA") &&
                   bind(m_hangUp, "RasHangUpA") && bind(m_getConnectStatus, "RasGetConnectStatusA") &&
                   bind(m_enumEntries, "RasEnumEntriesA") && bind(m_enumConnections, "RasEnumConnectionsA") &&
                   bind(m_getEntryDialParams, "RasGetEntryDialParamsA");
  return all ? 0 : 1;
}

DWORD CRasLibrary::Dial(RASDIALPARAMS* params, RASDIALFUNC notifier, HRASCONN* connection) {
  DWORD result = m_dial(nullptr, nullptr, params, 0, reinterpret_cast<void*>(notifier), connection);
  // Stored even when the dial failed, so the caller's handle has to start out null.
  TheDialState().handle = *connection;
  return result;
}

DWORD CRasLibrary::HangUp(HRASCONN connection) { return m_hangUp(connection); }
DWORD CRasLibrary::GetConnectStatus(HRASCONN connection, RASCONNSTATUS* status) {
  return m_getConnectStatus(connection, status);
}
DWORD CRasLibrary::EnumEntries(RASENTRYNAME* entries, DWORD* bytes, DWORD* count) {
  return m_enumEntries(nullptr, nullptr, entries, bytes, count);
}
DWORD CRasLibrary::EnumConnections(RASCONN* connections, DWORD* bytes, DWORD* count) {
  return m_enumConnections(connections, bytes, count);
}
DWORD CRasLibrary::GetErrorString(UINT code, char* buffer, DWORD size) { return m_getErrorString(code, buffer, size); }
DWORD CRasLibrary::GetEntryDialParams(RASDIALPARAMS* params, BOOL* passwordRetrieved) {
  return m_getEntryDialParams(nullptr, params, passwordRetrieved);
}

HRESULT CRasLibrary::HangUpAndWait(HRASCONN connection) {
  if (!connection) return E_FAIL;
  const DWORD result = HangUp(connection);
  // The port needs its time before the entry can be dialled again.
  if (result == 0) sync::Sleep(3000);
  auto& dial = TheDialState();
  // Cleared whether or not the hang-up succeeded.
  dial.connected = 0;
  dial.handle = nullptr;
  dial.lastState = -1;
  return static_cast<HRESULT>(result);
}

DWORD CRasLibrary::ListConnections(RASCONN** first, DWORD* count) {
  constexpr DWORD kRecords = 2;
  m_bufferSize = kRecords * sizeof(RASCONN);
  // Replaces the earlier buffer, so pointers from a previous call end here. A third connection
  // makes the enumeration fail, with the caller's outputs untouched.
  m_buffer = std::make_unique<RASCONN[]>(kRecords);
  m_buffer[0].dwSize = sizeof(RASCONN);
  DWORD bytes = m_bufferSize, found = 0;
  const DWORD error = EnumConnections(m_buffer.get(), &bytes, &found);
  if (error == ERROR_BUFFER_TOO_SMALL || error == 8) {
    m_buffer.reset();
    m_bufferSize = 0;
  }
  if (error) return error;
  m_first = m_buffer.get();
  m_count = found;
  *first = m_first;
  *count = m_count;
  m_listed = 1;
  return 0;
}

CRasLibrary& TheTestRasLibrary() {
  static CRasLibrary library;
  return library;
}
