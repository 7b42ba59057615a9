/*
 * Gathers FTP control text until it forms a reply, then reads the parts the gateway needs. Collect
 * appends each read to the held text and has ReplyLength judge the whole of it again, so a reply
 * may be split at any byte. A final reply behind a preliminary one is put aside; Next moves it
 * into place, and Collect with no bytes then examines it. ParsePasvReply shares none of this
 * state.
 */
#include "proxy/server/http/ftp_reply.h"

#include <algorithm>

namespace qk::http {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the complete reply at the start of text, 0 while it has not
// all arrived, npos when the text cannot be a reply.
constexpr std::size_t kBad = std::string_view::npos;

std::size_t ReplyLength(std::string_view text) {
  if (text.size() < 4) {
    // Too short to show the separator, so digits alone leave the answer open: "22" waits, "2x" is
    // bad.
    for (char c : text)
      if (!IsDigit(c)) return kBad;
    return 0;
  }
  if (!IsDigit(text[0]) || !IsDigit(text[1]) || !IsDigit(text[2])) return kBad;
  if (text[3] == ' ') {
    std::size_t end = text.find("\r\n");
    return end == std::string_view::npos ? 0 : end + 2;
  }
  if (text[3] != '-') return kBad;
  const std::string_view code = text.substr(0, 3);
  std::size_t at = 0;
  bool first = true;
  while (true) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      // The last line may still be arriving; what is there must fit it.
      std::string_view rest = text.substr(at);
      // With code 220, a partial "22" may still become "220 " and waits, while "23" is refused
      // before its line end arrives.
      if (!first && !rest.empty() && IsDigit(rest[0])) {
        for (std::size_t i = 0; i < rest.size() && i < 3; ++i)
          if (rest[i] != code[i]) return kBad;
        if (rest.size() >= 4 && rest[3] != ' ' && rest[3] != '-') return kBad;
      }
      return 0;
    }
    std::string_view line = text.substr(at, end - at);
    // A line that starts with no digit is free text. In "220-a\r\n220 b\r\n" the second line has
    // the code and a space, so the length is 14.
    if (!first && !line.empty() && IsDigit(line[0])) {
      if (line.substr(0, 3) != code) return kBad;
      if (line.size() < 4) return kBad;
      if (line[3] == ' ') return end + 2;
      if (line[3] != '-') return kBad;
    }
    first = false;
    at = end + 2;
  }
}

}  // namespace

int FtpReplyCollector::Code() const {
  if (reply_.size() < 3) return 0;
  return (reply_[0] - '0') * 100 + (reply_[1] - '0') * 10 + (reply_[2] - '0');
}

FtpReplyCollector::Result FtpReplyCollector::Collect(std::string_view bytes) {
  // The min keeps the subtraction from wrapping. Testing before the append leaves the held text
  // unchanged when a read is too large.
  if (bytes.size() > kFtpMaxReply - std::min(reply_.size(), kFtpMaxReply)) return Result::kSyntaxError;
  reply_.append(bytes);
  const std::size_t length = ReplyLength(reply_);
  if (length == kBad) return Result::kSyntaxError;
  if (length == 0) return Result::kIncomplete;
  if (length == reply_.size()) return Result::kComplete;
  // More after the reply: only a final reply after a preliminary one.
  const char next = reply_[length];
  // "150 Opening\r\n226 Done\r\n" has length 13 and next '2', so the 226 reply is put aside.
  if (reply_[0] != '1' || !IsDigit(next) || next == '1' || hasSecond_) return Result::kSyntaxError;
  second_ = reply_.substr(length);
  hasSecond_ = true;
  reply_.resize(length);
  return Result::kComplete;
}

bool FtpReplyCollector::Next(bool keepSecond) {
  reply_.clear();
  if (hasSecond_ && keepSecond) reply_ = std::move(second_);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  second_.clear();
  const bool more = hasSecond_ && keepSecond;
  hasSecond_ = false;
  return more;
}

void FtpReplyCollector::Clear() {
  reply_.clear();
  second_.clear();
  hasSecond_ = false;
}

PasvReply ParsePasvReply(std::string_view reply) {
  PasvReply r;
  std::size_t i = reply.find('(');
  if (i == std::string_view::npos) return r;
  ++i;
  int numbers[6];
  for (int n = 0; n < 6; ++n) {
    std::size_t start = i;
    int value = 0;
    while (i < reply.size() && IsDigit(reply[i]) && i - start < 3) value = value * 10 + (reply[i++] - '0');
    if (i == start || value > 255 || i >= reply.size()) return r;
    const char sep = reply[i];
    // A fourth digit fails here as a wrong separator, since at most three are read per number.
    if (n < 5 ? sep != ',' : (sep != ',' && sep != ')')) return r;
    ++i;
    numbers[n] = value;
  }
  r.address = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
              "." + std::to_string(numbers[3]);
  r.port = numbers[4] * 256 + numbers[5];
  if (r.port == 0) return PasvReply{};
  r.ok = true;
  return r;
}

}  // namespace qk::http
