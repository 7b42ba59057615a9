// Interfaces: classes of pure virtual functions in slot order, IUnknown's
// three first, no virtual destructor (an object frees itself on its last
// Release). A server may raise StructuredException, which reaches the
// caller as that exception, in process and from another member.
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/base/types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qk {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
inline constexpr IID IID_IUnknown = com::GuidLiteral("00000000-0000-0000-C000-000000000046");

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
inline constexpr IID IID_IClassFactory = com::GuidLiteral("00000001-0000-0000-C000-000000000046");

struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
class ITypeInfo;
// Declared for the servers that derive from it; the layer has no automation.
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, DWORD locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, char16_t** names, UINT count, DWORD locale, LONG* ids) = 0;
  virtual HRESULT Invoke(LONG id, REFIID iid, DWORD locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) = 0;
};
inline constexpr IID IID_IDispatch = com::GuidLiteral("00020400-0000-0000-C000-000000000046");

namespace com {

// The stand-in for a structured exception (an access violation 0xC0000005,
// a code a server raises): its 32-bit code.
class StructuredException : public std::runtime_error {
 public:
  explicit StructuredException(DWORD code) : std::runtime_error(Describe(code)), m_code(code) {}
  DWORD Code() const { return m_code; }

 private:
  static std::string Describe(DWORD code) {
    char text[48];
    std::snprintf(text, sizeof text, "structured exception 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  DWORD m_code;
};

}  // namespace com
}  // namespace qk
