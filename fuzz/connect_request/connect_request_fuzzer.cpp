// CONNECT requests arriving in pieces: the head is never tunnel data, and
// what follows it always is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/server/http/connect_request.h"
#include "proxy/server/http/http_errors.h"

using namespace qk::http;

// Undefined behaviour ends the run like a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConnectRequest request;
  std::size_t fed = 0;
  for (; fed < input.size() && request.State() == ConnectRequest::Status::kNeedMore; fed += piece)
    request.Feed(input.substr(fed, piece));
  if (request.State() == ConnectRequest::Status::kReady) {
    const ConnectTarget& t = request.Target();
    if (t.error != 0 || t.host.empty() || t.host.size() > kMaxHostLength || t.port < 1 || t.port > 65535)
      std::abort();
    // The rest is exactly the input's tail after the head.
    std::string_view rest = request.Rest();
    std::size_t end = fed < input.size() ? fed : input.size();
    if (rest.size() > end || input.substr(end - rest.size(), rest.size()) != rest) std::abort();
  }
  ConnectTarget t = ParseConnectLine(input);
  if (t.error == 0 && (t.host.empty() || t.port < 1 || t.port > 65535)) std::abort();
  return 0;
}
