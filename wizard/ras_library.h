// CRasLibrary: Remote Access bound at run time. "rasapi32.dll" is loaded by
// name when needed (a member without Dial-Up Networking has none) and its
// seven calls are taken by name; the connection list is read into a buffer
// of its own. The dial state is the process's, written by the dial callback
// on the Remote Access thread and polled by the connection test.
#pragma once
#include <atomic>
#include <memory>

#include "platform/base/types.h"
#include "platform/com/hresult.h"
#include "platform/ras/rasapi32.h"

namespace nsgwizard {

// What the callback and the test share.
struct DialState {
  std::atomic<int> lastState{-1};
  std::atomic<int> connected{0};  // 3 while connected
  std::atomic<qk::ras::HRASCONN> handle{nullptr};
  std::atomic<qk::DWORD> lastError{0};
};
DialState& TheDialState();

// The notifier of a dial (type 0).
void RasDialCallback(qk::UINT message, qk::ras::RASCONNSTATE state, qk::DWORD error);

}  // namespace nsgwizard

class CRasLibrary {
 public:
  using DWORD = qk::DWORD;
  CRasLibrary() = default;
  ~CRasLibrary();
  CRasLibrary(const CRasLibrary&) = delete;
  CRasLibrary& operator=(const CRasLibrary&) = delete;

  // 0 when the library and all seven calls are there, else 1.
  int LoadRas();

  DWORD Dial(qk::ras::RASDIALPARAMS* params, qk::ras::RASDIALFUNC notifier, qk::ras::HRASCONN* connection);
  DWORD HangUp(qk::ras::HRASCONN connection);
  DWORD GetConnectStatus(qk::ras::HRASCONN connection, qk::ras::RASCONNSTATUS* status);
  DWORD EnumEntries(qk::ras::RASENTRYNAME* entries, DWORD* bytes, DWORD* count);
  DWORD EnumConnections(qk::ras::RASCONN* connections, DWORD* bytes, DWORD* count);
  DWORD GetErrorString(qk::UINT code, char* buffer, DWORD size);
  DWORD GetEntryDialParams(qk::ras::RASDIALPARAMS* params, qk::BOOL* passwordRetrieved);

  // Hangs up and gives the port time to reset; the dial state is cleared
  // (the last error stays). E_FAIL for a null handle.
  qk::HRESULT HangUpAndWait(qk::ras::HRASCONN connection);
  // The active connections (room for two); 0 or the Remote Access error.
  DWORD ListConnections(qk::ras::RASCONN** first, DWORD* count);

 private:
  using DialFn = DWORD (*)(const qk::ras::RASDIALEXTENSIONS*, const char*, const qk::ras::RASDIALPARAMS*, DWORD,
                           void*, qk::ras::HRASCONN*);
  using ErrorStringFn = DWORD (*)(qk::UINT, char*, DWORD);
  using HangUpFn = DWORD (*)(qk::ras::HRASCONN);
  using ConnectStatusFn = DWORD (*)(qk::ras::HRASCONN, qk::ras::RASCONNSTATUS*);
  using EnumEntriesFn = DWORD (*)(const char*, const char*, qk::ras::RASENTRYNAME*, DWORD*, DWORD*);
  using EnumConnectionsFn = DWORD (*)(qk::ras::RASCONN*, DWORD*, DWORD*);
  using EntryDialParamsFn = DWORD (*)(const char*, qk::ras::RASDIALPARAMS*, qk::BOOL*);

  DWORD m_listed = 0;
  DWORD m_bufferSize = 0;
  std::unique_ptr<qk::ras::RASCONN[]> m_buffer;
  qk::ras::RASCONN* m_first = nullptr;
  DWORD m_count = 0;
  qk::HMODULE m_module = nullptr;
  EntryDialParamsFn m_getEntryDialParams = nullptr;
  ErrorStringFn m_getErrorString = nullptr;
  DialFn m_dial = nullptr;
  HangUpFn m_hangUp = nullptr;
  ConnectStatusFn m_getConnectStatus = nullptr;
  EnumEntriesFn m_enumEntries = nullptr;
  EnumConnectionsFn m_enumConnections = nullptr;
};

// The library the connection test uses, the process's one.
CRasLibrary& TheTestRasLibrary();
