// HRESULTs the COM layer and its servers return.
#pragma once
#include "platform/base/types.h"

namespace qk {

// The cast carries the top bit into the sign, which SUCCEEDED and FAILED test: 0x80004005 becomes
// -2147467259.
constexpr HRESULT MakeHresult(DWORD value) { return static_cast<HRESULT>(value); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error as an HRESULT (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // Keeps the low 16 bits of the error under 0x8007, so error 2 becomes 0x80070002. Zero is
  // handled apart because the prefix alone would already be a failure.
  return error == 0 ? 0 : MakeHresult(0x80070000u | (error & 0xFFFF));
}

inline constexpr HRESULT S_OK = 0;
// A success code: SUCCEEDED is true for it, so a caller that must tell it from S_OK has to
// compare. CoInitializeEx returns it for a repeated call on a thread.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
// Equals HRESULT_FROM_WIN32(14), just as E_INVALIDARG equals HRESULT_FROM_WIN32(87).
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = MakeHresult(0x80040155);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
// The top bit is clear, so FAILED is false although some interfaces are absent; the caller has to
// look at the hr of each MULTI_QI.
inline constexpr HRESULT CO_S_NOTALLINTERFACES = MakeHresult(0x00080012);
inline constexpr HRESULT RPC_E_TOO_LATE = MakeHresult(0x80010119);
// RPC_S_SERVER_UNAVAILABLE (1722) as an HRESULT.
inline constexpr HRESULT HRESULT_SERVER_UNAVAILABLE = MakeHresult(0x800706BA);
// The storage codes have their own prefix, so they do not compare equal to a converted Win32
// error: STG_E_FILENOTFOUND is 0x80030002, while HRESULT_FROM_WIN32(2) is 0x80070002.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHresult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHresult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHresult(0x80030057);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeHresult(0x800300FC);
inline constexpr HRESULT STG_E_INVALIDFLAG = MakeHresult(0x800300FF);

}  // namespace qk
