// The FTP gateway's reading of a server's control replies: a reply collected
// over several reads, a final reply that came in the same read as a
// preliminary one, and the address and port of a PASV reply.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qk::http {

// A reply held longer than this can never be a sane control reply.
inline constexpr std::size_t kFtpMaxReply = 65536;

class FtpReplyCollector {
 public:
  enum class Result {
    kIncomplete,   // wait for more bytes
    kComplete,     // Reply() holds one complete reply
    kSyntaxError,  // the text cannot be a reply (still held, for the trace, until Clear)
  };

  // Adds the bytes of a read to the held reply and examines it.
  Result Collect(std::string_view bytes);

  // The complete reply (valid after kComplete) and its three digits.
  std::string_view Reply() const { return reply_; }
  int Code() const;
  char FirstDigit() const { return reply_.empty() ? '\0' : reply_[0]; }
  const std::string& Second() const { return second_; }
  bool HasSecond() const { return hasSecond_; }

  // Drops the reply just handled. With keepSecond a held second reply
  // becomes the text to examine next (Collect with no bytes); otherwise it
  // is dropped. True when there is such a text.
  bool Next(bool keepSecond);
  void Clear();

 private:
  std::string reply_;
  std::string second_;
  bool hasSecond_ = false;
};

struct PasvReply {
  bool ok = false;
  std::string address;  // dotted, at most 15 characters
  int port = 0;
};

// Reads "(h1,h2,h3,h4,p1,p2" from a 227 reply; each number 0 to 255, the
// last followed by "," or ")", the port not 0.
PasvReply ParsePasvReply(std::string_view reply);

}  // namespace qk::http
