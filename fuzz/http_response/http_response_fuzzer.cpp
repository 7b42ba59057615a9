// Origin responses arriving in pieces: the header collected and rebuilt, then
// the body framed by its length, in chunks or until close.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/server/http/http_response.h"
#include "proxy/server/http/http_trace.h"
#include "proxy/server/http/message_framing.h"

using namespace qk::http;

namespace {

// Frames the body in pieces and once whole; both must agree.
void CheckFraming(BodyFramer (*make)(), std::string_view body, std::size_t piece) {
  // The first run sees the whole body in one Feed and sets the result that the split run is held
  // to.
  BodyFramer whole = make();
  auto all = whole.Feed(body);
  if (all.body > body.size()) std::abort();
  BodyFramer split = make();
  std::size_t taken = 0;
  bool complete = false, invalid = false;
  for (std::size_t at = 0; at < body.size() && !complete && !invalid; at += piece) {
    std::string_view part = body.substr(at, piece);
    auto step = split.Feed(part);
    if (step.body > part.size()) std::abort();
    taken += step.body;
    complete = step.complete;
    invalid = step.invalid;
    // The next part starts a full piece further on whatever was taken, so a framer that is neither
    // complete nor invalid must use up its part. Bytes left over here would never be offered
    // again.
    if (!complete && !invalid && step.body != part.size()) std::abort();
  }
  if (complete != all.complete || invalid != all.invalid) std::abort();
  // After an invalid body only the verdict has to match, since the byte counts are not compared.
  if (!invalid && taken != all.body) std::abort();
  // A complete framer must leave later bytes alone: on a connection they would belong to the next
  // message.
  if (complete && split.Feed("x").body != 0) std::abort();
}

}  // namespace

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
  // The first byte only picks the read size, 1 to 64: a byte of 130 gives 130 % 64 + 1 = 3.
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  MessageCollector collector;
  std::size_t at = 0;
  std::size_t head = 0;
  while (at < input.size() && head == 0) {
    std::size_t taken = collector.Append(input.substr(at, piece));
    // Append may take less than it is offered, so the position moves by what was taken and the
    // rest is offered again.
    at += taken;
    head = collector.CompleteHeader();
    if (taken == 0) break;
  }
  std::string_view body = input.substr(at);
  if (head != 0) {
    std::string_view header = collector.Data().substr(0, head);
    CHttpResponse response;
    if (response.IsStatusLineValid(header)) {
      std::string out;
      int n = response.BuildSendBuffer(out, header);
      // The return value must equal the output size, and a rebuild may add at most 30 bytes: a
      // 100-byte header may grow to 130.
      if (n > 0 && (static_cast<std::size_t>(n) != out.size() || out.size() > header.size() + 30)) std::abort();
      if (n > 0) {
        BodyMode mode = ChooseBodyMode(response.StatusCode(), false, response.Chunked(), response.ContentLength());
        if (mode == BodyMode::kLength) {
          BodyFramer f = BodyFramer::Length(response.ContentLength());
          std::int64_t seen = 0;
          for (std::size_t p = 0; p < body.size(); p += piece) seen += static_cast<std::int64_t>(f.Feed(body.substr(p, piece)).body);
          // The bytes taken over all feeds may not pass the declared length. With a length of 10
          // and pieces of 4, takes of 4, 4 and 2 are the most allowed.
          if (seen > response.ContentLength()) std::abort();
        }
      }
    }
    body = collector.Data().substr(head);
  }
  // Chunked framing also runs over the raw input, so it is exercised even when no header was found
  // or the status line was refused.
  CheckFraming(&BodyFramer::Chunked, input, piece);
  CheckFraming(&BodyFramer::Chunked, body, piece);
  return 0;
}
