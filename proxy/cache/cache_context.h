// Inside QKProxyCache: the context blocks of a read and a write in progress.
// Field order as the blocks have always had; the widths are the host's.
#pragma once
#include "platform/base/types.h"
#include "platform/files/files.h"
#include "platform/urlcache/urlcache.h"

inline constexpr qk::DWORD kReadContextSignature = 0xCACE;
inline constexpr qk::DWORD kWriteContextSignature = 0xECAC;

struct CacheReadContext {
  qk::DWORD signature;
  qk::urlcache::INTERNET_CACHE_ENTRY_INFOA* info;  // or null
  qk::DWORD infoSize;
  qk::files::HANDLE stream;  // or NULL_HANDLE
  qk::DWORD bytesRead;       // offset of the next chunk
};

struct CacheWriteContext {
  qk::DWORD signature;
  qk::files::HANDLE file;  // or INVALID_HANDLE_VALUE
  char fileName[qk::files::MAX_PATH];
};
