/*
 * Supplies the suite's programs with module names and directories, registry-based file locations,
 * status texts and error message boxes that are also traced. Configured paths come from
 * RegistryString, and the status library is looked for first through GetProgramLocationPath. That
 * library is held in one mutex-guarded state shared by the whole process, which QKStatusText
 * consults each time it formats a code. Error display runs in two stages: DisplayErrorMessageArgs
 * builds its text in strings of free length, and on an exception hands over to
 * DisplayErrorMessageBufArgs, which works with fixed buffers and lets no exception out.
 */
#include "foundation/QKUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "platform/text/codepage.h"
#include "platform/text/message_module.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"

namespace qk::foundation {

namespace {

constexpr int kMaxPath = 260;
constexpr const char* kUtilitiesKey = "Software\\Varko\\Pelmor\\Configuration\\Utilities";
constexpr const char* kConfigurationKey = "Software\\Varko\\Pelmor\\Configuration";

// Copies text into a buffer of size chars, cut and terminated; its length.
int CopyCut(std::string_view text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // One char is kept for the terminator: with size 4, "report" is stored as "rep" and 3 is
  // returned.
  int n = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1)));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// The module's full Windows path; false on failure or at 260 characters.
bool ModuleFullPath(HMODULE module, char (&full)[kMaxPath], char** filePart) {
  char path[kMaxPath];
  DWORD n = GetModuleFileNameA(module, path, kMaxPath);
  // GetModuleFileNameA returns the buffer size when it had to cut the path, so a result of 260 is
  // a failure and not a usable path.
  if (n == 0 || n >= static_cast<DWORD>(kMaxPath)) return false;
  // On success filePart points into full, so it is valid only as long as the caller's array.
  DWORD m = files::GetFullPathNameA(path, kMaxPath, full, filePart);
  return m != 0 && m < static_cast<DWORD>(kMaxPath);
}

// An empty result stands alike for a key that does not open, a missing value and a value that is
// empty; callers cannot tell these apart. The text is copied because the key object owns the read
// buffer and is destroyed on return.
std::string RegistryString(const char* subPath, const char* name) {
  QKRegKey key(subPath, QK_ROOT_KEY, QK_REG_READ);
  if (!key.IsOpen()) return {};
  const char* value = key.GetString(name, "");
  return value ? std::string(value) : std::string();
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

}  // namespace

// Program and module --------------------------------------------------------

int GetProgramName(HMODULE module, char* buffer, int size) {
  if (size <= 0 || !buffer) return 0;
  char full[kMaxPath];
  char* filePart = nullptr;
  if (!ModuleFullPath(module, full, &filePart) || !filePart) return 0;
  std::string_view name(filePart);
  // The name ends at its first dot, not its last: "qk.agent.exe" gives "qk". Without a dot, find
  // returns npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  return CopyCut(name, buffer, size);
}

int GetModuleDirectory(HMODULE module, char* buffer, int size) {
  if (size <= 0 || !buffer) return 0;
  char path[kMaxPath];
  DWORD n = GetModuleFileNameA(module, path, kMaxPath);
  if (n == 0 || n >= static_cast<DWORD>(kMaxPath)) return 0;
  char* filePart = nullptr;
  // The full path is built in the caller's buffer and the file name cut off afterwards, so the
  // buffer must hold both. "C:\Pelmor\qk.exe" has 16 characters and needs a size of 17, although
  // only the 10 of "C:\Pelmor\" are returned.
  DWORD m = files::GetFullPathNameA(path, static_cast<DWORD>(size), buffer, &filePart);
  if (m == 0 || m >= static_cast<DWORD>(size)) {
    buffer[0] = '\0';
    return 0;
  }
  // Cutting at filePart keeps the trailing separator, so a file name can be appended directly.
  if (!filePart) return static_cast<int>(m);
  *filePart = '\0';
  return static_cast<int>(filePart - buffer);
}

// Returns the time stamp from the file header of a 32-bit PE image, or 0 on any failure. A null
// fileName means the running program's own file.
DWORD GetModuleLinkTime(const char* fileName) {
  char path[kMaxPath];
  if (!fileName) {
    DWORD n = GetModuleFileNameA(nullptr, path, kMaxPath);
    if (n == 0 || n >= static_cast<DWORD>(kMaxPath)) return 0;
    fileName = path;
  }
  files::File file = files::File::Open(fileName, files::GENERIC_READ, files::FILE_SHARE_READ, files::OPEN_EXISTING);
  if (!file) return 0;
  std::byte header[4096];
  std::size_t have = 0;
  // A read may deliver less than was asked for, so reading goes on until the header block is full
  // or the file ends or fails.
  while (have < sizeof header) {
    auto n = file.Read(std::span<std::byte>(header + have, sizeof header - have));
    if (!n || *n == 0) break;
    have += *n;
  }
  auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(header[at]); };
  auto u16 = [&](std::size_t at) { return static_cast<DWORD>(u8(at) | (u8(at + 1) << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // The view is the first 4096 bytes; a shorter file cannot be mapped so.
  if (have < sizeof header || u8(0) != 'M' || u8(1) != 'Z') return 0;
  // The DOS header holds the offset of the PE signature at 0x3C.
  DWORD pe = u32(0x3C);
  constexpr DWORD kNtHeaders = 4 + 20 + 224;  // signature, file header, optional header
  // The headers take 248 bytes, so the highest offset accepted is 4096 - 248 = 3848. Subtracting
  // on the constant side matters: pe + kNtHeaders could wrap round for a huge pe and pass the
  // test. The reads below rely on this bound.
  if (pe > sizeof header - kNtHeaders) return 0;
  if (u8(pe) != 'P' || u8(pe + 1) != 'E' || u8(pe + 2) != 0 || u8(pe + 3) != 0) return 0;
  // Offset 20 is the size of the optional header and offset 24 its magic number. 0x10B marks a
  // 32-bit image; a 64-bit one carries 0x20B and yields 0.
  if (u16(pe + 20) < 224 || u16(pe + 24) != 0x10B) return 0;
  return u32(pe + 8);
}

bool HasConsole() {
  // F_GETFD fails only on a descriptor that is not open, so this tests that standard input and
  // output exist, not that they are a terminal. Input redirected from a file still counts.
  auto valid = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  return valid(0) && valid(1);
}

// The answer is inferred: on NT, a process without both standard descriptors is taken for a
// service. If the machine cannot be queried, the answer is no.
bool IsRunningAsService() {
  try {
    if (!machine::Machine::Current().IsNT()) return false;
  } catch (...) {
    return false;
  }
  return !HasConsole();
}

int HideFromTaskList(int absenceFlag) {
  // RegisterServiceProcess exists in kernel32 on Windows 95 only; there it
  // hides the process from the task list and succeeds.
  bool win95 = true;
  try {
    win95 = !machine::Machine::Current().IsNT();
  } catch (...) {
    return -1;
  }
  if (win95) return 0;
  // On NT the caller decides through absenceFlag whether the lack of the function counts as
  // success (0) or failure (-1).
  return absenceFlag ? 0 : -1;
}

// Returns 0 or a Windows error code. The buffer is emptied first and filled only once the whole
// path is known to fit, so a failure never leaves a partial path. A null name gives the folder
// with its trailing separator.
DWORD GetProgramLocationPath(const char* name, char* buffer, DWORD size) {
  if (buffer && size > 0) buffer[0] = '\0';
  std::string folder = RegistryString(kUtilitiesKey, "ProgramLocation");
  if (folder.empty()) return ERROR_CANTREAD;
  std::string path = folder;
  if (!EndsWithSeparator(folder)) path += '\\';
  if (name) path += name;
  // The extra 1 is the terminator: "C:\Bin" and "a.dll" join to 12 characters and need a size of
  // 13.
  if (!buffer || path.size() + 1 > size) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

DWORD GetTraceFilePath(char* buffer, DWORD size, const char* name, int mode) {
  if (buffer && size > 0) buffer[0] = '\0';
  // A name that begins with a dot is only an extension and gets the program's name in front:
  // ".log" in the program qk becomes "qk.log". Other names are used as given.
  std::string fileName = name && *name ? name : ".log";
  std::string root = RegistryString(kConfigurationKey, "RootDirectory");
  // Without a configured root the TraceFiles folder is left out too, and the path is relative to
  // the current directory.
  std::string separator = root.empty() ? "" : (EndsWithSeparator(root) ? "TraceFiles\\" : "\\TraceFiles\\");
  std::string program;
  if (fileName[0] == '.') {
    char programName[kMaxPath];
    if (GetProgramName(nullptr, programName, kMaxPath) == 0) return ERROR_FILE_NOT_FOUND;
    program = programName;
  }
  std::string path = root + separator + program + fileName;
  if (!buffer || path.size() >= size) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buffer, path.c_str(), path.size() + 1);

  if (mode == QK_TRACEFILE_KEEP_OLD) {
    std::string old = path + ".old";
    // MoveFileA does not replace an existing file, so the previous ".old" has to go first. Both
    // results are ignored, since on a first run neither file exists.
    files::DeleteFileA(old.c_str());
    files::MoveFileA(path.c_str(), old.c_str());
  } else if (mode == QK_TRACEFILE_NUMBERED) {
    // Room for the longest suffix: a dot, ten digits and the terminator. The digit loop below
    // stops once number reaches 100000000, so it ends at 999999999 at most, and one more makes ten
    // digits. The check comes before the search, so it applies even when no number turns out to be
    // needed.
    if (path.size() + 12 >= size) {
      buffer[0] = '\0';
      return ERROR_BUFFER_OVERFLOW;
    }
    std::string pattern = path + "*";
    files::WIN32_FIND_DATAA data;
    files::HANDLE find = files::FindFirstFileA(pattern.c_str(), &data);
    // If nothing matches the pattern, the path stays without a number.
    if (files::IsValid(find)) {
      unsigned long highest = 0;
      do {
        // Only digits right after the last dot count. With "qk.log", "qk.log.1" and "qk.log.7"
        // present, the numbers are 0, 1 and 7, and the new file is "qk.log.8". Gaps are not
        // filled, so the highest number is the newest.
        const char* dot = std::strrchr(data.cFileName, '.');
        unsigned long number = 0;
        if (dot)
          for (const char* d = dot + 1; *d >= '0' && *d <= '9' && number < 100000000; ++d) number = number * 10 + (*d - '0');
        highest = std::max(highest, number);
      } while (files::FindNextFileA(find, &data));
      files::FindClose(find);
      std::snprintf(buffer + path.size(), size - path.size(), ".%lu", highest + 1);
    }
  }
  return 0;
}

// Status text ---------------------------------------------------------------

namespace {

// tried is kept apart from module so that a failed load is remembered and not repeated for every
// status text. Both fields are read and changed only under the mutex.
struct LibraryState {
  std::mutex mutex;
  bool tried = false;
  HMODULE module = nullptr;
};

LibraryState& Library() {
  static LibraryState lib;
  return lib;
}

HMODULE LoadStatusLibrary() {
  LibraryState& lib = Library();
  std::lock_guard lock(lib.mutex);
  if (!lib.tried) {
    lib.tried = true;
    char path[kMaxPath];
    // The configured program folder comes first; the bare name, left to the system's search order,
    // is the fallback. Loading as a data file gives access to the message resources without
    // running the library's code.
    if (GetProgramLocationPath("qkstatus.dll", path, sizeof path) == 0)
      lib.module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!lib.module) lib.module = LoadLibraryExA("qkstatus.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  return lib.module;
}

// Returned when not even the number text could be allocated. These constants never go into m_text,
// because FreeText would pass them to LocalFree.
constexpr char kNoMemory[] = "********";
constexpr char16_t kNoMemoryW[] = u"********";

}  // namespace

// A width outside 0 to 254 becomes 255, so -1 and 300 act alike. FormatMessage takes 255 as the
// request to ignore the line breaks in the message text, while 0 keeps them.
QKStatusText::QKStatusText(DWORD code, int width)
    : m_code(code), m_width(width < 0 || width > 254 ? 255u : static_cast<DWORD>(width)) {
  LoadStatusLibrary();
}

QKStatusText::~QKStatusText() { FreeText(); }

// LocalFree matches both sources of m_text: the buffer FormatMessage allocates and the LocalAlloc
// block of the number text. Clearing m_kind makes the next GetText or GetTextW format again.
void QKStatusText::FreeText() {
  if (m_text) LocalFree(m_text);
  m_text = nullptr;
  m_kind = 0;
  m_found = 0;
}

HMODULE QKStatusText::StatusLibrary() { return LoadStatusLibrary(); }

void QKStatusText::ReloadStatusLibrary() {
  LibraryState& lib = Library();
  std::lock_guard lock(lib.mutex);
  if (lib.module) text::FreeMessageModule(lib.module);
  lib.module = nullptr;
  // Clearing tried as well is what makes the next LoadStatusLibrary call search again.
  lib.tried = false;
}

namespace {

// The three steps of the status text, in either width.
template <class C>
bool FormatStatus(DWORD code, DWORD width, void*& out) {
  HMODULE module = LoadStatusLibrary();
  // FormatMessage searches the module before the system when both flags are set. The module flag
  // is left out for a null handle, which would otherwise mean the program's own image. Inserts are
  // ignored because no arguments are passed.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                (module ? DWORD{FORMAT_MESSAGE_FROM_HMODULE} : DWORD{0}) | (width & FORMAT_MESSAGE_MAX_WIDTH_MASK);
  auto attempt = [&](DWORD id) {
    C* text = nullptr;
    DWORD n;
    if constexpr (sizeof(C) == 1) n = FormatMessageA(flags, module, id, 0, reinterpret_cast<char*>(&text), 0);
    else n = FormatMessageW(flags, module, id, 0, reinterpret_cast<char16_t*>(&text), 0);
    if (n == 0 || !text) return false;
    out = text;
    return true;
  };
  // The code is tried unchanged first. A code from 10000 to 11100 then gets a second lookup:
  // 10061, which is 0x274D, is tried as 0xE000274D.
  if (attempt(code)) return true;
  // The engine's short codes have their full status texts with the top bits.
  if (code >= 10000 && code <= 11100 && attempt(code | 0xE0000000)) return true;
  // With no message found, the number itself becomes the text. The result is still false, so
  // callers must look at out to learn whether there is a text. Sixteen characters suffice: the
  // longest form is "0x" with eight digits. 65535 is written in decimal, 65536 as "0x10000".
  C* number = static_cast<C*>(LocalAlloc(LMEM_FIXED, 16 * sizeof(C)));
  if (!number) return false;
  char digits[16];
  if (code > 0xFFFF) std::snprintf(digits, sizeof digits, "0x%x", code);
  else std::snprintf(digits, sizeof digits, "%u", code);
  for (int i = 0;; ++i) {
    number[i] = static_cast<C>(digits[i]);
    if (!digits[i]) break;
  }
  out = number;
  return false;
}

}  // namespace

// Formats into a new text of this character type (kind 1 narrow, 2 wide).
template <typename Char>
bool QKStatusText::FormatAs(DWORD kind) {
  // An object holds one text at a time, so formatting in one width frees the other and ends the
  // life of pointers returned earlier.
  FreeText();
  void* text = nullptr;
  bool found = FormatStatus<Char>(m_code, m_width, text);
  if (!text) return false;
  m_text = text;
  m_kind = kind;
  m_found = found ? 1 : 0;
  return found;
}

bool QKStatusText::Format() { return FormatAs<char>(1); }

bool QKStatusText::FormatW() { return FormatAs<char16_t>(2); }

const char* QKStatusText::GetText() {
  // The result of Format is not used, as it is also false for a number text. m_kind tells whether
  // there is a text, and keeps repeated calls from formatting again.
  if (m_kind != 1) Format();
  return m_kind == 1 ? static_cast<const char*>(m_text) : kNoMemory;
}

const char16_t* QKStatusText::GetTextW() {
  if (m_kind != 2) FormatW();
  return m_kind == 2 ? static_cast<const char16_t*>(m_text) : kNoMemoryW;
}

// Error display -------------------------------------------------------------

const char* GetButtonName(int button) {
  static const char* const kNames[] = {"FAILED", "OK",  "CANCEL", "ABORT", "RETRY",  "IGNORE",
                                       "YES",    "NO",  "CLOSE",  "HELP",  "UNKNOWN"};
  // The index is the Windows button id, from 1 for OK to 9 for HELP; 0 is the message box's
  // failure result.
  if (button < 0 || button > 10) return "UNKNOWN";
  return kNames[button];
}

const char* GetIconMarker(UINT type) {
  // The mask drops the button bits: 0x34, a warning with Yes and No, is matched as 0x30.
  switch (type & 0xF0) {
    case 0x10: return "(X) ";
    case 0x20: return "(?) ";
    case 0x30: return "/!\\ ";
    case 0x40: return "(i) ";
    default: return "";
  }
}

void TrimTrailingSpace(char* text) {
  if (!text) return;
  // Bytes above 0x7F are characters of the code page, never white space.
  std::size_t n = std::strlen(text);
  // The cast to unsigned char is required, since isspace is undefined for negative values other
  // than EOF.
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x80 && std::isspace(static_cast<unsigned char>(text[n - 1])))
    --n;
  text[n] = '\0';
}

void TrimTrailingSpace(std::string& text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80 &&
         std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
}

void FormatSourcePrefix(std::string& out, const char* sourceFile, int line) {
  if (sourceFile && *sourceFile) out += qktrace::Format("%hs(%d) : ", sourceFile, line);
}

namespace {

std::string SystemErrorText(DWORD code) {
  // The real arguments of a system message are not known here, so placeholders take their place
  // and "%1" shows as "<1>".
  auto inserts = Inserts({"<1>", "<2>", "<3>", "<4>", "<5>"});
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                           inserts);
  if (n == 0 || !text) return {};
  std::string s(text, n);
  LocalFree(text);
  // System messages usually end in a line break, which would separate the text from the error code
  // appended after it.
  TrimTrailingSpace(s);
  return s;
}

std::string ErrorCodeText(DWORD code) {
  auto value = static_cast<std::int32_t>(code);
  // Values that fit in 16 signed bits print in decimal, others in hex: 5 gives " (5)", 0xFFFFFFFF
  // gives " (-1)" and 0x80070005 gives " (0x80070005)".
  return value >= -32768 && value <= 32767 ? qktrace::Format(" (%i)", value) : qktrace::Format(" (0x%08X)", code);
}

const char* ExceptionName(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "CMemoryException";
  return "CException";
}

// A failure while building the message, treated as the class library's
// resource exception.
struct ResourceFailure : std::exception {
  const char* what() const noexcept override { return "CResourceException"; }
};

}  // namespace

void AppendSystemErrorText(std::string& out, DWORD code) {
  std::string text = SystemErrorText(code);
  if (!text.empty()) out += " " + text;
}

void AppendErrorCode(std::string& out, DWORD code) { out += ErrorCodeText(code); }

void AppendButtonName(std::string& out, int button) { out += qktrace::Format(" (%s)\n", GetButtonName(button)); }

void TraceSourcePrefix(const char* sourceFile, int line, UINT type) {
  std::string prefix;
  FormatSourcePrefix(prefix, sourceFile, line);
  if (type & MB_ICONMASK) prefix += GetIconMarker(type);
  if (!prefix.empty()) QKTracefile::Trace("%hs", prefix.c_str());
}

void TraceErrorCode(DWORD code) {
  // The 15 chars held back make room in line for the leading space and the longest code text, "
  // (0x80070005)", with 13 characters: 1 + 1008 + 13 and the terminator stay within 1024.
  char text[1024 - 15];
  CopyCut(SystemErrorText(code), text, sizeof text);
  TrimTrailingSpace(text);
  char line[1024];
  if (*text) std::snprintf(line, sizeof line, " %s%s", text, ErrorCodeText(code).c_str());
  else std::snprintf(line, sizeof line, "%s", ErrorCodeText(code).c_str());
  QKTracefile::Trace("%hs", line);
}

void TraceButtonName(int button) { QKTracefile::Trace(" (%hs)\n", GetButtonName(button)); }

int ShowErrorBox(const char* text, UINT type) { return ui::ShowApplicationBox(text ? text : "", type); }

int DisplayErrorMessageArgs(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                            MessageArgs inserts) {
  // Stays 0 until the box has been answered. It is declared outside the try block so that the
  // fallback at the end learns whether the user has already seen the message.
  int button = 0;
  try {
    std::string format;
    if (!LoadResourceString(stringId, format)) {
      QKTracefile::Trace("Failed to load string resource %d, error %d.\n", static_cast<int>(stringId),
                         static_cast<int>(GetLastError()));
      throw ResourceFailure();
    }
    char* message = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format.c_str(), 0, 0,
                       reinterpret_cast<char*>(&message), 0, inserts) == 0 ||
        !message) {
      QKTracefile::Trace("Failed to format error message %d, error %d.\n", static_cast<int>(stringId),
                         static_cast<int>(GetLastError()));
      throw ResourceFailure();
    }
    std::string text(message);
    LocalFree(message);

    std::string traceLine;
    FormatSourcePrefix(traceLine, sourceFile, line);
    traceLine += GetIconMarker(type);
    traceLine += text;
    // The system's text and the code go to the trace line only; the box shows just the formatted
    // message.
    if (errorCode != 0) {
      AppendSystemErrorText(traceLine, errorCode);
      AppendErrorCode(traceLine, errorCode);
    }
    button = ShowErrorBox(text.c_str(), type);
    // The low type bits are 0 for a box with only an OK button, where the answer tells nothing and
    // is not traced.
    if (type & MB_TYPEMASK & 7) AppendButtonName(traceLine, button);
    QKTracefile::Trace("%hs", traceLine.c_str());
    return button;
  } catch (const ResourceFailure& e) {
    QKTracefile::Trace("Caught a %hs while displaying error message.\n", e.what());
  } catch (const std::exception& e) {
    QKTracefile::Trace("Caught a %hs while displaying error message.\n", ExceptionName(e));
  } catch (...) {
    QKTracefile::Trace("Caught a %hs while displaying error message.\n", "CException");
  }
  // Reached only after an exception. If the box was answered with 6 (Yes) before tracing failed,
  // that 6 is passed on and no second box appears.
  return DisplayErrorMessageBufArgs(sourceFile, line, stringId, type, errorCode, button, inserts);
}

int DisplayErrorMessageBufArgs(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                               int pressedButton, MessageArgs inserts) {
  int button = pressedButton;
  try {
    char format[512];
    char message[1024];
    // Starts empty so that a failed load or format still leads to a box and a trace entry, with no
    // message text.
    message[0] = '\0';
    if (LoadStringA(nullptr, stringId, format, 512) == 0) {
      QKTracefile::Trace("Failed to load string resource %d, error %d.\n", static_cast<int>(stringId),
                         static_cast<int>(GetLastError()));
    } else if (auto text = text::FormatMessageString(FORMAT_MESSAGE_FROM_STRING, format, 0, inserts)) {
      CopyCut(*text, message, sizeof message);
    } else {
      QKTracefile::Trace("Failed to format error message %d, error %d.\n", static_cast<int>(stringId),
                         static_cast<int>(GetLastError()));
    }
    if (button == 0) button = ShowErrorBox(message, type);
    // The entry is traced piece by piece, in the same order as the single line of
    // DisplayErrorMessageArgs, so no long string has to be built.
    TraceSourcePrefix(sourceFile, line, type);
    QKTracefile::Trace("%hs", message);
    if (errorCode != 0) TraceErrorCode(errorCode);
    if (type & MB_TYPEMASK & 7) TraceButtonName(button);
  } catch (...) {
    QKTracefile::Trace("Exception caught while displaying error message.\n");
  }
  return button;
}

// Resource strings ----------------------------------------------------------

bool LoadResourceString(UINT id, std::string& text) {
  std::vector<char> buffer(512);
  int n = LoadStringA(nullptr, id, buffer.data(), static_cast<int>(buffer.size()));
  // Zero characters count as failure, so an empty string resource is reported like a missing one.
  if (n == 0) {
    text.clear();
    return false;
  }
  // A text that filled the buffer may have been cut: grow and load again.
  while (n >= static_cast<int>(buffer.size()) - 1) {
    buffer.resize(buffer.size() + 512);
    n = LoadStringA(nullptr, id, buffer.data(), static_cast<int>(buffer.size()));
    if (n == 0) {
      text.clear();
      return false;
    }
  }
  text.assign(buffer.data(), n);
  return true;
}

bool FormatResourceStringV(std::string& out, UINT id, va_list args) {
  std::string format;
  if (!LoadResourceString(id, format)) return false;
  // The format comes from the resource, so the arguments must match the placeholders of that
  // string in number and type.
  out = qktrace::FormatV(format.c_str(), args);
  constexpr std::size_t kLimit = 32 * 1024 - 1;
  if (out.size() > kLimit) out.resize(kLimit);
  return true;
}

bool FormatResourceString(std::string& out, UINT id, ...) {
  va_list ap;
  va_start(ap, id);
  bool ok = FormatResourceStringV(out, id, ap);
  va_end(ap);
  return ok;
}

// out is assigned only after both steps succeed, so on failure it keeps its earlier contents.
bool FormatResourceMessageArgs(std::string& out, UINT id, MessageArgs inserts) {
  std::string format;
  if (!LoadResourceString(id, format)) return false;
  auto text = text::FormatMessageString(FORMAT_MESSAGE_FROM_STRING, format.c_str(), 0, inserts);
  if (!text) return false;
  out = *text;
  return true;
}

int FormatResourceMessageBufArgs(char* buffer, int size, UINT id, MessageArgs inserts) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (!FormatResourceMessageArgs(text, id, inserts)) return 0;
  // The length returned is that of the text after cutting. 0 means failure or an empty message,
  // and the buffer is then an empty string.
  return CopyCut(text, buffer, size);
}

}  // namespace qk::foundation
