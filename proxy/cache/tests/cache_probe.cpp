// A second process for the cache tests, on the member QK_MACHINE names:
//   qkcache_probe <folder|-> <limitKb> write <url> <size> <seed>
//   qkcache_probe <folder|-> <limitKb> check <url> <size> <seed>
//       exit 0 same body, 1 different, 2 not cached
//   qkcache_probe <folder|-> <limitKb> hang <url> <marker>
//       writes a first chunk, makes the marker file, then waits to be killed
//   qkcache_probe <folder|-> <limitKb> loop <prefix> <marker>
//       commits <prefix>0, <prefix>1, ... writing the count to the marker
//   qkcache_probe - 0 initloop <folder> <limitKb> <marker>
//       runs Init over and over as fresh processes would, counting in the marker
// A folder of "-" skips Init. Exit 3: Init failed; 4: a call failed; 64: usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "QKProxyCache.h"
#include "QKTrace.h"
#include "platform/base/machine.h"
#include "platform/sync/sync.h"
#include "platform/urlcache/urlcache.h"
#include "probe_body.h"

namespace {

QKProxyCache g_cache;

bool Write(const std::string& url, const std::string& body) {
  CacheWriteContext* ctx = nullptr;
  for (size_t at = 0; at < body.size(); at += 1000) {
    qk::DWORD n = static_cast<qk::DWORD>(std::min<size_t>(1000, body.size() - at));
    if (!g_cache.WriteURL(url.c_str(), body.data() + at, &n, &ctx)) return false;
  }
  qk::files::FILETIME t{1, 2};
  return g_cache.CommitURLToCache(url.c_str(), t, t, "X-Probe: 1\r\n", &ctx);
}

int Check(const std::string& url, const std::string& body) {
  CacheReadContext* ctx = nullptr;
  std::string got;
  char buf[777];
  for (int guard = 0; guard < 1000000; ++guard) {
    qk::DWORD n = sizeof buf;
    if (!g_cache.ReadURL(url.c_str(), buf, &n, &ctx)) return got.empty() ? 2 : 1;
    if (n == 0) break;
    got.append(buf, n);
  }
  return got == body ? 0 : 1;
}

void Mark(const std::string& marker, const std::string& text) {
  std::string tmp = marker + ".tmp";
  {
    std::ofstream out(tmp);
    out << text;
  }
  std::rename(tmp.c_str(), marker.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  std::string folder = argv[1], command = argv[3];
  QKTracefile::Init((qk::machine::Machine::Current().Root() / "probe-trace.txt").c_str(), 1, 1, 0);
  if (folder != "-" && !g_cache.Init(folder.c_str(), static_cast<qk::DWORD>(std::strtoul(argv[2], nullptr, 10))))
    return 3;
  if ((command == "write" || command == "check") && argc == 7) {
    std::string body = qkcache::testing::Body(std::strtoul(argv[5], nullptr, 10), std::atoi(argv[6]));
    if (command == "write") return Write(argv[4], body) ? 0 : 4;
    return Check(argv[4], body);
  }
  if (command == "hang" && argc == 6) {
    std::string body = qkcache::testing::Body(5000, 1);
    CacheWriteContext* ctx = nullptr;
    qk::DWORD n = 3000;
    if (!g_cache.WriteURL(argv[4], body.data(), &n, &ctx)) return 4;
    Mark(argv[5], "writing");
    for (int i = 0; i < 6000; ++i) qk::sync::Sleep(10);
    return 0;
  }
  if (command == "loop" && argc == 6) {
    for (int i = 0; i < 100000; ++i) {
      if (!Write(std::string(argv[4]) + std::to_string(i), qkcache::testing::Body(200 + (i % 7) * 300, i)))
        return 4;
      Mark(argv[5], std::to_string(i + 1));
    }
    return 0;
  }
  if (command == "initloop" && argc == 7) {
    qk::DWORD limit = static_cast<qk::DWORD>(std::strtoul(argv[5], nullptr, 10));
    for (int i = 0; i < 100000; ++i) {
      qk::urlcache::ResetCacheState();
      if (!g_cache.Init(argv[4], limit)) return 3;
      Mark(argv[6], std::to_string(i + 1));
    }
    return 0;
  }
  return 64;
}
