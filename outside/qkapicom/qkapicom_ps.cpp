// The proxies and stubs of the engine's two interfaces that travel to
// another member, IQKDiagnostics and IQKNodeDirectory. A program that
// talks to another member's engine links this library; it registers them
// when loaded.
#include "outside/qkapicom/QKApiCom.h"
#include <deque>

#include "platform/com/marshal.h"

namespace qk::qkapicom {

namespace {

using com::FrameReader;
using com::FrameWriter;
using com::RemoteObject;

// An output text: the caller's, or freed when the caller passed no place.
bool TakeBstr(FrameReader& in, BSTR* out) {
  BSTR text = nullptr;
  if (!in.GetBstr(text)) return false;
  // By now the string has left the frame and is ours, so it is either handed over or freed.
  if (out)
    *out = text;
  else
    SysFreeString(text);
  return true;
}

// The value is read even when the caller wants none, so the next output lines up. The cast narrows
// where needed: a SHORT of -1 travels as 0xFFFFFFFF and comes back as -1.
template <typename T>
bool Take32(FrameReader& in, T* out) {
  DWORD v;
  if (!in.Get32(v)) return false;
  if (out) *out = static_cast<T>(v);
  return true;
}

// The outputs came back malformed: the call's result cannot be trusted.
HRESULT Checked(bool ok, HRESULT hr) { return ok ? hr : HRESULT_SERVER_UNAVAILABLE; }

// The calling side of IQKDiagnostics. Each method writes its in-arguments to a frame, invokes its
// slot and reads the outputs in the order InvokeDiagnostics wrote them. The slot numbers are the
// vtable positions given in QKApiCom.h, so a change to a signature or slot has to be made there,
// here and in the stub together.
class DiagnosticsProxy final : public com::Proxy<IQKDiagnostics> {
 public:
  explicit DiagnosticsProxy(std::unique_ptr<RemoteObject> o) : Proxy(std::move(o), IID_IQKDiagnostics) {}

  HRESULT ExecuteDbgExtCmd(LONG flags, BSTR command, DWORD* context) override {
    RemoteObject::Call call(Remote(), 3);
    call.Arguments().Put32(static_cast<DWORD>(flags)).PutBstr(command);
    HRESULT hr = call.Invoke();
    // With this result no outputs are read and the caller's variables stay as they were. Under any
    // other, failures included, they are read, because the stub writes them whatever the method
    // returned.
    if (hr == HRESULT_SERVER_UNAVAILABLE) return hr;
    return Checked(Take32(call.Outputs(), context), hr);
  }
  HRESULT GetDbgExtCmdOutput(DWORD context, ULONG maxUnits, BSTR* text, ULONG* length, BOOL* more) override {
    RemoteObject::Call call(Remote(), 4);
    call.Arguments().Put32(context).Put32(maxUnits);
    HRESULT hr = call.Invoke();
    if (hr == HRESULT_SERVER_UNAVAILABLE) return hr;
    auto& out = call.Outputs();
    // The order is fixed by the stub: text, length, more. && evaluates from left to right and
    // stops at the first value that cannot be read.
    return Checked(TakeBstr(out, text) && Take32(out, length) && Take32(out, more), hr);
  }
  HRESULT EndDbgExtCmd(DWORD context) override { return Simple(5, [&](FrameWriter& a) { a.Put32(context); }); }
  HRESULT NotifyScanStart(LONG delayMinutes, BSTR text) override {
    return Simple(19, [&](FrameWriter& a) { a.Put32(static_cast<DWORD>(delayMinutes)).PutBstr(text); });
  }
  HRESULT NotifyScanAbort(LONG time, BSTR text) override {
    return Simple(20, [&](FrameWriter& a) { a.Put32(static_cast<DWORD>(time)).PutBstr(text); });
  }
  HRESULT NotifyScanEnd(BSTR text) override { return Simple(21, [&](FrameWriter& a) { a.PutBstr(text); }); }

  // Answered on this side without a trip to the other member; the stub has no case for these
  // slots.
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }

 private:
  // For slots without outputs: write fills in the arguments, and the result of Invoke is returned
  // as it is.
  template <typename Write>
  HRESULT Simple(DWORD slot, Write write) {
    RemoteObject::Call call(Remote(), slot);
    write(call.Arguments());
    return call.Invoke();
  }
};

// The calling side of IQKNodeDirectory, paired with InvokeDirectory in the same way.
class DirectoryProxy final : public com::Proxy<IQKNodeDirectory> {
 public:
  explicit DirectoryProxy(std::unique_ptr<RemoteObject> o) : Proxy(std::move(o), IID_IQKNodeDirectory) {}

  HRESULT GetNodeReachability(BSTR node, SHORT* unreachable) override {
    RemoteObject::Call call(Remote(), 4);
    call.Arguments().PutBstr(node);
    HRESULT hr = call.Invoke();
    if (hr == HRESULT_SERVER_UNAVAILABLE) return hr;
    return Checked(Take32(call.Outputs(), unreachable), hr);
  }
  HRESULT GetNodeInfo(BSTR pool, LONG memberId, LONG* attributes, BSTR* name, BSTR* address, BSTR* type,
                      BSTR* extra1, BSTR* extra2, LONG reserved) override {
    RemoteObject::Call call(Remote(), 5);
    // Only the values going in travel, here pool, id and reserved. The out pointers mean nothing
    // in another process and stay on this side.
    call.Arguments().PutBstr(pool).Put32(static_cast<DWORD>(memberId)).Put32(static_cast<DWORD>(reserved));
    HRESULT hr = call.Invoke();
    if (hr == HRESULT_SERVER_UNAVAILABLE) return hr;
    auto& out = call.Outputs();
    return Checked(Take32(out, attributes) && TakeBstr(out, name) && TakeBstr(out, address) &&
                       TakeBstr(out, type) && TakeBstr(out, extra1) && TakeBstr(out, extra2),
                   hr);
  }
  HRESULT GetNodeProperties(BSTR pool, BSTR node, LONG* attributes, LONG* memberId, BSTR* name, BSTR* poolName,
                            BSTR* address, BSTR* type, LONG reserved) override {
    RemoteObject::Call call(Remote(), 6);
    call.Arguments().PutBstr(pool).PutBstr(node).Put32(static_cast<DWORD>(reserved));
    HRESULT hr = call.Invoke();
    if (hr == HRESULT_SERVER_UNAVAILABLE) return hr;
    auto& out = call.Outputs();
    return Checked(Take32(out, attributes) && Take32(out, memberId) && TakeBstr(out, name) &&
                       TakeBstr(out, poolName) && TakeBstr(out, address) && TakeBstr(out, type),
                   hr);
  }
  HRESULT LeaveDirectory(BSTR pool, BSTR computerName, LONG reserved) override {
    RemoteObject::Call call(Remote(), 9);
    call.Arguments().PutBstr(pool).PutBstr(computerName).Put32(static_cast<DWORD>(reserved));
    return call.Invoke();
  }
  HRESULT DeleteNode(BSTR node) override {
    RemoteObject::Call call(Remote(), 12);
    call.Arguments().PutBstr(node);
    return call.Invoke();
  }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
};

// ---- Stubs: the arguments of a slot, the call, its outputs.

// Texts read from a frame, freed when the call is done.
class Texts {
 public:
  ~Texts() {
    for (BSTR b : m_held) SysFreeString(b);
  }
  bool Read(FrameReader& in, BSTR& text) {
    if (!in.GetBstr(text)) return false;
    m_held.push_back(text);
    return true;
  }
  // Gives a method a null place to write a BSTR into and keeps it for the destructor. A place left
  // unfilled does no harm, as SysFreeString ignores null.
  BSTR* Out() {
    m_held.push_back(nullptr);
    return &m_held.back();
  }

 private:
  // A deque, because adding at its end leaves the existing elements where they are. In a vector, a
  // later Read or Out could move them and leave the pointers returned by Out dangling.
  std::deque<BSTR> m_held;
};

bool Get32s(FrameReader& in, LONG& v) {
  DWORD d;
  if (!in.Get32(d)) return false;
  v = static_cast<LONG>(d);
  return true;
}

// False means the request was not understood, through a bad argument, bytes left over or an
// unknown slot, and the method was not called. True means it ran and hr holds its result, good or
// bad. The cast checks nothing, so object must be the object's IQKDiagnostics pointer.
bool InvokeDiagnostics(IUnknown* object, DWORD slot, FrameReader& in, FrameWriter& out, HRESULT& hr) {
  auto* d = static_cast<IQKDiagnostics*>(object);
  Texts texts;
  LONG number = 0;
  DWORD context = 0, units = 0;
  BSTR text = nullptr;
  switch (slot) {
    case 3:
      if (!Get32s(in, number) || !texts.Read(in, text) || !in.AtEnd()) return false;
      hr = d->ExecuteDbgExtCmd(number, text, &context);
      // Sent even after a failure, since the proxy expects it; context started at 0, so a defined
      // value goes out.
      out.Put32(context);
      return true;
    case 4: {
      if (!in.Get32(context) || !in.Get32(units) || !in.AtEnd()) return false;
      BSTR* piece = texts.Out();
      ULONG length = 0;
      BOOL more = FALSE;
      hr = d->GetDbgExtCmdOutput(context, units, piece, &length, &more);
      // PutBstr comes before texts goes out of scope, which frees the piece.
      out.PutBstr(*piece).Put32(length).Put32(static_cast<DWORD>(more));
      return true;
    }
    case 5:
      if (!in.Get32(context) || !in.AtEnd()) return false;
      hr = d->EndDbgExtCmd(context);
      return true;
    case 19:
    // Both take a number and a text, so they share the reading and part only at the call.
    case 20:
      if (!Get32s(in, number) || !texts.Read(in, text) || !in.AtEnd()) return false;
      hr = slot == 19 ? d->NotifyScanStart(number, text) : d->NotifyScanAbort(number, text);
      return true;
    case 21:
      if (!texts.Read(in, text) || !in.AtEnd()) return false;
      hr = d->NotifyScanEnd(text);
      return true;
    default:
      return false;
  }
}

// The serving side of IQKNodeDirectory, with the same meaning of false, true and hr as
// InvokeDiagnostics. Each case reads all its arguments and checks that the frame is used up before
// it calls the method.
bool InvokeDirectory(IUnknown* object, DWORD slot, FrameReader& in, FrameWriter& out, HRESULT& hr) {
  auto* d = static_cast<IQKNodeDirectory*>(object);
  Texts texts;
  BSTR first = nullptr, second = nullptr;
  LONG number = 0, reserved = 0, a = 0, b = 0;
  switch (slot) {
    case 4: {
      if (!texts.Read(in, first) || !in.AtEnd()) return false;
      SHORT unreachable = 0;
      hr = d->GetNodeReachability(first, &unreachable);
      // Widened through LONG to keep the sign, which Take32 narrows back to SHORT.
      out.Put32(static_cast<DWORD>(static_cast<LONG>(unreachable)));
      return true;
    }
    case 5: {
      if (!texts.Read(in, first) || !Get32s(in, number) || !Get32s(in, reserved) || !in.AtEnd()) return false;
      // Five places held at once: name, address, type and the two extras. The loop below sends
      // them in this order, which is the one the proxy reads.
      BSTR* o[5] = {texts.Out(), texts.Out(), texts.Out(), texts.Out(), texts.Out()};
      hr = d->GetNodeInfo(first, number, &a, o[0], o[1], o[2], o[3], o[4], reserved);
      out.Put32(static_cast<DWORD>(a));
      for (BSTR* t : o) out.PutBstr(*t);
      return true;
    }
    case 6: {
      if (!texts.Read(in, first) || !texts.Read(in, second) || !Get32s(in, reserved) || !in.AtEnd()) return false;
      BSTR* o[4] = {texts.Out(), texts.Out(), texts.Out(), texts.Out()};
      hr = d->GetNodeProperties(first, second, &a, &b, o[0], o[1], o[2], o[3], reserved);
      // Attributes before the id, then the four texts, as DirectoryProxy reads them.
      out.Put32(static_cast<DWORD>(a)).Put32(static_cast<DWORD>(b));
      for (BSTR* t : o) out.PutBstr(*t);
      return true;
    }
    case 9:
      if (!texts.Read(in, first) || !texts.Read(in, second) || !Get32s(in, reserved) || !in.AtEnd()) return false;
      hr = d->LeaveDirectory(first, second, reserved);
      return true;
    case 12:
      if (!texts.Read(in, first) || !in.AtEnd()) return false;
      hr = d->DeleteNode(first);
      return true;
    default:
      return false;
  }
}

// Its constructor runs during static initialization, so both interfaces are registered without a
// call from the program. Each IID gets a pair: a maker of proxies for the calling side and the
// stub function for the serving side.
struct Registration {
  Registration() {
    com::RegisterMarshaller(IID_IQKDiagnostics,
                            {[](std::unique_ptr<RemoteObject> o) -> IUnknown* {
                               // The cast selects the interface's own pointer before it becomes an
                               // IUnknown*.
                               return static_cast<IQKDiagnostics*>(new DiagnosticsProxy(std::move(o)));
                             },
                             &InvokeDiagnostics});
    com::RegisterMarshaller(IID_IQKNodeDirectory,
                            {[](std::unique_ptr<RemoteObject> o) -> IUnknown* {
                               return static_cast<IQKNodeDirectory*>(new DirectoryProxy(std::move(o)));
                             },
                             &InvokeDirectory});
  }
} g_registration;

}  // namespace

// Programs that link the library call it, so the linker keeps it.
void RegisterEngineMarshallers() {}

}  // namespace qk::qkapicom
