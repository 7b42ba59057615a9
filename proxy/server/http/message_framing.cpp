/*
 * Finds the end of a header block, decides how the body after it is delimited, and follows that
 * body across reads. MessageCollector gathers bytes until FindHeaderEnd sees the empty line, and
 * ChooseBodyMode turns the header's facts into a mode. BodyFramer is a state machine: its state,
 * the bytes remaining and the partial line survive between calls, so a read may stop at any byte.
 * Done and invalid are final states.
 */
#include "proxy/server/http/message_framing.h"

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/http_trace.h"

namespace qk::http {
namespace {
// A size or trailer line longer than this is not HTTP.
constexpr std::size_t kMaxChunkLine = 4096;
// Counts all trailer lines together; the limit for a single line is applied to size lines only.
constexpr std::size_t kMaxTrailer = kHeaderBlockLimit;
}  // namespace

std::size_t FindHeaderEnd(std::string_view text) {
  std::size_t crlf = text.find("\r\n\r\n");
  std::size_t lf = text.find("\n\n");
  // Each end lies past its empty line, and npos, the largest value, loses the comparison. In "A:
  // b\n\nxx\r\n\r\n" the candidates are 12 and 6, so 6 is returned.
  std::size_t a = crlf == std::string_view::npos ? std::string_view::npos : crlf + 4;
  std::size_t b = lf == std::string_view::npos ? std::string_view::npos : lf + 2;
  std::size_t end = a < b ? a : b;
  return end == std::string_view::npos ? 0 : end;
}

std::size_t MessageCollector::Append(std::string_view bytes) {
  std::size_t take = bytes.size() < FreeSpace() ? bytes.size() : FreeSpace();
  data_.append(bytes.substr(0, take));
  return take;
}

std::size_t MessageCollector::CompleteHeader() {
  std::size_t lead = 0;
  while (lead < data_.size() && (data_[lead] == '\r' || data_[lead] == '\n')) ++lead;
  if (lead) {
    data_.erase(0, lead);
    // The erase shifts every byte, so the old search position no longer fits.
    scanned_ = 0;
  }
  // Bytes already searched hold no end; only the last three may start one.
  std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
  // With 10 bytes searched, the search resumes at 7, because "\r\n\r" may already be held. The
  // result counts from there, hence the addition on return.
  std::size_t end = FindHeaderEnd(std::string_view(data_).substr(from));
  if (end == 0) {
    scanned_ = data_.size();
    return 0;
  }
  return from + end;
}

void MessageCollector::Consume(std::size_t n) {
  data_.erase(0, n < data_.size() ? n : data_.size());
  scanned_ = 0;
}

// The order of the tests decides. An answer to HEAD has no body even if it states a length,
// chunked coding wins over a length, and a negative length means that none is known, which leaves
// only the close as the end.
BodyMode ChooseBodyMode(int status, bool headRequest, bool chunked, std::int64_t contentLength) {
  if (status >= 100 && status <= 199) return BodyMode::kInterim;
  if (status == 204 || status == 205 || status == 304 || headRequest) return BodyMode::kNone;
  if (chunked) return BodyMode::kChunked;
  if (contentLength == 0) return BodyMode::kNone;
  if (contentLength > 0) return BodyMode::kLength;
  return BodyMode::kUntilClose;
}

BodyFramer BodyFramer::Length(std::int64_t length) {
  // An empty body starts out done, so kLength is entered only with bytes remaining.
  if (length <= 0) return BodyFramer(BodyMode::kLength, State::kDone, 0);
  return BodyFramer(BodyMode::kLength, State::kLength, length);
}
BodyFramer BodyFramer::Chunked() { return BodyFramer(BodyMode::kChunked, State::kSizeLine, 0); }
BodyFramer BodyFramer::UntilClose() { return BodyFramer(BodyMode::kUntilClose, State::kUntilClose, 0); }

BodyFramer::Step BodyFramer::Count(std::size_t n) {
  Step step;
  if (state_ == State::kUntilClose) {
    step.body = n;
  } else if (state_ == State::kLength) {
    // With 10 bytes remaining and n at 15, body is 10 and the step is complete; the other 5 are
    // not body.
    step.body = static_cast<std::int64_t>(n) < remaining_ ? n : static_cast<std::size_t>(remaining_);
    remaining_ -= static_cast<std::int64_t>(step.body);
    if (remaining_ == 0) state_ = State::kDone;
  }
  step.complete = state_ == State::kDone;
  step.invalid = state_ == State::kInvalid;
  return step;
}

// The index i counts chunk framing as well as data, since both are forwarded. For
// "5\r\nhello\r\n0\r\n\r\nX" body is 15 and the X is left over.
BodyFramer::Step BodyFramer::Feed(std::string_view bytes) {
  Step step;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto invalid = [&](const char* why) {
    Trace(kTraceError, why);
    state_ = State::kInvalid;
    step.invalid = true;
    // The chunk states advance i before they judge a byte, so the count includes the offending
    // one.
    step.body = i;
    return step;
  };
  while (i < n) {
    switch (state_) {
      case State::kDone:
        step.body = i;
        step.complete = true;
        return step;
      case State::kInvalid:
        step.body = i;
        step.invalid = true;
        return step;
      case State::kUntilClose:
        step.body = n;
        return step;
      case State::kLength: {
        // remaining_ is above zero in this state, so each pass takes at least one byte and the
        // loop moves on.
        std::size_t take = static_cast<std::int64_t>(n - i) < remaining_ ? n - i : static_cast<std::size_t>(remaining_);
        i += take;
        remaining_ -= static_cast<std::int64_t>(take);
        if (remaining_ == 0) state_ = State::kDone;
        break;
      }
      case State::kSizeLine: {
        char c = bytes[i++];
        line_ += c;
        if (line_.size() > kMaxChunkLine) return invalid("Invalid chunk size detected on HTTP server socket.\n");
        if (c != '\n') break;
        std::uint64_t size = 0;
        // The cap of 2^60 keeps the size within the signed remaining_.
        if (!GetChunkSize(line_, size) || size > (std::uint64_t{1} << 60))
          return invalid("Invalid chunk size detected on HTTP server socket.\n");
        // The trailer collects into the same string, so it must start empty.
        line_.clear();
        if (size == 0) {
          state_ = State::kTrailer;
        } else {
          remaining_ = static_cast<std::int64_t>(size);
          state_ = State::kData;
        }
        break;
      }
      case State::kData: {
        std::size_t take = static_cast<std::int64_t>(n - i) < remaining_ ? n - i : static_cast<std::size_t>(remaining_);
        i += take;
        remaining_ -= static_cast<std::int64_t>(take);
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr: {
        char c = bytes[i++];
        if (c == '\r') state_ = State::kDataLf;
        else if (c == '\n') state_ = State::kSizeLine;
        else return invalid("Invalid chunk size detected on HTTP server socket.\n");
        break;
      }
      case State::kDataLf: {
        char c = bytes[i++];
        if (c != '\n') return invalid("Invalid chunk size detected on HTTP server socket.\n");
        state_ = State::kSizeLine;
        break;
      }
      case State::kTrailer: {
        char c = bytes[i++];
        line_ += c;
        if (++trailerBytes_ > kMaxTrailer) return invalid("Invalid response chunk detected on HTTP server socket.\n");
        if (c != '\n') break;
        bool emptyLine = line_ == "\n" || line_ == "\r\n";
        line_.clear();
        if (emptyLine) state_ = State::kDone;
        break;
      }
    }
  }
  step.body = i;
  // A body that ends on the last byte of the read is reported here, as the loop stops before it
  // can visit kDone.
  step.complete = state_ == State::kDone;
  step.invalid = state_ == State::kInvalid;
  return step;
}

}  // namespace qk::http
