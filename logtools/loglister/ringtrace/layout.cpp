// Compiles the op tables' layout texts once into steps and runs them over
// a record's operands.
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logtools/loglister/ringtrace/rtdecode.h"

namespace qk::ringtrace {

namespace {

// Upper bound on the operand values one op may hold. A bit list takes one slot for its raw word
// plus one for each named item, so a list of three names uses four. The compiler refuses to hand
// out more, which lets Run keep the values in a plain array without checking indexes.
constexpr std::size_t kMaxSlots = 32;

// Decides how Run reads an operand. Object, field and bit steps leave a value in their slot for
// later conditions; 16-byte, compound and path steps only print.
enum class StepKind : std::uint8_t { kObject, kField, kField16, kBits, kCompound, kPath };
enum class Compound : std::uint8_t { kLocater, kChannel, kQkidList, kMembership, kChildSet, kLockQueue };

// A field as the compiled op writes it: " name=" as one piece, then the
// formatter's value part (the whole formatter when it has no such part).
// The lead sits in a buffer of fixed size, so that a line with room for
// the whole buffer takes it in one fixed-size copy.
struct FieldWriter {
  // Leads of up to 31 characters fit, that is names of up to 29 between the blank and the equals
  // sign, so at least one zero byte follows the text.
  static constexpr std::size_t kLeadBuffer = 32;
  const RtFieldDesc* desc = nullptr;
  // Null sends Print through RtPrintField, which writes the whole field, name included.
  RtValueWriter value = nullptr;
  char lead[kLeadBuffer] = {};
  std::uint8_t leadLength = 0;

  FieldWriter() = default;
  // A null desc is allowed because object steps have no field row; such a writer must not be
  // printed, since Print would dereference the null desc.
  explicit FieldWriter(const RtFieldDesc* d) : desc(d), value(d != nullptr ? RtValueWriterOf(d->format) : nullptr) {
    if (d == nullptr) return;
    const std::string text = std::string(" ") + d->name + "=";
    if (text.size() >= kLeadBuffer) {
      value = nullptr;  // a name this long goes the formatter's way
      return;
    }
    std::memcpy(lead, text.data(), text.size());
    leadLength = static_cast<std::uint8_t>(text.size());
  }
  void Print(RtOut& out, const RtFieldValue& v) const {
    if (value == nullptr) return RtPrintField(*desc, v);
    // The test is strictly greater so that the 32 copied bytes still leave a place for the
    // terminator. The copy may write past the lead, but the position advances only by the lead's
    // length, so the value overwrites the surplus. A shorter line goes through RtPut instead.
    if (out.end - out.pos > static_cast<std::ptrdiff_t>(kLeadBuffer)) {
      std::memcpy(out.pos, lead, kLeadBuffer);
      out.pos += leadLength;
      *out.pos = 0;
    } else {
      RtPut(out, std::string_view(lead, leadLength));
    }
    value(out, *desc, v);
  }
};

// One named range of a bit operand: low is its lowest bit, width its number of bits, and slot
// holds the extracted value apart from the raw word's slot.
struct BitField {
  FieldWriter field;
  std::uint8_t low;
  std::uint8_t width;
  std::uint8_t slot;
};

// Guards a step by the value of an earlier operand. The range includes both ends, and low and high
// count only for kRange.
struct Condition {
  enum Kind : std::uint8_t { kAlways, kNonZero, kRange } kind = kAlways;
  std::uint8_t slot = 0;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// One operand in wire order. The desc, field, compound, bits and object members matter only for
// the kinds that use them; cond and slot are there for all kinds.
struct Step {
  StepKind kind = StepKind::kField;
  std::uint8_t width = 4;  // bytes of a field or of a bit-range operand
  RtObjKind object = RtObjKind::kNone;
  const RtFieldDesc* desc = nullptr;
  FieldWriter field;
  Compound compound = Compound::kLocater;
  std::vector<BitField> bits;
  Condition cond;
  std::uint8_t slot = 0;
};

// Result of compiling one layout. A non-empty error makes the op unusable even when some steps
// were already added, and special means the steps stay empty and RtDecodeSpecial does the work.
struct CompiledOp {
  std::string header;  // direction, name and a blank
  std::vector<Step> steps;
  bool special = false;
  std::size_t entries = 0;
  std::string error;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Keeps empty parts: an empty text yields one empty part, and a trailing separator yields one at
// the end. Entry then rejects such a part as an empty operand, and two blanks in a row inside a
// bit item change its word count, so it is refused.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(Trim(s.substr(0, at)));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return parts;
}

// Accepts decimal digits only and must consume the whole text. Empty text, a sign, trailing
// characters or a value above 32 bits all fail.
bool ParseNumber(std::string_view s, std::uint32_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// True for formatters that can take an ordinary 32-bit value. The excluded ones are picked by
// explicit layout words or by the compound names, except RtFormatRef, which no layout word selects
// here.
bool IsPlainFormatter(RtFormatter f) {
  return f != RtFormatText && f != RtFormatQkaddr && f != RtFormatHex64 && f != RtFormatRef;
}

bool FindObjKind(std::string_view name, RtObjKind& out) {
  for (const RtObjKindRow& row : kRtObjKinds) {
    if (name == row.name) {
      out = row.kind;
      return true;
    }
  }
  return false;
}

// Two names can share one decoder, as dstCh and ch do; the name still matters because it also
// selects the field row that gets printed.
bool FindCompound(std::string_view name, Compound& out) {
  static constexpr std::pair<std::string_view, Compound> kCompounds[] = {
      {"locater", Compound::kLocater},    {"dstCh", Compound::kChannel},
      {"ch", Compound::kChannel},         {"cores", Compound::kQkidList},
      {"famMembership", Compound::kMembership}, {"children", Compound::kChildSet},
      {"lockq", Compound::kLockQueue},
  };
  for (const auto& [n, c] : kCompounds) {
    if (name == n) {
      out = c;
      return true;
    }
  }
  return false;
}

// The row of a name whose formatter passes the test, first rows first.
template <typename Test>
const RtFieldDesc* FindDesc(std::string_view name, Test test) {
  for (int nth = 1;; ++nth) {
    const RtFieldDesc* d = RtFindFieldDesc(name, nth);
    if (d == nullptr || (d->reference == 0 && test(*d))) return d;
  }
}

// Turns one layout text into the steps of one op. It numbers slots in layout order and remembers
// their names so that conditions can be resolved at compile time. The names are views into the
// layout text, which must therefore outlive the Compile call.
class Compiler {
 public:
  explicit Compiler(CompiledOp& op) : m_op(op) {}

  void Compile(std::string_view layout) {
    // A layout beginning with @ has no operands to compile, so its entry count stays 0 and it
    // carries no error.
    if (!layout.empty() && layout.front() == '@') {
      m_op.special = true;
      return;
    }
    for (std::string_view entry : Split(layout, ';')) {
      if (!m_op.error.empty()) return;
      Entry(entry);
      ++m_op.entries;
    }
    // The object step is what calls BeginOp, so it has to come before any field prints. It also
    // cannot be conditional in first place, because no earlier slot exists for a condition to
    // name.
    if (m_op.error.empty() && (m_op.steps.empty() || m_op.steps.front().kind != StepKind::kObject))
      Fail("the first operand is not an object");
  }

 private:
  void Fail(std::string text) {
    // Only the first error is kept, as later ones may merely follow from it.
    if (m_op.error.empty()) m_op.error = std::move(text);
  }

  bool NextSlot(std::uint8_t& slot) {
    if (m_slots >= kMaxSlots) {
      Fail("too many operands");
      return false;
    }
    slot = static_cast<std::uint8_t>(m_slots++);
    // The name comes from m_pendingName, so callers set that before asking for a slot.
    m_slotNames[slot] = m_pendingName;
    return true;
  }

  void Entry(std::string_view entry) {
    Step step;
    if (!entry.empty() && entry.front() == '?') {
      std::size_t space = entry.find(' ');
      if (space == std::string_view::npos) return Fail("condition without an operand");
      // The condition is resolved before this entry gets a slot of its own, so it can refer only
      // to operands further left.
      if (!ParseCondition(entry.substr(1, space - 1), step.cond)) return;
      entry = Trim(entry.substr(space));
    }
    if (entry.empty()) return Fail("empty operand");

    if (entry.front() == '[') {
      if (entry.back() != ']') return Fail("unclosed object kind");
      step.kind = StepKind::kObject;
      if (!FindObjKind(entry.substr(1, entry.size() - 2), step.object))
        return Fail("unknown object kind " + std::string(entry));
      return Add(step, entry.substr(1, entry.size() - 2));
    }

    // Tested before the split into words, because a bit list holds blanks and commas of its own.
    if (entry.starts_with("u8 {") || entry.starts_with("u32 {")) return Bits(step, entry);

    std::vector<std::string_view> words = Split(entry, ' ');
    std::string_view name = words[0];
    // Everything after the first word stays in one piece, so that a width such as "16 bytes" can
    // be compared whole.
    std::string_view rest = Trim(entry.substr(name.size()));
    step.kind = StepKind::kField;
    if (rest.empty()) {
      // A compound is recognised only when the name stands alone; the same name followed by a
      // width is compiled as an ordinary field.
      if (FindCompound(name, step.compound)) {
        step.kind = StepKind::kCompound;
        step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatText; });
      } else {
        step.desc = FindDesc(name, [](const RtFieldDesc& d) { return IsPlainFormatter(d.format); });
      }
    } else if (rest == "u8" || rest == "u16") {
      step.width = rest == "u8" ? 1 : 2;
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return IsPlainFormatter(d.format); });
    } else if (rest == "u64") {
      step.width = 8;
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatHex64; });
    } else if (rest == "16 bytes") {
      step.kind = StepKind::kField16;
      step.width = 16;
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatQkaddr; });
    } else if (rest == "path") {
      step.kind = StepKind::kPath;
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatText; });
    } else if (rest == "(name)") {
      // The two bracketed words choose between rows of one name, the enum row or the hex row. The
      // operand keeps the default width of 4 bytes.
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatEnum; });
    } else if (rest == "(number)") {
      step.desc = FindDesc(name, [](const RtFieldDesc& d) { return d.format == RtFormatHex; });
    } else {
      return Fail("unknown width in " + std::string(entry));
    }
    if (step.desc == nullptr) return Fail("no fitting field row for " + std::string(entry));
    Add(step, name);
  }

  void Bits(Step& step, std::string_view entry) {
    step.kind = StepKind::kBits;
    step.width = entry.starts_with("u8") ? 1 : 4;
    std::size_t open = entry.find('{');
    if (entry.back() != '}') return Fail("unclosed bit list");
    // The raw word gets a slot with an empty name, so the names that conditions use belong to the
    // items and not to the whole list.
    m_pendingName = {};
    std::uint8_t slot;
    if (!NextSlot(slot)) return;
    step.slot = slot;
    for (std::string_view item : Split(entry.substr(open + 1, entry.size() - open - 2), ',')) {
      std::vector<std::string_view> w = Split(item, ' ');
      std::uint32_t low = 0, high = 0;
      bool ok = false;
      if (w.size() == 3 && w[1] == "bit") {
        ok = ParseNumber(w[2], low);
        high = low;
      } else if (w.size() == 3 && w[1] == "bits") {
        std::size_t dash = w[2].find('-');
        ok = dash != std::string_view::npos && ParseNumber(w[2].substr(0, dash), low) &&
             ParseNumber(w[2].substr(dash + 1), high);
      }
      // Bits must lie inside the operand: with u8 the highest allowed is 7, with u32 it is 31. A
      // reversed range such as 5-3 is refused too.
      if (!ok || high < low || high >= 8u * step.width) return Fail("bad bit range " + std::string(item));
      bool single = low == high;
      const RtFieldDesc* d = nullptr;
      if (single) d = FindDesc(w[0], [](const RtFieldDesc& x) { return x.format == RtFormatBool; });
      // A single bit prefers a boolean row and falls back to a plain one; a wider range looks for
      // a plain row directly.
      if (d == nullptr) d = FindDesc(w[0], [](const RtFieldDesc& x) { return IsPlainFormatter(x.format); });
      if (d == nullptr) return Fail("no fitting field row for " + std::string(item));
      m_pendingName = w[0];
      std::uint8_t s;
      if (!NextSlot(s)) return;
      // Both ends of the range count, so bits 4-6 give low 4 and width 3.
      step.bits.push_back({FieldWriter(d), static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high - low + 1), s});
    }
    if (step.bits.empty()) return Fail("empty bit list");
    m_op.steps.push_back(std::move(step));
  }

  bool ParseCondition(std::string_view text, Condition& cond) {
    std::size_t eq = text.find('=');
    std::string_view name = text.substr(0, eq);
    cond.kind = Condition::kNonZero;
    if (eq != std::string_view::npos) {
      std::string_view range = text.substr(eq + 1);
      std::size_t dash = range.find('-');
      if (dash == std::string_view::npos || !ParseNumber(range.substr(0, dash), cond.low) ||
          !ParseNumber(range.substr(dash + 1), cond.high)) {
        Fail("bad condition range");
        return false;
      }
      cond.kind = Condition::kRange;
    }
    // Searches backwards, so when a name occurs more than once the nearest earlier operand is the
    // one tested.
    for (std::size_t s = m_slots; s-- > 0;) {
      if (m_slotNames[s] == name) {
        cond.slot = static_cast<std::uint8_t>(s);
        return true;
      }
    }
    Fail("condition on an unknown operand " + std::string(name));
    return false;
  }

  // Finishes every step except bit lists, which name their slots themselves. The step is moved
  // from, so the caller must not use it afterwards.
  void Add(Step& step, std::string_view name) {
    m_pendingName = name;
    step.field = FieldWriter(step.desc);
    if (!NextSlot(step.slot)) return;
    m_op.steps.push_back(std::move(step));
  }

  CompiledOp& m_op;
  std::size_t m_slots = 0;
  std::string_view m_pendingName;
  std::array<std::string_view, kMaxSlots> m_slotNames{};
};

// One compiled op for each row of each family, indexed by op number minus the family's first. With
// a first of 0x1200, op 0x1203 is entry 3. The vectors are not resized after construction, so
// pointers from Find stay valid.
struct CompiledTables {
  std::array<std::vector<CompiledOp>, kRtFamilyCount> families;
  CompiledTables() {
    for (std::size_t f = 0; f < kRtFamilyCount; ++f) {
      const RtOpFamily& fam = kRtFamilies[f];
      families[f].resize(fam.last - fam.first + 1);
      for (std::uint32_t i = 0; i <= fam.last - fam.first; ++i) {
        const RtOpInfo& row = fam.rows[i];
        families[f][i].header = std::string(RtDirectionText(row.direction)) + row.name + " ";
        Compiler(families[f][i]).Compile(row.layout);
      }
    }
  }
  const CompiledOp* Find(std::uint32_t op) const {
    for (std::size_t f = 0; f < kRtFamilyCount; ++f) {
      const RtOpFamily& fam = kRtFamilies[f];
      if (op >= fam.first && op <= fam.last) return &families[f][op - fam.first];
    }
    return nullptr;
  }
};

// Built on the first call and then shared; initialisation of a local static is thread-safe, and
// the tables are only read afterwards.
const CompiledTables& Tables() {
  static const CompiledTables tables;
  return tables;
}

// Sign-extends narrow operands to 32 bits: a byte 0xFF becomes 0xFFFFFFFF, while 0x7F stays 0x7F.
// Bit lists do not pass through here, so their raw word stays zero-extended.
std::uint32_t Widen(std::uint64_t raw, std::uint8_t width) {
  switch (width) {
    case 1:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(raw)));
    case 2:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw)));
    default:
      return static_cast<std::uint32_t>(raw);
  }
}

[[gnu::always_inline]] inline std::uint64_t ReadWidth(RtReader& r, std::uint8_t width) {
  switch (width) {
    case 1: {
      std::uint8_t v;
      RtReadByte(r, v);
      return v;
    }
    case 2: {
      std::uint16_t v;
      RtReadU16(r, v);
      return v;
    }
    case 8: {
      std::uint64_t v;
      RtReadU64(r, v);
      return v;
    }
    default: {
      std::uint32_t v;
      RtReadU32(r, v);
      return v;
    }
  }
}

void RunCompound(const Step& step, RtReader& r, RtOut& out) {
  // Handled apart because its text buffer has a size of its own. The return means the matching
  // case in the switch below is never reached and only completes the list of enumerators.
  if (step.compound == Compound::kLockQueue) {
    RtTextBuffer<kRtLockQueueTextSize> text;
    RtFormatLockQueue(r, text.out);
    step.field.Print(out, RtFieldValue::Bytes(text.c_str()));
    return;
  }
  RtTextBuffer<kRtCompoundTextSize> text;
  switch (step.compound) {
    case Compound::kLocater:
      RtFormatLocater(r, text.out);
      break;
    case Compound::kChannel:
      RtFormatChannel(r, text.out);
      break;
    case Compound::kQkidList:
      RtFormatQkidList(r, text.out);
      break;
    case Compound::kMembership:
      RtFormatMembership(r, text.out);
      break;
    case Compound::kChildSet:
      RtFormatChildSet(r, text.out);
      break;
    case Compound::kLockQueue:
      break;
  }
  step.field.Print(out, RtFieldValue::Bytes(text.c_str()));
}

// Walks the steps in wire order, since each read advances the reader. A step whose condition fails
// reads nothing at all, so the next step takes the bytes at the same place.
void Run(const CompiledOp& op, RtReader& r, RtContext& ctx) {
  // All slots start at zero, so an operand that was skipped counts as zero in later conditions: a
  // non-zero test on it fails, and a range passes only if it starts at 0.
  std::uint32_t slots[kMaxSlots] = {};
  for (const Step& step : op.steps) {
    if (step.cond.kind == Condition::kNonZero && slots[step.cond.slot] == 0) continue;
    if (step.cond.kind == Condition::kRange &&
        (slots[step.cond.slot] < step.cond.low || slots[step.cond.slot] > step.cond.high))
      continue;
    switch (step.kind) {
      case StepKind::kObject: {
        std::uint32_t v;
        RtReadU32(r, v);
        ctx.BeginOp(step.object, v);
        slots[step.slot] = v;
        break;
      }
      case StepKind::kField: {
        std::uint64_t raw = ReadWidth(r, step.width);
        std::uint64_t shown = step.width == 8 ? raw : Widen(raw, step.width);
        step.field.Print(ctx.out, RtFieldValue::Of(shown));
        // For an 8-byte field the print gets all 64 bits, but conditions see only the low 32.
        slots[step.slot] = static_cast<std::uint32_t>(shown);
        break;
      }
      case StepKind::kField16:
        step.field.Print(ctx.out, RtFieldValue::Bytes(RtReadScratch16(r)));
        break;
      case StepKind::kBits: {
        std::uint32_t raw = static_cast<std::uint32_t>(ReadWidth(r, step.width));
        slots[step.slot] = raw;
        for (const BitField& b : step.bits) {
          // For example, raw 0x0B with a range of bits 1-3 is shifted to 5 and masked with 7,
          // giving 5.
          std::uint32_t v = (raw >> b.low) & ((1u << b.width) - 1u);
          b.field.Print(ctx.out, RtFieldValue::Of(v));
          slots[b.slot] = v;
        }
        break;
      }
      case StepKind::kCompound:
        RunCompound(step, r, ctx.out);
        break;
      case StepKind::kPath: {
        RtTextBuffer<kRtPathTextSize> text;
        // The path is first rendered into a local buffer, which stays alive until Print has
        // written it to the line.
        RtFormatPath(r, text.out, ctx.pathScratch);
        step.field.Print(ctx.out, RtFieldValue::Bytes(text.c_str()));
        break;
      }
    }
  }
}

}  // namespace

// Ops with their own rules (decode.cpp).
bool RtDecodeSpecial(std::uint32_t op, RtReader& r, RtContext& ctx);

// Accepts an op only when its number above the low byte equals high, so 0x1234 needs high 0x12. An
// unknown op or one whose layout failed to compile stops the reader and returns false before any
// operand is read.
bool RtDecodeFamilyOp(std::uint8_t high, RtReader& r) {
  RtContext& ctx = TheRtContext();
  const CompiledOp* op = (ctx.op >> 8) == high ? Tables().Find(ctx.op) : nullptr;
  if (op == nullptr || !op->error.empty()) {
    r.stop = true;
    return false;
  }
  // Set ahead of both branches, so the header is in the context before the object step or the
  // special decoder runs.
  ctx.opHeader = op->header;
  if (op->special) return RtDecodeSpecial(ctx.op, r, ctx);
  Run(*op, r, ctx);
  return true;
}

// Compiles the row into a scratch op, leaving the shared tables alone. An empty result means the
// layout compiled or is a special one.
std::string RtLayoutError(const RtOpInfo& row) {
  CompiledOp op;
  Compiler(op).Compile(row.layout);
  return op.error;
}

// Counts entries between semicolons, so a whole bit list is one. On an error the failing entry is
// still counted and those after it are not.
std::size_t RtLayoutEntryCount(const RtOpInfo& row) {
  CompiledOp op;
  Compiler(op).Compile(row.layout);
  return op.entries;
}

}  // namespace qk::ringtrace
