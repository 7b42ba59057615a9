// The keys a COM server writes under HKEY_CLASSES_ROOT when it registers,
// and their removal, so every server of the suite writes them alike:
//   CLSID\{clsid}              type name; InprocServer32 (the library's
//                              Windows path, ThreadingModel), ProgID,
//                              VersionIndependentProgID, Programmable,
//                              TypeLib
//   <ProgID>\CLSID, <VersionIndependentProgID>\CLSID and CurVer
//   TypeLib\{libid}\<version>  name, 0\win32, FLAGS, HELPDIR
//   Interface\{iid}            name, TypeLib
// Every call returns S_OK or an HRESULT of the registry's error.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qk::com {

struct ClassRegistration {
  CLSID clsid;
  std::string typeName;
  std::string libraryPath;  // Windows path
  std::string threadingModel = "Apartment";
  std::string progId;                    // "QKApiCom.QKApiCom.1", or empty
  std::string versionIndependentProgId;  // "QKApiCom.QKApiCom", or empty
  bool programmable = false;
  std::optional<GUID> typeLib;
};

struct TypeLibRegistration {
  GUID libid;
  std::string name;
  std::string version = "1.0";
  std::string path;  // Windows path of the library holding it
  std::string helpDir;
  DWORD flags = 0;
};

struct InterfaceRegistration {
  IID iid;
  std::string name;
  std::optional<GUID> typeLib;
};

HRESULT RegisterClass(const ClassRegistration& entry);
// Removes the class key and its ProgID keys.
HRESULT UnregisterClass(const ClassRegistration& entry);
HRESULT RegisterTypeLib(const TypeLibRegistration& entry);
HRESULT UnregisterTypeLib(const TypeLibRegistration& entry);
HRESULT RegisterInterface(const InterfaceRegistration& entry);
HRESULT UnregisterInterface(const InterfaceRegistration& entry);

}  // namespace qk::com
