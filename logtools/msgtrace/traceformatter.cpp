/*
 * Turns binary trace records into listing text. FormatRecord checks the length, asks the spa and
 * pool filters, prints time and thread, and passes the payload to the brief or the long body. The
 * long body goes down through nested tag-length-value data, where the tag table gives a name and a
 * format string that FormatValue interprets. Text gathers in one buffer, which goes out through
 * Write when full or on Flush; the destructor does not flush, so a Flush must follow the last
 * record. Host names are looked up on first need and kept between records.
 */
#include "logtools/msgtrace/traceformatter.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/net/winsock.h"
#include "platform/text/casefold.h"
#include "platform/text/codepage.h"

namespace qk::msgtrace {

using logtools::Id80;
using logtools::Id80Text;
using logtools::PermaQkid;
using logtools::PermaQkidText;
using logtools::Qkid;
using logtools::QkidText;
using logtools::ScopedQkid;
using logtools::ScopedQkidText;

namespace {

// A row without a format is a container: FormatTlv lists the fields nested in its value. The other
// formats are for FormatValue and are not printf strings; "%lu" there reads 4 bytes on any
// platform and "%S" takes the rest of the value.
constexpr TraceTagEntry kTags[] = {
    {0x01, "PoolName", "%S"},
    {0x02, "NodeDbInstance", "%lu"},
    {0x03, "GroupSummary", "%M"},
    {0x04, "PolicyData", "%<%hx %>"},
    {0x05, "NodeName", "%S"},
    {0x06, "NodeList", "%<%C %>"},
    {0x07, "GroupList", "%<%C %>"},
    {0x08, "NodeFacts",
     "{Qkid=%C PermaQkid=%P IsAnchor=%bu Votes=%bu Type=%bu DbInst=%lu NetAddr=%A NameLen=%hu Name=%S}"},
    {0x09, "NodeId", "%C"},
    {0x0A, "GroupId", "%C"},
    {0x0B, "Status", "%lx"},
    {0x0C, "NodeType", "%hu"},
    {0x0D, "QuorumState", "%hu"},
    {0x0E, "NetAddr", "%A"},
    {0x0F, "RequestId", "%lu"},
    {0x10, "Rating", "%lx"},
    {0x11, "PickId", "%hu"},
    {0x12, "TargetNodes", "%<%C %>"},
    {0x13, "Version", "%hx"},
    {0x14, "Sender", "%C"},
    {0x15, "RcvSize", "%hu"},
    {0x16, "NodeDbCommand", "%hu"},
    {0x17, "AnchorVotes", "%hu"},
    {0x18, "GroupSize", "%hu"},
    {0x19, "TimeStamp", "%t"},
    {0x20, "Program", "%S"},
    {0x21, "CloudId", "%Ix"},
    {0x22, "Time", "%y"},
    {0x23, "PoolId", "%G"},
    {0x24, "SpaId", "%g"},
    {0x25, "Sender", "%N"},
    {0x4000, "MemberPulse", nullptr},
    {0x4001, "MemberShutdown", nullptr},
    {0x4002, "MonitorPulse", nullptr},
    {0x4003, "MonitorShutdown", nullptr},
    {0x4004, "MemberStartup", nullptr},
    {0x4005, "ContactRemote", nullptr},
    {0x4030, "WhoAmI", nullptr},
    {0x4031, "WhoAmIResp", nullptr},
    {0x4032, "SolicitAnchor", nullptr},
    {0x4033, "AnchorResp", nullptr},
    {0x4034, "ListAnchors", nullptr},
    {0x4035, "AnchorListResp", nullptr},
    {0x4036, "ListAnchorNames", nullptr},
    {0x4037, "AnchorNamesResp", nullptr},
    {0x4038, "ListNodeNames", nullptr},
    {0x4039, "NodeNamesResp", nullptr},
    {0x403A, "JoinPool", nullptr},
    {0x403B, "JoinPoolResp", nullptr},
    {0x403C, "LeavePool", nullptr},
    {0x403D, "LeavePoolResp", nullptr},
    {0x403E, "GetNodeFacts", nullptr},
    {0x403F, "NodeFactsResp", nullptr},
    {0x4040, "ListNodes", nullptr},
    {0x4041, "NodeListResp", nullptr},
    {0x4042, "UpdateNetAddr", nullptr},
    {0x4043, "UpdateNetAddrResp", nullptr},
    {0x4044, "UpdateVotes", nullptr},
    {0x4045, "UpdateVotesResp", nullptr},
    {0x4046, "SolicitDbInst", nullptr},
    {0x4047, "DbInstResp", nullptr},
    {0x4048, "GetPoolInfo", nullptr},
    {0x4049, "PoolInfoResp", nullptr},
    {0x404A, "PrepareDbUpdate", nullptr},
    {0x404B, "PrepareDbUpdateResp", nullptr},
    {0x404C, "AbortDbUpdate", nullptr},
    {0x404D, "AbortDbUpdateResp", nullptr},
    {0x404E, "CommitDbUpdate", nullptr},
    {0x404F, "CommitDbUpdateResp", nullptr},
};
// FindTraceTag hands this out for a tag not in the table, and IsKnownTraceTag knows it by its
// address, so it must stay a single object outside kTags. Its format dumps the value byte by byte
// in hex.
constexpr TraceTagEntry kUnknownTag = {0xFFFF, "**UNK TAG**", "%<%bx %>"};

constexpr std::uint16_t kPoolNameTag = 0x01;
constexpr std::uint16_t kSpaIdTag = 0x24;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// The lowest byte is stored first, so the loop starts at the last one: 2a 01 gives 0x12a. At most
// 8 bytes are taken, and missing high bytes count as 0, so nothing is sign-extended.
std::uint64_t Number(const std::uint8_t* p, std::size_t size) {
  std::uint64_t n = 0;
  for (std::size_t i = size < 8 ? size : 8; i-- > 0;) n = n << 8 | p[i];
  return n;
}

// Text bytes as the listing shows them: printable ASCII as it is, 0 as "."
// and anything else as "~".
char Shown(unsigned code) {
  if (code >= 0x20 && code <= 0x7E) return static_cast<char>(code);
  return code == 0 ? '.' : '~';
}

constexpr std::int64_t kFileTimeEpochSeconds = 11644473600LL;  // 1601 to 1970

bool BrokenDownTime(std::int64_t seconds, bool toLocal, std::tm& tm) {
  const auto t = static_cast<std::time_t>(seconds);
  return (toLocal ? ::localtime_r(&t, &tm) : ::gmtime_r(&t, &tm)) != nullptr;
}

std::string DateText(const std::tm& tm) {
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return text;
}

std::string DateAndTimeText(const std::tm& tm) {
  char text[32];
  std::snprintf(text, sizeof text, " %d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return DateText(tm) + text;
}

// The FILETIME in seconds since 1970; false beyond the platform's range.
bool FileTimeSeconds(std::uint64_t fileTime, std::int64_t& seconds) {
  if (fileTime >= 0x8000000000000000ull) return false;
  // A FILETIME counts steps of 100 ns, 10,000,000 to the second. Dividing before the subtraction
  // cuts toward the earlier second for dates before 1970 too, which fits the milliseconds
  // PutRecordTime works out.
  seconds = static_cast<std::int64_t>(fileTime / 10000000ull) - kFileTimeEpochSeconds;
  return true;
}

// Walks the direct fields of a message that covers exactly count bytes and
// calls decide on the first one that accept takes: its result, or -1 when
// none does or the message is not well formed.
template <class Accept, class Decide>
int MatchField(const std::uint8_t* message, std::size_t count, Accept accept, Decide decide) {
  // The length field must cover the message exactly: a JoinPool with 34 bytes of fields needs a
  // count of 38, and one more byte behind it already gives -1.
  if (message == nullptr || count <= 3 || count != std::size_t{U16(message + 2)} + 4) return -1;
  const std::uint8_t* p = message + 4;
  const std::uint8_t* end = message + count;
  while (end - p >= 4) {
    const std::uint16_t tag = U16(p), length = U16(p + 2);
    if (length > end - p - 4) return -1;
    if (accept(tag, length)) return decide(p + 4, length);
    p += 4 + length;
  }
  return -1;
}

}  // namespace

const TraceTagEntry& FindTraceTag(std::uint16_t tag) {
  for (const auto& row : kTags)
    if (row.tag == tag) return row;
  return kUnknownTag;
}

bool IsKnownTraceTag(std::uint16_t tag) { return &FindTraceTag(tag) != &kUnknownTag; }

bool FileTimeDateText(std::uint64_t fileTime, bool toLocal, std::string& out) {
  std::int64_t seconds = 0;
  std::tm tm{};
  if (!FileTimeSeconds(fileTime, seconds) || !BrokenDownTime(seconds, toLocal, tm)) return false;
  out = DateAndTimeText(tm);
  return true;
}

bool UnixTimeDateText(std::int64_t seconds, bool toLocal, std::string& out) {
  std::tm tm{};
  if (!BrokenDownTime(seconds, toLocal, tm)) return false;
  out = DateAndTimeText(tm);
  return true;
}

// --------------------------------------------------------------- the object
TraceFormatter::TraceFormatter(std::uint32_t flags, const Id80* spaFilter, const char* poolName)
    : m_flags(flags) {
  // A null id is the sign for no filter: Listed then lets everything through, whatever pool name
  // was given.
  if (spaFilter != nullptr) m_spaFilter.Assign(*spaFilter);
  // A name longer than kMaxPoolName leaves the pool filter off. Trace records hold names in
  // UTF-16, so the ANSI name is widened once here and not for each record.
  if (poolName != nullptr && *poolName != 0 && std::strlen(poolName) <= kMaxPoolName) {
    m_poolName = poolName;
    m_poolNameWide = text::AnsiToWide(m_poolName);
  }
}

TraceFormatter::~TraceFormatter() {
  if (m_nameService == NameService::Started) net::WSACleanup();
}

void TraceFormatter::Flush() {
  if (m_used != 0) Write(m_buffer, m_used);
  m_used = 0;
}

void TraceFormatter::PutChar(char c) {
  if (m_used == kBufferSize) Flush();
  m_buffer[m_used++] = c;
}

void TraceFormatter::PutText(const char* text, long length) {
  if (text == nullptr) return;
  // A negative length stands for zero-terminated text. Text longer than the free space is copied
  // in pieces with a flush between, so its length is not bound by the buffer.
  std::size_t left = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  while (left != 0) {
    if (m_used == kBufferSize) Flush();
    const std::size_t n = left < kBufferSize - m_used ? left : kBufferSize - m_used;
    std::memcpy(m_buffer + m_used, text, n);
    m_used += n;
    text += n;
    left -= n;
  }
}

void TraceFormatter::NewLine() {
  PutText("\r\n", 2);
  for (int i = 0; i < m_depth; ++i) PutText("    ", 4);
}

// ------------------------------------------------------------ format language
const std::uint8_t* TraceFormatter::FormatValue(const char* format, const std::uint8_t* value, std::size_t count) {
  // Format and value are walked together, and the return value is the first byte not used, so the
  // caller can dump the rest. "%<%hx %>" over 01 00 02 00 prints "0001 ", finds bytes left at
  // "%>", goes back to the mark and prints "0002 ".
  const std::uint8_t* p = value;
  const std::uint8_t* const end = value + count;
  const char* mark = nullptr;             // just after the last "<"
  const std::uint8_t* turnAt = nullptr;   // value position at the mark or the last turn
  char text[96];
  for (const char* f = format; *f != 0;) {
    if (*f != '%') {
      PutChar(*f++);
      continue;
    }
    ++f;
    std::size_t size = 4;
    switch (*f) {
      case 'I': size = 8, ++f; break;
      case 'b': size = 1, ++f; break;
      case 'h': size = 2, ++f; break;
      case 'l': size = 4, ++f; break;
      default: break;
    }
    const char conversion = *f;
    // These letters set their own size and override a prefix. Size 0 marks conversions that take
    // what is there; the 4 of A covers its family and length alone, and the address bytes are
    // checked later.
    switch (conversion) {
      case '<': case '>': case 'M': case 'S': case 's': size = 0; break;
      case 'A': case 'C': size = 4; break;
      case 'G': case 'g': size = 10; break;
      case 'N': size = 14; break;
      case 'P': case 'T': case 't': size = 8; break;
      default: break;
    }
    // A value too short for the next conversion ends the whole format, and returning end tells the
    // caller that nothing is left over. An empty list gets here as well: "%<%C %>" over 0 bytes
    // prints **END**.
    if (static_cast<std::size_t>(end - p) < size) {
      PutText("**END**", 7);
      return end;
    }
    if (conversion == 0) return p + size;
    ++f;
    switch (conversion) {
      case 'd':
      case 'n':
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(Number(p, size)));
        PutText(text);
        p += size;
        break;
      case 'u':
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(Number(p, size)));
        PutText(text);
        p += size;
        break;
      case 'x':
        std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(2 * size),
                      static_cast<unsigned long long>(Number(p, size)));
        PutText(text);
        p += size;
        break;
      case 'v': {
        const std::uint64_t n = Number(p, size);
        for (std::size_t bit = 8 * size; bit-- > 0;) PutChar(bit < 64 && (n >> bit & 1u) ? '1' : '0');
        p += size;
        break;
      }
      case 'C':
        PutText(QkidText(Qkid::FromBytes(p)).Text());
        p += 4;
        break;
      case 'P':
        PutText(PermaQkidText(PermaQkid::FromBytes(p)).Text());
        p += 8;
        break;
      case 'G':
      case 'g':
        PutText(Id80Text(Id80(p)).Text());
        p += 10;
        break;
      case 'N':
        PutText(ScopedQkidText(ScopedQkid::FromBytes(p)).Text());
        p += 14;
        break;
      case 'A': {
        const std::uint16_t family = U16(p), length = U16(p + 2);
        if (family == 0) {
          for (const std::uint8_t* c = p + 4; c < end; ++c) PutChar(Shown(*c));
          p = end;
          break;
        }
        if (length > end - p - 4) {
          PutText("**END**", 7);
          return end;
        }
        NetAddr address;
        address.family = family;
        address.count = length;
        // Long addresses are cut to what NetAddr holds, while count keeps the full length and p
        // still moves by all of it, so the next conversion starts in the right place.
        std::memcpy(address.bytes, p + 4, length < NetAddr::kMaxAddressBytes ? length : NetAddr::kMaxAddressBytes);
        PutText(NetAddrText(address));
        p += 4 + length;
        break;
      }
      case 'T':
      case 't': {
        std::string when;
        PutText(FileTimeDateText(Number(p, 8), conversion == 't', when) ? when : std::string("**BAD TIME**"));
        p += 8;
        break;
      }
      case 'y':
      case 'Y': {
        // Four bytes are read without sign, so ffffffff is a date in 2106 and not the second
        // before 1970.
        const std::uint64_t seconds = Number(p, size);
        std::string when;
        if (UnixTimeDateText(static_cast<std::int64_t>(seconds), conversion == 'y', when)) {
          PutText(when);
        } else {
          std::snprintf(text, sizeof text, "**%lu**", static_cast<unsigned long>(seconds));
          PutText(text);
        }
        p += size;
        break;
      }
      case 'M': {
        const std::size_t n = static_cast<std::size_t>(end - p);
        PutText(MemberSet::FromBytes(p, n < 8 ? n : 8).Text());
        p = end;
        break;
      }
      case 'S':
        // Prints one character per UTF-16 unit, a closing 0 included, which shows as a dot. An odd
        // last byte stays unused, so FormatTlv dumps it after **UNK**.
        for (; end - p >= 2; p += 2) PutChar(Shown(U16(p)));
        break;
      case 's':
        for (; p < end; ++p) PutChar(Shown(*p));
        break;
      case '$':
        p += size;
        break;
      case '<':
        mark = f;
        turnAt = p;
        break;
      case '>':
        // A turn that used no bytes would repeat for ever, so it ends the loop and prints the
        // bracket.
        if (mark == nullptr || p == turnAt) {
          PutChar('>');
        } else if (p != end) {
          turnAt = p;
          f = mark;
        }
        break;
      default:
        PutChar('%');
        p += size;
        break;
    }
  }
  return p;
}

// Returns the position behind the element. A runt or a length beyond count gives the end of the
// bytes, which also ends the loop of the container around it, since the next element can no longer
// be located.
const std::uint8_t* TraceFormatter::FormatTlv(const std::uint8_t* bytes, std::size_t count) {
  ++m_depth;
  NewLine();
  const std::uint8_t* const end = bytes + count;
  const std::uint8_t* result = end;
  if (count < 4) {
    FormatValue("**RUNT TLV** %<%bx %>", bytes, count);
  } else {
    const std::uint16_t tag = U16(bytes), length = U16(bytes + 2);
    const TraceTagEntry& row = FindTraceTag(tag);
    char text[96];
    std::snprintf(text, sizeof text, "Tag=%04hx/", tag);
    PutText(text);
    PutText(row.name);
    std::snprintf(text, sizeof text, " Len=%hd ", static_cast<short>(length));
    PutText(text);
    const std::uint8_t* value = bytes + 4;
    if (length > count - 4) {
      FormatValue("**BAD LEN** %<%bx %>", value, count - 4);
    } else if (row.format != nullptr) {
      PutText("Value=", 6);
      const std::uint8_t* used = FormatValue(row.format, value, length);
      // The value was longer than its format needs. A Status of 6 bytes, 2a 00 00 00 01 02, prints
      // 0000002a and then " **UNK** 01 02 ".
      if (used < value + length) FormatValue(" **UNK** %<%bx %>", used, static_cast<std::size_t>(value + length - used));
      result = value + length;
    } else {
      // Each call moves p by at least 4 bytes or to the end, so the loop finishes; a container of
      // length 0 prints no fields.
      const std::uint8_t* p = value;
      while (p < value + length) p = FormatTlv(p, static_cast<std::size_t>(value + length - p));
      result = value + length;
    }
  }
  --m_depth;
  return result;
}

// ----------------------------------------------------------------- filters
int TraceFormatter::MatchesSpaId(const std::uint8_t* message, std::size_t count) const {
  // A SpaId field whose size is not that of an Id80 is passed over, as if the message had none.
  return MatchField(
      message, count, [](std::uint16_t tag, std::uint16_t length) { return tag == kSpaIdTag && length == Id80::kSize; },
      [&](const std::uint8_t* value, std::uint16_t) { return Id80(value) == m_spaFilter ? 1 : 0; });
}

int TraceFormatter::MatchesPoolName(const std::uint8_t* message, std::size_t count) const {
  return MatchField(
      message, count, [](std::uint16_t tag, std::uint16_t) { return tag == kPoolNameTag; },
      [&](const std::uint8_t* value, std::uint16_t length) {
        // The size is compared in bytes before anything is decoded: "Pool" needs exactly 8, so a
        // longer name or one stored with its terminator does not match.
        if (length != 2 * m_poolNameWide.size()) return 0;
        std::u16string name(length / 2, u'\0');
        for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(U16(value + 2 * i));
        return text::EqualNoCase(name, m_poolNameWide) ? 1 : 0;
      });
}

bool TraceFormatter::Listed(std::uint16_t type, const std::uint8_t* payload, std::size_t length) const {
  if ((type != kMessageSent && type != kMessageReceived) || m_spaFilter.IsNull()) return true;
  // The results mean 1 match, 0 mismatch, -1 no judgement. A match on the spa id lists the message
  // without a look at the pool; on -1 the pool name decides, and when that gives -1 too the
  // message is listed.
  const int spa = MatchesSpaId(payload, length);
  if (spa == 0) return false;
  if (spa < 0 && !m_poolNameWide.empty() && MatchesPoolName(payload, length) == 0) return false;
  return true;
}

// --------------------------------------------------------------- host names
const std::string* TraceFormatter::HostName(const NetAddr& address) {
  if (!address.IsIPv4()) return nullptr;
  // A failed start is remembered, so later records do not try again. The start comes ahead of the
  // multicast test, so without a name service multicast addresses keep their numbers too.
  if (m_nameService == NameService::Failed) return nullptr;
  if (m_nameService == NameService::NotStarted) {
    net::WSADATA data{};
    m_nameService = net::WSAStartup(net::MAKEWORD(1, 1), &data) == 0 ? NameService::Started : NameService::Failed;
    if (m_nameService == NameService::Failed) return nullptr;
  }
  const std::uint32_t key = address.HostOrderAddress();
  if (key >= 0xE0000000u && key <= 0xEFFFFFFFu) {
    static const std::string kMulticast = "multicast";
    return &kMulticast;
  }
  // An entry without a value records a lookup that failed. It saves asking again for a host that
  // cannot be resolved, which may take seconds.
  if (std::optional<std::string>* hit = m_hostNames.Find(key)) return hit->has_value() ? &**hit : nullptr;
  // The address follows two port bytes, as in a sockaddr_in behind its family, and stays in
  // network order, as gethostbyaddr wants it.
  const std::uint8_t wire[4] = {address.bytes[2], address.bytes[3], address.bytes[4], address.bytes[5]};
  std::optional<std::string> answer;
  if (const net::HOSTENT* host = net::gethostbyaddr(reinterpret_cast<const char*>(wire), 4, net::WS_AF_INET);
      host != nullptr && host->h_name != nullptr)
    answer = host->h_name;
  // The name was copied into answer because gethostbyaddr reuses its result. The pointer handed
  // out must be to the stored entry, not to the local answer, which dies on return.
  if (m_hostNames.Insert(key, answer) == 0) {
    std::optional<std::string>* stored = m_hostNames.Find(key);
    return stored != nullptr && stored->has_value() ? &**stored : nullptr;
  }
  if (!answer) return nullptr;
  // Without a cache entry the name lives here, and the pointer is good until the next such name
  // replaces it.
  m_uncachedName = *answer;
  return &m_uncachedName;
}

// ------------------------------------------------------------------ records
void TraceFormatter::PutRecordTime(std::uint64_t fileTime, std::uint32_t threadId) {
  std::int64_t seconds = 0;
  std::tm tm{};
  unsigned milliseconds = 0;
  const bool converted = FileTimeSeconds(fileTime, seconds) && BrokenDownTime(seconds, true, tm);
  if (converted) {
    milliseconds = static_cast<unsigned>(fileTime / 10000ull % 1000ull);  // cut, never rounded
    PutText(DateText(tm));
  } else {
    // A failed conversion may leave tm partly filled; clearing it makes the line read 00:00:00.000
    // after the error text.
    tm = std::tm{};
    PutText("**FORMATTING ERROR**");
  }
  char text[64];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d.%03u Tid=%04x ", tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds,
                threadId);
  PutText(text);
}

void TraceFormatter::PutFileOpened(const std::uint8_t* payload, std::size_t length) {
  // At least 28 bytes are needed: 12 for magic, version and system, and 16 for the label.
  if (length <= 27) {
    PutText("**BAD LABEL**");
    return;
  }
  PutText("File opened on ");
  // A label without its terminator stops at the record's end.
  const std::uint8_t* label = payload + 12;
  const void* zero = std::memchr(label, 0, length - 12);
  const std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - label)
                                        : length - 12;
  PutText(reinterpret_cast<const char*>(label), static_cast<long>(n));
  switch (U32(payload + 8)) {
    case 1: PutText(" (Windows 95)"); break;
    case 2: PutText(" (Windows NT)"); break;
    default: PutText(" (unknown OS)"); break;
  }
}

void TraceFormatter::PutPayloadText(const std::uint8_t* payload, std::size_t length) {
  // The bytes go out unchanged, unlike %s values, which pass through Shown. A text without a zero
  // ends with the payload.
  const void* zero = std::memchr(payload, 0, length);
  const std::size_t n =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - payload) : length;
  PutText(reinterpret_cast<const char*>(payload), static_cast<long>(n));
}

void TraceFormatter::PutPeerBrief(const NetAddr& peer) {
  const std::string* name = (m_flags & kHostNames) ? HostName(peer) : nullptr;
  PutText(name != nullptr ? *name : NetAddrText(peer));
}

void TraceFormatter::PutPeerLong(const NetAddr& peer) {
  PutText(NetAddrText(peer));
  if (!(m_flags & kHostNames)) return;
  if (const std::string* name = HostName(peer)) {
    PutText(" (", 2);
    PutText(*name);
    PutChar(')');
  }
}

void TraceFormatter::BriefBody(std::uint16_t type, const std::uint8_t* payload, std::size_t length,
                               const NetAddr& peer) {
  switch (type) {
    case kTraceFileOpened: PutFileOpened(payload, length); break;
    case kTraceFileClosed: PutText("File closed"); break;
    case kMessageSent:
    case kMessageReceived: {
      if (length < 4) {
        PutText("**RUNT TLV**");
      } else {
        const std::uint16_t tag = U16(payload);
        // Asking first lets an unknown tag show its number: 0x5000 prints Unk5000, not the table's
        // **UNK TAG**.
        if (IsKnownTraceTag(tag)) {
          PutText(FindTraceTag(tag).name);
        } else {
          char text[16];
          std::snprintf(text, sizeof text, "Unk%04x", tag);
          PutText(text);
        }
      }
      PutText(type == kMessageSent ? " --> " : " <-- ");
      PutPeerBrief(peer);
      break;
    }
    case kTraceText: PutPayloadText(payload, length); break;
    default: break;
  }
  NewLine();
}

void TraceFormatter::LongBody(std::uint16_t type, const std::uint8_t* payload, std::size_t length,
                              const NetAddr& peer) {
  // FormatTlv goes one deeper before its new line, so from -1 the message stands at the left edge
  // and its fields get one indent of four spaces.
  m_depth = -1;
  switch (type) {
    case kTraceFileOpened: PutFileOpened(payload, length); break;
    case kTraceFileClosed: PutText("File closed"); break;
    case kMessageSent:
    case kMessageReceived: {
      PutText(type == kMessageSent ? "Send to " : "Recv from ");
      PutPeerLong(peer);
      const std::uint8_t* after = FormatTlv(payload, length);
      if (after < payload + length)
        FormatValue(" **UNK** %<%bx %>", after, static_cast<std::size_t>(payload + length - after));
      break;
    }
    case kTraceText: PutPayloadText(payload, length); break;
    default: break;
  }
  m_depth = -1;
  NewLine();
  NewLine();
}

void TraceFormatter::FormatRecord(const std::uint8_t* record, std::size_t count) {
  const std::size_t length = count >= 4 ? U16(record + 2) : 0;
  // ListTraceRecords has checked the length before; the test is for direct callers, who may pass
  // more bytes than the record's length covers but not fewer.
  if (count < kRecordHeaderSize || length < kRecordHeaderSize || length > count) {
    PutText("**BAD RECLEN**\r\n");
    return;
  }
  const std::uint16_t type = U16(record);
  const std::uint8_t* payload = record + kRecordHeaderSize;
  const std::size_t payloadLength = length - kRecordHeaderSize;
  if (!Listed(type, payload, payloadLength)) return;
  PutRecordTime(Number(record + 8, 8), U32(record + 4));
  // The time is already printed here, so a record of unknown type still shows when and on which
  // thread it was written.
  if (type < kTraceFileOpened || type > kTraceText) {
    char text[32];
    std::snprintf(text, sizeof text, "**UNK RECTYPE %04x**\r\n\r\n", type);
    PutText(text);
    return;
  }
  const NetAddr peer = NetAddr::FromBytes(record + kPeerOffset);
  if (m_flags & kBrief)
    BriefBody(type, payload, payloadLength, peer);
  else
    LongBody(type, payload, payloadLength, peer);
}

}  // namespace qk::msgtrace
