// The id text holders and hex helpers on arbitrary text, narrow and wide:
// no fault, every held text is terminated within its holder, and a value
// parsed from text prints and parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logtools/common/ids.h"

using namespace qk::logtools;

namespace {
template <typename Holder>
void CheckTerminated(const Holder& h) {
  // The terminator needs a place of its own, so a capacity of 40 allows a length of 39 at most.
  if (h.Length() >= Holder::kCapacity) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminator, so strnlen stops at the first NUL or at size, and the string then
  // supplies the NUL that the holders rely on.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // Each char is widened by itself, not decoded: where char is signed, byte 0xE9 becomes 0xFFE9.
  const std::u16string wide(text.begin(), text.end());
  const char* t = text.c_str();
  const char16_t* w = wide.c_str();

  const QkidText q(t);
  CheckTerminated(q);
  const Qkid qv = q.ToQkid();
  // A null value is excused from the round trip, but the wide parse below must still match it.
  if (!qv.IsNull() && QkidText(QkidText(qv).Text()).ToQkid() != qv) std::abort();
  if (QkidWText(w).ToQkid() != qv) std::abort();

  const PermaQkidText p(t);
  CheckTerminated(p);
  const PermaQkid pv = p.ToPermaQkid();
  if (!(PermaQkidText(PermaQkidText(pv).Text()).ToPermaQkid() == pv)) std::abort();
  if (!(PermaQkidWText(w).ToPermaQkid() == pv)) std::abort();

  const Id80Text i(t);
  CheckTerminated(i);
  const Id80 iv = i.ToId80();
  if (Id80Text(Id80Text(iv).Text()).ToId80() != iv || Id80WText(w).ToId80() != iv) std::abort();

  const ScopedQkidText s(t);
  CheckTerminated(s);
  const ScopedQkid sv = s.ToScopedQkid();
  // A null scoped value may print and parse to something else; other values must come back equal.
  if (ScopedQkidText(ScopedQkidText(sv).Text()).ToScopedQkid() != sv && !sv.IsNull()) std::abort();
  if (ScopedQkidWText(w).ToScopedQkid() != sv) std::abort();

  const QKaddrText a(t);
  CheckTerminated(a);
  const QKaddr av = a.ToQKaddr();
  if (!(QKaddrText(QKaddrText(av).Text()).ToQKaddr() == av) || !(QKaddrWText(w).ToQKaddr() == av)) std::abort();
  QKaddrText signedText;
  signedText.SetSigned(av);
  CheckTerminated(signedText);

  std::uint8_t bytes[16];
  ParseHex(t, bytes, sizeof bytes);
  // The limit of 5 is below the array's 16, and the parsed bytes are not looked at: these calls
  // only test memory access.
  ParseHex(w, bytes, 5);
  char out[40];
  CopyHexText(out, sizeof out, t, true);
  // strnlen returns the full size when it finds no NUL, so that result means the copy was left
  // unterminated.
  if (strnlen(out, sizeof out) >= sizeof out) std::abort();
  char16_t wout[12];
  CopyHexText(wout, 12, w, false);
  // At most 19 bytes are formatted, whose 38 hex digits fit the 40 characters of out.
  FormatHex(data, size < 19 ? size : 19, out, sizeof out, size & 1);
  return 0;
}
