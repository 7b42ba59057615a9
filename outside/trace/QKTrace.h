// The trace library: one trace file per process, lines written whole (lines
// from several threads never mix). Formats are printf's with the platform's
// forms: %hs narrow string, %ls / %S / %ws wide (char16_t) string, %hc / %lc /
// %C characters, %I64d %I64u %I64x and %I32d, %i, %0x.
#pragma once
#include <cstdarg>
#include <string>

class QKTracefile {
 public:
  // Opens the trace file: path is a Windows path (through the drive map) or a
  // host path; null or empty means <program>.trc in the program's folder.
  // append: nonzero appends to an existing file, 0 starts it afresh.
  // flush: nonzero flushes after every line. reserved: accepted, unused.
  // A second Init switches files. Returns false when the file cannot be
  // opened; lines are then dropped.
  static bool Init(const char* path = nullptr, int append = 1, int flush = 0, int reserved = 0);
  // Writes a line with the date and time (mode nonzero) or the time alone.
  static void TimeStamp(int mode = 1);
  // printf-style; the text goes out as formatted (no line break added).
  static void Trace(const char* format, ...);
  static void Trace(const char16_t* format, ...);
  static void TraceV(const char* format, va_list args);
  static void TraceV(const char16_t* format, va_list args);
  // Closes the file (later lines are dropped until the next Init).
  static void Close();
  // The host path of the open trace file, empty when none.
  static std::string HostPath();
};

namespace qktrace {
// The formatting Trace uses, for tests and for callers that need the text.
std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...);
std::string FormatWV(const char16_t* format, va_list args);  // result in 1252
}  // namespace qktrace
