// QKProxyCache: the proxy's door to the user's URL cache. Init moves this
// process's cache to a folder of its own with a size limit; PurgeCache
// empties it; the rest reads, writes, commits, queries and deletes entries.
// The class keeps no state: a read or write in progress lives in a context
// block the library allocates and the caller holds through a pointer.
// Every failure writes one "PSCache: " line through the trace library.
#pragma once
#include "platform/base/types.h"
#include "platform/files/files.h"

#define QKPROXYCACHE_API __attribute__((visibility("default")))

// Opaque to callers; made by ReadURL / WriteURL, released by the library.
struct CacheReadContext;
struct CacheWriteContext;

class QKPROXYCACHE_API QKProxyCache {
 public:
  using FILETIME = qk::files::FILETIME;
  using DWORD = qk::DWORD;

  QKProxyCache();
  ~QKProxyCache();

  // Points the user's cache settings at folder with sizeLimit (kilobytes)
  // for the first cache use of this process, then puts the user's own
  // values back. The user's values are as they were whatever the outcome.
  bool Init(const char* folder, DWORD sizeLimit);
  // Deletes every entry not in use. False for an empty cache.
  bool PurgeCache();

  bool IsURLInCache(const char* url);
  // Reads the next chunk of url's body into buffer (*length bytes at most;
  // *length gets the count). Start with *context null; a count of 0 ends the
  // body and releases the context.
  bool ReadURL(const char* url, void* buffer, DWORD* length, CacheReadContext** context);
  void AbortReadURL(CacheReadContext** context);
  // Writes a chunk of a new body for url; start with *context null, end with
  // CommitURLToCache or AbortWriteURL.
  bool WriteURL(const char* url, const void* data, DWORD* length, CacheWriteContext** context);
  bool CommitURLToCache(const char* url, const FILETIME& expireTime, const FILETIME& lastModified,
                        const char* headerInfo, CacheWriteContext** context);
  void AbortWriteURL(CacheWriteContext** context, bool deleteFile);
  bool DeleteURL(const char* url);
  // Each output may be null, not all three. The header copy is freed with
  // DeleteURLHeaderInfo.
  bool GetURLInfo(const char* url, char** headerInfo, FILETIME* lastModified, FILETIME* expireTime);
  void DeleteURLHeaderInfo(char** headerInfo);
  bool SetURLInfo(const char* url, const char* headerInfo, const FILETIME* lastModified,
                  const FILETIME* expireTime);
};
