/*
 * Holds the process's one set of header counters and turns a set of them into two text tables,
 * requests first and responses second. The formatter reads the set it is given, not the shared
 * one. Labels and counters are paired by index alone.
 */
#include "proxy/server/http/header_statistics.h"

#include <cstdio>

namespace qk::http {

HeaderStatistics& Statistics() {
  // Built on the first call; the language guarantees a single construction even when several
  // threads arrive together.
  static HeaderStatistics stats;
  return stats;
}

namespace {
void Table(std::string& out, const char* heading, const char* const* labels, const HeaderCounter* counts,
           int count, int width) {
  const std::string carets = std::string(47, '^') + "\n";
  out += heading;
  out += carets;
  for (int i = 0; i < count; ++i) {
    char line[128];
    // Left-justifies the label in width columns so the equals signs line up; 30 and 32 are each
    // one more than the longest label of their table.
    std::snprintf(line, sizeof line, "%-*s= %u\n", width, labels[i], counts[i].Value());
    out += line;
  }
  out += carets;
  out += "\n";
}
}  // namespace

std::string FormatHeaderStatistics(const HeaderStatistics& stats) {
  // The order must follow RequestCounter, and the next table ResponseCounter, or a count is
  // printed under another header's name.
  static const char* const kRequestLabels[kRequestCounterCount] = {
      "Cache-Control: Max-Age",      "Cache-Control: Max-Stale",     "Cache-Control: Min-Fresh",
      "Cache-Control: No-Cache",     "Cache-Control: No-Store",      "Cache-Control: No-Transform",
      "Cache-Control: Only-If-Cached", "If-Match",                   "If-Modified-Since",
      "If-None-Match",               "If-Range",                     "If-Unmodified-Since",
      "Pragma: No-Cache"};
  static const char* const kResponseLabels[kResponseCounterCount] = {
      "Cache-Control: Max-Age",      "Cache-Control: Must-Revalidate", "Cache-Control: No-Cache",
      "Cache-Control: No-Store",     "Cache-Control: No-Transform",    "Cache-Control: Private",
      "Cache-Control: Proxy-Revalidate", "Cache-Control: Public",     "Cache-Control: S-Max-Age",
      "ETag",                        "Pragma: No-Cache",               "Vary"};
  std::string out;
  Table(out, "\nRequest Message Cache-Related Header Statistics\n", kRequestLabels, stats.request.data(),
        kRequestCounterCount, 30);
  Table(out, "\nResponse Message Cache-Related Header Statistics\n", kResponseLabels, stats.response.data(),
        kResponseCounterCount, 32);
  return out;
}

}  // namespace qk::http
