/*
 * Builds and reads frame payloads and moves them over a socket. FrameWriter appends values low
 * byte first and FrameReader takes them back in the same order, its reads passing through Take,
 * which checks what is left. SendFrame puts the length in front; ReceiveFrame reads and checks the
 * length before the payload, and SplitFrames does the same on bytes already in memory.
 */
#include "platform/com/frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qk::com {

FrameWriter& FrameWriter::Put8(BYTE v) {
  m_bytes.push_back(v);
  return *this;
}
FrameWriter& FrameWriter::Put16(WORD v) { return Put8(static_cast<BYTE>(v)).Put8(static_cast<BYTE>(v >> 8)); }
FrameWriter& FrameWriter::Put32(DWORD v) { return Put16(static_cast<WORD>(v)).Put16(static_cast<WORD>(v >> 16)); }
FrameWriter& FrameWriter::Put64(std::uint64_t v) {
  return Put32(static_cast<DWORD>(v)).Put32(static_cast<DWORD>(v >> 32));
}
FrameWriter& FrameWriter::PutGuid(const GUID& g) {
  Put32(g.Data1).Put16(g.Data2).Put16(g.Data3);
  for (BYTE b : g.Data4) Put8(b);
  return *this;
}
FrameWriter& FrameWriter::PutBstr(BSTR text) {
  // Keeps null apart from an empty string, which is written with count 0.
  if (!text) return Put32(0xFFFFFFFF);
  UINT n = SysStringLen(text);
  Put32(n);
  for (UINT i = 0; i < n; ++i) Put16(text[i]);
  return *this;
}

bool FrameReader::Take(std::size_t n, const BYTE*& p) {
  // m_at never exceeds the size, so the subtraction cannot wrap, where m_at + n could. A failed
  // take leaves the position alone.
  if (m_data.size() - m_at < n) return false;
  p = m_data.data() + m_at;
  m_at += n;
  return true;
}
bool FrameReader::Get8(BYTE& v) {
  const BYTE* p;
  if (!Take(1, p)) return false;
  v = p[0];
  return true;
}
bool FrameReader::Get16(WORD& v) {
  const BYTE* p;
  if (!Take(2, p)) return false;
  v = static_cast<WORD>(p[0] | (p[1] << 8));
  return true;
}
bool FrameReader::Get32(DWORD& v) {
  const BYTE* p;
  if (!Take(4, p)) return false;
  v = DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
  return true;
}
bool FrameReader::Get64(std::uint64_t& v) {
  DWORD lo, hi;
  // A failure in the second half does not give back the first 4 bytes, so reading cannot resume at
  // this value.
  if (!Get32(lo) || !Get32(hi)) return false;
  v = (std::uint64_t(hi) << 32) | lo;
  return true;
}
bool FrameReader::GetGuid(GUID& g) {
  if (!Get32(g.Data1) || !Get16(g.Data2) || !Get16(g.Data3)) return false;
  for (BYTE& b : g.Data4)
    if (!Get8(b)) return false;
  return true;
}
bool FrameReader::GetBstr(BSTR& text) {
  // Set first, so the caller may free text whatever the result.
  text = nullptr;
  DWORD n;
  if (!Get32(n)) return false;
  if (n == 0xFFFFFFFF) return true;
  // The units must be in the frame before anything is allocated.
  if ((m_data.size() - m_at) / 2 < n) return false;
  text = SysAllocStringLen(nullptr, n);
  if (!text) return false;
  for (DWORD i = 0; i < n; ++i) {
    WORD u;
    // Cannot fail: the check above found 2 * n bytes left.
    Get16(u);
    text[i] = static_cast<OLECHAR>(u);
  }
  return true;
}

namespace {

bool SendAll(int socket, const BYTE* p, std::size_t n) {
  while (n > 0) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE.
    ssize_t sent = ::send(socket, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int socket, BYTE* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(socket, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // closed, or the receive time-out ran out
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

DWORD LengthOf(const BYTE* p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24); }

}  // namespace

bool SendFrame(int socket, const FrameWriter& frame) {
  const auto& bytes = frame.Bytes();
  // Refused before the length goes out, so the connection still stands at a frame boundary.
  if (bytes.size() > kMaxFrameBytes) return false;
  BYTE head[4];
  DWORD n = static_cast<DWORD>(bytes.size());
  for (int i = 0; i < 4; ++i) head[i] = static_cast<BYTE>(n >> (8 * i));
  return SendAll(socket, head, 4) && SendAll(socket, bytes.data(), bytes.size());
}

bool ReceiveFrame(int socket, std::vector<BYTE>& payload) {
  BYTE head[4];
  if (!ReceiveAll(socket, head, 4)) return false;
  DWORD n = LengthOf(head);
  // Even the smallest frame has its kind byte, so 0 is malformed; the upper bound also limits the
  // resize.
  if (n == 0 || n > kMaxFrameBytes) return false;
  payload.resize(n);
  return ReceiveAll(socket, payload.data(), n);
}

bool SplitFrames(std::span<const BYTE> stream, std::vector<std::span<const BYTE>>& frames) {
  std::size_t at = 0;
  while (stream.size() - at >= 4) {
    DWORD n = LengthOf(stream.data() + at);
    if (n == 0 || n > kMaxFrameBytes) return false;
    if (stream.size() - at - 4 < n) break;
    // The spans point into stream, whose bytes must outlive them. Frames are appended, and those
    // before a bad length stay in the list.
    frames.push_back(stream.subspan(at + 4, n));
    at += 4 + n;
  }
  return true;
}

}  // namespace qk::com
