// Turns a stream of TLV records into text lines one record at a time,
// carrying a record cut at the end of the bytes fed so far into the next
// feed (the next file of a sequence). A record's text depends on that
// record alone, so a large feed is formatted in batches of records on
// worker threads; the lines still reach Output in order, from the calling
// thread, and stop at the same failure as they would one by one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logtools/common/tlv.h"

namespace qk::loglister {

class Unpack {
 public:
  static constexpr std::size_t kLineBufferSize = 1024;

  explicit Unpack(std::uint32_t fieldMask = 0xFF);
  virtual ~Unpack();
  Unpack(const Unpack&) = delete;
  Unpack& operator=(const Unpack&) = delete;

  // Formats every whole record; returns 0 or the first failure.
  std::uint32_t Feed(const std::uint8_t* bytes, std::size_t count);
  // Drops a carried record: QKSTATUS_PARTIAL_TLV when there was one.
  std::uint32_t Finish();
  std::uint32_t UnpackRecord(const std::uint8_t* bytes, std::size_t count, std::size_t* used);
  void SetLineBuffer(char* buffer, std::size_t size);

  // Workers (0: format on the calling thread only) and the input bytes
  // of a batch; a feed of more than one batch goes to the workers. The
  // default takes the machine's cores.
  void SetBatching(unsigned workers, std::size_t batchBytes);

  void SetFieldMask(std::uint32_t mask) { m_fieldMask = mask; }
  std::uint32_t FieldMask() const { return m_fieldMask; }
  bool IsCarrying() const { return m_carrying; }

 protected:
  // Receives each formatted line; returns 0 or a status.
  virtual std::uint32_t Output(const char* text, std::size_t length) = 0;

 private:
  class Batches;

  void DropCarry();
  std::uint32_t FeedInBatches(const std::uint8_t* bytes, std::size_t count);
  // Keeps the cut record at the end of a feed for the next one.
  void Carry(const std::uint8_t* bytes, std::size_t count);

  std::uint32_t m_fieldMask;
  char* m_line = nullptr;
  std::size_t m_lineSize = 0;
  std::unique_ptr<char[]> m_ownedLine;
  logtools::TlvBuffer m_record;
  // The first bytes of a record cut at the end of the last feed.
  std::vector<std::uint8_t> m_carry;
  std::size_t m_needed = 0;  // bytes the carried record needs in all
  bool m_neededFinal = false;  // true once its 8 header bytes are known
  bool m_carrying = false;
  unsigned m_workers;
  std::size_t m_batchBytes;
  std::unique_ptr<Batches> m_batches;  // made at the first feed that needs it
};

}  // namespace qk::loglister
