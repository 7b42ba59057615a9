// Turns one record of the connection manager's trace file into text: a time
// stamp, then one line naming the message, its direction and its peer
// (brief), or the whole message as an indented tree of tagged fields whose
// values a small format language prints (long). Applies the spa and pool
// filters and names peers through a cache of host-name lookups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "logtools/common/ids.h"
#include "logtools/common/linearhashmap.h"
#include "logtools/msgtrace/msgvalues.h"

namespace qk::msgtrace {

// Record types and the record header.
inline constexpr std::uint16_t kTraceFileOpened = 0x9900;
inline constexpr std::uint16_t kTraceFileClosed = 0x9901;
inline constexpr std::uint16_t kMessageSent = 0x9902;
inline constexpr std::uint16_t kMessageReceived = 0x9903;
inline constexpr std::uint16_t kTraceText = 0x9904;
inline constexpr std::size_t kRecordHeaderSize = 34;
inline constexpr std::size_t kPeerOffset = 16;

// One row of the tag table: a field when it has a format, else a message.
struct TraceTagEntry {
  std::uint16_t tag;
  const char* name;
  const char* format;
};
// The row of a tag; the closing row ("**UNK TAG**") for a tag not in the table.
const TraceTagEntry& FindTraceTag(std::uint16_t tag);
bool IsKnownTraceTag(std::uint16_t tag);

class TraceFormatter {
 public:
  static constexpr std::uint32_t kBrief = 0x100;
  static constexpr std::uint32_t kHostNames = 0x200;
  static constexpr std::size_t kBufferSize = 512;
  static constexpr std::size_t kMaxPoolName = 31;

  // spaFilter null (or the null Id80): no filter; poolName null or empty:
  // no pool filter.
  TraceFormatter(std::uint32_t flags, const logtools::Id80* spaFilter, const char* poolName);
  virtual ~TraceFormatter();
  TraceFormatter(const TraceFormatter&) = delete;
  TraceFormatter& operator=(const TraceFormatter&) = delete;

  // Appends the text of one record; count is the bytes available from record.
  void FormatRecord(const std::uint8_t* record, std::size_t count);
  // Passes the buffered text to Write and empties the buffer.
  void Flush();

  // Prints value bytes by the format language; returns the position after
  // the bytes consumed.
  const std::uint8_t* FormatValue(const char* format, const std::uint8_t* value, std::size_t count);
  // Prints one TLV and what it holds; returns the position after it.
  const std::uint8_t* FormatTlv(const std::uint8_t* bytes, std::size_t count);

  // 1 match, 0 no match, -1 the message carries no such field.
  int MatchesSpaId(const std::uint8_t* message, std::size_t count) const;
  int MatchesPoolName(const std::uint8_t* message, std::size_t count) const;

  // The host name of an IPv4 peer, or nullptr.
  const std::string* HostName(const NetAddr& address);

  int Depth() const { return m_depth; }
  std::uint32_t Flags() const { return m_flags; }
  const logtools::Id80& SpaFilter() const { return m_spaFilter; }
  const std::string& PoolFilter() const { return m_poolName; }

 protected:
  virtual void Write(const char* text, std::size_t length) = 0;

  void PutChar(char c);
  // A negative length means up to the terminator.
  void PutText(const char* text, long length = -1);
  void PutText(const std::string& text) { PutText(text.c_str(), static_cast<long>(text.size())); }
  void NewLine();

 private:
  void PutRecordTime(std::uint64_t fileTime, std::uint32_t threadId);
  void PutFileOpened(const std::uint8_t* payload, std::size_t length);
  void PutPayloadText(const std::uint8_t* payload, std::size_t length);
  void PutPeerBrief(const NetAddr& peer);
  void PutPeerLong(const NetAddr& peer);
  void BriefBody(std::uint16_t type, const std::uint8_t* payload, std::size_t length, const NetAddr& peer);
  void LongBody(std::uint16_t type, const std::uint8_t* payload, std::size_t length, const NetAddr& peer);
  bool Listed(std::uint16_t type, const std::uint8_t* payload, std::size_t length) const;

  enum class NameService { NotStarted, Started, Failed };

  char m_buffer[kBufferSize];
  std::size_t m_used = 0;
  int m_depth = -1;
  std::uint32_t m_flags;
  logtools::Id80 m_spaFilter;
  std::string m_poolName;
  std::u16string m_poolNameWide;
  logtools::LinearHashMap<logtools::NumberKeyTraits, std::optional<std::string>> m_hostNames;
  std::string m_uncachedName;  // an answer the cache could not take
  NameService m_nameService = NameService::NotStarted;
};

// Dates and times as the listers show them: "M/d/yyyy" and "H:mm:ss".
// False when the time cannot be converted.
bool FileTimeDateText(std::uint64_t fileTime, bool toLocal, std::string& out);
bool UnixTimeDateText(std::int64_t seconds, bool toLocal, std::string& out);

}  // namespace qk::msgtrace
