/*
 * Runs one client's requests against objects created in this process. ServeConnection hands each
 * received frame to ServiceSession::Handle, which picks Activate, Call or Release by the kind
 * byte, and sends the reply if there is one. Activate files interface pointers under new ids, and
 * later Call and Release frames name those ids. A handler that returns false ends the loop, and
 * the session's destructor then releases whatever the client still held.
 */
#include "platform/com/remote_service.h"

#include "platform/com/marshal.h"
#include "platform/com/runtime.h"

namespace qk::com {

namespace {
constexpr DWORD kMaxInterfaces = 16;
// Counts interface pointers, not distinct objects: with 4090 held, a request for six more fits and
// one for seven is refused whole.
constexpr std::size_t kMaxObjects = 4096;
}  // namespace

ServiceSession::~ServiceSession() {
  for (auto& [id, held] : m_objects) held.object->Release();
}

bool ServiceSession::Handle(std::span<const BYTE> payload, std::optional<FrameWriter>& reply) {
  reply.reset();
  FrameReader in(payload);
  BYTE kind;
  if (!in.Get8(kind)) return false;
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Activate: return Activate(in, reply);
    case FrameKind::Call: return Call(in, reply);
    case FrameKind::Release: return Release(in);
    default: return false;
  }
}

bool ServiceSession::Activate(FrameReader& in, std::optional<FrameWriter>& reply) {
  CLSID clsid;
  DWORD count;
  if (!in.GetGuid(clsid) || !in.Get32(count) || count == 0 || count > kMaxInterfaces) return false;
  std::vector<IID> iids(count);
  for (IID& iid : iids)
    if (!in.GetGuid(iid)) return false;
  if (!in.AtEnd()) return false;

  // Only the interfaces that travel are asked of the object.
  std::vector<size_t> travelling;
  for (size_t i = 0; i < iids.size(); ++i)
    if (FindMarshaller(iids[i])) travelling.push_back(i);
  std::vector<MULTI_QI> qi;
  // The entries point into iids, which must not be resized from here on. Positions map back
  // through travelling: if 0 and 2 of three interfaces travel, qi[1] answers results[2].
  for (size_t i : travelling) qi.push_back({&iids[i], nullptr, E_NOINTERFACE});
  HRESULT created;
  if (m_objects.size() + qi.size() > kMaxObjects) {
    created = E_OUTOFMEMORY;
  } else if (!qi.empty()) {
    // The context is in-process only, so a request is not passed on to a further member.
    created = CoCreateInstanceEx(clsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, static_cast<DWORD>(qi.size()),
                                 qi.data());
  } else {
    // Still tell an unregistered class from refused interfaces.
    IUnknown* probe = nullptr;
    created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe) probe->Release();
  }
  std::vector<HRESULT> results(count, E_NOINTERFACE);
  std::vector<DWORD> ids(count, 0);
  DWORD found = 0;
  for (size_t k = 0; k < qi.size(); ++k) {
    size_t i = travelling[k];
    results[i] = qi[k].hr;
    if (SUCCEEDED(qi[k].hr) && qi[k].pItf) {
      // The session takes over the reference in pItf. Ids start at 1, and 0 in the reply stands
      // for no object.
      ids[i] = m_next++;
      m_objects[ids[i]] = Held{qi[k].pItf, iids[i]};
      ++found;
    }
  }
  HRESULT overall = found == count ? S_OK
                    : found > 0    ? CO_S_NOTALLINTERFACES
                    : FAILED(created) && created != CO_S_NOTALLINTERFACES ? created
                                                                          : E_NOINTERFACE;
  reply.emplace(FrameKind::ActivateReply);
  reply->Put32(static_cast<DWORD>(overall)).Put32(count);
  for (size_t i = 0; i < count; ++i) reply->Put32(static_cast<DWORD>(results[i])).Put32(ids[i]);
  return true;
}

bool ServiceSession::Call(FrameReader& in, std::optional<FrameWriter>& reply) {
  DWORD id, slot;
  IID iid;
  if (!in.Get32(id) || !in.GetGuid(iid) || !in.Get32(slot)) return false;
  auto it = m_objects.find(id);
  // The stub is chosen by iid and works on the stored pointer, so a call must name the interface
  // the id was activated with.
  if (it == m_objects.end() || !(it->second.iid == iid)) return false;
  auto marshaller = FindMarshaller(iid);
  if (!marshaller) return false;
  FrameWriter outputs(FrameKind::CallReply);
  HRESULT result = S_OK;
  FrameWriter answer(FrameKind::CallReply);
  try {
    if (!marshaller->invoke(it->second.object, slot, in, outputs, result)) return false;
    answer.Put8(0).Put32(static_cast<DWORD>(result));
    const auto& bytes = outputs.Bytes();
    // The outcome and HRESULT precede the outputs but are known only after the call, hence the two
    // writers. Byte 0 of outputs is its frame kind, which answer already has.
    for (size_t i = 1; i < bytes.size(); ++i) answer.Put8(bytes[i]);
  } catch (const StructuredException& e) {
    answer = FrameWriter(FrameKind::CallReply);
    answer.Put8(1).Put32(e.Code());
  }
  reply.emplace(std::move(answer));
  return true;
}

bool ServiceSession::Release(FrameReader& in) {
  DWORD id;
  if (!in.Get32(id) || !in.AtEnd()) return false;
  auto it = m_objects.find(id);
  // An id can be released once; a second Release for it counts as malformed and ends the session.
  if (it == m_objects.end()) return false;
  it->second.object->Release();
  m_objects.erase(it);
  return true;
}

void ServeConnection(int socket) {
  ServiceSession session;
  std::vector<BYTE> payload;
  while (ReceiveFrame(socket, payload)) {
    std::optional<FrameWriter> reply;
    if (!session.Handle(payload, reply)) break;
    if (reply && !SendFrame(socket, *reply)) break;
  }
}

}  // namespace qk::com
