// Server directory listings turned into HTML: the page is the same however
// the listing is split across reads, and server text never opens a tag.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/server/http/ftp_listing.h"

using namespace qk::http;

namespace {
// Every "<" of a converted line belongs to the page's own markup.
void CheckMarkup(const std::string& html) {
  for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
    std::string_view at = std::string_view(html).substr(i);
    if (!(at.starts_with("<A HREF=\"") || at.starts_with("</A>") || at.starts_with("<B>") ||
          at.starts_with("</B>")))
      std::abort();
  }
}
}  // namespace

// Undefined behaviour ends the run like a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 12000) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  ListingConverter whole("/dir/", 2026);
  std::string a = whole.Feed(input) + whole.Finish();
  ListingConverter split("/dir/", 2026);
  std::string b;
  for (std::size_t at = 0; at < input.size(); at += piece) b += split.Feed(input.substr(at, piece));
  b += split.Finish();
  if (a != b) std::abort();
  CheckMarkup(a);

  std::string page = ListingPageStart(input.substr(0, 64), "host", input);
  if (!page.ends_with("<PRE>\r\n")) std::abort();
  (void)EncodeChunk(input);
  return 0;
}
