// Compound operands: each is read piece by piece and written, with bounded
// writes, into the text of the caller's buffer.
#include "logtools/common/ids.h"
#include "logtools/loglister/ringtrace/rtfields.h"

namespace qk::ringtrace {

namespace {

// Eight hex digits of 4 operand bytes taken as a little-endian Qkid.
void PutNode(RtReader& r, RtOut& out) {
  std::uint32_t v;
  RtReadU32(r, v);
  RtPutQkid(out, v);
}

// grd=, gdd= or none, without the braces.
void PutLocaterInner(RtReader& r, RtOut& out) {
  std::uint8_t kind;
  RtReadByte(r, kind);
  if (kind == 1) {
    RtPut(out, "grd=");
    PutNode(r, out);
  } else if (kind == 2) {
    RtPut(out, "gdd=");
    RtFormatReloc(r, out);
  } else {
    RtPut(out, "none");
  }
}

// n nodes joined by ","; the list ends early when the operands run out.
void PutNodes(RtReader& r, RtOut& out, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && !r.Exhausted(); ++i) {
    if (i != 0) RtPut(out, ",");
    PutNode(r, out);
  }
}

}  // namespace

void RtFormatLocater(RtReader& r, RtOut& out) {
  RtPut(out, "{");
  PutLocaterInner(r, out);
  RtPut(out, "}");
}

void RtFormatReloc(RtReader& r, RtOut& out) {
  std::uint8_t address[16];
  RtReadBytes(r, address, sizeof address);
  std::uint8_t n;
  RtReadByte(r, n);
  RtPut(out, "{rel=");
  RtPutQkaddr(out, address);
  if (n != 0) {
    RtPut(out, ",core={");
    PutNodes(r, out, n);
    RtPut(out, "}");
  }
  RtPut(out, "}");
}

void RtFormatChannel(RtReader& r, RtOut& out) {
  std::uint32_t c;
  RtReadU32(r, c);
  RtTextBuffer<20> node;
  PutNode(r, node.out);
  RtPut(out, "{");
  RtPutAltHex(out, c);
  RtPut(out, ",");
  RtPut(out, node.c_str());
  RtPut(out, "}");
}

void RtFormatQkidList(RtReader& r, RtOut& out) {
  std::uint8_t n;
  RtReadByte(r, n);
  RtPut(out, "qkids={");
  PutNodes(r, out, n);
  RtPut(out, "}");
}

void RtFormatMembership(RtReader& r, RtOut& out) {
  std::uint32_t n;
  RtReadU32(r, n);
  RtPutDec(out, static_cast<std::int32_t>(n));
  RtPut(out, ":{");
  for (std::uint32_t i = 0; i < n && !r.Exhausted(); ++i) {
    if (i != 0) RtPut(out, ",");
    std::uint32_t id;
    RtReadU32(r, id);
    RtPut(out, "(0x");
    RtPutHex(out, id);
    RtPut(out, " ");
    PutNode(r, out);
    RtPut(out, ")");
  }
  RtPut(out, "}");
}

void RtFormatChildSet(RtReader& r, RtOut& out) {
  std::uint8_t n;
  RtReadByte(r, n);
  if (n == 0) {
    RtPut(out, "{}");
    return;
  }
  std::uint16_t marker;
  RtReadU16(r, marker);
  if (marker == 0xFFFF) {
    RtPut(out, "<unknown>");
    return;
  }
  std::uint64_t mask;
  RtReadU64(r, mask);
  RtPut(out, "{");
  for (std::uint64_t left = mask; left != 0; left &= left - 1) {  // the set bits, lowest first
    RtPutDec(out, __builtin_ctzll(left));
    if ((left & (left - 1)) != 0) RtPut(out, ",");
  }
  RtPut(out, "}");
}

void RtFormatLockQueueEntry(RtReader& r, RtOut& out) {
  std::uint32_t c;
  RtReadU32(r, c);
  RtTextBuffer<20> node;
  PutNode(r, node.out);
  std::uint32_t coher;
  RtReadU32(r, coher);
  std::uint8_t mode;
  RtReadByte(r, mode);
  RtPut(out, "{ch=");
  RtPut(out, "{");
  RtPutAltHex(out, c);
  RtPut(out, ",");
  RtPut(out, node.c_str());
  RtPut(out, "}");
  RtPut(out, ",coher=0x");
  RtPutHex(out, coher);
  RtPut(out, ",");
  RtPut(out, logtools::FindNameByValue(kAccessModeNames, mode)->name);
  RtPut(out, ",");
  RtPut(out, "{");
  PutLocaterInner(r, out);
  RtPut(out, "}");
  RtPut(out, "}");
}

void RtFormatLockQueue(RtReader& r, RtOut& out) {
  std::uint8_t k;
  RtReadByte(r, k);
  RtPut(out, "{");
  for (unsigned i = 0; i < k && !r.Exhausted(); ++i) {
    if (i != 0) RtPut(out, ", ");
    RtPut(out, "[");
    RtPutUnsigned(out, i);
    RtPut(out, "]");
    RtFormatLockQueueEntry(r, out);
  }
  RtPut(out, "}");
}

// The whole operand is consumed, so the operands after it stay in place,
// but only the scratch's bytes of it are kept and walked.
void RtFormatPath(RtReader& r, RtOut& out, std::uint8_t (&scratch)[kRtPathScratchSize]) {
  std::uint16_t length;
  RtReadU16(r, length);
  std::size_t body = length >= 2 ? length - 2u : 0u;
  std::size_t kept = body < kRtPathScratchSize ? body : kRtPathScratchSize;
  std::size_t have = r.Remaining() < kept ? r.Remaining() : kept;
  RtReadBytes(r, scratch, have);
  RtSkipBytes(r, body - have);

  std::size_t pos = 0;
  bool first = true;
  while (pos + 2 <= have) {
    std::size_t component = scratch[pos] | (scratch[pos + 1] << 8);
    if (component < 2) break;
    std::size_t next = pos + component;
    std::size_t chars = (component - 2) / 2;
    pos += 2;
    if (!first) RtPutChar(out, '\\');
    first = false;
    for (std::size_t i = 0; i < chars && pos + 2 <= have; ++i, pos += 2) RtPutChar(out, static_cast<char>(scratch[pos]));
    pos = next;
  }
}

}  // namespace qk::ringtrace
