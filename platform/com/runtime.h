// The COM runtime of a process: initialisation counted per thread, process
// security, activation of classes registered under HKEY_CLASSES_ROOT (in
// process from the library of InprocServer32, or on another member through
// its COM service), ProgIDs. There is no marshalling between threads of a
// process: an interface pointer serves every thread.
#pragma once
#include <cstddef>

#include "platform/base/types.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace qk {

enum : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

enum : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum : DWORD {
  RPC_C_AUTHN_LEVEL_DEFAULT = 0,
  RPC_C_AUTHN_LEVEL_NONE = 1,
  RPC_C_IMP_LEVEL_ANONYMOUS = 1,
  RPC_C_IMP_LEVEL_IMPERSONATE = 3,
  EOAC_NONE = 0,
};

struct COAUTHINFO;
struct COSERVERINFO {
  DWORD dwReserved1 = 0;
  const OLECHAR* pwszName = nullptr;  // the member's name or address
  COAUTHINFO* pAuthInfo = nullptr;
  DWORD dwReserved2 = 0;
};

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// S_OK for the thread's first call, S_FALSE for each further one.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
HRESULT OleInitialize(void* reserved);
// Ends one initialisation of the thread; the process's last one unloads the
// libraries that agree (DllCanUnloadNow).
void CoUninitialize();
void OleUninitialize();
// Recorded once per process: S_OK, then RPC_E_TOO_LATE. machine.ini
// [com] SecurityError=<hresult> makes it fail with that code.
HRESULT CoInitializeSecurity(void* descriptor, LONG authServices, void* authService, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities,
                             void* reserved3);

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// Every MULTI_QI gets its own result: all found S_OK, some
// CO_S_NOTALLINTERFACES, none E_NOINTERFACE. The server info names the
// member for CLSCTX_REMOTE_SERVER; it is ignored in process.
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server, DWORD count,
                           MULTI_QI* results);
// Unloads the libraries whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);
HRESULT IIDFromString(const OLECHAR* text, IID* iid);
// Writes "{...}" and its terminator: the units written (39), or 0 when the
// buffer is too small.
int StringFromGUID2(REFGUID guid, OLECHAR* buffer, int size);
// HKCR\<ProgID>\CLSID, following CurVer to the current version.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
// HKCR\CLSID\{clsid}\ProgID; the text is freed with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** progId);

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

// The exports a library of COM servers has.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

}  // namespace qk
