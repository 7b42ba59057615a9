// Browser requests arriving in pieces: collected, parsed and rebuilt, with
// the bytes after each request kept for the next one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/http_request.h"
#include "proxy/server/http/http_trace.h"
#include "proxy/server/http/message_framing.h"
#include "proxy/server/http/trace_mask.h"

using namespace qk::http;

// Undefined behaviour ends the run like a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    SetTraceLevel(100);
    SetTraceSink([](std::string_view) {});
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  MessageCollector collector;
  std::size_t at = 0;
  int requests = 0;
  while (requests < 64) {
    if (at < input.size()) {
      std::size_t taken = collector.Append(input.substr(at, piece));
      at += taken;
      if (taken == 0 && collector.Overflowed()) break;
    }
    std::size_t head = collector.CompleteHeader();
    if (head == 0) {
      if (at >= input.size()) break;
      continue;
    }
    // Found piece by piece, the end is where a search of the whole finds it.
    if (head != FindHeaderEnd(collector.Data())) std::abort();
    ++requests;
    CHttpRequest request;
    std::string_view held = collector.Data();
    (void)HoldsUnreadHeaderLine(held.substr(0, head));
    if (request.IsRequestLineValid(held)) {
      if (request.Port() < 1 || request.Port() > 65535 || request.Host().empty() ||
          request.Host().size() > kMaxHostLength)
        std::abort();
    }
    std::string out;
    int n = request.BuildSendBuffer(out, held);
    if (n > 0) {
      // One "/" and one keep-alive line are all a rebuild may add.
      if (static_cast<std::size_t>(n) != out.size() || out.size() > held.size() + 25) std::abort();
      if (request.ConsumedLength() > held.size() || request.ConsumedLength() < head) std::abort();
      collector.Consume(request.ConsumedLength());
    } else {
      collector.Consume(head);
    }
    (void)MaskSecretsForTrace(held.substr(0, head));
  }

  // The readers on their own, over every line of the input.
  std::string_view rest = input;
  for (int lines = 0; lines < 256 && !rest.empty(); ++lines) {
    auto line = GetHeader(rest);
    if (!line || line->lineLength == 0 || line->lineLength > rest.size()) break;
    std::int64_t number;
    std::string token;
    FieldList items;
    std::vector<std::string> tags;
    std::time_t when;
    GetIntFieldValue(line->value, number);
    GetStringFieldValue(line->value, token);
    GetFieldNamesAndValues(line->value, items);
    GetEntityTags(line->value, tags);
    GetHttpDate(line->value, when);
    rest.remove_prefix(line->lineLength);
  }
  return 0;
}
