/*
 * Turns the raw bytes of one event record into printable text, with RecordText as the entry. It
 * reads the names first, because the source name selects the modules that MessageSources finds
 * through the registry, and the end of the names bounds where inserts may begin. Inserts of the
 * %%n form are replaced before the message is formatted and re-flowed; the data dump comes last.
 * Module handles belong to the MessageSources cache until it is destroyed, so RecordText only
 * borrows them.
 */
#include "logtools/vodeziza/recordtext.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "foundation/QKRegKey.h"
#include "logtools/vodeziza/eventfiler.h"
#include "platform/base/error.h"
#include "platform/text/codepage.h"
#include "platform/text/environment.h"
#include "platform/text/format_message.h"
#include "platform/text/message_module.h"

namespace qk::vodeziza {

namespace {

// Offset where the names start; with the 4-byte trailing length it makes up the 60-byte minimum
// record.
constexpr std::size_t kFixedPart = 56;
constexpr std::size_t kMaxInserts = 32;
constexpr std::size_t kMaxModulePath = 260;
constexpr char kBadName[] = "?error?";

// Built byte by byte, low byte first, so a field may sit at an odd address and the host's byte
// order does not matter.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A fixed set, unlike isspace: the locale has no effect, and a negative char from a byte above
// 0x7F is simply not a space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A text of the record from offset at, ending before limit: narrow bytes or
// UTF-16 units up to their terminator. Nothing when it is not terminated
// there; next is the offset after the terminator.
std::optional<std::string> RecordString(const std::uint8_t* record, std::size_t at, std::size_t limit, bool wide,
                                        std::size_t& next, std::size_t maxChars = static_cast<std::size_t>(-1)) {
  if (!wide) {
    for (std::size_t i = at; i < limit; ++i)
      if (record[i] == 0) {
        // Set before the length check, so a text that is terminated but too long still tells the
        // caller where the following one starts.
        next = i + 1;
        if (i - at > maxChars) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(record + at), i - at);
      }
    return std::nullopt;
  }
  std::u16string units;
  // Both bytes of a unit must lie below limit, so an odd last byte is ignored.
  for (std::size_t i = at; i + 1 < limit; i += 2) {
    const char16_t c = U16(record + i);
    if (c == 0) {
      next = i + 2;
      if (units.size() > maxChars) return std::nullopt;
      bool lossy = false;
      std::string narrow = text::WideToAnsi(units, &lossy);
      // A conversion reported as lossy gives no text, yet next already points past the terminator.
      if (lossy) return std::nullopt;
      return narrow;
    }
    units.push_back(c);
  }
  return std::nullopt;
}

// A message text from the system and, when given, a module; nothing when
// neither has it.
std::optional<std::string> MessageText(std::uint32_t id, HMODULE module) {
  // No arguments are passed here, so inserts such as %1 are left as they stand.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  return text::FormatMessageString(flags, module, id);
}

// A registry text of the source key: REG_SZ, or REG_EXPAND_SZ expanded; at
// most 260 characters.
std::optional<std::string> ModulePath(foundation::QKRegKey& key, const char* name) {
  const foundation::QKRegValue v = key.GetValue(name);
  if (v.data == nullptr || (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ)) return std::nullopt;
  // strnlen stops at the value's size, so data stored without a terminator is not read past its
  // end.
  std::string text(reinterpret_cast<const char*>(v.data), ::strnlen(reinterpret_cast<const char*>(v.data), v.size));
  if (v.type == registry::REG_EXPAND_SZ) {
    char expanded[kMaxModulePath + 1];
    const DWORD need = ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
    // The returned size counts the terminator: 261 still fits the buffer, 262 means the path did
    // not fit, and 0 is a failure.
    if (need == 0 || need > sizeof expanded) return std::nullopt;
    text = expanded;
  }
  if (text.empty() || text.size() > kMaxModulePath) return std::nullopt;
  return text;
}

}  // namespace

std::string WrapText(const char* text, std::size_t length, std::size_t width) {
  std::string out;
  std::size_t lineLength = 0;
  // Line breaks in the text are spaces like any other, so the message's own layout is dropped.
  // Text with no words gives an empty result.
  for (std::size_t i = 0; i < length;) {
    while (i < length && IsSpace(text[i])) ++i;
    if (i == length) break;
    std::size_t end = i;
    while (end < length && !IsSpace(text[end])) ++end;
    const std::size_t word = end - i;
    if (lineLength != 0) {
      // The first word of a line skips this test, so a word longer than width is not split but
      // gets a line to itself.
      if (lineLength + word > width) {
        out += "\r\n";
        lineLength = 0;
      } else {
        out += ' ';
        ++lineLength;
      }
    }
    out.append(text + i, word);
    lineLength += word;
    i = end;
  }
  if (!out.empty()) out += "\r\n";
  // A break puts two characters where one blank stood, so the text can grow with each line. Past
  // 64 extra characters the input goes back as it came, without the closing line break.
  if (out.size() > length + 64) return std::string(text, length);
  return out;
}

std::string ExpandErrorInserts(std::uint32_t number, HMODULE module) {
  std::optional<std::string> found = MessageText(number, module);
  // Numbers 10000 to 11100 get a second try with the top three bits set: 10061 is looked up as
  // 0xE000274D.
  if (!found && module != nullptr && number >= 10000 && number <= 11100) found = MessageText(number | 0xE0000000u, module);
  char text[32];
  if (!found) {
    // 65535 prints as 65535, but 65536 as 0x00010000.
    std::snprintf(text, sizeof text, number < 0x10000 ? "%u" : "0x%08x", number);
    return text;
  }
  std::snprintf(text, sizeof text, number < 0x10000 ? " (%u)" : " (0x%08x)", number);
  return *found + text;
}

// ------------------------------------------------------------ message sources
MessageSources::~MessageSources() {
  // MessageSource has no destructor of its own, so clearing the map without this pass would leave
  // the modules loaded.
  m_cache.ForEach([this](const std::string& name, MessageSource& source) { Unload(name, source); });
  m_cache.Clear();
}

MessageSource MessageSources::Find(const std::string& name) {
  // The cut name serves both the cache and the registry path, so names that differ only after 31
  // characters share one entry.
  const std::string key = name.substr(0, kMaxName);
  if (MessageSource* cached = m_cache.Find(key)) return *cached;
  MessageSource source;
  // Load fails at the latest on the first module, so a failed source holds no handle to release.
  if (Load(key, source) != 0) return MessageSource();
  if (m_cache.Insert(key, source) != 0) {
    MessageSource dropped = source;
    // The cache did not take the entry, so nothing would free its handles later; they are released
    // at once.
    Unload(key, dropped);
    return MessageSource();
  }
  return source;
}

// Fails only for a key that does not open, no usable EventMessageFile, or an event module that
// does not load. The category and parameter files are optional.
std::uint32_t MessageSources::Load(const std::string& name, MessageSource& source) const {
  if (m_trace) std::fprintf(stderr, "[Loading message source %s]\n", name.c_str());
  source = MessageSource();
  // The reporter's order: the System log first, then Application.
  std::optional<foundation::QKRegKey> key;
  DWORD error = 0;
  for (const char* log : {"System", "Application"}) {
    const std::string path = std::string("System\\CurrentControlSet\\Services\\EventLog\\") + log + "\\" + name;
    key.emplace(path.c_str(), foundation::QK_ROOT_KEY, foundation::QK_REG_READ | foundation::QK_REG_OPEN);
    if (key->IsOpen()) break;
    // Holds the result of the last log tried; any status other than not found counts as access
    // denied.
    error = key->GetStatus() == foundation::QK_REG_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    key.reset();
  }
  if (!key) {
    if (m_trace) std::fprintf(stderr, "[Can't open key; error %d]\n", static_cast<int>(error));
    return error;
  }
  const auto eventFile = ModulePath(*key, "EventMessageFile");
  const auto categoryFile = ModulePath(*key, "CategoryMessageFile");
  const auto parameterFile = ModulePath(*key, "ParameterMessageFile");
  const foundation::QKRegValue count = key->GetValue("CategoryCount");
  // Accepted only as a 4-byte REG_DWORD; anything else counts as 0, and the category file is then
  // not loaded.
  std::uint32_t categoryCount =
      count.data != nullptr && count.type == registry::REG_DWORD && count.size == 4 ? U32(count.data) : 0;
  if (m_trace) {
    if (eventFile) std::fprintf(stderr, "[EventMessageFile = \"%s\"]\n", eventFile->c_str());
    if (categoryFile) std::fprintf(stderr, "[CategoryMessageFile = \"%s\"]\n", categoryFile->c_str());
    std::fprintf(stderr, "[CategoryCount = %d]\n", static_cast<int>(categoryCount));
    if (parameterFile) std::fprintf(stderr, "[ParameterMessageFile = \"%s\"]\n", parameterFile->c_str());
  }
  if (!eventFile) return ERROR_CANTREAD;
  source.eventModule = LoadLibraryExA(eventFile->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (source.eventModule == nullptr) {
    const DWORD rc = GetLastError();
    if (m_trace) std::fprintf(stderr, "[Can't load msg file; error %d]\n", static_cast<int>(rc));
    return rc;
  }
  if (categoryFile && categoryCount != 0) {
    source.categoryModule = LoadLibraryExA(categoryFile->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (source.categoryModule == nullptr) {
      if (m_trace) std::fprintf(stderr, "[Can't load cat file; error %d]\n", static_cast<int>(GetLastError()));
      // Not fatal: RecordText then prints the category as its number.
      categoryCount = 0;
    }
  }
  source.categoryCount = categoryCount;
  if (parameterFile) {
    source.parameterModule = LoadLibraryExA(parameterFile->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (source.parameterModule == nullptr && m_trace)
      std::fprintf(stderr, "[Can't load param file; error %d]\n", static_cast<int>(GetLastError()));
  }
  return 0;
}

// Frees in the reverse order of loading. Each handle is cleared even when FreeLibrary fails, so a
// second call has nothing left to free. Returns the last error, or 0.
std::uint32_t MessageSources::Unload(const std::string& name, MessageSource& source) const {
  if (m_trace) std::fprintf(stderr, "[Unloading message source %s]\n", name.c_str());
  std::uint32_t last = 0;
  auto release = [&](HMODULE& module, const char* what) {
    if (module == nullptr) return;
    if (!FreeLibrary(module)) {
      last = GetLastError();
      if (m_trace) std::fprintf(stderr, "[Can't unload %s file; error %d]\n", what, static_cast<int>(last));
    }
    module = nullptr;
  };
  release(source.parameterModule, "param");
  release(source.categoryModule, "cat");
  release(source.eventModule, "msg");
  return last;
}

// ------------------------------------------------------------------ records
std::string RecordText(const std::uint8_t* record, std::size_t length, bool wide, std::uint32_t system,
                       MessageSources& sources, const PrintSwitches& switches) {
  // Relies on length being at least 60: limit is then at least 56, which covers all the fixed
  // fields. A length below 4 would wrap around.
  const std::size_t limit = length - 4;  // the trailing length word
  // Time: the runtime library's ctime form, without its line feed.
  const std::time_t when = static_cast<std::time_t>(U32(record + 12));
  char timeText[64] = "?";
  if (::ctime_r(&when, timeText) != nullptr) {
    if (char* nl = std::strchr(timeText, '\n')) *nl = 0;
  }
  // Source and computer names.
  std::size_t next = limit;
  auto sourceName = RecordString(record, kFixedPart, limit, wide, next, wide ? 31 : static_cast<std::size_t>(-1));
  std::size_t afterNames = limit;
  std::optional<std::string> computer;
  // A source name that was terminated but too long or lossy has still moved next, so the computer
  // name can be read. With no terminator next stays at limit, and both names print as ?error?.
  if (sourceName || next != limit) {
    std::size_t computerEnd = limit;
    computer = RecordString(record, next, limit, wide, computerEnd, wide ? 15 : static_cast<std::size_t>(-1));
    // With afterNames at limit no offset can pass the insert tests below, so an unreadable
    // computer name also means no inserts.
    afterNames = computer ? computerEnd : limit;
  }
  const std::string source = sourceName.value_or(kBadName);
  const MessageSource ms = sources.Find(source);

  const std::uint16_t type = U16(record + 24);
  std::string typeText;
  switch (type) {
    case 1: typeText = "Error"; break;
    case 2: typeText = "Warning"; break;
    case 4: typeText = "Information"; break;
    default: typeText = std::to_string(type); break;
  }
  const std::uint16_t category = U16(record + 28);
  std::string categoryText = std::to_string(category);
  // Category numbers above the registered count are not looked up and stay numbers.
  if (ms.categoryModule != nullptr && category <= ms.categoryCount) {
    if (auto t = text::FormatMessageString(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                           ms.categoryModule, category)) {
      while (!t->empty() && (t->back() == '\n' || t->back() == '\r')) t->pop_back();
      // Only a text of one line and at most 31 characters replaces the number.
      if (t->size() <= 31 && t->find_first_of("\r\n") == std::string::npos) categoryText = *t;
    }
  }
  std::string out;
  {
    char block[300];
    // The ID shown is the low 16 bits, while the message lookup below uses the whole value:
    // 0xC0000007 prints as 7.
    const int n = std::snprintf(block, sizeof block,
                                "Time:     %s\r\nEvent ID: %u\r\nSource:   %s\r\nComputer: %s\r\nCategory: %s\r\n"
                                "Type:     %s\r\n",
                                timeText, U32(record + 20) & 0xFFFFu, source.c_str(),
                                computer.value_or(kBadName).c_str(), categoryText.c_str(), typeText.c_str());
    // snprintf returns the length it wanted, so 300 or more means the block was cut. 294
    // characters plus the 5 of the ending make 299, the same as the longest uncut block.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof block)
      out.append(block, static_cast<std::size_t>(n));
    else
      out.append(block, 294).append("...\r\n");
  }
  // Inserts: each must start after the names and end before the trailing length.
  std::vector<std::string> inserts;
  const std::size_t count = std::min<std::size_t>(U16(record + 26), kMaxInserts);
  std::size_t at = U32(record + 36);
  for (std::size_t i = 0; i < count; ++i) {
    if (at < afterNames || at >= limit) break;
    std::size_t after = limit;
    auto s = RecordString(record, at, limit, wide, after);
    // The next insert starts where this one ended, so the first unreadable one ends the list;
    // those before it are kept.
    if (!s) break;
    inserts.push_back(*s);
    at = after;
  }
  if (!switches.noInsertExpansion) {
    for (auto& s : inserts) {
      if (s.size() <= 2 || s[0] != '%' || s[1] != '%') continue;
      const char* digits = s.c_str() + 2;
      // strtoul would also take leading blanks or a sign; this test refuses them.
      if (!std::isdigit(static_cast<unsigned char>(*digits))) continue;
      errno = 0;
      char* end = nullptr;
      // Base 0 also takes hexadecimal and octal: %%0x10 is 16 and %%010 is 8.
      const unsigned long n = std::strtoul(digits, &end, 0);
      // The number must fill the rest of the insert, so "%%5x" stays as written, as do 0 and
      // values beyond 32 bits.
      if (*end != 0 || n == 0 || errno != 0 || n > 0xFFFFFFFFul) continue;
      s = ExpandErrorInserts(static_cast<std::uint32_t>(n), ms.parameterModule);
    }
  }
  std::optional<std::string> message;
  if (ms.eventModule != nullptr) {
    std::vector<MessageArg> args;
    args.reserve(inserts.size());
    // Built after the expansion; inserts does not change again, so the c_str pointers hold through
    // the call.
    for (const auto& s : inserts) args.emplace_back(s.c_str());
    message = text::FormatMessageString(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, ms.eventModule,
                                        U32(record + 20), args);
  }
  if (message) {
    out += WrapText(message->data(), message->size(), 72);
  } else if (!inserts.empty()) {
    out += "Unknown event message. It contains these strings:\r\n";
    for (std::size_t i = 0; i < inserts.size(); ++i) out += inserts[i] + (i + 1 < inserts.size() ? ", " : ".\r\n");
  } else {
    out += "Unknown event message.\r\n";
  }
  // Data, cut at the trailing length; a native file's first 40 bytes are
  // its logger's own unless -y.
  std::size_t dataOffset = U32(record + 52), dataLength = U32(record + 48);
  if (system == kNativeLoggerSystem && !switches.keepNativeData) {
    // Of 48 data bytes 40 are skipped and 8 print as two words; of 30 nothing is left, and the
    // data section is omitted.
    const std::size_t drop = std::min<std::size_t>(dataLength, 40);
    dataOffset += drop;
    dataLength -= drop;
  }
  // An offset inside the fixed part or at limit or beyond drops the section; this also keeps limit
  // - dataOffset above zero.
  if (dataLength != 0 && dataOffset >= kFixedPart && dataOffset < limit) {
    dataLength = std::min(dataLength, limit - dataOffset);
    out += "\r\nEvent data:\r\n";
    // Rounds up: 10 bytes make 3 words, the last with 2 bytes copied.
    const std::size_t words = (dataLength + 3) / 4;
    char text[16];
    for (std::size_t w = 0; w < words; ++w) {
      std::uint8_t b[4] = {0, 0, 0, 0};  // a last partial word is completed with zeros
      std::memcpy(b, record + dataOffset + 4 * w, std::min<std::size_t>(4, dataLength - 4 * w));
      // Words are read low byte first, so bytes 01 02 03 04 print as 04030201.
      std::snprintf(text, sizeof text, " %08x", U32(b));
      out += text;
      // One test covers both a full line of eight and the last word, so 16 words end with a single
      // line break.
      if (w % 8 == 7 || w + 1 == words) out += "\r\n";
    }
  }
  out += "\r\n";
  return out;
}

}  // namespace qk::vodeziza
