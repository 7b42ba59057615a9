/*
 * Creates and releases the program's one engine object and swaps which library is registered for
 * its class. CreateServerObject goes through COM, so a dump's library has to be registered before
 * the object is asked for. RegisterServerBesideDump keeps the displaced library in
 * m_earlierServer, and RestoreServerRegistration uses that and m_registeredForDump to undo the
 * swap. Failures to register or unregister are shown through the reporter handed to the
 * constructor.
 */
#include "diagnostics/probes/VexoDlg/ServerHolder.h"

#include "diagnostics/probes/VexoDlg/resource.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/process/code_libraries.h"
#include "platform/process/system_libraries.h"
#include "platform/text/message_module.h"
#include "platform/ui/messagebox.h"

namespace vexo {

using namespace qk;

namespace {

constexpr char kServerKey[] = "SOFTWARE\\Classes\\CLSID\\{AC8C965A-C0B7-11D0-843F-00A02498B24C}\\InprocServer32";

// The library registered for the engine's class now, or "" when none.
std::string RegisteredServer() {
  foundation::QKRegKey key(kServerKey, foundation::QK_ROOT_KEY, foundation::QK_REG_READ);
  if (!key.IsOpen()) return "";
  const char* path = key.GetString("", nullptr);
  return path ? path : "";
}

bool FileExists(const std::string& path) {
  return files::GetFileAttributesA(path.c_str()) != files::INVALID_FILE_ATTRIBUTES;
}

}  // namespace

DWORD CallRegistrationEntry(const std::string& library, const char* entry) {
  HMODULE module = LoadLibraryExA(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return GetLastError();
  DWORD result = 0;
  if (auto function = process::ExportAs<DllRegisterServerFunction>(module, entry)) {
    HRESULT hr = function();
    // Only failure codes are passed on, so an export that returns S_FALSE still gives 0.
    if (FAILED(hr)) result = static_cast<DWORD>(hr);
  } else {
    result = GetLastError();
  }
  FreeLibrary(module);
  return result;
}

HRESULT ServerHolder::CreateServerObject() {
  // A second call drops the earlier object first, so the holder owns at most one reference.
  Release();
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_QKApiCom, nullptr, CLSCTX_INPROC_SERVER, IID_IQKDiagnostics, &object);
  if (SUCCEEDED(hr)) m_diagnostics = static_cast<IQKDiagnostics*>(object);
  return hr;
}

void ServerHolder::Release() {
  if (m_diagnostics) m_diagnostics->Release();
  m_diagnostics = nullptr;
}

bool ServerHolder::RegisterServerBesideDump(const std::string& newPath) {
  std::string registered = RegisteredServer();
  if (!registered.empty() && FileExists(registered)) {
    m_earlierServer = registered;
    if (m_report(IDS_REPLACE_SERVER, 0, MB_YESNO | MB_ICONQUESTION, registered, newPath) != IDYES) {
      // The user keeps the registered server: nothing was changed, so nothing may be left to
      // restore, and true lets the caller create the object from it.
      m_earlierServer.clear();
      return true;
    }
    if (DWORD error = CallRegistrationEntry(m_earlierServer, "DllUnregisterServer")) {
      m_report(IDS_UNREGISTER_FAILED, error, MB_ICONERROR, m_earlierServer, "");
      m_earlierServer.clear();
    }
  }
  if (DWORD error = CallRegistrationEntry(newPath, "DllRegisterServer")) {
    m_report(IDS_REGISTER_FAILED, error, MB_ICONERROR, newPath, "");
    // m_earlierServer stays set here, so the next restore registers the displaced server again.
    return false;
  }
  m_registeredForDump = true;
  return true;
}

void ServerHolder::RestoreServerRegistration() {
  if (m_registeredForDump) {
    m_registeredForDump = false;
    // The registry is read again, so the library unregistered is the one named there now.
    std::string current = RegisteredServer();
    DWORD error = current.empty() ? ERROR_FILE_NOT_FOUND : CallRegistrationEntry(current, "DllUnregisterServer");
    if (error) m_report(IDS_UNREGISTER_FAILED, error, MB_ICONERROR, current, "");
  }
  if (!m_earlierServer.empty()) {
    if (DWORD error = CallRegistrationEntry(m_earlierServer, "DllRegisterServer"))
      m_report(IDS_REREGISTER_FAILED, error, MB_ICONERROR, m_earlierServer, "");
    m_earlierServer.clear();
  }
}

}  // namespace vexo
