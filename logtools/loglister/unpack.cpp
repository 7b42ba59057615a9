#include "logtools/loglister/unpack.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "logtools/common/check.h"
#include "logtools/common/orderedbatches.h"
#include "logtools/loglister/format.h"

namespace qk::loglister {

using namespace qk::logtools;

namespace {

// One worker's share of a feed: whole records, the last batch of a feed
// perhaps ending in a cut one, and what listing them gave.
struct RecordBatch {
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
  std::uint32_t fieldMask = 0;
  std::size_t lineSize = 0;
  std::string text;                 // the lines one after another
  std::vector<std::size_t> ends;    // where each line ends in text
  std::uint32_t rc = 0;             // the failure that ended the batch
  std::size_t listed = 0;           // bytes of the records listed before it
};

// Parses the record at the front of bytes and formats its line; *used
// holds the record's length once it has parsed.
std::uint32_t ParseAndFormat(TlvBuffer& record, const std::uint8_t* bytes, std::size_t count, std::size_t* used,
                             char* line, std::size_t lineSize, std::uint32_t fieldMask) {
  std::size_t taken = 0;
  if (std::uint32_t rc = record.Parse(bytes, count, &taken)) return rc;
  *used = taken;
  return FormatRecord(record, line, lineSize, fieldMask);
}

// Records from the front of bytes up to about want bytes, at least one;
// a cut record at the end goes with them.
std::size_t WholeRecords(const std::uint8_t* bytes, std::size_t count, std::size_t want) {
  std::size_t taken = 0;
  while (taken < count && (taken == 0 || taken < want)) {
    std::size_t needed = 0;
    if (!TlvBuffer::NeededLength(bytes + taken, count - taken, &needed) || needed > count - taken) return count;
    taken += needed;
  }
  return taken;
}

// A core left for the thread that writes the lines; beyond eight workers
// that thread is what the listing waits for.
unsigned DefaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, 8u);
}

constexpr std::size_t kDefaultBatchBytes = 64 * 1024;
constexpr std::size_t kBatchesPerWorker = 4;

}  // namespace

class Unpack::Batches {
 public:
  explicit Batches(unsigned workers)
      : m_workers(workers), m_queue(workers, kBatchesPerWorker * workers, [this](RecordBatch& b, unsigned w) {
          List(b, m_workers[w]);
        }) {}

  OrderedBatches<RecordBatch>& Queue() { return m_queue; }

 private:
  struct Worker {
    TlvBuffer record;
    std::unique_ptr<char[]> line;
    std::size_t lineSize = 0;
  };

  static void List(RecordBatch& b, Worker& w) {
    b.text.clear();
    b.ends.clear();
    b.rc = 0;
    b.listed = 0;
    try {
      ListRecords(b, w);
    } catch (const std::bad_alloc&) {  // as a record that cannot be loaded
      b.rc = QKSTATUS_OUT_OF_MEMORY;
    }
  }

  static void ListRecords(RecordBatch& b, Worker& w) {
    if (w.lineSize < b.lineSize) {
      w.line = std::make_unique<char[]>(b.lineSize);
      w.lineSize = b.lineSize;
    }
    while (b.listed < b.count) {
      std::size_t used = 0;
      b.rc = ParseAndFormat(w.record, b.bytes + b.listed, b.count - b.listed, &used, w.line.get(), b.lineSize,
                            b.fieldMask);
      if (b.rc != 0) return;
      b.text.append(w.line.get(), std::strlen(w.line.get()));
      b.ends.push_back(b.text.size());
      b.listed += used;
    }
  }

  std::vector<Worker> m_workers;
  OrderedBatches<RecordBatch> m_queue;  // last: its threads use the workers
};

Unpack::Unpack(std::uint32_t fieldMask)
    : m_fieldMask(fieldMask), m_workers(DefaultWorkers()), m_batchBytes(kDefaultBatchBytes) {}

Unpack::~Unpack() = default;

void Unpack::SetBatching(unsigned workers, std::size_t batchBytes) {
  m_batches.reset();
  m_workers = workers;
  m_batchBytes = batchBytes;
}

void Unpack::SetLineBuffer(char* buffer, std::size_t size) {
  m_ownedLine.reset();
  m_line = buffer;
  m_lineSize = size;
}

void Unpack::DropCarry() {
  m_carry.clear();
  m_carry.shrink_to_fit();
  m_needed = 0;
  m_neededFinal = false;
  m_carrying = false;
}

std::uint32_t Unpack::Finish() {
  const bool had = m_carrying;
  DropCarry();
  return had ? QKSTATUS_PARTIAL_TLV : 0;
}

std::uint32_t Unpack::UnpackRecord(const std::uint8_t* bytes, std::size_t count, std::size_t* used) {
  *used = 0;
  if (count == 0) return 0;
  if (m_line == nullptr) {
    m_ownedLine.reset(new (std::nothrow) char[kLineBufferSize]);
    if (!m_ownedLine) return QKSTATUS_OUT_OF_MEMORY;
    m_line = m_ownedLine.get();
    m_lineSize = kLineBufferSize;
  }
  if (std::uint32_t rc = ParseAndFormat(m_record, bytes, count, used, m_line, m_lineSize, m_fieldMask)) return rc;
  return Output(m_line, std::strlen(m_line));
}

std::uint32_t Unpack::Feed(const std::uint8_t* bytes, std::size_t count) {
  while (m_carrying) {
    const std::size_t missing = m_needed - m_carry.size();
    if (count < missing) {
      m_carry.insert(m_carry.end(), bytes, bytes + count);
      return 0;
    }
    // The bytes that complete the header or the record are taken once.
    m_carry.insert(m_carry.end(), bytes, bytes + missing);
    bytes += missing;
    count -= missing;
    if (!m_neededFinal) {
      TlvBuffer::NeededLength(m_carry.data(), m_carry.size(), &m_needed);
      m_neededFinal = true;
      if (m_carry.capacity() < m_needed) m_carry.reserve(m_needed);
      continue;
    }
    std::size_t used = 0;
    const std::uint32_t rc = UnpackRecord(m_carry.data(), m_carry.size(), &used);
    const std::size_t held = m_carry.size();
    // A carried record that fails is dropped; its bytes in the new data
    // are already skipped, so what follows stays aligned.
    DropCarry();
    if (rc == QKSTATUS_PARTIAL_TLV) {
      QKCheckFailed(QKCHECK_FATAL, "status != QKSTATUS_PARTIAL_TLV", __FILE__, 99);
      return rc;
    }
    if (rc != 0) return rc;
    if (used != held) QKCheckFailed(QKCHECK_FATAL, "used == m_leftLen+needed", __FILE__, 102);
  }

  if (m_workers > 0 && count > m_batchBytes) return FeedInBatches(bytes, count);
  std::uint32_t rc = 0;
  while (count > 0) {
    std::size_t used = 0;
    rc = UnpackRecord(bytes, count, &used);
    if (rc != 0) break;
    bytes += used;
    count -= used;
  }
  if (rc == 0 || rc != QKSTATUS_PARTIAL_TLV) return rc;
  Carry(bytes, count);
  return 0;
}

void Unpack::Carry(const std::uint8_t* bytes, std::size_t count) {
  m_carry.assign(bytes, bytes + count);
  m_neededFinal = TlvBuffer::NeededLength(bytes, count, &m_needed);
  m_carrying = true;
}

std::uint32_t Unpack::FeedInBatches(const std::uint8_t* bytes, std::size_t count) {
  if (!m_batches) m_batches = std::make_unique<Batches>(m_workers);
  auto& queue = m_batches->Queue();
  // The batches point into bytes: none may be left out when this returns.
  struct DrainOnReturn {
    OrderedBatches<RecordBatch>& queue;
    ~DrainOnReturn() { queue.Drain(); }
  } drain{queue};
  std::size_t handed = 0;  // bytes given to the workers
  std::uint32_t rc = 0;
  bool ended = false;
  while (!ended && (handed < count || !queue.Empty())) {
    while (handed < count && !queue.Full()) {
      RecordBatch& b = queue.NextFree();
      b.bytes = bytes + handed;
      b.count = WholeRecords(b.bytes, count - handed, m_batchBytes);
      b.fieldMask = m_fieldMask;
      b.lineSize = m_line != nullptr ? m_lineSize : kLineBufferSize;  // the lines UnpackRecord would use
      queue.Submit();
      handed += b.count;
    }
    const RecordBatch& b = queue.TakeOldest();
    std::size_t start = 0;
    for (std::size_t i = 0; i < b.ends.size() && rc == 0; ++i) {
      rc = Output(b.text.data() + start, b.ends[i] - start);
      start = b.ends[i];
    }
    if (rc == 0 && b.rc == QKSTATUS_PARTIAL_TLV)
      Carry(b.bytes + b.listed, static_cast<std::size_t>(bytes + count - (b.bytes + b.listed)));
    else if (rc == 0)
      rc = b.rc;
    ended = rc != 0 || b.rc != 0;
    queue.ReleaseOldest();
  }
  return rc;
}

}  // namespace qk::loglister
