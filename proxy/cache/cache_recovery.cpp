/*
 * Turns the saved cache values into one byte record and back. Decoding eats the span from the
 * front, with each helper shortening it by what it read, so the reads must follow the order in
 * which encoding wrote; the first mismatch refuses the whole record.
 */
#include "cache_recovery.h"

#include <cstring>

namespace qkcache {

namespace {

constexpr char kMagic[4] = {'Q', 'K', 'C', '1'};

void PutDword(std::vector<qk::BYTE>& out, qk::DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<qk::BYTE>(v >> (8 * i)));
}

bool GetDword(std::span<const qk::BYTE>& in, qk::DWORD& v) {
  if (in.size() < 4) return false;
  v = static_cast<qk::DWORD>(in[0]) | static_cast<qk::DWORD>(in[1]) << 8 | static_cast<qk::DWORD>(in[2]) << 16 |
      static_cast<qk::DWORD>(in[3]) << 24;
  in = in.subspan(4);
  return true;
}

bool GetBytes(std::span<const qk::BYTE>& in, qk::DWORD max, std::vector<qk::BYTE>& out) {
  qk::DWORD n = 0;
  // The length is compared with what remains after its own four bytes are gone: 255 passes a cap
  // of 260 but is refused when 16 bytes are left.
  if (!GetDword(in, n) || n > max || in.size() < n) return false;
  out.assign(in.begin(), in.begin() + n);
  in = in.subspan(n);
  return true;
}

}  // namespace

// Layout: "QKC1", then for Cache and CacheLimit: type, length, bytes (all
// lengths and types little-endian 32-bit).
std::vector<qk::BYTE> EncodeRecovery(const SavedSettings& saved) {
  std::vector<qk::BYTE> out(kMagic, kMagic + 4);
  PutDword(out, saved.cacheType);
  PutDword(out, static_cast<qk::DWORD>(saved.cache.size()));
  out.insert(out.end(), saved.cache.begin(), saved.cache.end());
  PutDword(out, saved.limitType);
  PutDword(out, static_cast<qk::DWORD>(saved.limit.size()));
  out.insert(out.end(), saved.limit.begin(), saved.limit.end());
  return out;
}

std::optional<SavedSettings> DecodeRecovery(std::span<const qk::BYTE> data) {
  if (data.size() < 4 || std::memcmp(data.data(), kMagic, 4) != 0) return std::nullopt;
  data = data.subspan(4);
  SavedSettings s;
  if (!GetDword(data, s.cacheType) || !GetBytes(data, kMaxCacheValue, s.cache)) return std::nullopt;
  if (!GetDword(data, s.limitType) || !GetBytes(data, 4, s.limit) || s.limit.size() != 4) return std::nullopt;
  // Leftover bytes mean refusal, so a record that decodes encodes back to exactly the same bytes.
  if (!data.empty()) return std::nullopt;
  return s;
}

}  // namespace qkcache
