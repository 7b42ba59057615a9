// The domain service's replies on arbitrary bytes: every check stays inside
// the message, and what a check accepts holds together.
#include <cstdint>
#include <cstdlib>

#include "proxy/resolver/security/domain_messages.h"

using namespace qk;
using namespace qk::resolver::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const BYTE> reply(data, size);
  if (auto server = wire::DiscoverReplyServer(reply))
    if (server->empty() || server->size() > 15) std::abort();
  wire::CheckInfoReply(reply);
  if (auto r = wire::CheckSidReply(reply))
    if (r->name.size() * 2 > size) std::abort();
  if (auto r = wire::CheckNameReply(reply))
    if (!r->status && !r->sid.empty() && r->sid.size() != 8 + 4 * std::size_t(r->sid[1])) std::abort();
  if (auto r = wire::CheckEnumerateReply(reply)) {
    for (const auto& rec : r->records)
      if (rec.name.empty() || rec.sid.size() > 32) std::abort();
  }
  return 0;
}
