/*
 * Allocates a BSTR as one block, the DWORD byte length first and the text after it, and hands out
 * the address of the text. The length and free calls step back to that DWORD with Header, so a
 * pointer not allocated here must not reach them.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/codepage.h"

namespace qk {

namespace {
constexpr UINT kMaxUnits = 0x3FFFFFF0;  // the byte length fits 32 bits

DWORD* Header(BSTR bstr) { return reinterpret_cast<DWORD*>(bstr) - 1; }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  if (len > kMaxUnits) return nullptr;
  // calloc supplies the terminator and the zero units for a null text: for len 3 the block is 4 +
  // 8 bytes and the stored length is 6.
  auto* block = static_cast<DWORD*>(std::calloc(1, sizeof(DWORD) + (std::size_t(len) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[0] = len * sizeof(OLECHAR);
  BSTR bstr = reinterpret_cast<BSTR>(block + 1);
  if (text) std::memcpy(bstr, text, std::size_t(len) * sizeof(OLECHAR));
  return bstr;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // Copied before the old string is freed, so text may point into *bstr and a failure leaves it
  // unchanged.
  BSTR copy = SysAllocString(text);
  if (text && !copy) return FALSE;
  SysFreeString(*bstr);
  *bstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Header(bstr));
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? *Header(bstr) : 0; }
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace com {

BSTR AllocBstr(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }
BSTR AllocBstrFromAnsi(std::string_view text) { return AllocBstr(text::AnsiToWide(text)); }
std::string BstrToAnsi(BSTR bstr) { return text::WideToAnsi(BstrView(bstr)); }

}  // namespace com
}  // namespace qk
