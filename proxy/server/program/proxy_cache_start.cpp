// The URL cache start: Init with the cache folder and size, then empty the
// cache when caching is off.
#include <cstdio>
#include <string>
#include <strings.h>

#include "foundation/QKRegKey.h"
#include "proxy_trace.h"
#include "proxy_view.h"

#if QK_HAVE_PROXY_CACHE
#include "QKProxyCache.h"
#endif

namespace qk::proxy {
using namespace qk::foundation;

// Becomes 1 only after the cache was initialized and CacheEnabled reads "yes"; each earlier way
// out of StartCacheSubsystem leaves it 0.
int CacheEnabledFlag = 0;
int ClientCacheEnabledFlag = 1;

namespace {
#if QK_HAVE_PROXY_CACHE
// Built on the first call, so a start that stops at a missing or zero size never constructs it.
QKProxyCache& Cache() {
  static QKProxyCache cache;
  return cache;
}
#endif

// The null default tells a missing value from an empty one. On false, out is left as it was.
bool Text(const char* name, std::string& out) {
  QKRegKey key("ProxyServer", QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_OPEN);
  const char* text = key.GetString(name, nullptr);
  if (!text) return false;
  out = text;
  return true;
}
}  // namespace

void StartCacheSubsystem() {
  CacheEnabledFlag = 0;
  ClientCacheEnabledFlag = 1;
  std::string sizeText;
  if (!Text("CacheSize", sizeText)) {
    TraceOut("Cache Size key not found in registry\n");
    return;
  }
  unsigned size = 0;
  // Leading digits are enough: "64 MB" is read as 64.
  if (std::sscanf(sizeText.c_str(), "%u", &size) != 1) {
    TraceOut("Invalid Cache Size key found in registry\n");
    return;
  }
  // A size of 0 ends the start silently, with no Init and no purge.
  if (size == 0) return;
  std::string location;
  if (!Text("CacheLocation", location)) {
    TraceOut("Cache Location key not found in registry\n");
    return;
  }
#if QK_HAVE_PROXY_CACHE
  if (!Cache().Init(location.c_str(), size)) {
    TraceOut("Could not initialize Cache Subsystem\n");
    return;
  }
#else
  // Built without the cache library: caching stays off, nothing is purged.
  TraceOut("Could not initialize Cache Subsystem\n");
  return;
#endif
  std::string enabled;
  if (!Text("CacheEnabled", enabled))
    TraceOut("Cache Enabled key not found in registry\n");
  else if (strcasecmp(enabled.c_str(), "yes") == 0)
    CacheEnabledFlag = 1;
  // A missing CacheEnabled value counts as off too, so it also empties the cache.
  if (CacheEnabledFlag == 0) {
#if QK_HAVE_PROXY_CACHE
    Cache().PurgeCache();
#endif
    return;
  }
  // The opposite default to CacheEnabled: only "no" in any case clears this flag, and a missing
  // value keeps it 1.
  std::string clientEnabled;
  if (!Text("ClientCacheEnabled", clientEnabled))
    TraceOut("Client Cache Enabled key not found in registry\n");
  else if (strcasecmp(clientEnabled.c_str(), "no") == 0)
    ClientCacheEnabledFlag = 0;
}

}  // namespace qk::proxy
