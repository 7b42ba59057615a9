// The TCP/IP stack's information query, answered from the member's adapters.
#include <algorithm>
#include <cstring>

#include "platform/base/error.h"
#include "platform/net/adapters.h"
#include "platform/net/winsock.h"

namespace qk::net {

namespace {

using namespace wsctl;

// Record offsets need not be aligned for a DWORD, so words are copied byte-wise in host byte
// order.
void Put32(BYTE* at, DWORD v) { std::memcpy(at, &v, 4); }
DWORD Get32(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, 4);
  return v;
}

// Copies a fixed record into the caller's block; a block too small takes
// nothing.
int Answer(const std::vector<BYTE>& answer, void* response, DWORD* responseLen) {
  // On a short block the needed size goes back through responseLen with ERROR_MORE_DATA, so the
  // caller can retry with a larger block.
  if (*responseLen < answer.size()) {
    *responseLen = static_cast<DWORD>(answer.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(response, answer.data(), answer.size());
  *responseLen = static_cast<DWORD>(answer.size());
  return 0;
}

// Copies as many whole entries of a list as the caller's block holds.
int AnswerList(const std::vector<BYTE>& answer, size_t entrySize, void* response, DWORD* responseLen) {
  // The division rounds down to whole entries: with 24-byte entries, a 60-byte block gives 60 / 24
  // * 24 = 48, two entries. A cut list still returns 0, and only responseLen shows how much was
  // written.
  size_t fits = std::min<size_t>(answer.size(), *responseLen / entrySize * entrySize);
  std::memcpy(response, answer.data(), fits);
  *responseLen = static_cast<DWORD>(fits);
  return 0;
}

}  // namespace

int WsControl(DWORD protocol, DWORD action, void* request, DWORD* requestLen, void* response, DWORD* responseLen) {
  if (protocol != WS_IPPROTO_TCP || action != 0) return WSAEOPNOTSUPP;
  // The pointer tests come first because the last test reads through requestLen.
  if (!request || !requestLen || !response || !responseLen || *requestLen < kRequestSize) return WSAEFAULT;
  const auto* rq = static_cast<const BYTE*>(request);
  DWORD entity = Get32(rq), instance = Get32(rq + 4), cls = Get32(rq + 8), type = Get32(rq + 12),
        id = Get32(rq + 16);
  // Instance numbers are positions in this list, so they match between calls only while the
  // adapters and their order stay the same.
  const auto adapters = MemberAdapters();
  std::vector<BYTE> out;

  if (entity == kGenericEntity && cls == kClassGeneric && type == kTypeProvider && id == kEntityListId) {
    // The IP entity, then one interface entity per adapter: a block too
    // small for a host with many interfaces loses interfaces, never the
    // address table.
    out.resize((adapters.size() + 1) * kEntitySize);
    Put32(&out[0], kIpEntity);
    Put32(&out[4], 0);
    for (size_t i = 0; i < adapters.size(); ++i) {
      Put32(&out[(i + 1) * kEntitySize], kInterfaceEntity);
      Put32(&out[(i + 1) * kEntitySize + 4], static_cast<DWORD>(i));
    }
    return AnswerList(out, kEntitySize, response, responseLen);
  }
  // This range check is what allows adapters[instance] to be read further down.
  bool isInterface = entity == kInterfaceEntity && instance < adapters.size();
  bool isIp = entity == kIpEntity && instance == 0;
  if (!isInterface && !isIp) return ERROR_INVALID_PARAMETER;

  if (cls == kClassGeneric && type == kTypeProvider && id == kEntityTypeId) {
    out.resize(4);
    Put32(out.data(), isInterface ? kInterfaceMib : kIpProvider);
    return Answer(out, response, responseLen);
  }
  if (cls != kClassProtocol || type != kTypeProvider) return ERROR_INVALID_PARAMETER;

  if (isInterface && id == kStatsId) {
    const AdapterInfo& a = adapters[instance];
    out.assign(kInterfaceRecordSize, 0);
    // The index is one-based, and the address table writes the same position plus one, so a caller
    // can join the two.
    Put32(&out[0], static_cast<DWORD>(instance + 1));                        // index
    Put32(&out[4], a.loopback ? 24 : a.pointToPoint ? 23 : 6);               // type
    Put32(&out[8], a.pointToPoint ? 1500 : a.loopback ? 65536 : 1500);       // mtu
    Put32(&out[12], a.loopback ? 10000000 : 100000000);                      // speed
    Put32(&out[16], 6);                                                      // hardware address length
    // The six bytes fill offsets 20 to 25; the next field starts at 28, and the gap keeps its
    // zeros from assign.
    std::memcpy(&out[20], a.hardware.data(), 6);                             // hardware address
    Put32(&out[28], 1);                                                      // administrative state up
    // An adapter without an address reports 2 here but stays in the list, so later adapters keep
    // their index.
    Put32(&out[32], a.address ? 1 : 2);                                      // operational state
    size_t room = kInterfaceRecordSize - 92;
    // One byte is held back so that a cut name still ends in a zero from assign. With a room of
    // 256, a 300-character name is cut to 255.
    size_t len = std::min(a.name.size(), room - 1);
    Put32(&out[88], static_cast<DWORD>(len));                               // description length
    std::memcpy(&out[92], a.name.data(), len);
    return Answer(out, response, responseLen);
  }
  if (isIp && id == kStatsId) {
    // Counts by the same test that the address table uses to skip adapters, so the two agree for
    // the same list.
    DWORD addresses = 0;
    for (auto& a : adapters)
      if (a.address) ++addresses;
    out.assign(kIpStatsSize, 0);
    Put32(&out[0], 2);  // not forwarding
    Put32(&out[4], 128);
    Put32(&out[80], static_cast<DWORD>(adapters.size()));
    Put32(&out[84], addresses);
    return Answer(out, response, responseLen);
  }
  if (isIp && id == kAddressTableId) {
    for (size_t i = 0; i < adapters.size(); ++i) {
      const AdapterInfo& a = adapters[i];
      if (!a.address) continue;
      size_t at = out.size();
      out.resize(at + kAddressEntrySize, 0);
      Put32(&out[at], a.address);
      // Skipped adapters leave gaps in the index: if only positions 0 and 2 have addresses, the
      // rows carry 1 and 3.
      Put32(&out[at + 4], static_cast<DWORD>(i + 1));
      Put32(&out[at + 8], a.mask);
      Put32(&out[at + 12], 1);
      Put32(&out[at + 16], 65535);
    }
    return AnswerList(out, kAddressEntrySize, response, responseLen);
  }
  // Reached when a valid entity is asked for an id it does not have, such as an interface asked
  // for the address table.
  return ERROR_INVALID_PARAMETER;
}

}  // namespace qk::net
