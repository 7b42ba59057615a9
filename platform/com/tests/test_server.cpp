// A small COM server for the layer's tests: one class with two interfaces.
#include <string>

#include "platform/com/server.h"
#include "platform/com/tests/test_server.h"
#include "platform/process/code_libraries.h"
#include "platform/process/module.h"

using namespace qk;
using namespace qk::comtest;

namespace {

// Atomic, so objects may come and go on several threads without losing count.
std::atomic<long> g_live{0};

// Both interfaces share one reference count, so the object lives until the last pointer of either
// kind is released.
class Counter final : public ICounter, public IRaiser, com::RefCounted {
 public:
  Counter() { ++g_live; }
  ~Counter() override { --g_live; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    // IUnknown is always answered with the ICounter pointer, so callers can compare identities.
    if (iid == IID_IUnknown || iid == IID_ICounter)
      *object = static_cast<ICounter*>(this);
    else if (iid == IID_IRaiser)
      *object = static_cast<IRaiser*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  LONG Next() override { return ++m_value; }
  HRESULT Raise(DWORD code) override { throw com::StructuredException(code); }
  HRESULT Save(IStorage* storage) override {
    IStorage* saved = nullptr;
    // Without STGM_CREATE, a second Save into the same storage fails here because the name exists.
    if (HRESULT hr = storage->CreateStorage(u"Saved", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &saved); FAILED(hr))
      return hr;
    IStream* stream = nullptr;
    HRESULT hr = saved->CreateStream(u"Contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream);
    if (SUCCEEDED(hr)) {
      static const char kText[] = "saved by the server";
      // Leaves out the terminator: the array has 20 bytes and 19 are written.
      hr = stream->Write(kText, sizeof kText - 1, nullptr);
      stream->Release();
    }
    saved->Release();
    return hr;
  }

 private:
  LONG m_value = 0;
};

// Keeps the text alive after OwnPath returns; the next call replaces it.
std::string g_path;

}  // namespace

QK_COM_EXPORT const char* OwnPath() {
  // Looks the module up by an address in its own code, so each loaded copy reports its own path.
  HMODULE self = process::CodeLibraryOfAddress(reinterpret_cast<const void*>(&OwnPath));
  char path[1024] = {};
  g_path = self && GetModuleFileNameA(self, path, sizeof path) ? path : "";
  return g_path.c_str();
}

QK_COM_EXPORT long LiveObjects() { return g_live.load(); }

QK_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  *object = nullptr;
  if (clsid != CLSID_TestServer) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new com::ClassFactory<Counter>();
  HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the creating reference. The caller's remains if the query worked; otherwise the factory
  // is freed.
  factory->Release();
  return hr;
}

QK_COM_EXPORT HRESULT DllCanUnloadNow() { return com::ServerModule::CanUnloadNow(); }

namespace {
com::ClassRegistration Entry() {
  com::ClassRegistration e;
  e.clsid = CLSID_TestServer;
  e.typeName = "Test Counter";
  // Registers the path this copy was loaded by.
  e.libraryPath = OwnPath();
  e.threadingModel = "Both";
  e.progId = "QKComTest.Counter.2";
  e.versionIndependentProgId = "QKComTest.Counter";
  e.programmable = true;
  return e;
}
}  // namespace

QK_COM_EXPORT HRESULT DllRegisterServer() { return com::RegisterClass(Entry()); }
// Uses the same entry as registration, so both work on the same keys.
QK_COM_EXPORT HRESULT DllUnregisterServer() { return com::UnregisterClass(Entry()); }
