/*
 * Turns one log record into text in the caller's buffer. FormatRecord picks a handler by tag. Most
 * handlers first call FormatLinePrefix, which reads the record's header and returns where the body
 * starts; they then read the body's items in stored order and append them through Text, which
 * refuses what does not fit. Reading moves the record on, so header, strings and numbers must be
 * taken in that order. The printf and RingTrace handlers pass their body to a hook, held in
 * globals shared by all calls, or show raw bytes when none is set.
 */
#include "logtools/loglister/format.h"

#include <cstdio>
#include <cstring>

namespace qk::loglister {

using namespace qk::logtools;

namespace {

// Null selects the raw rendering. The setters store these pointers without a lock, so set them
// before other threads format records.
PrintfBodyFormatter g_printfBody = nullptr;
RingTraceBodyFormatter g_ringTraceBody = nullptr;

// Indexed by the number stored in the record, entries 0 to 33. A new name also needs the bound in
// AppletContextName raised, or it shows as entry 0.
const char* const kContextNames[] = {
    "unknown context", "MODULE", "IMPORT", "INCLUDE", "CASE", "CATCH", "QKAPPLET", "QKELEMENT", "CODE",
    "DEFAULT", "ELSE", "FINALLY", "FOR", "IF", "INVOKE", "LABEL", "LEAVE", "LOCAL", "LOCK", "RAISE",
    "RERAISE", "RETURN", "SWITCH", "THEN", "TRY", "UNLOCK", "WHEN", "CLEAR_EXCEPTION", "CLOSE", "WAIT",
    "FORK", "BLOCK", "CLEAR_ASYNC_EXCEPTION", "RAISE_IF_ASYNC_EXCEPTION",
};
const char* const kForkNames[] = {"FORK Unknown", "FORK DAEMON", "FORK CHILD"};
const char kHex[] = "0123456789abcdef";

// The text being built in [p, end): every step checks that it still fits
// with its terminator.
struct Text {
  char* p;
  char* end;
  std::size_t Room() const { return static_cast<std::size_t>(end - p); }
  bool Put(const char* s, std::size_t n) {
    // Equality is refused too, because one byte must stay for the terminator: with Room() at 5,
    // four characters fit and five do not. A refused piece writes nothing, so the text keeps its
    // earlier end.
    if (n >= Room()) return false;
    std::memcpy(p, s, n);
    p += n;
    *p = 0;
    return true;
  }
  bool Put(const char* s) { return Put(s, std::strlen(s)); }
};

// Collects the digits from the lowest up, then writes them in reverse without a terminator. The
// width is a minimum: 5 with width 2 gives 05, while 123 stays 123. It must not exceed the 12
// places of the array.
char* Dec(char* o, unsigned v, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < width) digits[n++] = '0';
  while (n) *o++ = digits[--n];
  return o;
}

char* Signed(char* o, std::int32_t v) {
  if (v >= 0) return Dec(o, static_cast<unsigned>(v), 0);
  *o++ = '-';
  // Subtracting in unsigned arithmetic also covers the lowest value: -2147483648 gives 2147483648,
  // which a signed negation could not hold.
  return Dec(o, 0u - static_cast<unsigned>(v), 0);
}

// Two and three digits of values below 100 and 1000, for the time field
// that every prefixed line carries.
char* Two(char* o, unsigned v) {
  // From 100 on this would give a character past '9', so callers reduce the value first.
  o[0] = static_cast<char>('0' + v / 10);
  o[1] = static_cast<char>('0' + v % 10);
  return o + 2;
}

char* Three(char* o, unsigned v) {
  o[0] = static_cast<char>('0' + v / 100);
  return Two(o + 1, v % 100);
}

char* Hex8(char* o, std::uint32_t v) { return PutHexDigits8(o, v); }

// The next narrow string item, read whole into the text.
std::uint32_t PutStringItem(TlvBuffer& rec, Text& t) {
  std::uint16_t length = 0;
  const std::uint32_t rc = rec.PeekItemHeader(&length, TLV_ITEM_STRING);
  if (rc != 0) return rc;
  // Checked before the read, so a string that is too long leaves the text as it was and gives
  // QKSTATUS_TOO_BIG.
  if (length >= t.Room()) return QKSTATUS_TOO_BIG;
  const std::uint32_t got = rec.GetString(t.p, t.Room());
  if (got != 0) return got;
  t.p += length;
  return 0;
}

// Bytes as "%02x" with a separator, as many as the room allows (keeping
// space for a line end), at most limit.
void PutBytes(TlvBuffer& rec, Text& t, std::size_t count, std::size_t limit, bool blankAfter,
              std::size_t reserve = 2) {
  // The comparison keeps the unsigned subtraction from wrapping to a huge room when fewer bytes
  // are left than the reserve.
  const std::size_t room = t.Room() > reserve ? t.Room() - reserve : 0;
  std::size_t n = count < limit ? count : limit;
  // Each byte takes three characters. With 20 bytes of room and a reserve of 2, 18 / 3 = 6 bytes
  // are shown, which leaves a line end and the terminator.
  if (n > room / 3) n = room / 3;
  std::uint8_t bytes[256];
  std::size_t have = 0, at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (at == have) {
      // Refills the block when it is used up, and on the first pass, where both counters are 0.
      // For n = 300 it reads 256 bytes, then 44.
      have = n - i < sizeof bytes ? n - i : sizeof bytes;
      rec.ReadBytes(bytes, have, true);
      at = 0;
    }
    const std::uint8_t b = bytes[at++];
    if (!blankAfter) *t.p++ = ' ';
    *t.p++ = kHex[b >> 4];
    *t.p++ = kHex[b & 0xF];
    if (blankAfter) *t.p++ = ' ';
  }
  *t.p = 0;
}

std::uint32_t FormatUnknown(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t) {
  Text t{line, line + size};
  char head[64];
  // Two full 32-bit values make 43 characters, so head holds the whole text and n is its real
  // length.
  const int n = std::snprintf(head, sizeof head, "Unknown TLV; tag=%#x len=%#x\n", unsigned(rec.Tag()),
                              unsigned(rec.PayloadLength()));
  if (!t.Put(head, static_cast<std::size_t>(n))) return QKSTATUS_TOO_BIG;
  // The payload is shown from its first byte, up to 40 bytes, because an unknown tag gives no
  // reason to expect the common header.
  PutBytes(rec, t, rec.PayloadLength(), 40, true);
  if (!t.Put("\n", 1)) return QKSTATUS_TOO_BIG;
  return 0;
}

// Adds no line end of its own, unlike the other prefixed handlers here; the line ends only if the
// stored string does.
std::uint32_t FormatText(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  return PutStringItem(rec, t);
}

std::uint32_t FormatOverrun(TlvBuffer&, char* line, std::size_t size, std::uint32_t) {
  static const char kText[] = "*** TRACEPOINT DATA OVERRUN ***\n";
  // Cuts the notice to the buffer instead of failing. The subtraction needs size to be at least 1,
  // which FormatRecord checks.
  const std::size_t n = sizeof kText - 1 < size - 1 ? sizeof kText - 1 : size - 1;
  std::memcpy(line, kText, n);
  line[n] = 0;
  return 0;
}

std::uint32_t FormatEnter(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  // The prefix comes first because building it reads the header; only then is the name string the
  // next item.
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  if (!t.Put(">>", 2)) return QKSTATUS_TOO_BIG;
  if (std::uint32_t rc = PutStringItem(rec, t)) return rc;
  return t.Put("\n", 1) ? 0 : QKSTATUS_TOO_BIG;
}

std::uint32_t FormatLeave(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  if (!t.Put("<<", 2)) return QKSTATUS_TOO_BIG;
  if (std::uint32_t rc = PutStringItem(rec, t)) return rc;
  std::uint32_t ret = 0;
  rec >> ret;
  if (rec.Status()) return rec.Status();
  char tail[32] = " return(0";
  // Points just past the preset 0, so a zero result needs only the closing characters. Any other
  // value starts again at offset 8, over that 0.
  char* o = tail + 9;
  if (ret != 0) {
    o = tail + 8;
    *o++ = '0';
    *o++ = 'x';
    // Skips leading zero digits; the loop ends because ret is not 0 here. For 0x1f the shift falls
    // from 28 to 4, which gives "0x1f".
    int shift = 28;
    while ((ret >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *o++ = kHex[(ret >> shift) & 0xF];
  }
  *o++ = ')';
  *o++ = '\n';
  return t.Put(tail, static_cast<std::size_t>(o - tail)) ? 0 : QKSTATUS_TOO_BIG;
}

std::uint32_t FormatApplet(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  std::int32_t fn = 0, pos = 0;
  std::uint32_t index = 0;
  rec >> fn >> pos >> index;
  if (rec.Status()) return rec.Status();
  // "qkapFn%d @%d - %s\n"
  char text[96];
  // The longest text is 58 characters: two signed numbers of 11 each, a name of 24 and 12 fixed
  // ones. A longer context name must still fit the 96 bytes, as nothing checks them here.
  char* o = text;
  std::memcpy(o, "qkapFn", 6);
  o = Signed(o + 6, fn);
  *o++ = ' ';
  *o++ = '@';
  o = Signed(o, pos);
  std::memcpy(o, " - ", 3);
  o += 3;
  const char* name = AppletContextName(index);
  const std::size_t length = std::strlen(name);
  std::memcpy(o, name, length);
  o += length;
  *o++ = '\n';
  return t.Put(text, static_cast<std::size_t>(o - text)) ? 0 : QKSTATUS_TOO_BIG;
}

std::uint32_t FormatInvoke(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  if (!t.Put("INVOKE ", 7)) return QKSTATUS_TOO_BIG;
  if (std::uint32_t rc = PutStringItem(rec, t)) return rc;
  return t.Put("\n", 1) ? 0 : QKSTATUS_TOO_BIG;
}

std::uint32_t FormatFork(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  std::uint32_t kind = 0;
  rec >> kind;
  if (rec.Status()) return rec.Status();
  // No separator follows the kind name, so a blank before the string must come from the string
  // itself.
  if (!t.Put(ForkKindName(kind))) return QKSTATUS_TOO_BIG;
  if (std::uint32_t rc = PutStringItem(rec, t)) return rc;
  return t.Put("\n", 1) ? 0 : QKSTATUS_TOO_BIG;
}

// The rest of the value as raw bytes, cut to the room.
void PutRawRest(TlvBuffer& rec, Text& t) {
  // The reserve of 4 is for the caller's closing " }\n" and the terminator.
  PutBytes(rec, t, rec.UnreadLength(), rec.UnreadLength(), false, 4);
}

std::uint32_t FormatPrintfTagged(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask,
                                 const char* lead) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  if (!t.Put(lead)) return QKSTATUS_TOO_BIG;
  // The hook writes straight after the prefix and lead, and its status becomes the handler's.
  // Without it, an argument of 42 after the format "n=%d" shows as "n=%d { 2a 00 00 00 }".
  if (g_printfBody != nullptr) return g_printfBody(rec, t.p, t.Room());
  // Raw items until a decoder is installed: the format, then the argument bytes.
  if (std::uint32_t rc = PutStringItem(rec, t)) return rc;
  if (!t.Put(" {", 2)) return QKSTATUS_TOO_BIG;
  PutRawRest(rec, t);
  return t.Put(" }\n", 3) ? 0 : QKSTATUS_TOO_BIG;
}

std::uint32_t FormatPrintf(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  return FormatPrintfTagged(rec, line, size, mask, "");
}
std::uint32_t FormatPrintfEnter(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  return FormatPrintfTagged(rec, line, size, mask, ">>");
}
std::uint32_t FormatPrintfLeave(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  return FormatPrintfTagged(rec, line, size, mask, "<<");
}

std::uint32_t FormatRingTrace(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  Text t{FormatLinePrefix(rec, line, size, mask), line + size};
  if (g_ringTraceBody != nullptr) return g_ringTraceBody(rec, t.p, t.Room(), mask);
  std::uint16_t length = 0;
  if (std::uint32_t rc = rec.PeekItemHeader(&length, TLV_ITEM_BYTES)) return rc;
  // The peek left the item header unread. Its four bytes, type and length, are skipped so that the
  // dump starts with the data.
  rec.ReadBytes(nullptr, 4, true);
  if (!t.Put("RingTrace", 9)) return QKSTATUS_TOO_BIG;
  PutBytes(rec, t, length, length, false);
  return t.Put("\n", 1) ? 0 : QKSTATUS_TOO_BIG;
}

using Handler = std::uint32_t (*)(TlvBuffer&, char*, std::size_t, std::uint32_t);
// The position is the record tag, so the order must not change. A new tag needs kMaxRecordTag
// raised and an entry here; a gap would be a null pointer that FormatRecord calls.
const Handler kHandlers[kMaxRecordTag + 1] = {
    FormatUnknown, FormatText,   FormatOverrun, FormatEnter,       FormatLeave,       FormatApplet,
    FormatInvoke,  FormatFork,   FormatPrintf,  FormatPrintfEnter, FormatPrintfLeave, FormatRingTrace,
};

}  // namespace

void SetPrintfBodyFormatter(PrintfBodyFormatter formatter) { g_printfBody = formatter; }
void SetRingTraceBodyFormatter(RingTraceBodyFormatter formatter) { g_ringTraceBody = formatter; }

const char* AppletContextName(std::uint32_t index) { return kContextNames[index > 33 ? 0 : index]; }
const char* ForkKindName(std::uint32_t kind) { return kForkNames[kind > 2 ? 0 : kind]; }

namespace {
// The common header, read at once when it is all there; else field by
// field, as the reads past the end of a short record leave it.
RecordHeader ReadRecordHeader(TlvBuffer& rec) {
  RecordHeader h;
  std::uint8_t raw[14];
  if (rec.ReadBytes(raw, sizeof raw, true) != 0) {
    rec >> h.time >> h.osThread >> h.contextThread >> h.irql >> h.depth;
    return h;
  }
  // Joins the bytes lowest first, whatever the byte order of the machine: 01 02 00 00 gives 0x201.
  auto le32 = [&](int at) {
    return std::uint32_t(raw[at]) | std::uint32_t(raw[at + 1]) << 8 | std::uint32_t(raw[at + 2]) << 16 |
           std::uint32_t(raw[at + 3]) << 24;
  };
  h.time = le32(0);
  h.osThread = le32(4);
  h.contextThread = le32(8);
  h.irql = raw[12];
  h.depth = raw[13];
  return h;
}
}  // namespace

char* FormatLinePrefix(TlvBuffer& rec, char* line, std::size_t size, std::uint32_t mask) {
  // Read before the size check, so the record stands at its body even when no prefix is written.
  const RecordHeader h = ReadRecordHeader(rec);
  if (size <= 40) return line;
  // The last 40 bytes are kept for the body: a buffer of 120 leaves 80 for the prefix, or 79
  // characters and the terminator.
  const std::size_t area = size - 40;  // prefix bytes with the terminator

  // The fields go straight into the line when all of them fit its area.
  constexpr std::size_t kMaxFields = 48;
  char fields[kMaxFields];
  // The widest fields take 42 characters, with three digits for irql and depth, so 48 is enough. A
  // smaller area goes through the local array, where it can be cut afterwards.
  char* const start = area > kMaxFields ? line : fields;
  char* f = start;
  if (mask & FIELD_TIME) {
    // 3723004 ms gives 01:02:03.004. The remainder by 24 keeps the hour at two digits for any
    // stored value.
    f = Two(f, h.time / 3600000 % 24);
    *f++ = ':';
    f = Two(f, h.time / 60000 % 60);
    *f++ = ':';
    f = Two(f, h.time / 1000 % 60);
    *f++ = '.';
    f = Three(f, h.time % 1000);
    *f++ = ' ';
  }
  if (mask & FIELD_OS_THREAD) {
    if (h.osThread) {
      f = Hex8(f, h.osThread);
      *f++ = ' ';
    } else {
      // Nine blanks match eight digits and their space, so the later columns stay aligned.
      std::memset(f, ' ', 9);
      f += 9;
    }
  }
  if (mask & FIELD_CONTEXT_THREAD) {
    if (h.contextThread) {
      f = Hex8(f, h.contextThread);
      *f++ = ' ';
    } else {
      std::memset(f, ' ', 9);
      f += 9;
    }
  }
  if (mask & FIELD_IRQL) {
    if (h.irql) {
      *f++ = 'I';
      f = Dec(f, h.irql, 2);
      *f++ = ' ';
    } else {
      std::memset(f, ' ', 4);
      f += 4;
    }
  }
  if (mask & FIELD_DEPTH) {
    *f++ = '*';
    f = Dec(f, h.depth, 2);
    *f++ = ' ';
  }
  if (f != start) {
    // The bar replaces the last field's trailing space, so "*03 " becomes "*03| ". With no field
    // chosen there is no bar.
    f[-1] = '|';
    *f++ = ' ';
  }
  const std::size_t n = static_cast<std::size_t>(f - start);
  const std::size_t indent = 2u * h.depth;
  if (n >= area) {  // a field does not fit: cut at the end of the area
    // Reached only when the text is in the local array, since an area above 48 holds every prefix.
    std::memcpy(line, fields, area - 1);
    line[area - 1] = 0;
    return line + area - 1;
  }
  if (start != line) std::memcpy(line, fields, n);
  char* o = line + n;
  if (n + indent < area) {
    std::memset(o, ' ', indent);
    o += indent;
    *o = 0;
    return o;
  }
  // The indent does not fit, so blanks fill the area and "& " marks the cut. With area 80, n 32
  // and depth 30, the 60 blanks wanted become 47, and the mark takes the last two places.
  std::memset(o, ' ', area - 1 - n);
  o = line + area - 1;
  if (o - line >= 2) {
    o[-2] = '&';
    o[-1] = ' ';
  }
  *o = 0;
  return o;
}

std::uint32_t FormatRecord(TlvBuffer& record, char* line, std::size_t size, std::uint32_t fieldMask) {
  if (size == 0) return QKSTATUS_TOO_BIG;
  // Leaves an empty text behind when a handler fails before it writes anything.
  line[0] = 0;
  const std::uint16_t tag = record.Tag();
  const Handler handler = tag <= kMaxRecordTag ? kHandlers[tag] : kHandlers[0];
  return handler(record, line, size, fieldMask);
}

}  // namespace qk::loglister
