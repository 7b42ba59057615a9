// The decode context, the record entry and the ops with their own rules.
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "logtools/loglister/ringtrace/ringtrace.h"
#include "logtools/loglister/ringtrace/rtdecode.h"

namespace qk::ringtrace {

bool RtDecodeFamilyOp(std::uint8_t high, RtReader& r);

namespace {

RtNestedLister g_nestedLister = nullptr;

const RtFieldDesc& Field(const char* name) {
  const RtFieldDesc* d = RtFindFieldDesc(name);
  return *d;
}

// Access mode in bits 0-4 of w; the offset is w with its low byte set to
// 0xff when bits 8-11 are not all zero, else to 0.
std::uint32_t BufpinOffset(std::uint32_t w) { return (w & ~0xFFu) | ((w & 0xF00u) != 0 ? 0xFFu : 0u); }

void DecodeBufpinA(RtReader& r, RtContext& ctx) {
  static const RtFieldDesc& am = Field("am");
  static const RtFieldDesc& dirty = Field("dirty");
  static const RtFieldDesc& cached = Field("cached");
  static const RtFieldDesc& offset = Field("offset");
  static const RtFieldDesc& pBcb = Field("pBcb");
  std::uint32_t ld, w, bcb;
  RtReadU32(r, ld);
  ctx.BeginOp(RtObjKind::kLd, ld);
  RtReadU32(r, w);
  RtPrintField(am, RtFieldValue::Of(w & 0x1F));
  RtPrintField(dirty, RtFieldValue::Of((w >> 7) & 1));
  RtPrintField(cached, RtFieldValue::Of((w >> 5) & 3));
  RtPrintField(offset, RtFieldValue::Of(BufpinOffset(w)));
  RtReadU32(r, bcb);
  RtPrintField(pBcb, RtFieldValue::Of(bcb));
}

void DecodeBufpinU(RtReader& r, RtContext& ctx) {
  static const RtFieldDesc& am = Field("am");
  static const RtFieldDesc& status = Field("status");
  static const RtFieldDesc& offset = Field("offset");
  std::uint32_t ld, st, w;
  RtReadU32(r, ld);
  ctx.BeginOp(RtObjKind::kLd, ld);
  RtReadU32(r, st);
  RtReadU32(r, w);
  RtPrintField(am, RtFieldValue::Of(w & 0x1F));
  RtPrintField(status, RtFieldValue::Of(st));
  RtPrintField(offset, RtFieldValue::Of(BufpinOffset(w)));
}

// Pairs of ld and rcs objects until a first value of 0.
void DecodeNewLda(RtReader& r, RtContext& ctx) {
  std::uint32_t v;
  RtReadU32(r, v);
  ctx.BeginOp(RtObjKind::kCtx, v);
  RtReadU32(r, v);
  ctx.BeginOp(RtObjKind::kLda, v);
  while (!r.Exhausted()) {
    std::uint32_t ld, rcs;
    RtReadU32(r, ld);
    if (ld == 0) break;
    ctx.BeginOp(RtObjKind::kLd, ld);
    RtReadU32(r, rcs);
    ctx.BeginOp(RtObjKind::kRcs, rcs);
  }
}

// The leading hex number of a text, as "%x " reads it; 0 when none.
std::uint32_t LeadingHex(const char* text) {
  const char* p = text;
  while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  std::uint32_t v = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    int c = std::tolower(static_cast<unsigned char>(*p));
    v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return negative ? 0u - v : v;
}

// One whole record in its wire form, listed with only the context thread
// in its prefix. The outer record's context is kept aside meanwhile, and
// nesting is bounded.
void DecodeUrgent(RtReader& r, RtContext& ctx) {
  static const RtFieldDesc& msg = Field("Msg");
  if (g_nestedLister == nullptr || ctx.nesting >= kRtMaxNesting) return;
  constexpr std::size_t kTextSize = 200;
  char text[kTextSize] = {};
  const std::uint32_t record = ctx.recordCount;
  const std::uint16_t op = ctx.op;
  const bool headerWritten = ctx.headerWritten;
  const std::string_view opHeader = ctx.opHeader;
  const RtOut out = ctx.out;
  ++ctx.nesting;
  std::size_t used = g_nestedLister(std::span<const std::uint8_t>(r.cursor, r.Remaining()), text, kTextSize, 4);
  --ctx.nesting;
  ctx.recordCount = record;
  ctx.op = op;
  ctx.headerWritten = headerWritten;
  ctx.opHeader = opHeader;
  ctx.out = out;
  RtSkipBytes(r, used < r.Remaining() ? used : r.Remaining());
  text[kTextSize - 1] = 0;

  const char* separator = std::strchr(text, '|');
  if (separator == nullptr) return;
  ctx.BeginOp(RtObjKind::kCtx, LeadingHex(text));
  const char* from = separator + 1;
  if (*from != 0) ++from;
  char line[kTextSize];
  std::size_t n = std::strcspn(from, "\n");
  std::memcpy(line, from, n);
  line[n] = 0;
  RtPrintField(msg, RtFieldValue::Bytes(line));
}

void DecodeTracepoint(RtContext& ctx) {
  static const RtFieldDesc& enabled = Field("enabled");
  ctx.BeginOp(RtObjKind::kCtx, 0);
  RtPrintField(enabled, RtFieldValue::Of(ctx.op == 0x5801 ? 1 : 0));
}

void DecodeDropped(RtReader& r, RtContext& ctx) {
  static const RtFieldDesc& msg = Field("Msg");
  std::uint8_t high, low;
  RtReadByte(RtReadByte(r, high), low);
  ctx.BeginOp(RtObjKind::kCtx, 0);
  RtPrintField(msg, RtFieldValue::Bytes(RtFindOpInfo((high << 8) | low)->name));
}

char* ListOp(RtReader& r, char* start, char* end) {
  RtContext& ctx = TheRtContext();
  bool taken = false;
  switch (ctx.op >> 8) {
    case 0x54:
      taken = RtDecode54(r);
      break;
    case 0x55:
      taken = RtDecode55(r);
      break;
    case 0x56:
      taken = RtDecode56(r);
      break;
    case 0x57:
      taken = RtDecode57(r);
      break;
    case 0x58:
      taken = RtDecode58(r);
      break;
    default:
      break;
  }
  if (!taken) {
    ctx.out = RtOut(start, end);
    RtPrintf(ctx.out, "Unexpected RingTrace operation: %#x",
             static_cast<unsigned>(static_cast<std::int32_t>(static_cast<std::int16_t>(ctx.op))));
    r.stop = true;
  }
  if (ctx.out.Room() >= 2) RtPut(ctx.out, "\n");
  return ctx.out.pos;
}

}  // namespace

RtContext& TheRtContext() {
  thread_local RtContext context;
  return context;
}

namespace {
// "kind=" of each object kind, "?=" for one outside the table.
std::string_view ObjectLead(RtObjKind kind) {
  static const auto leads = [] {
    std::array<std::string, kRtObjKindCount + 1> texts;
    for (std::size_t i = 0; i <= kRtObjKindCount; ++i)
      texts[i] = std::string(RtObjKindName(static_cast<RtObjKind>(i))) + "=";
    return texts;
  }();
  const auto i = static_cast<std::size_t>(kind);
  return leads[i < kRtObjKindCount ? i : kRtObjKindCount];
}
}  // namespace

void RtContext::BeginOp(RtObjKind kind, std::uint32_t value) {
  if (!headerWritten) {
    headerWritten = true;
    if (!opHeader.empty()) {
      RtPut(out, opHeader);
    } else {
      const RtOpInfo* row = RtFindOpInfo(op);
      RtPut(out, RtDirectionText(row->direction));
      RtPut(out, row->name);
      RtPut(out, " ");
    }
  } else {
    RtPut(out, ";  ");
  }
  RtPut(out, ObjectLead(kind));
  RtPutHex(out, value);
}

void RtPrintField(const RtFieldDesc& desc, const RtFieldValue& value, bool hidden) {
  if (hidden) return;
  RtOut& out = TheRtContext().out;
  RtPut(out, " ");
  desc.format(out, desc, value);
}

const std::uint8_t* RtReadScratch16(RtReader& r) {
  std::uint8_t* scratch = TheRtContext().scratch16;
  RtReadBytes(r, scratch, 16);
  return scratch;
}

bool RtDecodeSpecial(std::uint32_t op, RtReader& r, RtContext& ctx) {
  switch (op) {
    case 0x5402:
      DecodeBufpinA(r, ctx);
      return true;
    case 0x5404:
      DecodeBufpinU(r, ctx);
      return true;
    case 0x5417:
      DecodeNewLda(r, ctx);
      return true;
    case 0x5800:
      DecodeUrgent(r, ctx);
      return true;
    case 0x5801:
    case 0x5802:
      DecodeTracepoint(ctx);
      return true;
    case 0x5803:
      DecodeDropped(r, ctx);
      return true;
    default:
      r.stop = true;
      return false;
  }
}

bool RtDecode54(RtReader& r) { return RtDecodeFamilyOp(0x54, r); }
bool RtDecode55(RtReader& r) { return RtDecodeFamilyOp(0x55, r); }
bool RtDecode56(RtReader& r) { return RtDecodeFamilyOp(0x56, r); }
bool RtDecode57(RtReader& r) { return RtDecodeFamilyOp(0x57, r); }
bool RtDecode58(RtReader& r) { return RtDecodeFamilyOp(0x58, r); }

void SetRtNestedLister(RtNestedLister lister) { g_nestedLister = lister; }

char* ListRingTraceBytes(std::span<const std::uint8_t> bytes, char* out, char* end) {
  if (out >= end) return out;
  RtContext& ctx = TheRtContext();
  RtReader r(bytes.data(), bytes.size());
  ++ctx.recordCount;
  ctx.out = RtOut(out, end);
  ctx.headerWritten = false;
  ctx.opHeader = {};
  std::uint8_t first, high, low;
  RtReadByte(r, first);
  if ((first & 0x80) != 0) {
    if ((first & 0x40) != 0) RtSkipBytes(r, (first & 0x20) != 0 ? 3 : 1);
    RtReadByte(r, high);
  } else {
    high = first;
  }
  RtReadByte(r, low);
  ctx.op = static_cast<std::uint16_t>((high << 8) | low);
  return ListOp(r, out, end);
}

char* ListRingTraceOp(std::uint16_t op, std::span<const std::uint8_t> operands, char* out, char* end) {
  if (out >= end) return out;
  RtContext& ctx = TheRtContext();
  RtReader r(operands.data(), operands.size());
  ++ctx.recordCount;
  ctx.out = RtOut(out, end);
  ctx.headerWritten = false;
  ctx.opHeader = {};
  ctx.op = op;
  return ListOp(r, out, end);
}

}  // namespace qk::ringtrace
