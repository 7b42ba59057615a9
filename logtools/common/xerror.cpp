/*
 * Stores the code and at most 259 bytes of the file name, cut if longer, always zero-terminated.
 */
#include "logtools/common/xerror.h"

#include <cstring>

namespace qk::logtools {

XError::XError(std::uint32_t code, std::string_view fileName) : m_code(code) {
  const std::size_t n = fileName.size() < kMaxName - 1 ? fileName.size() : kMaxName - 1;
  if (n != 0) std::memcpy(m_fileName, fileName.data(), n);
  m_fileName[n] = 0;
}

}  // namespace qk::logtools
