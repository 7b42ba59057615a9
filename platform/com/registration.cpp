/*
 * Turns a registration record into keys and values under the classes root, and deletes those keys
 * again. Each public call builds its paths from the GUID's braced text and passes them to Write or
 * Remove, which work with Win32 error codes; Result converts the code at the end. The first error
 * stops a call, and what was written before it stays in the registry. No state is kept here
 * between calls.
 */
#include "platform/com/registration.h"

#include "platform/base/error.h"
#include "platform/registry/registry.h"

namespace qk::com {

namespace {

using registry::Key;
using registry::Root;

Key Classes() { return Key::OpenRoot(Root::ClassesRoot); }

// Creates the key and sets its values in order; names "" is the default.
DWORD Write(const std::string& path, std::initializer_list<std::pair<const char*, std::string>> values) {
  Key key;
  if (DWORD e = Classes().Create(path, key)) return e;
  // With no pairs the loop does nothing and the bare key is the result, which is how Programmable
  // is written.
  for (const auto& [name, text] : values)
    if (DWORD e = key.SetString(name, text)) return e;
  return 0;
}

HRESULT Result(DWORD error) { return HRESULT_FROM_WIN32(error); }

// A missing key is already removed.
DWORD Remove(const std::string& path) {
  DWORD e = Classes().DeleteTree(path);
  return e == ERROR_FILE_NOT_FOUND ? 0 : e;
}

// Writes the keys that lead from a name back to its class id. A non-empty current becomes CurVer,
// and RegisterClass passes one only for the version-independent name; an empty progId writes
// nothing.
DWORD RegisterProgId(const std::string& progId, const ClassRegistration& entry, const std::string& current) {
  if (progId.empty()) return 0;
  if (DWORD e = Write(progId, {{"", entry.typeName}})) return e;
  if (DWORD e = Write(progId + "\\CLSID", {{"", GuidText(entry.clsid)}})) return e;
  if (!current.empty())
    if (DWORD e = Write(progId + "\\CurVer", {{"", current}})) return e;
  return 0;
}

}  // namespace

HRESULT RegisterClass(const ClassRegistration& entry) {
  std::string base = "CLSID\\" + GuidText(entry.clsid);
  if (DWORD e = Write(base, {{"", entry.typeName}})) return Result(e);
  if (DWORD e = Write(base + "\\InprocServer32", {{"", entry.libraryPath}, {"ThreadingModel", entry.threadingModel}}))
    return Result(e);
  if (!entry.progId.empty())
    if (DWORD e = Write(base + "\\ProgID", {{"", entry.progId}})) return Result(e);
  if (!entry.versionIndependentProgId.empty())
    if (DWORD e = Write(base + "\\VersionIndependentProgID", {{"", entry.versionIndependentProgId}}))
      return Result(e);
  if (entry.programmable)
    if (DWORD e = Write(base + "\\Programmable", {})) return Result(e);
  if (entry.typeLib)
    if (DWORD e = Write(base + "\\TypeLib", {{"", GuidText(*entry.typeLib)}})) return Result(e);
  if (DWORD e = RegisterProgId(entry.progId, entry, {})) return Result(e);
  // Equal names would make CurVer point at its own key, so the second pass is skipped. Otherwise
  // "QKApiCom.QKApiCom" gets the CurVer "QKApiCom.QKApiCom.1", the link CLSIDFromProgID follows.
  if (entry.versionIndependentProgId != entry.progId)
    if (DWORD e = RegisterProgId(entry.versionIndependentProgId, entry, entry.progId)) return Result(e);
  return S_OK;
}

HRESULT UnregisterClass(const ClassRegistration& entry) {
  // The braced list copies both strings, and the copies live until the loop ends. If the names are
  // equal, the second Remove finds no key and returns 0.
  for (const std::string& path : {entry.progId, entry.versionIndependentProgId})
    if (!path.empty())
      if (DWORD e = Remove(path)) return Result(e);
  return Result(Remove("CLSID\\" + GuidText(entry.clsid)));
}

HRESULT RegisterTypeLib(const TypeLibRegistration& entry) {
  std::string base = "TypeLib\\" + GuidText(entry.libid) + "\\" + entry.version;
  if (DWORD e = Write(base, {{"", entry.name}})) return Result(e);
  if (DWORD e = Write(base + "\\0\\win32", {{"", entry.path}})) return Result(e);
  if (DWORD e = Write(base + "\\FLAGS", {{"", std::to_string(entry.flags)}})) return Result(e);
  return Result(Write(base + "\\HELPDIR", {{"", entry.helpDir}}));
}

HRESULT UnregisterTypeLib(const TypeLibRegistration& entry) {
  std::string lib = "TypeLib\\" + GuidText(entry.libid);
  if (DWORD e = Remove(lib + "\\" + entry.version)) return Result(e);
  // The library's key goes with its last version.
  Key key;
  if (Classes().Open(lib, key) == 0) {
    std::string name;
    // A failure at index 0 is taken to mean that no version is left. With 1.0 and 2.0 registered,
    // removing 1.0 leaves 2.0 at index 0 and the library's key stays.
    if (key.EnumKey(0, name) != 0) return Result(Remove(lib));
  }
  return S_OK;
}

HRESULT RegisterInterface(const InterfaceRegistration& entry) {
  std::string base = "Interface\\" + GuidText(entry.iid);
  if (DWORD e = Write(base, {{"", entry.name}})) return Result(e);
  if (entry.typeLib)
    if (DWORD e = Write(base + "\\TypeLib", {{"", GuidText(*entry.typeLib)}})) return Result(e);
  return S_OK;
}

HRESULT UnregisterInterface(const InterfaceRegistration& entry) {
  return Result(Remove("Interface\\" + GuidText(entry.iid)));
}

}  // namespace qk::com
