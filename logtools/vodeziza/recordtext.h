// The text of one event record: header lines, the message from the source's
// message file with its inserts, re-flowed to 72 columns, and the data; the
// cache of loaded message sources.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "logtools/common/linearhashmap.h"
#include "platform/base/types.h"

namespace qk::vodeziza {

// Words re-flowed: one blank between words, a new line before a word that
// would take the line past width; "\r\n" after the last line. The given
// text unchanged when the result would exceed its length + 64.
std::string WrapText(const char* text, std::size_t length, std::size_t width);

// The text for a %%n insert: the message of n (system, then the parameter
// module) with the number, or the number alone.
std::string ExpandErrorInserts(std::uint32_t number, HMODULE parameterModule);

struct MessageSource {
  HMODULE eventModule = nullptr;
  HMODULE parameterModule = nullptr;
  HMODULE categoryModule = nullptr;
  std::uint32_t categoryCount = 0;
};

class MessageSources {
 public:
  static constexpr std::size_t kMaxName = 31;
  explicit MessageSources(bool trace) : m_trace(trace) {}
  ~MessageSources();
  MessageSources(const MessageSources&) = delete;
  MessageSources& operator=(const MessageSources&) = delete;

  // The cached source, or one loaded now and cached; the empty source when
  // loading fails (tried again next time).
  MessageSource Find(const std::string& name);
  std::uint32_t Load(const std::string& name, MessageSource& source) const;
  std::uint32_t Unload(const std::string& name, MessageSource& source) const;

 private:
  bool m_trace;
  logtools::LinearHashMap<logtools::TextKeyTraits, MessageSource> m_cache;
};

struct PrintSwitches {
  bool noInsertExpansion = false;  // -x
  bool keepNativeData = false;     // -y
};

// One record's block; record points at length bytes (at least 60).
std::string RecordText(const std::uint8_t* record, std::size_t length, bool wideTexts, std::uint32_t system,
                       MessageSources& sources, const PrintSwitches& switches);

}  // namespace qk::vodeziza
