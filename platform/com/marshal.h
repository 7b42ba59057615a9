// Interfaces that travel to another member: each has a proxy (the caller's
// side, which turns a call into a frame) and a stub (the service's side,
// which reads the frame and calls the object). A library of proxies and
// stubs registers them when it is loaded; an interface without one does
// not travel (E_NOINTERFACE).
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/com/frame.h"
#include "platform/com/unknown.h"

namespace qk::com {

class Connection;  // the caller's connection to a member's service

// One object on the other member, as its proxy sees it.
class RemoteObject {
 public:
  RemoteObject(std::shared_ptr<Connection> connection, DWORD id, const IID& iid);
  ~RemoteObject();  // tells the service to release the object
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  // Sends the call with its arguments and waits for the reply; the
  // outputs are then read from Outputs(). A raised exception is raised
  // again here; a lost connection gives HRESULT_SERVER_UNAVAILABLE.
  class Call {
   public:
    Call(RemoteObject& object, DWORD slot);
    FrameWriter& Arguments() { return m_arguments; }
    HRESULT Invoke();
    FrameReader& Outputs() { return *m_outputs; }

   private:
    RemoteObject& m_object;
    FrameWriter m_arguments{FrameKind::Call};
    std::vector<BYTE> m_reply;
    std::optional<FrameReader> m_outputs;
  };

 private:
  std::shared_ptr<Connection> m_connection;
  DWORD m_id;
  IID m_iid;
};

// A proxy's reference count and identity: Interface's IUnknown and
// QueryInterface for Interface only.
template <typename Interface>
class Proxy : public Interface {
 public:
  Proxy(std::unique_ptr<RemoteObject> object, const IID& iid) : m_object(std::move(object)), m_iid(iid) {}
  virtual ~Proxy() = default;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == m_iid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    long left = --m_refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  RemoteObject& Remote() { return *m_object; }

 private:
  std::unique_ptr<RemoteObject> m_object;
  IID m_iid;
  std::atomic<long> m_refs{1};
};

// Makes the proxy of an object; its reference is the caller's.
using ProxyFactory = IUnknown* (*)(std::unique_ptr<RemoteObject> object);
// Calls the slot of the object with the arguments read from the frame and
// writes the outputs; false for a malformed frame or an unknown slot.
using StubInvoker = bool (*)(IUnknown* object, DWORD slot, FrameReader& arguments, FrameWriter& outputs,
                             HRESULT& result);

struct Marshaller {
  ProxyFactory makeProxy = nullptr;
  StubInvoker invoke = nullptr;
};

void RegisterMarshaller(const IID& iid, Marshaller marshaller);
std::optional<Marshaller> FindMarshaller(const IID& iid);

}  // namespace qk::com
