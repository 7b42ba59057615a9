#include <array>
#include <cstring>

#include "logtools/common/ids.h"
#include "logtools/loglister/ringtrace/rtfields.h"

namespace qk::ringtrace {

const RtObjKindRow kRtObjKinds[kRtObjKindCount] = {
    {RtObjKind::kQkfs, "qkfs"}, {RtObjKind::kCtx, "ctx"}, {RtObjKind::kFam, "fam"},
    {RtObjKind::kFmgr, "fmgr"}, {RtObjKind::kLd, "ld"},   {RtObjKind::kLda, "lda"},
    {RtObjKind::kRcs, "rcs"},
};

const char* RtObjKindName(RtObjKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < kRtObjKindCount ? kRtObjKinds[i].name : "?";
}

bool RtEqual32(const RtFieldValue& a, const RtFieldValue& b) {
  return static_cast<std::uint32_t>(a.number) == static_cast<std::uint32_t>(b.number);
}
bool RtEqual64(const RtFieldValue& a, const RtFieldValue& b) { return a.number == b.number; }
bool RtEqual16Bytes(const RtFieldValue& a, const RtFieldValue& b) {
  if (a.data == nullptr || b.data == nullptr) return a.data == b.data;
  return std::memcmp(a.data, b.data, 16) == 0;
}
bool RtEqualText(const RtFieldValue& a, const RtFieldValue& b) {
  if (a.data == nullptr || b.data == nullptr) return a.data == b.data;
  return std::strcmp(static_cast<const char*>(a.data), static_cast<const char*>(b.data)) == 0;
}

namespace {
std::uint32_t Low32(const RtFieldValue& v) { return static_cast<std::uint32_t>(v.number); }

// "%s(0x%x)"
void PutNamed(RtOut& out, const char* name, std::uint32_t value) {
  RtPut(out, name);
  RtPut(out, "(0x");
  RtPutHex(out, value);
  RtPut(out, ")");
}

// The value parts of the formatters, what follows "name=".
void HexValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  RtPut(out, "0x");
  RtPutHex(out, Low32(value));
}

void DecimalValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  RtPutDec(out, static_cast<std::int32_t>(Low32(value)));
}

void BoolValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  RtPut(out, Low32(value) != 0 ? "true" : "false");
}

void QkidValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) { RtPutQkid(out, Low32(value)); }

void QkaddrValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  const auto* bytes = static_cast<const std::uint8_t*>(value.data);
  if (bytes == nullptr) {
    RtPut(out, logtools::QKaddrText(static_cast<const logtools::QKaddr*>(nullptr)).c_str());
    return;
  }
  RtPutQkaddr(out, bytes);
}

void TextValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  const char* text = static_cast<const char*>(value.data);
  RtPut(out, text != nullptr ? text : "");
}

void EnumValue(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value) {
  std::uint32_t v = Low32(value);
  std::uint32_t key = desc.low16 ? (v & 0xFFFFu) : v;
  const char* name = desc.names != nullptr
                         ? logtools::FindNameByValue(desc.names, static_cast<std::int32_t>(key))->name
                         : "";
  PutNamed(out, name, v);
}

void LocalStateValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  std::uint32_t v = Low32(value);
  PutNamed(out, logtools::LocalStateName(static_cast<std::int32_t>(v)), v);
}

void EngineStatusValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  PutNamed(out, EngineStatusName(Low32(value)), Low32(value));
}

void FsStatusValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  PutNamed(out, FsStatusName(Low32(value)), Low32(value));
}

void RefValue(RtOut& out, const RtFieldDesc&, const RtFieldValue& value) {
  RtPut(out, Low32(value) != 0 ? "ref" : "deref");
}

template <RtValueWriter Value>
void NameAndValue(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value) {
  RtWriteFieldName(out, desc);
  Value(out, desc, value);
}

struct FormatterParts {
  RtFormatter format;
  RtValueWriter value;
};
}  // namespace

// As the text holders make them: the id's bytes, padded hex, last first.
void RtPutQkid(RtOut& out, std::uint32_t value) {
  const logtools::Qkid qkid(value);
  if (out.Room() > 2 * sizeof value) {
    std::uint8_t bytes[4];
    qkid.ToBytes(bytes);
    out.pos = logtools::FormatHex(bytes, sizeof bytes, out.pos, out.Room(), true);
    return;
  }
  RtPut(out, logtools::QkidText(qkid).c_str());
}

void RtPutQkaddr(RtOut& out, const std::uint8_t* bytes) {
  const logtools::QKaddr address = logtools::QKaddr::FromBytes(bytes);
  if (out.Room() > 2 * logtools::QKaddr::kSize) {
    std::uint8_t raw[logtools::QKaddr::kSize];
    address.ToBytes(raw);
    out.pos = logtools::FormatHex(raw, sizeof raw, out.pos, out.Room(), true);
    return;
  }
  RtPut(out, logtools::QKaddrText(address).c_str());
}

void RtWriteFieldName(RtOut& out, const RtFieldDesc& desc) {
  RtPut(out, desc.name);
  RtPut(out, "=");
}

void RtFormatHex(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<HexValue>(out, d, v); }
// The high 32 bits of an 8-byte value are not shown.
void RtFormatHex64(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<HexValue>(out, d, v); }
void RtFormatDecimal(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) {
  NameAndValue<DecimalValue>(out, d, v);
}
void RtFormatBool(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<BoolValue>(out, d, v); }
void RtFormatQkid(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<QkidValue>(out, d, v); }
void RtFormatQkaddr(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) {
  NameAndValue<QkaddrValue>(out, d, v);
}
void RtFormatText(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<TextValue>(out, d, v); }
void RtFormatEnum(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<EnumValue>(out, d, v); }
void RtFormatLocalState(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) {
  NameAndValue<LocalStateValue>(out, d, v);
}
void RtFormatEngineStatus(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) {
  NameAndValue<EngineStatusValue>(out, d, v);
}
void RtFormatFsStatus(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) {
  NameAndValue<FsStatusValue>(out, d, v);
}
// Only hidden fields use it.
void RtFormatRef(RtOut& out, const RtFieldDesc& d, const RtFieldValue& v) { NameAndValue<RefValue>(out, d, v); }

RtValueWriter RtValueWriterOf(RtFormatter format) {
  static constexpr FormatterParts kParts[] = {
      {RtFormatHex, HexValue},           {RtFormatHex64, HexValue},
      {RtFormatDecimal, DecimalValue},   {RtFormatBool, BoolValue},
      {RtFormatQkid, QkidValue},         {RtFormatQkaddr, QkaddrValue},
      {RtFormatText, TextValue},         {RtFormatEnum, EnumValue},
      {RtFormatLocalState, LocalStateValue}, {RtFormatEngineStatus, EngineStatusValue},
      {RtFormatFsStatus, FsStatusValue}, {RtFormatRef, RefValue},
  };
  for (const FormatterParts& parts : kParts)
    if (parts.format == format) return parts.value;
  return nullptr;
}

const RtFieldDesc kRtFieldDescs[kRtFieldDescCount] = {
    {"action", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kActionNames, false},
    {"age", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"AllocSize", 0, RtObjKind::kNone, RtEqual64, RtFormatHex64, nullptr, false},
    {"size", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"am", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kAccessModeNames, false},
    {"buffer", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"BytesRead", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"BytesWritten", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"cached", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kCachedNames, false},
    {"CachedIoFlags", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"callback", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"ch", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"child", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"children", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"qkaddr", 0, RtObjKind::kNone, RtEqual16Bytes, RtFormatQkaddr, nullptr, false},
    {"cleanTag", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kCleanTagNames, true},
    {"qkfs", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famMemberId", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famState", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Path", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"Status", 0, RtObjKind::kNone, RtEqual32, RtFormatFsStatus, nullptr, false},
    {"qkpage", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"qktype", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kQkTypeNames, false},
    {"coher", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"CompletionFilter", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Context", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"copyParent", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"cores", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"counter", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"pages", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"cpgs", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Action", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Disp", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Options", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"cs", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kCsNames, false},
    {"ctx", 0, RtObjKind::kCtx, RtEqual32, RtFormatHex, nullptr, false},
    {"curAm", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kAccessModeNames, false},
    {"curReq", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kAccessModeNames, false},
    {"Delete", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"DeleteFlag", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"dequeuer", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"Access", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"dirty", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"DoCleanup", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"dst", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"dstCh", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"enabled", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"EndOfFile", 0, RtObjKind::kNone, RtEqual64, RtFormatHex64, nullptr, false},
    {"Endqkaddr", 0, RtObjKind::kNone, RtEqual16Bytes, RtFormatQkaddr, nullptr, false},
    {"engineState", 0, RtObjKind::kNone, RtEqual32, RtFormatLocalState, nullptr, false},
    {"exists", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"ExtendOnly", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"fam", 0, RtObjKind::kFam, RtEqual32, RtFormatHex, nullptr, false},
    {"famHandle", 0, RtObjKind::kNone, RtEqual16Bytes, RtFormatQkaddr, nullptr, false},
    {"famMemberId", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famMembership", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"famMsg", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famMsgBarrierId", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famMsgMemberId", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famMsgOpCode", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kFamMsgOpCodeNames, true},
    {"famOwner", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"famRefCount", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"famState", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kFamStateNames, false},
    {"famTotalMembers", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FastIoLock", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"file", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FileAccessed", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Attr", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FileGroup", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FileIndex", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FileModified", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Offset", 0, RtObjKind::kNone, RtEqual64, RtFormatHex64, nullptr, false},
    {"FileSetID", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"FixedPath", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"Flags", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"fmgr", 0, RtObjKind::kFmgr, RtEqual32, RtFormatHex, nullptr, false},
    {"fmgrState", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kFmgrStateNames, false},
    {"Force", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"from", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"FromCallback", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"fromChild", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"grdDel", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"grdVal", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kGrdValNames, false},
    {"initRfi", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"IoRequest", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"isGrd", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"IsLastOrCreate", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"killStat", 0, RtObjKind::kNone, RtEqual32, RtFormatEngineStatus, nullptr, false},
    {"ld", 0, RtObjKind::kLd, RtEqual32, RtFormatHex, nullptr, false},
    {"ld", 1, RtObjKind::kLd, RtEqual32, RtFormatRef, nullptr, false},
    {"lda", 0, RtObjKind::kLda, RtEqual32, RtFormatHex, nullptr, false},
    {"lda", 1, RtObjKind::kLda, RtEqual32, RtFormatRef, nullptr, false},
    {"len", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Length", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"localReq", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kAccessModeNames, false},
    {"locater", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"Key", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"lockq", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"LrcDropToken", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"newRn", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"newState", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"node", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"nonce", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"NotifyChannel", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"NotifyHandle", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"NotifyValue", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"nremcores", 0, RtObjKind::kNone, RtEqual32, RtFormatDecimal, nullptr, false},
    {"objId", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kObjIdNames, false},
    {"offset", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"oldOwner", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"Flags", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"owner", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"pBcb", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"PageToasted", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"pagedata", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"pageframe", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"pages", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"parent", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"phase", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kPhaseNames, false},
    {"pinnedbuf", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"pseState", 0, RtObjKind::kNone, RtEqual32, RtFormatDecimal, nullptr, false},
    {"Length", 0, RtObjKind::kNone, RtEqual64, RtFormatHex64, nullptr, false},
    {"quorum", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"QuorumCallback", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"rcs", 0, RtObjKind::kRcs, RtEqual32, RtFormatHex, nullptr, false},
    {"RcsAvail", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kRcsAvailNames, false},
    {"rdrs", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"readRequired", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"reason", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"ref", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"relocat", 0, RtObjKind::kNone, RtEqual16Bytes, RtFormatQkaddr, nullptr, false},
    {"remopcode", 0, RtObjKind::kNone, RtEqual32, RtFormatDecimal, nullptr, false},
    {"remstat", 0, RtObjKind::kNone, RtEqual32, RtFormatEngineStatus, nullptr, false},
    {"ReplaceIfExists", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"reqAm", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kAccessModeNames, false},
    {"ResumeKey", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"retries", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"rfiflag", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"rn", 0, RtObjKind::kNone, RtEqual32, RtFormatEnum, kRnNames, false},
    {"rnQkid", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"rnOwner", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"SearchAttr", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"SearchPattern", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"SecType", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"seeninvalidate", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"Share", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"ShutdownCallback", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"sig", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"size", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"size16", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"src", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"nonce", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Startqkaddr", 0, RtObjKind::kNone, RtEqual16Bytes, RtFormatQkaddr, nullptr, false},
    {"status", 0, RtObjKind::kNone, RtEqual32, RtFormatEngineStatus, nullptr, false},
    {"target", 0, RtObjKind::kNone, RtEqual32, RtFormatQkid, nullptr, false},
    {"TimeMark", 0, RtObjKind::kNone, RtEqual32, RtFormatDecimal, nullptr, false},
    {"unlock", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"Msg", 0, RtObjKind::kNone, RtEqualText, RtFormatText, nullptr, false},
    {"vers", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"WatchTree", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"word1", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"word2", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
    {"WorkQueued", 0, RtObjKind::kNone, RtEqual32, RtFormatBool, nullptr, false},
    {"wrts", 0, RtObjKind::kNone, RtEqual32, RtFormatHex, nullptr, false},
};

namespace {
constexpr std::array<const RtFieldDesc*, kRtFieldDescCount + 1> MakeDescList() {
  std::array<const RtFieldDesc*, kRtFieldDescCount + 1> list{};
  for (std::size_t i = 0; i < kRtFieldDescCount; ++i) list[i] = &kRtFieldDescs[i];
  list[kRtFieldDescCount] = nullptr;
  return list;
}
}  // namespace

const std::array<const RtFieldDesc*, kRtFieldDescCount + 1> kRtFieldDescList = MakeDescList();

const RtFieldDesc* RtFindFieldDesc(std::string_view name, int nth) {
  for (const RtFieldDesc* const* p = kRtFieldDescList.data(); *p != nullptr; ++p) {
    if (name == (*p)->name && --nth == 0) return *p;
  }
  return nullptr;
}

}  // namespace qk::ringtrace
