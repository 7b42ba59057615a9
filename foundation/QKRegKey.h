// QKRegKey: the one way the suite's programs read and write the registry.
// An object opens (or creates) one key, under a product component key chosen
// by kind or under a root given whole, reads typed values into a buffer it
// owns, writes and deletes values, enumerates and deletes sub trees. It never
// throws; each call leaves a QK_REG_... status in the object.
#pragma once
#include <cstddef>
#include <memory>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace qk::foundation {

// Key kinds: which component key the sub path is opened under.
enum : DWORD {
  QK_ENGINE_KEY = 0,
  QK_ROOT_KEY = 1,
  QK_PRODUCT_KEY = 2,
  QK_COMPONENTS_KEY = 3,
  QK_CURRENT_USER_KEY = 4,
  QK_DYN_DATA_KEY = 5,
  QK_FILESYS_KEY = 6,
  QK_UTILITIES_KEY = 7,
  QK_VIGILON_KEY = 8,
  QK_PROXYSERVER_KEY = 9,
};

// Access flags, combined by OR.
enum : DWORD {
  QK_REG_READ = 1,
  QK_REG_WRITE = 2,
  QK_REG_OPEN = 4,
  QK_REG_CREATE = 8,
  QK_REG_VOLATILE = 16,
};

// Statuses.
enum : DWORD {
  QK_REG_OK = 0,
  QK_REG_ERROR = 1,
  QK_REG_NOT_FOUND = 2,
  QK_REG_EXISTS = 3,
  QK_REG_EMPTY = 4,
  QK_REG_WRONG_TYPE = 5,
  QK_REG_MORE_DATA = 6,
};

struct QKRegValue {
  DWORD type = registry::REG_NONE;
  DWORD size = 0;
  const BYTE* data = nullptr;
};

class QKRegKey {
 public:
  // Opens subPath under the kind's key (kinds 4 and 5: under HKEY_CURRENT_USER
  // or HKEY_DYN_DATA, as kind 1).
  QKRegKey(const char* subPath, DWORD kind, DWORD flags);
  // The same on a machine's registry; a null or empty machine is this one.
  QKRegKey(const char* machine, const char* subPath, DWORD kind, DWORD flags);
  // Opens subPath under another object's open key.
  QKRegKey(const char* subPath, const QKRegKey& parent, DWORD flags);
  ~QKRegKey() = default;
  QKRegKey(const QKRegKey&) = delete;
  QKRegKey& operator=(const QKRegKey&) = delete;

  DWORD GetStatus() const { return m_status; }
  bool IsOpen() const { return m_key.IsOpen(); }
  const registry::Key& GetKey() const { return m_key; }
  bool Existed() const { return m_existed; }

  // Type, data and size of the last read (data points into the object's
  // buffer until the next read or enumeration step).
  DWORD GetValueType() const { return m_valueType; }
  const BYTE* GetValueData() const { return m_valueData; }
  DWORD GetValueSize() const { return m_valueSize; }

  bool ReadValue(const char* name);
  DWORD GetDword(const char* name, DWORD defaultValue);
  const char* GetString(const char* name, const char* defaultValue);
  const char* GetMultiString(const char* name, const char* defaultValue);
  QKRegValue GetBinary(const char* name, const BYTE* defaultData, DWORD defaultSize);
  QKRegValue GetValue(const char* name);
  const char* EnumSubkey();
  const char* EnumValue();
  // Counts are set to (DWORD)-1 first and stay so on failure. Any pointer
  // may be null.
  bool QueryInfo(DWORD* subkeys, DWORD* maxSubkeyName, DWORD* values, DWORD* maxValueName, DWORD* maxValueData);
  bool GetCounts(DWORD* subkeys, DWORD* values);

  bool WriteValue(const char* name, DWORD type, const void* data, DWORD size);
  bool SetDword(const char* name, DWORD value);
  bool SetString(const char* name, const char* text);
  bool SetMultiString(const char* name, const char* list);
  bool SetBinary(const char* name, const void* data, DWORD size);
  bool SetValue(const char* name, const QKRegValue& value);
  bool Flush();
  bool DeleteValue(const char* name);
  bool DeleteSubkey(const char* name);
  bool DeleteAllSubkeys();

 private:
  void Reset();
  static const char* GetKeyPath(DWORD kind);
  bool OpenKey(const registry::Key* parent, const char* path, DWORD flags, registry::Key& result);
  void CloseKey() { m_key.Close(); }
  void SetStatusFromError(DWORD error);
  bool GrowBuffer(DWORD size);
  void Open(const char* subPath, DWORD kind, DWORD flags);
  const char* GetText(const char* name, DWORD type, const char* defaultValue);
  const char* EndEnumStep(DWORD error, DWORD length, DWORD& index);

  registry::Key m_root;  // closed: HKEY_LOCAL_MACHINE
  registry::Key m_key;
  DWORD m_valueType = 0;
  BYTE* m_valueData = nullptr;
  DWORD m_valueSize = 0;
  std::unique_ptr<BYTE[]> m_buffer;
  DWORD m_bufferSize = 0;
  DWORD m_status = QK_REG_ERROR;
  DWORD m_flags = 0;
  bool m_existed = false;
  DWORD m_subkeyIndex = 0;
  DWORD m_valueIndex = 0;
};

}  // namespace qk::foundation
