/*
 * Provides the COM calls for initialising threads, creating objects and turning ids into text and
 * back. An in-process creation finds the class's library in the registry, loads it, asks
 * DllGetClassObject for the factory and queries the new object for each wanted interface; a
 * creation meant for another member goes to CreateRemoteInstance. The calling thread must have
 * initialised COM before it creates objects. The loaded libraries and the count of initialised
 * threads are shared by the process under one lock, which is not held while a library's COM
 * exports run.
 */
#include "platform/com/runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/machine.h"
#include "platform/com/remote.h"
#include "platform/process/code_libraries.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "platform/text/message_module.h"

namespace qk {

namespace {

// Open initialisations of this thread; only the step from 0 to 1 and the one back to 0 change the
// shared count.
thread_local int t_initCount = 0;

struct ServerLibrary {
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
};

struct Runtime {
  std::mutex lock;
  int initializedThreads = 0;
  bool securitySet = false;
  std::map<HMODULE, ServerLibrary> libraries;
};

Runtime& R() {
  static Runtime* r = new Runtime;  // lives as long as the process
  return *r;
}

std::optional<std::string> ClassesString(const std::string& path, std::string_view name = "") {
  registry::Key key;
  if (registry::Key::OpenRoot(registry::Root::ClassesRoot).Open(path, key) != 0) return std::nullopt;
  registry::Value v;
  if (key.GetValue(name, v) != 0 || (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ))
    return std::nullopt;
  std::string text(v.data.begin(), v.data.end());
  // Registry text may carry its terminator in the data, so it is cut at the first NUL: the four
  // bytes of "abc" with its NUL give three characters.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// DllGetClassObject of the class's InprocServer32 library, loaded once.
HRESULT InprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  auto path = ClassesString("CLSID\\" + com::GuidText(clsid) + "\\InprocServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadLibraryExA(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return CO_E_DLLNOTFOUND;
  ServerLibrary library;
  library.getClassObject = process::ExportAs<DllGetClassObjectFunction>(module, "DllGetClassObject");
  library.canUnloadNow = process::ExportAs<DllCanUnloadNowFunction>(module, "DllCanUnloadNow");
  if (!library.getClassObject) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  {
    // LoadLibraryExA adds a load on each call, so when the module is already listed the extra one
    // is given back.
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    // The runtime holds one load of each library it uses.
    if (!r.libraries.emplace(module, library).second) FreeLibrary(module);
  }
  // Called after the lock is gone: server code may call back into the runtime, and the mutex is
  // not recursive.
  return library.getClassObject(clsid, iid, object);
}

// Without the remote flag the answer is false. With it, another member is used if the server name
// is a foreign one or the in-process flag is absent; with both flags and no name the object is
// made here.
bool WantsRemote(DWORD context, COSERVERINFO* server) {
  if (!(context & CLSCTX_REMOTE_SERVER)) return false;
  bool named = server && server->pwszName && *server->pwszName &&
               !com::IsOwnComputerName(text::WideToAnsi(server->pwszName));
  return named || !(context & CLSCTX_INPROC_SERVER);
}

std::string ServerName(COSERVERINFO* server) {
  return server && server->pwszName ? text::WideToAnsi(server->pwszName) : std::string();
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
  // S_FALSE still counts as an initialisation and needs its own CoUninitialize.
  if (t_initCount++ > 0) return S_FALSE;
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  ++r.initializedThreads;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
HRESULT OleInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // A call without a matching initialisation is ignored, and a nested one only lowers the thread's
  // count.
  if (t_initCount == 0 || --t_initCount > 0) return;
  bool last;
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    last = --r.initializedThreads == 0;
  }
  // CoFreeUnusedLibraries takes the same lock, so it must run after the block above has ended.
  if (last) CoFreeUnusedLibraries();
}

void OleUninitialize() { CoUninitialize(); }

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  if (auto configured = machine::Machine::Current().Value("com", "SecurityError")) {
    char* end = nullptr;
    // Base 0 accepts "0x80070005" as well as a decimal number. A configured non-zero code is
    // returned on each call and leaves securitySet alone.
    unsigned long code = std::strtoul(configured->c_str(), &end, 0);
    if (end != configured->c_str() && code != 0) return MakeHresult(static_cast<DWORD>(code));
  }
  auto& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.securitySet) return RPC_E_TOO_LATE;
  r.securitySet = true;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  // A class object does not travel: only instances come from another member.
  if (WantsRemote(context, server)) return E_NOINTERFACE;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return InprocClassObject(clsid, iid, object);
}

HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server, DWORD count,
                           MULTI_QI* results) {
  if (!results || count == 0) return E_INVALIDARG;
  // Cleared ahead of the tests below, so their early returns leave null pointers behind.
  for (DWORD i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (WantsRemote(context, server)) return com::CreateRemoteInstance(ServerName(server), clsid, count, results);
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  if (HRESULT hr = InprocClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)); FAILED(hr))
    return hr;
  IUnknown* instance = nullptr;
  // The object is made through IUnknown first, and each successful query then adds a reference
  // that belongs to the caller. Releasing instance afterwards gives up the creation's own
  // reference.
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&instance));
  factory->Release();
  if (FAILED(hr)) return hr;
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) {
    results[i].hr = instance->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    if (SUCCEEDED(results[i].hr)) ++found;
    else results[i].pItf = nullptr;
  }
  instance->Release();
  return found == count ? S_OK : found == 0 ? E_NOINTERFACE : CO_S_NOTALLINTERFACES;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  MULTI_QI one{&iid, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(clsid, outer, context, nullptr, 1, &one);
  *object = one.pItf;
  return FAILED(hr) ? hr : one.hr;
}

void CoFreeUnusedLibraries() {
  std::map<HMODULE, ServerLibrary> candidates;
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.lock);
    // Works on a copy because DllCanUnloadNow is called without the lock and may re-enter the
    // runtime.
    candidates = r.libraries;
  }
  for (auto& [module, library] : candidates) {
    // A library that does not export DllCanUnloadNow stays loaded.
    if (!library.canUnloadNow || library.canUnloadNow() != S_OK) continue;
    {
      auto& r = R();
      std::lock_guard<std::mutex> g(r.lock);
      // Nothing erased means another thread has already taken this entry, so the runtime's one
      // load is freed once.
      if (!r.libraries.erase(module)) continue;
    }
    FreeLibrary(module);
  }
}

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  std::u16string_view wide(text);
  // Text without a leading brace is tried as a ProgID; empty text goes on to IIDFromString and
  // fails its length test.
  if (!wide.empty() && wide.front() != u'{') {
    HRESULT hr = CLSIDFromProgID(text, clsid);
    return FAILED(hr) ? CO_E_CLASSSTRING : hr;
  }
  return IIDFromString(text, clsid);
}

HRESULT IIDFromString(const OLECHAR* text, IID* iid) {
  if (!text || !iid) return E_INVALIDARG;
  std::u16string_view wide(text);
  std::string narrow;
  for (char16_t c : wide) {
    // Narrowing would otherwise turn U+0141 into 'A', a valid hex digit.
    if (c > 0x7F) return CO_E_CLASSSTRING;
    narrow.push_back(static_cast<char>(c));
  }
  // Only the braced form is a class string.
  auto guid = narrow.size() == 38 ? com::ParseGuid(narrow) : std::nullopt;
  if (!guid) return CO_E_CLASSSTRING;
  *iid = *guid;
  return S_OK;
}

int StringFromGUID2(REFGUID guid, OLECHAR* buffer, int size) {
  std::string text = com::GuidText(guid);
  // The size counts characters with the terminator: 38 for the text plus 1, so 39 is the least
  // that fits, and 38 returns 0 with the buffer untouched.
  if (!buffer || size < static_cast<int>(text.size()) + 1) return 0;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::string name = text::WideToAnsi(progId);
  // CurVer names the current version's ProgID; a short chain at most.
  for (int hop = 0; hop < 8; ++hop) {
    // From "QKApiCom.QKApiCom" one hop reaches "QKApiCom.QKApiCom.1", where a missing CurVer ends
    // the walk. The limit of 8 stops names that refer to each other.
    auto current = ClassesString(name + "\\CurVer");
    if (!current || current->empty() || *current == name) break;
    name = *current;
  }
  auto text = ClassesString(name + "\\CLSID");
  if (!text) return CO_E_CLASSSTRING;
  auto guid = com::ParseGuid(*text);
  if (!guid) return CO_E_CLASSSTRING;
  *clsid = *guid;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  auto text = ClassesString("CLSID\\" + com::GuidText(clsid) + "\\ProgID");
  if (!text) return REGDB_E_CLASSNOTREG;
  std::u16string wide = text::AnsiToWide(*text);
  // The caller owns this block and frees it with CoTaskMemFree.
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}

// malloc(0) may return null, so at least one byte is requested and null can only mean failure.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace qk
