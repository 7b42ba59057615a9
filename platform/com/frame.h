// The frames the COM service and its callers exchange on a connection: a
// 32-bit little-endian length, then that many bytes, bounded by
// kMaxFrameBytes. Inside, values follow one another: 8, 16, 32 and 64-bit
// little-endian numbers, GUIDs (16 bytes as in memory order of their
// fields), and texts (a 32-bit unit count, 0xFFFFFFFF for a null BSTR,
// then UTF-16 units). A reader never reads past its frame: a malformed
// frame fails its reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"

namespace qk::com {

inline constexpr std::size_t kMaxFrameBytes = 256 * 1024;

// What a frame says.
enum class FrameKind : BYTE {
  Activate = 1,  // clsid, count, iids -> ActivateReply
  ActivateReply = 2,  // hr, count x (hr, object id)
  Call = 3,           // object id, iid, slot, arguments -> CallReply
  CallReply = 4,      // outcome (0 returned, 1 raised), hr or code, outputs
  Release = 5,        // object id; no reply
};

class FrameWriter {
 public:
  explicit FrameWriter(FrameKind kind) { Put8(static_cast<BYTE>(kind)); }
  FrameWriter& Put8(BYTE v);
  FrameWriter& Put16(WORD v);
  FrameWriter& Put32(DWORD v);
  FrameWriter& Put64(std::uint64_t v);
  FrameWriter& PutGuid(const GUID& g);
  FrameWriter& PutBstr(BSTR text);
  const std::vector<BYTE>& Bytes() const { return m_bytes; }

 private:
  std::vector<BYTE> m_bytes;
};

class FrameReader {
 public:
  explicit FrameReader(std::span<const BYTE> payload) : m_data(payload) {}
  bool Get8(BYTE& v);
  bool Get16(WORD& v);
  bool Get32(DWORD& v);
  bool Get64(std::uint64_t& v);
  bool GetGuid(GUID& g);
  // A new BSTR (null for a null text) the caller frees.
  bool GetBstr(BSTR& text);
  bool AtEnd() const { return m_at == m_data.size(); }

 private:
  bool Take(std::size_t n, const BYTE*& p);
  std::span<const BYTE> m_data;
  std::size_t m_at = 0;
};

// Whole frames on a connected socket; false when the peer went, a wait ran
// out or the length is out of bounds.
bool SendFrame(int socket, const FrameWriter& frame);
bool ReceiveFrame(int socket, std::vector<BYTE>& payload);

// Splits a byte stream into frame payloads (the fuzz target's entry):
// false at the first frame whose length is out of bounds; an incomplete
// last frame is left out.
bool SplitFrames(std::span<const BYTE> stream, std::vector<std::span<const BYTE>>& frames);

}  // namespace qk::com
