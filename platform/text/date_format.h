// Local time and its short date and time texts in the system locale's
// default formats (M/d/yyyy and h:mm:ss tt: "3/7/1998", "2:05:09 PM").
#pragma once
#include "platform/base/types.h"

namespace qk {

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;
  WORD wDayOfWeek = 0;
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// The host's local time (TZ applies).
void GetLocalTime(SYSTEMTIME* time);

// time null: now. format null: the default picture; otherwise a picture of
// d dd M MM yy yyyy (date) or h hh H HH m mm s ss t tt (time), with text in
// single quotes taken as it is. Return the characters written with the
// terminator; size 0 asks for that count; 0 with 122 when the buffer is too
// small, 87 for a bad date or time or a null buffer with a size.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* format, char* buffer, int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* format, char* buffer, int size);

}  // namespace qk
