// Inside QKProxyCache: the user's cache values as Init saves them before it
// changes them, so that an Init that never finished can put them back.
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "platform/base/types.h"

namespace qkcache {

// Where the saved values wait while Init runs (under HKCU).
inline constexpr const char* kRecoveryKey = "Software\\Varko\\Pelmor\\Components\\ProxyCache";
inline constexpr const char* kRecoveryValue = "InitRecovery";

inline constexpr qk::DWORD kMaxCacheValue = 260;

struct SavedSettings {
  qk::DWORD cacheType = 0;
  std::vector<qk::BYTE> cache;  // the Cache value's bytes as read
  qk::DWORD limitType = 0;
  std::vector<qk::BYTE> limit;  // the CacheLimit value's bytes as read
};

std::vector<qk::BYTE> EncodeRecovery(const SavedSettings& saved);
// Nothing for bytes that are not a whole record.
std::optional<SavedSettings> DecodeRecovery(std::span<const qk::BYTE> data);

}  // namespace qkcache
