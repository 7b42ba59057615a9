// BSTR: UTF-16 text with its byte length in the 32 bits before it and a
// terminator after it. Null is the empty string to every call.
#pragma once
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// len units of text (any units, NUL included); null text leaves them zero.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Replaces *bstr with a copy of text: TRUE, or FALSE when out of memory.
BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace com {

BSTR AllocBstr(std::u16string_view text);
// The ANSI text as a BSTR, and back.
BSTR AllocBstrFromAnsi(std::string_view text);
std::string BstrToAnsi(BSTR bstr);
inline std::u16string_view BstrView(BSTR bstr) { return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view(); }

// Owns one BSTR; frees it when it goes.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : m_bstr(AllocBstr(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(m_bstr); }
  BSTR Get() const { return m_bstr; }
  // For an output argument: frees what was held.
  BSTR* Out() {
    SysFreeString(m_bstr);
    m_bstr = nullptr;
    return &m_bstr;
  }
  std::u16string_view View() const { return BstrView(m_bstr); }

 private:
  BSTR m_bstr = nullptr;
};

}  // namespace com
}  // namespace qk
