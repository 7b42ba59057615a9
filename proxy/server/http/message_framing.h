// Where messages begin and end on a byte stream: the bounded collection of a
// header block arriving in pieces, and the framing of a body by length, in
// chunks or until close.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qk::http {

// The bytes a connection's receive buffer holds (10000 of its 10001).
inline constexpr std::size_t kHeaderBlockLimit = 10000;

// Length of the header block at the start of text up to and including its
// empty line ("\r\n\r\n" or "\n\n", whichever comes first); 0 when it has not
// arrived.
std::size_t FindHeaderEnd(std::string_view text);

// Collects a header block over several reads, never holding more than its
// limit. Bytes after the block stay for whoever comes next.
class MessageCollector {
 public:
  explicit MessageCollector(std::size_t limit = kHeaderBlockLimit) : limit_(limit) {}

  // Takes as many bytes as fit; returns how many were taken.
  std::size_t Append(std::string_view bytes);
  std::size_t FreeSpace() const { return limit_ - data_.size(); }
  // Full without a complete header: the block can never complete.
  bool Overflowed() { return FreeSpace() == 0 && CompleteHeader() == 0; }

  // Drops CR and LF bytes at the start (empty lines before a message), then
  // returns the length of the complete header block held, or 0.
  std::size_t CompleteHeader();

  std::string_view Data() const { return data_; }
  bool Empty() const { return data_.empty(); }
  // Removes the first n bytes; the rest moves to the start.
  void Consume(std::size_t n);
  void Clear() {
    data_.clear();
    scanned_ = 0;
  }

 private:
  std::size_t limit_;
  std::string data_;
  std::size_t scanned_ = 0;  // bytes searched for the end without finding it
};

enum class BodyMode {
  kInterim,     // a 1xx answer: the final response follows
  kNone,        // complete with its header
  kLength,      // Content-Length bytes follow
  kChunked,     // chunks up to the one of size 0
  kUntilClose,  // everything until the server closes
};

// The body that follows a response header.
BodyMode ChooseBodyMode(int status, bool headRequest, bool chunked, std::int64_t contentLength);

// Follows a body across reads. Each Feed says how many leading bytes of the
// read belong to the body (to be forwarded unchanged); bytes after the end of
// the body are not part of it.
class BodyFramer {
 public:
  static BodyFramer Length(std::int64_t length);
  static BodyFramer Chunked();
  static BodyFramer UntilClose();

  struct Step {
    std::size_t body = 0;   // leading bytes of this read that are body
    bool complete = false;  // the body ended within this read
    bool invalid = false;   // malformed chunk framing: the body can never end well
  };
  Step Feed(std::string_view bytes);
  // For a body by length or until close, whose bytes need not be looked
  // at: the step Feed gives for n bytes, without the bytes.
  Step Count(std::size_t n);

  BodyMode Mode() const { return mode_; }
  bool Complete() const { return state_ == State::kDone; }
  bool Invalid() const { return state_ == State::kInvalid; }
  // Length mode: body bytes still expected.
  std::int64_t Remaining() const { return remaining_; }

 private:
  enum class State { kLength, kUntilClose, kSizeLine, kData, kDataCr, kDataLf, kTrailer, kDone, kInvalid };
  explicit BodyFramer(BodyMode mode, State state, std::int64_t remaining)
      : mode_(mode), state_(state), remaining_(remaining) {}

  BodyMode mode_;
  State state_;
  std::int64_t remaining_;
  std::string line_;          // size or trailer line collected so far
  std::size_t trailerBytes_ = 0;
};

}  // namespace qk::http
