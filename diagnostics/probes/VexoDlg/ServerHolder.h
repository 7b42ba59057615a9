// The engine object VexoDlg talks to, and in Zezi mode the registration of
// the QKApiCom.dll beside each dump in place of the one registered before.
#pragma once
#include <functional>
#include <string>

#include "outside/qkapicom/QKApiCom.h"

namespace vexo {

using qk::HRESULT;

// A message box of the program: string id, error (0: none), inserts.
using Reporter = std::function<int(unsigned id, qk::DWORD error, qk::UINT type, const std::string& first,
                                   const std::string& second)>;

class ServerHolder {
 public:
  explicit ServerHolder(Reporter report) : m_report(std::move(report)) {}
  ~ServerHolder() { Release(); }

  // The object in process, asking for IQKDiagnostics: S_OK or the failure.
  HRESULT CreateServerObject();
  void Release();
  qk::IQKDiagnostics* Diagnostics() const { return m_diagnostics; }

  // Registers the server at newPath in place of the registered one (asking
  // first); false when it could not be registered.
  bool RegisterServerBesideDump(const std::string& newPath);
  // Unregisters a dump's server and registers the earlier one again.
  void RestoreServerRegistration();

 private:
  Reporter m_report;
  qk::IQKDiagnostics* m_diagnostics = nullptr;
  std::string m_earlierServer;  // empty: none remembered
  bool m_registeredForDump = false;
};

// Calls a library's DllRegisterServer or DllUnregisterServer: 0, the system
// error when the library or the export is missing, or the export's failure.
qk::DWORD CallRegistrationEntry(const std::string& library, const char* entry);

}  // namespace vexo
