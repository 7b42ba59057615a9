// Client of the pool's domain service: the account of a SID, the SID of an
// account name and the list of accounts. The server is found by a broadcast
// on the domain's server mailslot; each request is one message on its pipe
// \\<server>\pipe\QKFS\DOMAIN and the answer comes back on it. Every
// function returns 0 or a Win32 error code.
//
// The service is not authenticated: the protocol has no means to, so any
// member answering the broadcast is believed. One member's clients share
// one reply mailslot and cannot discover at the same time.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/base/types.h"

namespace qk::resolver::security {

inline constexpr DWORD DOMAIN_CLIENT_TAG = 0x42436D44;  // "DmCB" in memory
inline constexpr std::size_t DOMAIN_NAME_CHARS = 20;
inline constexpr std::size_t DOMAIN_SID_BYTES = 32;   // room in a record
inline constexpr std::size_t DOMAIN_MAX_SID_BYTES = 68;  // 15 sub-authorities
// Room of each text output of DomainClientLookupSid, terminator included; a
// reply (at most 2048 bytes) cannot hold a longer text.
inline constexpr std::size_t DOMAIN_TEXT_CHARS = 1024;

// Flags of DomainClientEnumerate.
inline constexpr DWORD DOMAIN_ENUM_USERS = 0x01;
inline constexpr DWORD DOMAIN_ENUM_GROUPS = 0x02;
inline constexpr DWORD DOMAIN_ENUM_RESET = 0x80;

// Account types as the client reports them.
enum : DWORD {
  DOMAIN_ACCOUNT_USER = 1,
  DOMAIN_ACCOUNT_GROUP = 2,
  DOMAIN_ACCOUNT_WELL_KNOWN_GROUP = 3,
  DOMAIN_ACCOUNT_OTHER = 4,
};

struct DomainClientRecord {
  DWORD accountValue = 0;
  const char16_t* name = nullptr;  // into the handle's string pool; null when absent
  const char16_t* secondText = nullptr;
  const char16_t* thirdText = nullptr;
  DWORD sidLength = 0;
  BYTE sid[DOMAIN_SID_BYTES] = {};
};

struct DomainClientHandle {
  DWORD tag = 0;
  DWORD recordCount = 0;
  DWORD recordCapacity = 0;
  DWORD poolUsed = 0;  // UTF-16 characters
  DWORD poolSize = 0;
  DWORD readTimeout = 0;  // ms a read of the discovery mailslot may wait
  DWORD retries = 0;      // discovery broadcasts
  std::unique_ptr<DomainClientRecord[]> records;
  std::unique_ptr<char16_t[]> pool;
  char16_t domainName[DOMAIN_NAME_CHARS + 1] = {};
};

DWORD DomainClientOpen(DomainClientHandle** handle, const char16_t* domainName, DWORD readTimeout, DWORD retries);
DWORD DomainClientClose(DomainClientHandle* handle);
// name, secondText, thirdText: DOMAIN_TEXT_CHARS each (second and third may
// be null); type: the mapped account type.
DWORD DomainClientLookupSid(DomainClientHandle* handle, const BYTE* sid, char16_t* name, char16_t* secondText,
                            char16_t* thirdText, DWORD* type);
// sid: DOMAIN_MAX_SID_BYTES.
DWORD DomainClientLookupName(DomainClientHandle* handle, const char16_t* accountName, BYTE* sid, DWORD* sidLength,
                             DWORD* type);
DWORD DomainClientEnumerate(DomainClientHandle* handle, DWORD flags, const DomainClientRecord** records,
                            DWORD* count);
DWORD DomainClientLookupMissingSid(DomainClientHandle* handle, DomainClientRecord* record);
// The service's information reply, copied whole into the buffer.
DWORD DomainClientGetInfo(BYTE* buffer, DWORD bufferSize, DWORD* length, DWORD readTimeout, DWORD retries);

}  // namespace qk::resolver::security
