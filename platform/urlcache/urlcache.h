// The user's URL cache: entries (a URL, its body in a file of the cache
// folder, header bytes and times) kept in an index in that folder, shared by
// every process that uses the same folder and kept across runs.
//
// The cache folder and its size limit (kilobytes) come from the user's
// registry values, HKCU ...\Explorer\Shell Folders "Cache" and
// ...\Internet Settings\Cache\Content "CacheLimit", read once, at the first
// cache call of the process. Committing an entry brings the cache back under
// its limit, dropping least recently used entries first; an entry a reader
// has open, or one still being written, is never dropped.
//
// The calls are the platform's: failures return FALSE (or a null handle) and
// set the last error: 2 not in the cache, 5 in use, 122 buffer too small
// (with the size needed in *size), 259 no more entries, 87 bad arguments.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/base/types.h"
#include "platform/files/files.h"

namespace qk::urlcache {

using files::FILETIME;
using files::HANDLE;

// Entry types.
inline constexpr DWORD NORMAL_CACHE_ENTRY = 0x00000001;

// Field control bits of SetUrlCacheEntryInfoA.
inline constexpr DWORD CACHE_ENTRY_ATTRIBUTE_FC = 0x00000004;
inline constexpr DWORD CACHE_ENTRY_HITRATE_FC = 0x00000010;
inline constexpr DWORD CACHE_ENTRY_MODTIME_FC = 0x00000040;
inline constexpr DWORD CACHE_ENTRY_EXPTIME_FC = 0x00000080;
inline constexpr DWORD CACHE_ENTRY_ACCTIME_FC = 0x00000100;
inline constexpr DWORD CACHE_ENTRY_SYNCTIME_FC = 0x00000200;
inline constexpr DWORD CACHE_ENTRY_HEADERINFO_FC = 0x00000400;
inline constexpr DWORD CACHE_ENTRY_EXEMPT_DELTA_FC = 0x00000800;

// An entry's information, followed in the same buffer by the texts its
// pointers point at. Native widths: the pointers are the host's.
struct INTERNET_CACHE_ENTRY_INFOA {
  DWORD dwStructSize = 0;
  char* lpszSourceUrlName = nullptr;
  char* lpszLocalFileName = nullptr;  // Windows path of the body's file
  DWORD CacheEntryType = 0;
  DWORD dwUseCount = 0;  // not kept: always 0
  DWORD dwHitRate = 0;   // times the entry was retrieved
  DWORD dwSizeLow = 0;
  DWORD dwSizeHigh = 0;
  FILETIME LastModifiedTime;
  FILETIME ExpireTime;
  FILETIME LastAccessTime;
  FILETIME LastSyncTime;  // when it was committed
  char* lpHeaderInfo = nullptr;  // dwHeaderInfoSize bytes as stored, then a NUL
  DWORD dwHeaderInfoSize = 0;
  char* lpszFileExtension = nullptr;  // null when the entry has none
  DWORD dwExemptDelta = 0;
};

// Entry information. A null info or a *size below what is needed gives 122
// with the size needed in *size.
BOOL GetUrlCacheEntryInfoA(const char* url, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size);
// Changes the fields that fieldControl names (the *_FC bits).
BOOL SetUrlCacheEntryInfoA(const char* url, const INTERNET_CACHE_ENTRY_INFOA* info, DWORD fieldControl);

// Makes a new empty file in the cache folder for a body of url and puts its
// Windows path in fileName (MAX_PATH bytes). expectedSize is a hint;
// extension (without the dot) may be null. The file counts as being written
// until it is committed or deleted.
BOOL CreateUrlCacheEntryA(const char* url, DWORD expectedSize, const char* extension, char* fileName,
                          DWORD reserved = 0);
// Makes localFile (a file in the cache folder, closed) the body of url,
// replacing an entry url had. 112 when the body alone is above the size
// limit. extension and originalUrl may be null.
BOOL CommitUrlCacheEntryA(const char* url, const char* localFile, FILETIME expireTime, FILETIME lastModifiedTime,
                          DWORD entryType, const BYTE* headerInfo, DWORD headerSize, const char* extension,
                          const char* originalUrl);
// Deletes the entry and its file; 5 while a reader has it open.
BOOL DeleteUrlCacheEntryA(const char* url);
inline BOOL DeleteUrlCacheEntry(const char* url) { return DeleteUrlCacheEntryA(url); }

// Opens the body for reading and locks the entry until the stream is
// unlocked (or the process ends). Info as GetUrlCacheEntryInfoA; a null
// handle on failure. randomRead is accepted; every read gives its offset.
HANDLE RetrieveUrlCacheEntryStreamA(const char* url, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size,
                                    BOOL randomRead, DWORD reserved = 0);
// Reads up to *length bytes at offset location; *length gets the count.
// At or past the end: TRUE with 0.
BOOL ReadUrlCacheEntryStream(HANDLE stream, DWORD location, void* buffer, DWORD* length, DWORD reserved = 0);
BOOL UnlockUrlCacheEntryStream(HANDLE stream, DWORD reserved = 0);

// Enumeration in the order the entries were first committed. pattern null
// or "" gives every entry; a pattern ending in ':' ("visited:") those whose
// URL starts with it. An empty cache gives a null handle and 259; a small
// buffer gives a null handle and 122. The search survives deleting the
// entry it returned last; a small buffer does not move it on.
HANDLE FindFirstUrlCacheEntryA(const char* pattern, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size);
BOOL FindNextUrlCacheEntryA(HANDLE find, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size);
BOOL FindCloseUrlCache(HANDLE find);

// Where this process's cache lives (full Windows path) and its limit in
// kilobytes; reads the settings if no cache call has yet. False with the
// last error when the cache cannot be opened.
bool CacheLocation(std::string& folder, DWORD& limitKb);

// Forgets the settings and the open index, so the next call reads the
// registry again (a process that switches members). Open streams and
// searches stay usable.
void ResetCacheState();

}  // namespace qk::urlcache
