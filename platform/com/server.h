// What every in-process COM server of the suite shares: its exports'
// linkage, the count of its live objects and locks (DllCanUnloadNow), and a
// class factory of one class.
#pragma once
#include <atomic>
#include <new>

#include "platform/com/runtime.h"
#include "platform/com/unknown.h"

// An export of a server library: found by GetProcAddress under its own name.
#define QK_COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace qk::com {

// The library's live objects and locks.
class ServerModule {
 public:
  static void ObjectCreated() { Count().fetch_add(1); }
  static void ObjectDestroyed() { Count().fetch_sub(1); }
  // S_OK when nothing holds the library, else S_FALSE.
  static HRESULT CanUnloadNow() { return Count().load() == 0 ? S_OK : S_FALSE; }

 private:
  static std::atomic<long>& Count() {
    static std::atomic<long> count{0};
    return count;
  }
};

// The reference count of an object that frees itself on its last Release
// and keeps its library loaded while it lives.
class RefCounted {
 public:
  RefCounted() { ServerModule::ObjectCreated(); }
  virtual ~RefCounted() { ServerModule::ObjectDestroyed(); }
  ULONG AddRefImpl() { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  ULONG ReleaseImpl() {
    long left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> m_refs{1};
};

// The class factory of Object, which has a constructor without arguments
// and QueryInterface. Create may refuse with a failure of its own: the hook
// answers S_OK to go on.
template <typename Object>
class ClassFactory final : public IClassFactory, RefCounted {
 public:
  using CreateCheck = HRESULT (*)();
  explicit ClassFactory(CreateCheck check = nullptr) : m_check(check) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (m_check)
      if (HRESULT hr = m_check(); FAILED(hr)) return hr;
    auto* instance = new (std::nothrow) Object();
    if (!instance) return E_OUTOFMEMORY;
    HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ServerModule::ObjectCreated();
    else
      ServerModule::ObjectDestroyed();
    return S_OK;
  }

 private:
  CreateCheck m_check;
};

}  // namespace qk::com
