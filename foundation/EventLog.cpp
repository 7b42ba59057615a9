/*
 * Turns event numbers with insert strings and raw data into records for the QKUSO device, into
 * readable text on stderr, or both. A reporter's mode decides which resources it holds: SetMode
 * opens or closes the device handle and the message modules, and Write then uses what is there.
 * The message modules come from a file named by the caller or from the one registered for the
 * source under the EventLog registry key. Reporters that hold something are also kept in a shared,
 * locked set, so that an exit handler can close them. The free functions register sources, find
 * message files and shape the printed text.
 */
#include "foundation/EventLog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "foundation/QKRegKey.h"
#include "foundation/QKUtil.h"
#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/devices/devices.h"
#include "platform/process/module.h"
#include "platform/text/format_message.h"
#include "platform/text/message_module.h"

namespace qk::foundation {

namespace {

constexpr DWORD kPathSize = 260;
constexpr const char* kEventLogRoot = "System\\CurrentControlSet\\Services\\EventLog\\";
constexpr const char* kCannotLoad = "EventLog: cannot load \"%s\".\n%s\n";

// Copies the text with its NUL or not at all: on a null buffer or too little room it returns null
// and leaves the buffer untouched. A size of 260 takes at most 259 characters.
char* CopyOut(const std::string& text, char* buffer, DWORD size) {
  if (!buffer || text.size() >= size) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

bool FileExists(const std::string& windowsPath) {
  DWORD attributes = files::GetFileAttributesA(windowsPath.c_str());
  return attributes != files::INVALID_FILE_ATTRIBUTES && !(attributes & files::FILE_ATTRIBUTE_DIRECTORY);
}

// An empty folder stays empty, so joining a file name to it gives the bare name and not a path
// from the root.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
  return folder;
}

// The copy comes from LocalAlloc because callers release message texts with LocalFree; null when
// the allocation fails.
char* LocalText(const std::string& text) {
  char* out = static_cast<char*>(LocalAlloc(LMEM_FIXED, text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Reporters holding the device or message files. A program's reporter is a
// static object whose destruction may come after the platform state it
// would close has gone; an exit handler, registered after that state was
// made, closes them first. Never freed, so it outlives every reporter.
struct LiveReporters {
  // Guards only the set, not the reporters in it.
  std::mutex mutex;
  std::set<EventLog*> reporters;
};
LiveReporters& Live() {
  static LiveReporters* live = new LiveReporters;
  return *live;
}

void CloseLiveReporters() {
  std::set<EventLog*> reporters;
  {
    std::lock_guard lock(Live().mutex);
    // Swapping empties the shared set, so when several handlers were registered the later ones
    // find nothing to do. The reporters are then closed without holding the lock.
    reporters.swap(Live().reporters);
  }
  for (EventLog* r : reporters) r->Close();
}

}  // namespace

// ---- The reporter.

EventLog::EventLog(const char* source, DWORD category) {
  // Init has to come first: SetMode reads the old mode, the handle and the module pointers to
  // decide what to open or close.
  Init(source, category, nullptr, nullptr);
  SetMode(QK_EVENTLOG_DEVICE);
}

EventLog::EventLog(const char* source, DWORD category, DWORD mode, const char* eventMessageFile,
                   const char* parameterMessageFile) {
  Init(source, category, eventMessageFile, parameterMessageFile);
  SetMode(mode);
}

// Leaves the set before closing, so that an exit handler running later cannot reach a destroyed
// reporter.
EventLog::~EventLog() {
  {
    std::lock_guard lock(Live().mutex);
    Live().reporters.erase(this);
  }
  Close();
}

void EventLog::Init(const char* source, DWORD category, const char* eventMessageFile,
                    const char* parameterMessageFile) {
  std::memset(m_source, 0, sizeof m_source);
  // Copies at most one byte less than the field holds; the zeroing before it supplies the
  // terminator. A longer source is cut, a null one stays empty.
  if (source) std::strncpy(m_source, source, sizeof m_source - 1);
  m_category = category;
  m_device = files::INVALID_HANDLE_VALUE;
  // Only the pointer is kept, here and for the parameter file. Both strings must live as long as
  // SetMode may still load the message files.
  m_eventMessageFile = eventMessageFile;
  m_eventModule = nullptr;
  m_parameterMessageFile = parameterMessageFile;
  m_parameterModule = nullptr;
  m_mode = 0;
}

void EventLog::Close() { SetMode(0); }

// The mode is the complete set of wanted outputs, not a change to the current one: a bit left out
// closes its resource, and 0 closes everything. Resources already held are kept. Returns the mode
// that was set before, so a caller can restore it.
DWORD EventLog::SetMode(DWORD mode) {
  DWORD previous = m_mode;
  bool hadDevice = files::IsValid(m_device);
  bool hadModules = m_eventModule || m_parameterModule;
  if (mode & QK_EVENTLOG_DEVICE) {
    if (!files::IsValid(m_device)) {
      // A logger that is not loaded just means no device reporting.
      files::HANDLE h = files::CreateFileA("\\\\.\\QKUSO", files::GENERIC_READ | files::GENERIC_WRITE,
                                           files::FILE_SHARE_READ | files::FILE_SHARE_WRITE, nullptr,
                                           files::OPEN_EXISTING, 0);
      m_device = files::IsValid(h) ? h : files::INVALID_HANDLE_VALUE;
    }
  } else if (files::IsValid(m_device)) {
    files::CloseHandle(m_device);
    m_device = files::INVALID_HANDLE_VALUE;
  }
  if (mode & QK_EVENTLOG_PRINT) {
    // The outcome is not passed on; a failure has already been printed to stderr. While no event
    // module is held, each further call with the print bit tries again.
    if (!m_eventModule) LoadMessageFiles();
  } else {
    FreeMessageModules();
  }
  // Records what was asked for, even if the device did not open, which is why Write also checks
  // the handle.
  m_mode = mode;
  // Each newly held resource needs a handler registered after the state it
  // uses was made.
  if ((!hadDevice && files::IsValid(m_device)) || (!hadModules && (m_eventModule || m_parameterModule))) {
    {
      std::lock_guard lock(Live().mutex);
      Live().reporters.insert(this);
    }
    // Exit handlers run in reverse order of registration, so one registered now runs before the
    // destruction of state made earlier. An older handler would run too late for a resource first
    // acquired here, hence a registration for each kind newly held.
    std::atexit(CloseLiveReporters);
  }
  return previous;
}

void EventLog::FreeMessageModules() {
  if (m_eventModule) FreeLibrary(m_eventModule);
  if (m_parameterModule) FreeLibrary(m_parameterModule);
  // Cleared so that a later SetMode sees no modules held and loads them afresh.
  m_eventModule = nullptr;
  m_parameterModule = nullptr;
}

// Builds the insert form that PrintEvent replaces with a parameter message: 1234 gives "%%1234".
// The longest result is two signs, ten digits and the NUL, 13 of the 16 bytes.
const char* EventLog::ParamInsert(char (&buffer)[16], DWORD number) {
  std::snprintf(buffer, sizeof buffer, "%%%%%u", number);
  return buffer;
}

void EventLog::Write(DWORD event, DWORD count, const char* const* strings, DWORD dataLength, const void* data) {
  if (m_mode & QK_EVENTLOG_PRINT) PrintEvent(event, count, strings, dataLength, data, stderr);
  if ((m_mode & QK_EVENTLOG_DEVICE) && files::IsValid(m_device)) Send(event, count, strings, dataLength, data);
}

// Builds one contiguous block: head, source, computer name, insert strings, data, zero padding to
// a multiple of four, and the length once more. Offsets in the head count from the start of the
// block.
void EventLog::Send(DWORD event, DWORD count, const char* const* strings, DWORD dataLength, const void* data) {
  if (!data) dataLength = 0;
  // The fixed 112 bytes must cover the head, the source, the computer name, up to 3 bytes of
  // padding and the 4-byte closing length. Enlarging any of these means checking this number,
  // since the copying below does no bounds checks.
  size_t size = 112 + static_cast<size_t>(dataLength);
  for (DWORD i = 0; i < count; ++i) size += (strings && strings[i] ? std::strlen(strings[i]) : 0) + 1;
  std::vector<unsigned char> block;
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return;  // the event is not sent
  }
  // Indexed by the top two bits of the event number, its severity: 0xC0000005 >> 30 is 3, an
  // error. Success and information share one type here, while PrintEvent names them apart.
  static constexpr WORD kTypes[4] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE,
                                     EVENTLOG_ERROR_TYPE};
  UsoEventRecord head = {};
  head.TimeGenerated = static_cast<DWORD>(std::time(nullptr));
  head.EventID = event;
  head.EventType = kTypes[event >> 30];
  head.EventCategory = static_cast<WORD>(m_category & 0xFFFF);

  size_t pos = sizeof head;
  // Appends a text with its NUL; even an empty one takes a byte, which the size above counts for
  // each insert.
  auto put = [&](const char* text) {
    size_t n = std::strlen(text) + 1;
    std::memcpy(block.data() + pos, text, n);
    pos += n;
  };
  put(m_source);
  char computer[16] = "";
  DWORD computerSize = sizeof computer;
  if (!GetComputerNameA(computer, &computerSize)) computer[0] = '\0';
  put(computer);
  head.NumStrings = static_cast<WORD>(count);
  head.StringOffset = static_cast<DWORD>(pos);
  for (DWORD i = 0; i < count; ++i) put(strings && strings[i] ? strings[i] : "");
  head.DataLength = dataLength;
  head.DataOffset = static_cast<DWORD>(pos);
  if (dataLength) std::memcpy(block.data() + pos, data, dataLength);
  pos += dataLength;
  while (pos % 4) block[pos++] = 0;
  // Counts the closing copy of itself: data ending at 141 is padded to 144, and the length becomes
  // 148.
  head.Length = static_cast<DWORD>(pos + 4);
  // The head goes in last, because its offsets and length are known only once everything else is
  // placed.
  std::memcpy(block.data(), &head, sizeof head);
  std::memcpy(block.data() + pos, &head.Length, 4);
  DWORD returned = 0;
  devices::DeviceIoControl(m_device, IOCTL_QKUSO_WRITE_EVENT, block.data(), head.Length, nullptr, 0, &returned);
}

// A file given by the caller is searched for by name; otherwise the registry supplies the path. If
// only the parameter file fails, the result is false but the event module stays loaded, so events
// still print.
bool EventLog::LoadMessageFiles() {
  char eventPath[kPathSize];
  const char* path = m_eventMessageFile ? FindMessageDll(m_eventMessageFile, eventPath, sizeof eventPath)
                                        : GetEventMessageFile(*this, eventPath, sizeof eventPath, 0);
  if (!path) {
    if (m_eventMessageFile) std::fprintf(stderr, kCannotLoad, m_eventMessageFile, "File not found.");
    else std::fprintf(stderr, kCannotLoad, "message file", "Name not registered.");
    return false;
  }
  auto loadFailed = [](const char* what) {
    // The error code is fetched before anything else here, as later calls could overwrite it.
    QKStatusText text(GetLastError());
    std::string reason = text.GetText();
    TrimTrailingSpace(reason);
    std::fprintf(stderr, kCannotLoad, what, reason.c_str());
    return false;
  };
  // Mapped as data: only the message resources are needed, and no code of the module runs.
  m_eventModule = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m_eventModule) return loadFailed(path);

  char parameterPath[kPathSize];
  path = m_parameterMessageFile ? FindMessageDll(m_parameterMessageFile, parameterPath, sizeof parameterPath)
                                : GetEventMessageFile(*this, parameterPath, sizeof parameterPath, 1);
  if (!path) {
    if (!m_parameterMessageFile) return true;  // a parameter file is optional
    std::fprintf(stderr, kCannotLoad, m_parameterMessageFile, "File not found.");
    return false;
  }
  m_parameterModule = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m_parameterModule) return loadFailed(path);
  return true;
}

// Resolves parameter inserts, formats the event's message, wraps it and prints it with time, type
// and data dump. An event without a message text is still printed, with a substitute line.
void EventLog::PrintEvent(DWORD event, DWORD count, const char* const* strings, DWORD dataLength,
                          const void* data, FILE* stream) {
  if (!stream) stream = stderr;
  // At most 32 inserts; %%<n> refers to the parameter file's message n.
  DWORD n = std::min<DWORD>(count, 32);
  std::vector<const char*> prepared(n);
  std::vector<char*> replaced;
  for (DWORD i = 0; i < n; ++i) {
    const char* s = strings ? strings[i] : nullptr;
    prepared[i] = s ? s : "~~~";
    if (s && s[0] == '%' && s[1] == '%' && s[2]) {
      char* end = nullptr;
      // Base 0 accepts "%%16" and "%%0x10" alike. The whole rest must be a number, so "%%12a"
      // stays as it is, and so does "%%0".
      unsigned long number = std::strtoul(s + 2, &end, 0);
      if (end != s + 2 && *end == '\0' && number != 0) {
        if (char* text = GetMessageText(static_cast<DWORD>(number), m_parameterModule)) {
          prepared[i] = text;
          replaced.push_back(text);
        }
      }
    }
  }
  std::vector<MessageArg> args(prepared.begin(), prepared.end());
  char* message = nullptr;
  DWORD got = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             m_eventModule, event, 0, reinterpret_cast<char*>(&message), 0, args);
  // The replacement texts may go only now, since the arguments pointed into them until the message
  // was formatted.
  for (char* r : replaced) LocalFree(r);
  if (!got) message = nullptr;

  std::time_t now = std::time(nullptr);
  std::string when = std::ctime(&now);
  if (!when.empty() && when.back() == '\n') when.pop_back();
  char* dump = dataLength && data ? FormatEventData(dataLength, data) : nullptr;
  if (message) WrapEventText(message, 72);
  static const char* const kTypeNames[4] = {"Success", "Information", "Warning", "Error"};
  // Shows just the low 16 bits as the event number: 0xC0000005 prints as event 5 of type Error.
  std::fprintf(stream, "Time:  %s\nEvent: %u\nType:  %s\n%s%s\n", when.c_str(), event & 0xFFFF,
               kTypeNames[event >> 30], message ? message : "Event text not found.\n", dump ? dump : "");
  std::fflush(stream);
  if (message) LocalFree(message);
  if (dump) LocalFree(dump);
}

// ---- Registration and message files.

const char* GetEventLogKeyPath(const char* source, DWORD log, char* buffer, DWORD size) {
  if (!source) source = "";
  const char* logPart = log == 1 ? "System\\" : "Application\\";
  // The root path has 43 characters, and 44 adds the NUL. With "Application\" a 260-byte buffer
  // therefore takes a source of up to 204 characters.
  size_t need = std::strlen(source) + std::strlen(logPart) + 44;
  // The failure result is a literal and not null, so callers detect it by comparing the returned
  // pointer with their buffer.
  if (!buffer || size < need) return "!?!?";
  std::snprintf(buffer, size, "%s%s%s", kEventLogRoot, logPart, source);
  return buffer;
}

// Returns 1 only when every requested value was written. Values are written one after another, so
// a 0 can leave the earlier ones in place. Without a message file the running program itself is
// registered as the file.
int RegisterEventLogSource(const char* source, DWORD log, const char* messageFile, DWORD categoryCount,
                           const char* parameterFile) {
  char keyPath[kPathSize];
  // A path that cannot be formed registers nothing.
  if (GetEventLogKeyPath(source, log, keyPath, sizeof keyPath) != keyPath) return 0;
  QKRegKey key(keyPath, QK_ROOT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
  if (!key.IsOpen()) return 0;
  char file[kPathSize];
  if (messageFile) {
    if (!FindMessageDll(messageFile, file, sizeof file)) return 0;
  } else {
    DWORD n = GetModuleFileNameA(nullptr, file, sizeof file);
    // A count that reaches the buffer size means the path was cut.
    if (n == 0 || n >= sizeof file) return 0;
  }
  // 7 combines the error (1), warning (2) and information (4) types.
  if (!key.SetDword("TypesSupported", 7) || !key.SetString("EventMessageFile", file)) return 0;
  if (categoryCount > 0 &&
      (!key.SetString("CategoryMessageFile", file) || !key.SetDword("CategoryCount", categoryCount)))
    return 0;
  if (parameterFile) {
    char parameter[kPathSize];
    if (!FindMessageDll(parameterFile, parameter, sizeof parameter)) return 0;
    if (!key.SetString("ParameterMessageFile", parameter)) return 0;
  }
  return 1;
}

char* GetEventMessageFile(const EventLog& reporter, char* buffer, DWORD size, int parameter) {
  const char* name = parameter ? "ParameterMessageFile" : "EventMessageFile";
  // System is tried before Application, and the first key with a non-empty string value decides.
  // If that value does not fit the buffer, the result is null and the other log is not tried.
  for (DWORD log : {1u, 2u}) {
    char keyPath[kPathSize];
    const char* path = GetEventLogKeyPath(reporter.GetSource(), log, keyPath, sizeof keyPath);
    if (path != keyPath) return nullptr;
    QKRegKey key(path, QK_ROOT_KEY, QK_REG_READ | QK_REG_OPEN);
    if (!key.IsOpen()) continue;
    QKRegValue v = key.GetValue(name);
    if (!v.data || (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ)) continue;
    std::string text(reinterpret_cast<const char*>(v.data), v.size);
    // Registry data may or may not include a terminator, so the text is built from the stored size
    // and then cut at the first NUL.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.empty()) continue;
    return CopyOut(text, buffer, size);
  }
  return nullptr;
}

// A name with a folder or drive is looked for only there; a bare name goes through the candidate
// folders in order. Returns the buffer, or null when nothing is found or the path does not fit.
char* FindMessageDll(const char* name, char* buffer, DWORD size) {
  if (!name || !*name || !buffer || size == 0) return nullptr;
  std::string file(name);
  size_t lastSep = file.find_last_of("\\/:");
  // The dot is sought only after the last separator, so "C:\a.b\msgs" still becomes
  // "C:\a.b\msgs.dll".
  if (file.find('.', lastSep == std::string::npos ? 0 : lastSep + 1) == std::string::npos) file += ".dll";
  if (lastSep != std::string::npos) {
    auto full = files::FullPath(file);
    if (!full || !FileExists(*full)) return nullptr;
    return CopyOut(*full, buffer, size);
  }
  // The ProgramLocation folder, then the standard search: the program's
  // folder and the current folder.
  char folder[kPathSize];
  std::vector<std::string> candidates;
  // Joined without adding a separator, so the folder has to arrive with its own.
  if (GetProgramLocationPath("", folder, sizeof folder) == 0) candidates.push_back(folder + file);
  candidates.push_back(WithSeparator(process::ProgramWindowsFolder()) + file);
  char current[kPathSize];
  DWORD n = files::GetCurrentDirectoryA(sizeof current, current);
  // A count of at least the buffer size is the room needed, not a path; the current folder is then
  // skipped.
  if (n > 0 && n < sizeof current) candidates.push_back(WithSeparator(current) + file);
  for (const std::string& c : candidates) {
    if (!FileExists(c)) continue;
    auto full = files::FullPath(c);
    return CopyOut(full ? *full : c, buffer, size);
  }
  // Beside the built programs, which have no Windows folder: the bare name
  // loads the same file.
  if (text::FindModuleFile(file)) return CopyOut(file, buffer, size);
  return nullptr;
}

// Gives the message followed by its number, as in "text (5)", or the number alone when there is no
// message. The caller frees the result with LocalFree whichever way it came about; it is null only
// if memory for the bare number runs out.
char* GetMessageText(DWORD id, HMODULE module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                (module ? DWORD{FORMAT_MESSAGE_FROM_HMODULE} : DWORD{0});
  char* text = nullptr;
  auto attempt = [&](DWORD which) {
    text = nullptr;
    return FormatMessageA(flags, module, which, 0, reinterpret_cast<char*>(&text), 0) != 0 && text;
  };
  // Numbers from 10000 to 11100 get a second try with the top three bits set, as a module may hold
  // them that way: 10054 (0x2746) is looked up as 0xE0002746.
  bool found = attempt(id) || (module && id >= 10000 && id <= 11100 && attempt(id | 0xE0000000));
  if (!found) {
    char* number = static_cast<char*>(LocalAlloc(LMEM_FIXED, 16));
    if (number) std::snprintf(number, 16, id < 0x10000 ? "%u" : "0x%08x", id);
    return number;
  }
  // The 16 extra bytes hold the longest suffix, " (0x" with eight digits and ")", 13 characters,
  // plus the NUL.
  std::string out(std::strlen(text) + 16, '\0');
  int written = std::snprintf(out.data(), out.size(), id < 0x10000 ? "%s (%u)" : "%s (0x%08x)", text, id);
  if (written < 0) return text;
  out.resize(static_cast<size_t>(written));
  char* result = LocalText(out);
  if (!result) return text;
  LocalFree(text);
  return result;
}

// Works in place, which is possible because the write position never passes the read position.
// Each run of white space, line breaks included, shrinks to one blank, and white space at the end
// becomes a single line feed. With width 10, "alpha beta gamma" becomes "alpha beta" and "gamma"
// on two lines.
void WrapEventText(char* text, int width) {
  if (!text) return;
  size_t r = 0, w = 0, lineStart = 0;
  bool blank = false;     // a word on this line is waiting for its blank
  size_t blankAt = 0;
  while (text[r]) {
    if (std::isspace(static_cast<unsigned char>(text[r]))) {
      while (text[r] && std::isspace(static_cast<unsigned char>(text[r]))) ++r;
      if (!text[r]) {
        text[w++] = '\n';
        break;
      }
      blankAt = w;
      text[w++] = ' ';
      blank = true;
      continue;
    }
    size_t start = r;
    while (text[r] && !std::isspace(static_cast<unsigned char>(text[r]))) ++r;
    size_t len = r - start;
    // A word that would end past the width starts a new line, unless it is
    // the line's first.
    if (blank && w + len - lineStart > static_cast<size_t>(width) && blankAt > lineStart) {
      // The blank already written turns into the line break, so wrapping adds no characters. A
      // word longer than the width is kept whole.
      text[blankAt] = '\n';
      lineStart = blankAt + 1;
    }
    // Source and target can overlap once blanks have been dropped, so memcpy would not do.
    std::memmove(text + w, text + start, len);
    w += len;
    blank = false;
  }
  text[w] = '\0';
}

// Dumps the data as 32-bit hex words, eight to a line, in a LocalAlloc buffer the caller frees.
// The five bytes 01 02 03 04 05 give " 04030201 00000005" and a line feed.
char* FormatEventData(DWORD length, const void* data) {
  DWORD words = (length + 3) / 4;
  DWORD lines = (words + 7) / 8;
  // Nine characters a word, one line feed a line, and room for the NUL; here two words and one
  // line make 21 bytes.
  size_t size = static_cast<size_t>(words) * 9 + lines + 2;
  char* out = static_cast<char*>(LocalAlloc(LMEM_FIXED, size));
  if (!out) return nullptr;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  for (DWORD i = 0; i < words; ++i) {
    DWORD word = 0;
    // Puts the lowest byte first whatever the machine's byte order, and stops at the data's end,
    // so a short last word is filled with zeros.
    for (DWORD b = 0; b < 4 && i * 4 + b < length; ++b) word |= static_cast<DWORD>(bytes[i * 4 + b]) << (8 * b);
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, " %08x", word));
    if (i % 8 == 7 || i + 1 == words) out[pos++] = '\n';
  }
  out[pos] = '\0';
  return out;
}

}  // namespace qk::foundation
