/*
 * Checks date and time formatting against exact expected text, then the returned sizes and error
 * codes, and last the local clock against the host's. Times are built field by field with At and
 * passed straight to the formatters. The last test changes the TZ variable of the whole process,
 * so it saves the old value and restores it at its end.
 */
#include "platform/text/date_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/error.h"

namespace {

using namespace qk;

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME t;
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

TEST(DateFormat, DefaultAndPictures) {
  struct Case {
    SYSTEMTIME time;
    const char* picture;
    bool date;
    const char* text;
  };
  const Case cases[] = {
      {At(1998, 3, 7, 14, 5, 9), nullptr, true, "3/7/1998"},
      {At(1998, 3, 7, 14, 5, 9), nullptr, false, "2:05:09 PM"},
      {At(1998, 12, 31, 0, 0, 0), nullptr, false, "12:00:00 AM"},
      {At(1998, 12, 31, 12, 30, 59), nullptr, false, "12:30:59 PM"},
      {At(2005, 1, 2, 9, 3, 4), "dd.MM.yy 'yy'", true, "02.01.05 yy"},
      {At(2005, 1, 2, 9, 3, 4), "HH:mm t", false, "09:03 A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[32];
    int n = c.date ? GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &c.time, c.picture, buffer, sizeof buffer)
                   : GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &c.time, c.picture, buffer, sizeof buffer);
    // The count includes the terminator: "3/7/1998" has 8 characters, so 9 is returned.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)) + 1);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(DateFormat, SizesAndBadTimes) {
  SYSTEMTIME t = At(1998, 3, 7, 14, 5, 9);
  char buffer[8];
  // A null buffer of size 0 asks for the size: "2:05:09 PM" is 10 characters, 11 with its
  // terminator. The next call offers 10 and is refused for that one byte.
  EXPECT_EQ(GetTimeFormatA(0, 0, &t, nullptr, nullptr, 0), 11);
  EXPECT_EQ(GetTimeFormatA(0, 0, &t, nullptr, buffer, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SYSTEMTIME bad = At(1998, 13, 7, 14, 5, 9);
  EXPECT_EQ(GetDateFormatA(0, 0, &bad, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Hours run from 0 to 23, so 24 is refused rather than read as midnight.
  bad = At(1998, 3, 7, 24, 0, 0);
  EXPECT_EQ(GetTimeFormatA(0, 0, &bad, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(DateFormat, LocalTimeFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv below can invalidate the pointer getenv gave; afterwards saved is just
  // tested for null.
  std::string old = saved ? saved : "";
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    std::time_t now = std::time(nullptr);
    std::tm expect{};
    ::localtime_r(&now, &expect);
    SYSTEMTIME t;
    GetLocalTime(&t);
    // Within a minute of the host's local time, so the zone was applied.
    int got = t.wHour * 60 + t.wMinute, want = expect.tm_hour * 60 + expect.tm_min;
    // If midnight passes between the two readings, 0 is compared with 1439, and 1439 % 1439 gives
    // 0. Other large differences stay large and fail.
    EXPECT_LE(std::abs(got - want) % (24 * 60 - 1), 1);
  }
  if (saved) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
