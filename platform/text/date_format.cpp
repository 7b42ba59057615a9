/*
 * Writes a date or a time as text from a picture such as "M/d/yyyy". Both public calls go through
 * Produce, which takes the given time or the current local one, checks the fields, has Expand
 * build the whole text and then copies it or reports the size needed. The two differ in their
 * default picture, the letters they know and the fields they check.
 */
#include "platform/text/date_format.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace qk {

namespace {

constexpr std::string_view kDefaultDate = "M/d/yyyy";
constexpr std::string_view kDefaultTime = "h:mm:ss tt";

// width is a minimum: 5 gives "05" at width 2, while 12 at width 1 still shows both digits.
std::string Number(unsigned value, size_t width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", static_cast<int>(width), value);
  return buf;
}

// The picture's letters that the call knows ("dMy" or "hHmst").
bool Expand(std::string_view picture, std::string_view letters, const SYSTEMTIME& t, std::string& out) {
  for (size_t i = 0; i < picture.size();) {
    char c = picture[i];
    if (c == '\'') {
      // Quoted text is copied without its quotes; with no closing quote, everything to the end of
      // the picture is taken as text.
      size_t close = picture.find('\'', i + 1);
      out.append(picture.substr(i + 1, (close == std::string_view::npos ? picture.size() : close) - i - 1));
      i = close == std::string_view::npos ? picture.size() : close + 1;
      continue;
    }
    // Letters of the other call count as plain text, so an "h" in a date picture is copied as it
    // is.
    if (letters.find(c) == std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    i += run;
    // Runs longer than two act like two, except for the year, which looks at the run itself.
    size_t width = run >= 2 ? 2 : 1;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    switch (c) {
      case 'd': out += Number(t.wDay, width); break;
      case 'M': out += Number(t.wMonth, width); break;
      // 1998 gives "98" for one or two letters and "1998" from three on.
      case 'y': out += run >= 3 ? Number(t.wYear, 4) : Number(t.wYear % 100, 2); break;
      case 'h': out += Number(hour12, width); break;
      case 'H': out += Number(t.wHour, width); break;
      case 'm': out += Number(t.wMinute, width); break;
      case 's': out += Number(t.wSecond, width); break;
      case 't': out += run >= 2 ? (t.wHour < 12 ? "AM" : "PM") : (t.wHour < 12 ? "A" : "P"); break;
      default: return false;
    }
  }
  return true;
}

int Produce(const SYSTEMTIME* given, const char* format, std::string_view fallback, std::string_view letters,
            bool dateCall, char* buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME t;
  if (given) {
    t = *given;
  } else {
    GetLocalTime(&t);
  }
  // Only the fields that the call can print are checked, so a time call accepts a zeroed date.
  bool valid = dateCall ? (t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31)
                        : (t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60);
  std::string out;
  if (!valid || !Expand(format ? std::string_view(format) : fallback, letters, t, out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int need = static_cast<int>(out.size()) + 1;
  // Asked for after the checks, so a bad date fails here too instead of giving a size.
  if (size == 0) return need;
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return need;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  // One reading supplies both the seconds and the milliseconds, so the two belong to the same
  // moment.
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm tm{};
  time_t secs = now.tv_sec;
  ::localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0.
  time->wYear = static_cast<WORD>(tm.tm_year + 1900);
  time->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  time->wDay = static_cast<WORD>(tm.tm_mday);
  time->wHour = static_cast<WORD>(tm.tm_hour);
  time->wMinute = static_cast<WORD>(tm.tm_min);
  time->wSecond = static_cast<WORD>(tm.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

// The locale and the flags have no effect on the text.
int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* time, const char* format, char* buffer, int size) {
  return Produce(time, format, kDefaultDate, "dMy", true, buffer, size);
}

int GetTimeFormatA(LCID, DWORD, const SYSTEMTIME* time, const char* format, char* buffer, int size) {
  return Produce(time, format, kDefaultTime, "hHmst", false, buffer, size);
}

}  // namespace qk
