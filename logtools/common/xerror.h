// Error records carrying a failure from inside the processing of one file up
// to the lister's run loop. Thrown by value.
#pragma once
#include <cstdint>
#include <string_view>

namespace qk::logtools {

class XError {
 public:
  static constexpr std::size_t kMaxName = 260;
  explicit XError(std::uint32_t code, std::string_view fileName = {});
  std::uint32_t Code() const { return m_code; }
  const char* FileName() const { return m_fileName; }

 private:
  std::uint32_t m_code;
  char m_fileName[kMaxName];
};

// Reading an input file.
class XInError : public XError {
 public:
  using XError::XError;
};
// Writing the listing.
class XOutError : public XError {
 public:
  using XError::XError;
};
// Decoding the records of an input file.
class XUnpackError : public XError {
 public:
  using XError::XError;
};

}  // namespace qk::logtools
