/*
 * Turns raw header text into names, numbers, tokens, lists, tags and dates. GetHeader cuts one
 * line off the front of a block and gives its length, by which a caller can advance; the value it
 * returns still includes the line end. The field readers take such a value, and some of them need
 * the white space after the last token to know that the token is whole. Header names, string
 * tokens and list names pass through ToLower, so they can be compared with lower-case literals.
 * The readers keep no state between calls.
 */
#include "proxy/server/http/header_fields.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "proxy/server/http/http_trace.h"

namespace qk::http {
namespace {

constexpr std::int64_t kMaxFieldInt = std::int64_t{1} << 62;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsSpace(char c) { return IsBlank(c) || IsLineEnd(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Traces a reader's failure; false, for the reader to return.
bool Fail(const char* text) {
  Trace(kTraceError, text);
  return false;
}

std::size_t SkipSpace(std::string_view v, std::size_t i) {
  while (i < v.size() && IsSpace(v[i])) ++i;
  return i;
}

// Length of the line end at i (CR LF, LF or lone CR), 0 when none.
std::size_t LineEndLength(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  // A CR that is the last byte of the text counts as a lone CR, because no LF can be seen after
  // it.
  if (t[i] == '\r') return (i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
  if (t[i] == '\n') return 1;
  return 0;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

// The returned value is a view into text, so the caller's buffer must outlive it; the name is a
// copy. For "Host: a\r\n" the name is "host", the value "a\r\n" and the length 9.
std::optional<HeaderLine> GetHeader(std::string_view text) {
  if (text.data() == nullptr || text.empty()) {
    Fail("Invalid pointer passed to GetHeader().\n");
    return std::nullopt;
  }
  HeaderLine line;
  if (IsLineEnd(text[0])) {
    line.empty = true;
    line.lineLength = LineEndLength(text, 0);
    return line;
  }
  std::size_t i = 0;
  std::size_t firstEnd = std::string_view::npos;
  while (true) {
    while (i < text.size() && !IsLineEnd(text[i])) ++i;
    if (i >= text.size()) {
      Fail("Header Termination Line not found in HTTP message.\n");
      return std::nullopt;
    }
    // Remembers where the first physical line stops, so that a colon in a continuation line is not
    // taken for the one after the name.
    if (firstEnd == std::string_view::npos) firstEnd = i;
    i += LineEndLength(text, i);
    // The line end is already passed, so this looks at the first byte of the next line. When the
    // text stops here, the header line is complete.
    if (i < text.size() && IsBlank(text[i])) continue;  // continuation line
    break;
  }
  std::size_t colon = text.substr(0, firstEnd).find(':');
  if (colon == std::string_view::npos) {
    Fail("Header Name not found in HTTP message.\n");
    return std::nullopt;
  }
  line.name = ToLower(text.substr(0, colon));
  line.lineLength = i;
  std::size_t v = colon + 1;
  while (v < i && IsBlank(text[v])) ++v;
  line.value = text.substr(v, i - v);
  return line;
}

bool HoldsUnreadHeaderLine(std::string_view head) {
  std::size_t i = 0;
  while (i < head.size() && !IsLineEnd(head[i])) ++i;  // the request line
  i += LineEndLength(head, i);
  // Stops at the empty line, so body bytes after the head are not examined. Each round starts on a
  // byte that is no line end, so i moves forward.
  while (i < head.size() && !IsLineEnd(head[i])) {
    if (IsBlank(head[i])) return true;
    std::size_t end = i;
    while (end < head.size() && !IsLineEnd(head[end])) ++end;
    const std::string_view line = head.substr(i, end - i);
    const std::size_t colon = line.find(':');
    // "Host : a" is caught here, while "Host: a b" is not, since just the part before the first
    // colon is searched.
    if (colon != std::string_view::npos && line.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
      return true;
    i = end + LineEndLength(head, end);
  }
  return false;
}

bool GetIntFieldValue(std::string_view value, std::int64_t& out) {
  if (value.data() == nullptr) return Fail("Invalid pointer passed to GetIntFieldValue().\n");
  std::size_t i = SkipSpace(value, 0);
  if (i >= value.size() || !IsDigit(value[i]))
    return Fail(i >= value.size() ? "HTTP message contained a missing integer field value.\n"
                                  : "HTTP message contained a missing or invalid integer field value.\n");
  std::int64_t n = 0;
  while (i < value.size() && IsDigit(value[i])) {
    // Tests before multiplying, so n never overflows. The limit is 4611686018427387904: with n at
    // 461168601842738790 a next digit 4 reaches it exactly, and a 5 is refused.
    if (n > (kMaxFieldInt - (value[i] - '0')) / 10)
      return Fail("HTTP message contained a missing or invalid integer field value.\n");
    n = n * 10 + (value[i] - '0');
    ++i;
  }
  // Digits that run to the end of the view are refused, as more might follow. A value from
  // GetHeader passes because its line end is still there; "12abc" does not.
  if (i >= value.size() || !IsSpace(value[i]))
    return Fail("HTTP message contained a missing or invalid integer field value.\n");
  out = n;
  return true;
}

bool GetStringFieldValue(std::string_view value, std::string& out) {
  if (value.data() == nullptr) return Fail("Invalid pointer passed to GetStringFieldValue().\n");
  std::size_t i = SkipSpace(value, 0);
  std::size_t start = i;
  while (i < value.size() && !IsSpace(value[i])) ++i;
  if (i == start) return Fail("HTTP message contained a missing string field value.\n");
  // The token ends at white space alone, so punctuation stays in it: "Close, x" gives "close,".
  out = ToLower(value.substr(start, i - start));
  return true;
}

bool GetFieldNamesAndValues(std::string_view value, FieldList& out) {
  out.clear();
  if (value.data() == nullptr) return Fail("Invalid pointer or length passed to GetFieldNamesAndValues().\n");
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (true) {
    while (i < n && (IsSpace(value[i]) || value[i] == ',')) ++i;
    if (i >= n) break;
    std::size_t start = i;
    while (i < n && !IsSpace(value[i]) && value[i] != ',' && value[i] != '=') ++i;
    std::string name = ToLower(value.substr(start, i - start));
    // Looks past white space without moving i, so that "d = e" is one pair while "a b" is two
    // names with empty values.
    std::size_t after = SkipSpace(value, i);
    std::string item;
    if (after < n && value[after] == '=') {
      i = SkipSpace(value, after + 1);
      if (i < n && value[i] == '"') {
        // Inside quotes commas and blanks belong to the value: d = "e, f" yields the single value
        // e, f.
        std::size_t close = value.find('"', i + 1);
        if (close == std::string_view::npos) {
          Fail("HTTP message contained a quoted field value without an end quote.\n");
          // Pairs read before the bad one are dropped too, so a failure leaves an empty list and
          // not a partial one.
          out.clear();
          return false;
        }
        item = std::string(value.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        std::size_t vs = i;
        while (i < n && !IsSpace(value[i]) && value[i] != ',') ++i;
        item = std::string(value.substr(vs, i - vs));
      }
    }
    out.emplace_back(std::move(name), std::move(item));
  }
  // An empty value, or one of commas and white space alone, ends up here.
  if (out.empty()) return Fail("HTTP message contained a header without any field names and values.\n");
  return true;
}

bool GetEntityTags(std::string_view value, std::vector<std::string>& out) {
  out.clear();
  if (value.data() == nullptr) return Fail("Invalid pointer or length passed to GetEntityTags().\n");
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (true) {
    while (i < n && (IsSpace(value[i]) || value[i] == ',')) ++i;
    if (i >= n) break;
    std::size_t start = i;
    std::size_t quote = std::string_view::npos;
    if (value[i] == '"') quote = i;
    else if (value.substr(i, 3) == "W/\"") quote = i + 2;
    if (quote != std::string_view::npos) {
      std::size_t close = value.find('"', quote + 1);
      if (close == std::string_view::npos) {
        Fail("HTTP message contained an entity tag without an end quote.\n");
        out.clear();
        return false;
      }
      i = close + 1;
    } else {
      while (i < n && !IsSpace(value[i]) && value[i] != ',') ++i;
    }
    out.emplace_back(value.substr(start, i - start));
  }
  if (out.empty()) return Fail("HTTP message contained a header without any entity tags.\n");
  return true;
}

namespace {

int MonthIndex(const char* name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The index counts from 0, as tm_mon does; -1 marks an unknown name.
  for (int m = 0; m < 12; ++m)
    if (strcasecmp(name, kMonths[m]) == 0) return m;
  return -1;
}

// mktime's local-time conversion, without the time-zone file check mktime
// makes on every call: the UTC reading of the fields, moved by the offset
// the system gives for that moment (twice, so a daylight-saving change
// between the two readings is taken into account).
std::time_t LocalTimeOf(const std::tm& fields) {
  // timegm normalizes the structure it is given, so it works on a copy.
  std::tm utc = fields;
  const std::time_t asUtc = timegm(&utc);
  if (asUtc == static_cast<std::time_t>(-1)) return asUtc;
  std::time_t guess = asUtc;
  for (int round = 0; round < 2; ++round) {
    std::tm local{};
    if (!localtime_r(&guess, &local)) return static_cast<std::time_t>(-1);
    // Each round starts again from asUtc, so offsets replace one another and do not add up. Take
    // 03:30 local on a day when the zone goes from UTC-5 to UTC-4 at 07:00 UTC: the first round
    // finds -5 hours and gives 08:30 UTC, the second finds -4 hours and gives 07:30 UTC, which is
    // 03:30 in the new offset.
    guess = asUtc - local.tm_gmtoff;
  }
  return guess;
}

bool InList(const char* name, const char* const* list) {
  for (; *list; ++list)
    if (strcasecmp(name, *list) == 0) return true;
  return false;
}

}  // namespace

// The length of the first token picks the format: "Sun," has four characters, "Sun" three, and any
// other length is tried as the full day name with a dashed date. out is written on success only.
bool GetHttpDate(std::string_view value, std::time_t& out) {
  if (value.data() == nullptr) return Fail("Invalid pointer passed to GetHttpDate().\n");
  std::size_t start = SkipSpace(value, 0);
  std::size_t end = start;
  while (end < value.size() && !IsSpace(value[end])) ++end;
  // The day must be followed by a blank or tab; a line end or the end of the view here means there
  // is no date after it.
  if (end >= value.size() || !IsBlank(value[end])) return Fail("HTTP message contained a missing date string.\n");
  const std::size_t tokenLength = end - start;
  // scanf needs a terminated copy; the copy holds this header's value only.
  std::string text(value.substr(start));
  // The sizes match the scanf widths plus the terminator: "Wednesday," fills all ten characters.
  // Zeroing keeps both strings terminated when scanf stops early.
  char day[11] = {};
  char month[4] = {};
  unsigned mday = 0, year = 0, hour = 0, minute = 0, second = 0;
  int fields = 0;
  int type = 0;
  bool dayOk = false;
  if (tokenLength == 4) {
    type = 1;
    static const char* const kDays[] = {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,", nullptr};
    fields = std::sscanf(text.c_str(), "%4s %2u %3s %4u %2u:%2u:%2u", day, &mday, month, &year, &hour,
                         &minute, &second);
    dayOk = InList(day, kDays);
  } else if (tokenLength == 3) {
    type = 3;
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", nullptr};
    fields = std::sscanf(text.c_str(), "%3s %3s %2u %2u:%2u:%2u %4u", day, month, &mday, &hour, &minute,
                         &second, &year);
    dayOk = InList(day, kDays);
  } else {
    type = 2;
    static const char* const kDays[] = {"Sunday,", "Monday,", "Tuesday,", "Wednesday,", "Thursday,",
                                        "Friday,", "Saturday,", nullptr};
    fields = std::sscanf(text.c_str(), "%10s %2u-%3s-%2u %2u:%2u:%2u", day, &mday, month, &year, &hour,
                         &minute, &second);
    dayOk = InList(day, kDays);
  }
  // Tested before the field count, so a wrong day name is reported as such even when the rest of
  // the date is unreadable too.
  if (!dayOk) {
    TraceF(kTraceError, "HTTP message contained an invalid day of week in date string (type %d).\n", type);
    return false;
  }
  // A sign in a numeric field wraps around; such a date is as bad as a short one.
  if (fields < 7 || mday > 99 || hour > 99 || minute > 99 || second > 99 || year > 9999) {
    TraceF(kTraceError, "HTTP message contained an invalid date string (type %d).\n", type);
    return false;
  }
  int mon = MonthIndex(month);
  if (mon < 0) return Fail("HTTP message contained an invalid month in date string.\n");
  std::tm tm{};
  tm.tm_mday = static_cast<int>(mday);
  tm.tm_mon = mon;
  // tm_year counts from 1900, so 1994 in types 1 and 3 becomes 94.
  tm.tm_year = type == 2 ? static_cast<int>(year) : static_cast<int>(year) - 1900;
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  tm.tm_isdst = -1;
  std::time_t t = LocalTimeOf(tm);
  if (t == static_cast<std::time_t>(-1))
    return Fail("Error converting date string in HTTP message to internal format.\n");
  out = t;
  return true;
}

bool GetChunkSize(std::string_view line, std::uint64_t& out) {
  if (line.data() == nullptr) return Fail("Invalid pointer passed to GetChunkSize().\n");
  std::uint64_t size = 0;
  std::size_t i = 0;
  int significant = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    // Leading zeros do not count towards the limit, so "000000000000000001A" is still 26. Fifteen
    // significant digits are 60 bits, which keeps the shift by 16 inside 64 bits.
    if (size != 0 || digit != 0) ++significant;
    if (significant > 15) return Fail("HTTP message contained an invalid chunk size.\n");
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  if (i == 0)
    return Fail(i < line.size() && !IsSpace(line[i]) && line[i] != ';'
                    ? "HTTP message contained an invalid chunk size.\n"
                    : "HTTP message contained a missing chunk size.\n");
  // The size may be followed by an extension, as in "1a;x", or by the end of the view; "1G" is
  // refused.
  if (i < line.size() && !IsSpace(line[i]) && line[i] != ';')
    return Fail("HTTP message contained an invalid chunk size.\n");
  // Zero is a valid result, the size of the chunk that ends a body, so callers must go by the
  // return value to see a failure.
  out = size;
  return true;
}

// Unlike the readers above it fails without a trace line. Text after the digits is ignored, and a
// "-" gives false.
bool ScanUnsigned(std::string_view text, std::uint32_t& out) {
  std::size_t i = SkipSpace(text, 0);
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || !IsDigit(text[i])) return false;
  std::uint64_t n = 0;
  while (i < text.size() && IsDigit(text[i])) {
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
    // Going back to 2^32 after each digit keeps n small enough for the next multiplication,
    // however long the number, and still marks it as too large.
    if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull + 1;  // saturate
    ++i;
  }
  out = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace qk::http
