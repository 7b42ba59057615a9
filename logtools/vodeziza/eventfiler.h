// Maps one event log file (the product's own ring file or a Windows NT event
// log file) and walks its ring of records forwards and backwards the way the
// system's event log reading does. Positions are byte offsets into the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qk::vodeziza {

// The product file's header.
inline constexpr std::uint32_t kProductHeaderSize = 64;
inline constexpr std::uint32_t kProductMagic = 0x64707670;
inline constexpr std::uint32_t kProductVersion = 3;
inline constexpr std::uint32_t kWideTextsFlag = 1;
// System code of a Windows NT event log file.
inline constexpr std::uint32_t kNativeLoggerSystem = 99;
inline constexpr std::uint32_t kMinRecordLength = 60;

// Read flags and options.
inline constexpr std::uint32_t EVENTLOG_SEQUENTIAL_READ = 1;
inline constexpr std::uint32_t EVENTLOG_SEEK_READ = 2;
inline constexpr std::uint32_t EVENTLOG_FORWARDS_READ = 4;
inline constexpr std::uint32_t EVENTLOG_BACKWARDS_READ = 8;
inline constexpr std::uint32_t kKeepPosition = 2;
inline constexpr std::uint32_t kNoCopy = 4;

// The FileName value of the product's EventLogging key: 0, 1012 (missing or
// empty) or 111 (does not fit).
std::uint32_t GetDefaultEventFile(char* buffer, std::size_t size);

class EventFiler {
 public:
  using Pos = std::size_t;
  static constexpr Pos kNone = static_cast<Pos>(-1);

  EventFiler() = default;
  ~EventFiler() { Close(); }
  EventFiler(const EventFiler&) = delete;
  EventFiler& operator=(const EventFiler&) = delete;

  // A host path; empty: the default file through the drive map.
  std::uint32_t Open(const std::string& path);
  std::uint32_t Close();

  // One record: 0, 87, 259 (no more records or no such number), 1500
  // (corrupt) or 14. *record points into the file, or at the record copy
  // when it crosses the ring's end.
  std::uint32_t Read(std::uint32_t flags, std::uint32_t number, const std::uint8_t** record,
                     std::uint32_t options = 0);
  // Whole records one after another into buffer while they fit: 0 with the
  // bytes copied, or 122 with the size the first record needs.
  std::uint32_t ReadBuffered(std::uint32_t flags, std::uint32_t number, std::uint8_t* buffer, std::size_t size,
                             std::size_t* copied, std::size_t* needed);

  std::uint32_t NextRecord(Pos from, Pos& out) const;
  std::uint32_t PreviousRecord(Pos from, Pos& out) const;
  bool PositionIsValid(Pos p) const;
  std::uint32_t RecordNumberAt(Pos p) const;
  std::uint32_t SeekRecordNumber(std::uint32_t number, Pos& out) const;
  // Copies length bytes of the ring from p, across the end when needed.
  void CopyOut(std::uint8_t* destination, Pos p, std::size_t length) const;
  // From next write backwards: the oldest record, with 0 or 1500.
  std::uint32_t FindOldestRecord(Pos from, Pos& out) const;
  std::uint32_t OldestRecordNumber() const;
  std::uint32_t NewestRecordNumber() const;

  std::uint32_t System() const { return m_system; }
  bool WideTexts() const { return m_wide; }
  std::uint32_t LengthAt(Pos p) const { return Word(p); }

 private:
  std::uint32_t Word(Pos p) const;  // across the ring's end
  bool Wrapped() const { return m_nextWrite < m_oldest; }
  std::size_t RingSize() const { return m_end - m_begin; }
  std::uint32_t OpenProduct(std::size_t size);
  std::uint32_t OpenNative(std::size_t size);
  std::uint32_t Locate(std::uint32_t flags, std::uint32_t number, Pos& out) const;
  std::uint32_t Hand(Pos p, const std::uint8_t** record, std::uint32_t options);

  int m_fd = -1;
  const std::uint8_t* m_view = nullptr;
  std::size_t m_size = 0;
  std::uint32_t m_system = 0;
  std::uint32_t m_kept = 0;
  bool m_wide = false;
  Pos m_begin = 0;
  Pos m_end = 0;
  Pos m_current = kNone;
  Pos m_oldest = 0;
  Pos m_nextWrite = 0;
  std::vector<std::uint8_t> m_copy;  // the last record that crossed the ring's end
};

}  // namespace qk::vodeziza
