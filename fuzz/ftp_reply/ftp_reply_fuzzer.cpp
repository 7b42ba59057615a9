// FTP control replies as a server may send them, cut into reads anywhere:
// the collector never holds more than its bound, a complete reply always
// starts with three digits and ends with CR LF, and PASV values stay in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/server/http/ftp_reply.h"

using namespace qk::http;

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FtpReplyCollector collector;
  // The first byte picks the read size, so replies are split everywhere.
  const std::size_t step = size ? (data[0] % 37) + 1 : 1;
  for (std::size_t at = 0; at < input.size(); at += step) {
    FtpReplyCollector::Result r = collector.Collect(input.substr(at, step));
    for (int rounds = 0; r == FtpReplyCollector::Result::kComplete && rounds < 4; ++rounds) {
      std::string_view reply = collector.Reply();
      if (reply.size() < 6 || reply.size() > kFtpMaxReply || reply.substr(reply.size() - 2) != "\r\n") std::abort();
      if (collector.Code() < 0 || collector.Code() > 999) std::abort();
      PasvReply p = ParsePasvReply(reply);
      if (p.ok && (p.port < 1 || p.port > 65535 || p.address.size() > 15)) std::abort();
      if (!collector.Next(true)) break;
      r = collector.Collect({});
    }
  }
  (void)ParsePasvReply(input);
  return 0;
}
