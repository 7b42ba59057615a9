// Request lines of the FTP gateway: nothing that could split an FTP command
// gets through, and every field stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/server/http/ftp_request.h"
#include "proxy/server/http/http_errors.h"

using namespace qk::http;

namespace {
bool Clean(const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }
}  // namespace

// Undefined behaviour ends the run like a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FtpRequestLine r = ParseFtpRequestLine(input);
  if (r.error == 0) {
    if (!Clean(r.path) || !Clean(r.host) || r.path.empty() || r.path[0] != '/' || r.host.empty() ||
        r.host.size() > kMaxHostLength || r.method.size() > kFtpMaxMethod || r.url.size() > kFtpMaxUrl ||
        r.scheme.size() > kFtpMaxScheme || r.path.size() > kFtpMaxUrl || r.port < 1 || r.port > 65535 ||
        r.listing != (r.path.back() == '/'))
      std::abort();
  }
  (void)PercentDecode(input);
  return 0;
}
