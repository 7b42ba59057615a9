#include "logtools/loglister/unpack.h"

#include <cstring>
#include <new>

#include "logtools/common/check.h"
#include "logtools/loglister/format.h"

namespace qk::loglister {

using namespace qk::logtools;

Unpack::Unpack(std::uint32_t fieldMask) : m_fieldMask(fieldMask) {}
Unpack::~Unpack() = default;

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
  std::size_t taken = 0;
  if (std::uint32_t rc = m_record.Parse(bytes, count, &taken)) return rc;
  *used = taken;
  if (std::uint32_t rc = FormatRecord(m_record, m_line, m_lineSize, m_fieldMask)) return rc;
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

  std::uint32_t rc = 0;
  while (count > 0) {
    std::size_t used = 0;
    rc = UnpackRecord(bytes, count, &used);
    if (rc != 0) break;
    bytes += used;
    count -= used;
  }
  if (rc == 0 || rc != QKSTATUS_PARTIAL_TLV) return rc;

  // Keep the cut record for the next feed.
  m_carry.assign(bytes, bytes + count);
  m_neededFinal = TlvBuffer::NeededLength(bytes, count, &m_needed);
  m_carrying = true;
  return 0;
}

}  // namespace qk::loglister
