/*
 * Formats printf-style trace calls, narrow or wide, into 1252 text and appends it to one trace
 * file shared by the whole process. Init resolves a path and swaps in a new descriptor; the Trace
 * overloads pass through TraceV to a formatter that works on a copy of the argument list, and the
 * finished string goes to WriteAll. One mutex guards the descriptor and its path, and formatting
 * is done before it is taken. Text arriving before a successful Init or after Close is dropped
 * without an error.
 */
#include "QKTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/files/files.h"
#include "platform/process/module.h"
#include "platform/text/codepage.h"

namespace {

// fd and hostPath change together under the mutex: -1 goes with an empty path, an open descriptor
// with the path it was opened by.
struct TraceFile {
  std::mutex mutex;
  int fd = -1;
  std::string hostPath;
};

// A function-local static is built on first use, so tracing from another file's static initialiser
// still finds a constructed mutex.
TraceFile& T() {
  static TraceFile t;
  return t;
}

// One write per trace call on an O_APPEND descriptor, so lines of several
// threads (and processes sharing the file) never mix.
void WriteAll(const std::string& text) {
  if (text.empty()) return;
  TraceFile& t = T();
  std::lock_guard lock(t.mutex);
  if (t.fd < 0) return;
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from done, with the lock held so
  // that no other thread's text lands between the parts. An interrupted call is retried; other
  // errors drop the rest.
  while (done < text.size()) {
    ssize_t n = ::write(t.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string DefaultWindowsPath() {
  std::string name = qk::process::ProgramWindowsName();
  // Only these two spellings are cut: SETUP.EXE gives SETUP.trc, while Setup.Exe gives
  // Setup.Exe.trc.
  if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".exe") == 0 || name.compare(name.size() - 4, 4, ".EXE") == 0))
    name.resize(name.size() - 4);
  return qk::process::ProgramWindowsFolder() + name + ".trc";
}

// Needed because wcslen takes wchar_t, a different type from char16_t. The string must not be
// null; WideArg checks that first.
template <class C>
std::size_t Length(const C* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The text of a string argument, in 1252.
std::string NarrowArg(const char* s) { return s ? std::string(s) : std::string("(null)"); }
std::string WideArg(const char16_t* s) {
  return s ? qk::text::WideToAnsi(std::u16string_view(s, Length(s))) : std::string("(null)");
}

// Widens but never cuts; a width of -1 (none given) or 0 changes nothing.
void Pad(std::string& s, int width, bool left) {
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
    std::string pad(width - s.size(), ' ');
    s = left ? s + pad : pad + s;
  }
}

// printf with the platform's forms. C is the format's character type: in a
// wide format %s and %c are wide and %S / %C narrow; in a narrow one the
// reverse. l and w mean wide, h narrow, whatever the format. "l" on an
// integer is 32 bits, as long is there.
template <class C>
std::string FormatImpl(const C* format, va_list ap) {
  constexpr bool kWideFormat = sizeof(C) > 1;
  std::string out;
  if (!format) return out;
  const C* p = format;
  // Characters outside ASCII become 0x7F, which matches no flag, length or conversion. A plain
  // cast would turn the wide U+0164 into 0x64, a 'd', and so consume an argument.
  auto ch = [](C c) -> char { return (c >= 0 && c < 128) ? static_cast<char>(c) : '\x7F'; };
  while (*p) {
    if (*p != C('%')) {
      if constexpr (kWideFormat) {
        int b = qk::text::WideToAnsiChar(static_cast<char16_t>(*p));
        out.push_back(static_cast<char>(b < 0 ? '?' : b));
      } else {
        out.push_back(*p);
      }
      ++p;
      continue;
    }
    const C* start = p++;
    if (*p == C('%')) {
      out.push_back('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p && std::string_view("-+ #0").find(ch(*p)) != std::string_view::npos) flags.push_back(ch(*p++));
    // -1 means not given, which differs from an explicit 0: %.0s prints nothing, %s the whole
    // string. Digits written in the format are capped at 100000 after each step, so they cannot
    // overflow the int.
    int width = -1, precision = -1;
    if (*p == C('*')) {
      width = va_arg(ap, int);
      // A negative * width asks for left alignment: -4 acts as the '-' flag with width 4.
      if (width < 0) flags.push_back('-'), width = -width;
      ++p;
    } else {
      while (*p >= C('0') && *p <= C('9')) width = (width < 0 ? 0 : width) * 10 + (ch(*p++) - '0'), width = std::min(width, 100000);
    }
    if (*p == C('.')) {
      ++p;
      precision = 0;
      if (*p == C('*')) {
        // A negative value fails the later >= 0 tests and so counts as no precision.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= C('0') && *p <= C('9')) precision = std::min(precision * 10 + (ch(*p++) - '0'), 100000);
      }
    }
    std::string len;
    if (p[0] == C('I') && p[1] == C('6') && p[2] == C('4')) len = "ll", p += 3;
    else if (p[0] == C('I') && p[1] == C('3') && p[2] == C('2')) len = "I32", p += 3;
    else if (p[0] == C('I')) len = "z", ++p;
    else if (p[0] == C('h') && p[1] == C('h')) len = "hh", p += 2;
    else if (p[0] == C('l') && p[1] == C('l')) len = "ll", p += 2;
    else if (std::string_view("hlwLzjt").find(ch(*p)) != std::string_view::npos && *p) len = std::string(1, ch(*p++));
    char conv = ch(*p);
    if (!*p) {
      // A cut-off conversion at the end: shown as written.
      for (const C* q = start; q < p; ++q) out.push_back(ch(*q));
      break;
    }
    ++p;
    bool left = flags.find('-') != std::string::npos;
    switch (conv) {
      case 's':
      case 'S': {
        // An l, w or h decides first; otherwise lower case follows the format's own character type
        // and upper case the opposite. %S in a narrow format is thus wide, while %hs is narrow in
        // either.
        bool wide = len == "l" || len == "w" || (len != "h" && ((conv == 's') == kWideFormat));
        std::string s = wide ? WideArg(va_arg(ap, const char16_t*)) : NarrowArg(va_arg(ap, const char*));
        // Precision counts 1252 bytes, as the cut comes after the conversion.
        if (precision >= 0 && s.size() > static_cast<std::size_t>(precision)) s.resize(precision);
        Pad(s, width, left);
        out += s;
        break;
      }
      case 'c':
      case 'C': {
        bool wide = len == "l" || len == "w" || (len != "h" && ((conv == 'c') == kWideFormat));
        // Both char and char16_t are promoted to int in a variable argument list, so one read
        // serves both.
        int v = va_arg(ap, int);
        std::string s;
        if (wide) {
          int b = qk::text::WideToAnsiChar(static_cast<char16_t>(v));
          s.push_back(static_cast<char>(b < 0 ? '?' : b));
        } else {
          s.push_back(static_cast<char>(v));
        }
        Pad(s, width, left);
        out += s;
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        bool isSigned = conv == 'd' || conv == 'i';
        unsigned long long u = 0;
        long long s = 0;
        if (len == "ll") {
          s = va_arg(ap, long long);
        } else if (len == "z" || len == "t") {
          s = static_cast<long long>(va_arg(ap, std::ptrdiff_t));
        } else if (len == "j") {
          s = static_cast<long long>(va_arg(ap, std::intmax_t));
        } else {
          // Both l and no length read an int here. %hd then keeps the low 16 bits: 70000 - 65536 =
          // 4464. Unsigned forms are zero-extended, so 0xFFFFFFFF stays 4294967295 in the 64-bit
          // value instead of becoming -1.
          int v = va_arg(ap, int);
          if (len == "h") s = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
          else if (len == "hh") s = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
          else s = isSigned ? static_cast<long long>(v) : static_cast<long long>(static_cast<unsigned>(v));
        }
        u = static_cast<unsigned long long>(s);
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        spec += "ll";
        spec.push_back(conv);
        char buf[160];
        if (isSigned) std::snprintf(buf, sizeof buf, spec.c_str(), s);
        else std::snprintf(buf, sizeof buf, spec.c_str(), u);
        std::string r = buf;
        if (width > 140) Pad(r, width, left);
        out += r;
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        // A double is widened to long double so that one L form serves both. With precision capped
        // at 100, the longest double in %f is a sign, 309 digits, a point and 100 decimals: 411
        // characters, which fit in buf.
        long double v = len == "L" ? va_arg(ap, long double) : va_arg(ap, double);
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(std::min(width, 100));
        if (precision >= 0) spec += "." + std::to_string(std::min(precision, 100));
        spec += "L";
        spec.push_back(conv);
        char buf[512];
        std::snprintf(buf, sizeof buf, spec.c_str(), v);
        out += buf;
        break;
      }
      case 'p': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(ap, void*))));
        std::string r = buf;
        Pad(r, width, left);
        out += r;
        break;
      }
      // The pointer is still taken off the list, so later conversions read their own arguments.
      case 'n':
        // Writing through a pointer from a format: never.
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown conversion: shown as written.
        for (const C* q = start; q < p; ++q) out.push_back(ch(*q));
        break;
    }
  }
  return out;
}

}  // namespace

// A path starting with / is taken as a host path; others go through the drive map. A failed Init
// also ends the previous trace. The flush argument is ignored, since write hands each text
// straight to the system with no buffer in this process.
bool QKTracefile::Init(const char* path, int append, int /*flush*/, int /*reserved*/) {
  std::string windowsPath = path && *path ? std::string(path) : DefaultWindowsPath();
  std::filesystem::path host;
  if (!windowsPath.empty() && windowsPath[0] == '/') {
    host = windowsPath;
  } else {
    auto mapped = qk::files::HostPath(windowsPath);
    if (!mapped) {
      // The default file's folder may not be there yet on a new member.
      if (path && *path) {
        Close();
        return false;
      }
      // Only the default path gets its folder made, after which the mapping is tried again. For
      // C:\APP\SETUP.trc the folder is C:\APP.
      std::size_t sep = windowsPath.find_last_of('\\');
      auto folder = qk::files::HostPath(windowsPath.substr(0, sep));
      std::error_code ec;
      if (folder) std::filesystem::create_directories(*folder, ec);
      mapped = qk::files::HostPath(windowsPath);
      if (!mapped) {
        Close();
        return false;
      }
    }
    host = *mapped;
  }
  // O_APPEND stays set even when truncating, so each write lands at the current end; O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
  int fd = ::open(host.c_str(), flags, 0644);
  TraceFile& t = T();
  std::lock_guard lock(t.mutex);
  // The swap is made even when open failed: fd is then -1, so later lines are dropped instead of
  // going to the old file.
  if (t.fd >= 0) ::close(t.fd);
  t.fd = fd;
  t.hostPath = fd >= 0 ? host.string() : std::string();
  return fd >= 0;
}

void QKTracefile::Close() {
  TraceFile& t = T();
  std::lock_guard lock(t.mutex);
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  t.hostPath.clear();
}

std::string QKTracefile::HostPath() {
  TraceFile& t = T();
  std::lock_guard lock(t.mutex);
  return t.hostPath;
}

void QKTracefile::TimeStamp(int mode) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as secs, so the fraction belongs to the printed second.
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  if (mode) std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
  else std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  char line[96];
  std::snprintf(line, sizeof line, "%s.%03d\n", buf, ms);
  WriteAll(line);
}

void QKTracefile::Trace(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  TraceV(format, ap);
  va_end(ap);
}

void QKTracefile::Trace(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  TraceV(format, ap);
  va_end(ap);
}

void QKTracefile::TraceV(const char* format, va_list args) { WriteAll(qktrace::FormatV(format, args)); }
void QKTracefile::TraceV(const char16_t* format, va_list args) { WriteAll(qktrace::FormatWV(format, args)); }

namespace qktrace {

namespace {

// Formats from a copy, so the caller's argument list stays unread.
template <typename Char>
std::string FormatCopy(const Char* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  std::string s = FormatImpl<Char>(format, ap);
  va_end(ap);
  return s;
}

}  // namespace

std::string FormatV(const char* format, va_list args) { return FormatCopy(format, args); }

std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = FormatV(format, ap);
  va_end(ap);
  return s;
}

std::string FormatWV(const char16_t* format, va_list args) { return FormatCopy(format, args); }

}  // namespace qktrace
