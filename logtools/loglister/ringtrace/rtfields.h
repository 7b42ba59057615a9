// Field descriptors of RingTrace operands and their value formatters.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logtools/loglister/ringtrace/rtio.h"
#include "logtools/loglister/ringtrace/rtnames.h"

namespace qk::ringtrace {

// Kinds of the engine objects an op names; the order is the table's.
enum class RtObjKind : std::uint8_t { kQkfs, kCtx, kFam, kFmgr, kLd, kLda, kRcs, kNone };
inline constexpr std::size_t kRtObjKindCount = 7;
struct RtObjKindRow {
  RtObjKind kind;
  const char* name;
};
extern const RtObjKindRow kRtObjKinds[kRtObjKindCount];
const char* RtObjKindName(RtObjKind kind);

// A field's value: 32-bit values (already widened) and 8-byte values in
// number; 16-byte values and texts through data.
struct RtFieldValue {
  std::uint64_t number = 0;
  const void* data = nullptr;

  static RtFieldValue Of(std::uint64_t n) { return {n, nullptr}; }
  static RtFieldValue Bytes(const void* p) { return {0, p}; }
};

struct RtFieldDesc;
// Writes name=value.
using RtFormatter = void (*)(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
using RtComparator = bool (*)(const RtFieldValue& a, const RtFieldValue& b);

struct RtFieldDesc {
  const char* name;
  int reference;          // 1 for the reference rows of ld and lda
  RtObjKind kind;         // kNone unless the field names an object
  RtComparator equal;
  RtFormatter format;
  const NameEntry* names;  // named values only
  bool low16;              // look up only the low 16 bits
};

bool RtEqual32(const RtFieldValue& a, const RtFieldValue& b);
bool RtEqual64(const RtFieldValue& a, const RtFieldValue& b);
bool RtEqual16Bytes(const RtFieldValue& a, const RtFieldValue& b);
bool RtEqualText(const RtFieldValue& a, const RtFieldValue& b);

void RtWriteFieldName(RtOut& out, const RtFieldDesc& desc);
void RtFormatHex(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatHex64(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatDecimal(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatBool(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatQkid(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatQkaddr(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatText(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatEnum(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatLocalState(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatEngineStatus(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatFsStatus(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
void RtFormatRef(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);

// What a formatter writes after "name=": a compiled field writes its
// " name=" once as one piece and then this. nullptr for a formatter not
// listed here.
using RtValueWriter = void (*)(RtOut& out, const RtFieldDesc& desc, const RtFieldValue& value);
RtValueWriter RtValueWriterOf(RtFormatter format);

inline constexpr std::size_t kRtFieldDescCount = 164;
extern const RtFieldDesc kRtFieldDescs[kRtFieldDescCount];
// Every row, closed by nullptr.
extern const std::array<const RtFieldDesc*, kRtFieldDescCount + 1> kRtFieldDescList;

// The nth row (1 = first) named name, or nullptr.
const RtFieldDesc* RtFindFieldDesc(std::string_view name, int nth = 1);

// The texts of QkidText and QKaddrText, formatted straight into the line
// where it has room for them.
void RtPutQkid(RtOut& out, std::uint32_t value);
void RtPutQkaddr(RtOut& out, const std::uint8_t* bytes);

// Compound operands, read piece by piece and written as one text.
void RtFormatLocater(RtReader& r, RtOut& out);
void RtFormatReloc(RtReader& r, RtOut& out);
void RtFormatChannel(RtReader& r, RtOut& out);
void RtFormatQkidList(RtReader& r, RtOut& out);
void RtFormatMembership(RtReader& r, RtOut& out);
void RtFormatChildSet(RtReader& r, RtOut& out);
void RtFormatLockQueue(RtReader& r, RtOut& out);
void RtFormatLockQueueEntry(RtReader& r, RtOut& out);
// Reads the whole path operand; keeps at most the scratch's bytes of it.
inline constexpr std::size_t kRtPathScratchSize = 260;
void RtFormatPath(RtReader& r, RtOut& out, std::uint8_t (&scratch)[kRtPathScratchSize]);

// Text buffer sizes of the compounds.
inline constexpr std::size_t kRtCompoundTextSize = 200;
inline constexpr std::size_t kRtLockQueueTextSize = 600;
inline constexpr std::size_t kRtPathTextSize = 256;

}  // namespace qk::ringtrace
