/*
 * Opens one registry key and reads, writes, enumerates and deletes what lies under it. A
 * constructor turns the kind into a fixed path, opens that key and then the caller's sub path
 * below it, both through OpenKey. Reads and enumeration steps share one buffer owned by the
 * object, so a returned pointer holds until the next read or enumeration step on the same object.
 * m_status tells a stored value from a default; when the key is not open, reads and writes fail
 * and leave m_status as it was.
 */
#include "foundation/QKRegKey.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/base/error.h"

namespace qk::foundation {

using registry::Key;
using registry::Root;

namespace {

// Bytes ReadValue keeps zeroed after the data, so texts always end.
DWORD TerminatorRoom(DWORD type) { return type == registry::REG_MULTI_SZ ? 2 : 1; }

constexpr DWORD kMinEnumBuffer = 65;
// A read that keeps racing a growing value gives up after this many rounds.
constexpr int kMaxReadRounds = 16;

}  // namespace

// ---- construction

void QKRegKey::Reset() {
  m_root.Close();
  m_key.Close();
  m_valueType = 0;
  m_valueData = nullptr;
  m_valueSize = 0;
  m_buffer.reset();
  m_bufferSize = 0;
  m_status = QK_REG_ERROR;
  m_flags = 0;
  m_existed = false;
  m_subkeyIndex = 0;
  m_valueIndex = 0;
}

const char* QKRegKey::GetKeyPath(DWORD kind) {
  switch (kind) {
    case QK_ENGINE_KEY: return "Software\\Varko\\Pelmor\\Components\\Engine";
    case QK_ROOT_KEY:
    case QK_CURRENT_USER_KEY:
    case QK_DYN_DATA_KEY: return "";
    case QK_PRODUCT_KEY: return "Software\\Varko\\Pelmor";
    case QK_COMPONENTS_KEY: return "Software\\Varko\\Pelmor\\Components";
    case QK_FILESYS_KEY: return "Software\\Varko\\Pelmor\\Components\\FileSystem";
    case QK_UTILITIES_KEY: return "Software\\Varko\\Pelmor\\Components\\Utilities";
    case QK_VIGILON_KEY: return "Software\\Varko\\Pelmor\\Components\\Vigilon";
    case QK_PROXYSERVER_KEY: return "Software\\Varko\\Pelmor\\Components\\ProxyServer";
    // Not a path: OpenKey knows this text and refuses it, whereas an empty path would stand for
    // the root itself.
    default: return "?";
  }
}

void QKRegKey::SetStatusFromError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: m_status = QK_REG_OK; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_ITEMS: m_status = QK_REG_NOT_FOUND; break;
    case ERROR_MORE_DATA: m_status = QK_REG_MORE_DATA; break;
    default: m_status = QK_REG_ERROR; break;
  }
}

// Missing flags get defaults, so flags of 0 mean read and open. QK_REG_OPEN with QK_REG_CREATE
// takes the key whether or not it existed; QK_REG_CREATE alone accepts only a new key, and one
// that existed is closed again and reported as QK_REG_EXISTS.
bool QKRegKey::OpenKey(const Key* parent, const char* path, DWORD flags, Key& result) {
  if (!(flags & (QK_REG_READ | QK_REG_WRITE))) flags |= QK_REG_READ;
  if (!(flags & (QK_REG_OPEN | QK_REG_CREATE))) flags |= QK_REG_OPEN;
  DWORD access = 0;
  if (flags & QK_REG_READ) access |= registry::KEY_READ;
  if (flags & QK_REG_WRITE) access |= registry::KEY_WRITE;
  if (!path) path = "";
  if (std::strcmp(path, "?") == 0) {
    m_status = QK_REG_ERROR;
    return false;
  }
  m_existed = false;
  Key hklm;
  if (!parent || !parent->IsOpen()) {
    hklm = Key::OpenRoot(Root::LocalMachine);
    parent = &hklm;
  }
  DWORD disposition = registry::REG_OPENED_EXISTING_KEY;
  DWORD error;
  if (flags & QK_REG_CREATE) {
    DWORD options = (flags & QK_REG_VOLATILE) ? registry::REG_OPTION_VOLATILE : registry::REG_OPTION_NON_VOLATILE;
    error = parent->Create(path, result, options, access, &disposition);
  } else {
    error = parent->Open(path, result, access);
  }
  SetStatusFromError(error);
  if (error) return false;
  if (!(flags & QK_REG_CREATE) || disposition == registry::REG_OPENED_EXISTING_KEY) m_existed = true;
  if ((flags & QK_REG_CREATE) && !(flags & QK_REG_OPEN) && m_existed) {
    result.Close();
    m_status = QK_REG_EXISTS;
    return false;
  }
  return m_status == QK_REG_OK;
}

void QKRegKey::Open(const char* subPath, DWORD kind, DWORD flags) {
  if (kind == QK_CURRENT_USER_KEY || kind == QK_DYN_DATA_KEY) {
    m_root = Key::OpenRoot(kind == QK_CURRENT_USER_KEY ? Root::CurrentUser : Root::DynData);
    if (!m_root) {
      m_status = QK_REG_ERROR;
      return;
    }
    kind = QK_ROOT_KEY;
  }
  m_flags = flags;
  Key component;
  // QK_REG_OPEN is added for the component key because it may well exist already; a create-only
  // request would otherwise stop there with QK_REG_EXISTS. The caller's own flags then decide
  // about the sub path.
  if (OpenKey(m_root ? &m_root : nullptr, GetKeyPath(kind), flags | QK_REG_OPEN, component))
    OpenKey(&component, subPath, flags, m_key);
}

QKRegKey::QKRegKey(const char* subPath, DWORD kind, DWORD flags) {
  Reset();
  Open(subPath, kind, flags);
}

QKRegKey::QKRegKey(const char* machine, const char* subPath, DWORD kind, DWORD flags) {
  Reset();
  if (machine && *machine) {
    DWORD error = registry::ConnectRegistry(machine, Root::LocalMachine, m_root);
    if (error) {
      SetStatusFromError(error);
      return;
    }
    // The user and dynamic-data kinds use this machine's own roots.
    if (kind == QK_CURRENT_USER_KEY || kind == QK_DYN_DATA_KEY) m_root.Close();
  }
  Open(subPath, kind, flags);
}

QKRegKey::QKRegKey(const char* subPath, const QKRegKey& parent, DWORD flags) {
  Reset();
  m_flags = flags;
  // OpenKey falls back to the local machine root when its parent is not open, so without this test
  // the sub path would be opened there. m_status keeps the error set by Reset.
  if (!parent.m_key.IsOpen()) return;
  OpenKey(&parent.m_key, subPath, flags, m_key);
}

// ---- reading

bool QKRegKey::GrowBuffer(DWORD size) {
  if (size <= m_bufferSize && m_buffer) return true;
  // The last read's data lived in the old buffer.
  m_valueData = nullptr;
  m_valueSize = 0;
  m_buffer.reset();
  m_bufferSize = 0;
  m_buffer.reset(new (std::nothrow) BYTE[size]());
  if (!m_buffer) return false;
  m_bufferSize = size;
  return true;
}

// name must not point into this object's buffer, as a result of EnumValue does: the buffer is
// overwritten and may be freed while name is still needed.
bool QKRegKey::ReadValue(const char* name) {
  if (!m_key.IsOpen()) return false;
  if (!name) name = "";
  m_valueData = nullptr;
  m_valueSize = 0;
  for (int round = 0; round < kMaxReadRounds; ++round) {
    DWORD type = registry::REG_NONE;
    DWORD size = m_bufferSize;
    // The first round may run without a buffer and just learn the size. A REG_SZ "abc" has 4
    // stored bytes and needs 5: the round ends as ERROR_MORE_DATA, the buffer grows to 5, and the
    // next round reads the text and zeroes byte 4. More rounds follow if the value grew in
    // between.
    DWORD error = m_key.QueryValue(name, &type, std::span<BYTE>(m_buffer.get(), m_bufferSize), &size);
    // Room for the zeroed terminators past the stored bytes.
    if (error == ERROR_SUCCESS && (!m_buffer || m_bufferSize < size + TerminatorRoom(type))) error = ERROR_MORE_DATA;
    SetStatusFromError(error);
    if (error == ERROR_SUCCESS) {
      std::memset(m_buffer.get() + size, 0, TerminatorRoom(type));
      m_valueType = type;
      m_valueData = m_buffer.get();
      m_valueSize = size;
      return true;
    }
    if (error != ERROR_MORE_DATA) return false;
    m_buffer.reset();
    m_bufferSize = 0;
    if (!GrowBuffer(size + TerminatorRoom(type))) {
      m_status = QK_REG_MORE_DATA;
      return false;
    }
  }
  m_status = QK_REG_ERROR;
  return false;
}

DWORD QKRegKey::GetDword(const char* name, DWORD defaultValue) {
  if (!ReadValue(name)) return defaultValue;
  // Another size is refused even when the type is right, since the copy below takes exactly 4
  // bytes.
  if (m_valueType != registry::REG_DWORD || m_valueSize != 4) {
    m_status = QK_REG_WRONG_TYPE;
    return defaultValue;
  }
  DWORD v;
  std::memcpy(&v, m_valueData, 4);
  return v;
}

// A string or string list of the wanted type that holds more than its
// terminator; otherwise the default.
const char* QKRegKey::GetText(const char* name, DWORD type, const char* defaultValue) {
  if (!ReadValue(name)) return defaultValue;
  if (m_valueType != type) {
    m_status = QK_REG_WRONG_TYPE;
    return defaultValue;
  }
  // An empty string is stored as its terminator alone, 1 byte. It gives the default with
  // QK_REG_EMPTY, so a caller can tell it from a missing value.
  if (m_valueSize <= 1) {
    m_status = QK_REG_EMPTY;
    return defaultValue;
  }
  return reinterpret_cast<const char*>(m_valueData);
}

const char* QKRegKey::GetString(const char* name, const char* defaultValue) {
  return GetText(name, registry::REG_SZ, defaultValue);
}

const char* QKRegKey::GetMultiString(const char* name, const char* defaultValue) {
  return GetText(name, registry::REG_MULTI_SZ, defaultValue);
}

QKRegValue QKRegKey::GetBinary(const char* name, const BYTE* defaultData, DWORD defaultSize) {
  // Holds the caller's pointer and not a copy, so defaultData must live as long as the result is
  // in use.
  QKRegValue fallback{registry::REG_BINARY, defaultSize, defaultData};
  if (!ReadValue(name)) return fallback;
  if (m_valueType != registry::REG_BINARY) {
    m_status = QK_REG_WRONG_TYPE;
    return fallback;
  }
  if (m_valueSize == 0) {
    m_status = QK_REG_EMPTY;
    return fallback;
  }
  return {registry::REG_BINARY, m_valueSize, m_valueData};
}

QKRegValue QKRegKey::GetValue(const char* name) {
  if (!ReadValue(name)) return {registry::REG_NONE, 0, nullptr};
  return {m_valueType, m_valueSize, m_valueData};
}

// The name an enumeration step left in the buffer; on failure the
// enumeration starts again from the first entry.
const char* QKRegKey::EndEnumStep(DWORD error, DWORD length, DWORD& index) {
  SetStatusFromError(error);
  if (error) {
    m_valueData = nullptr;
    m_valueSize = 0;
    index = 0;
    return nullptr;
  }
  m_valueData = m_buffer.get();
  m_valueSize = length + 1;
  return reinterpret_cast<const char*>(m_buffer.get());
}

const char* QKRegKey::EnumSubkey() {
  if (!m_key.IsOpen()) return nullptr;
  DWORD longest = 0;
  // The longest name is asked for at each step, which allows for longer sub keys added during the
  // enumeration. A longest name of 10 gives the minimum of 65 bytes, one of 80 gives 81.
  if (!QueryInfo(nullptr, &longest, nullptr, nullptr, nullptr)) return nullptr;
  DWORD need = longest + 1 < kMinEnumBuffer ? kMinEnumBuffer : longest + 1;
  if (!GrowBuffer(need)) {
    m_status = QK_REG_ERROR;
    return nullptr;
  }
  DWORD length = 0;
  DWORD error = m_key.EnumKey(m_subkeyIndex++, std::span<char>(reinterpret_cast<char*>(m_buffer.get()), m_bufferSize),
                              &length);
  return EndEnumStep(error, length, m_subkeyIndex);
}

const char* QKRegKey::EnumValue() {
  if (!m_key.IsOpen()) return nullptr;
  DWORD longest = 0;
  if (!QueryInfo(nullptr, nullptr, nullptr, &longest, nullptr)) return nullptr;
  if (!GrowBuffer(longest + 1)) {
    m_status = QK_REG_ERROR;
    return nullptr;
  }
  DWORD length = 0;
  DWORD error = m_key.EnumValue(m_valueIndex++,
                                std::span<char>(reinterpret_cast<char*>(m_buffer.get()), m_bufferSize), &length,
                                nullptr, {}, nullptr);
  return EndEnumStep(error, length, m_valueIndex);
}

bool QKRegKey::QueryInfo(DWORD* subkeys, DWORD* maxSubkeyName, DWORD* values, DWORD* maxValueName,
                         DWORD* maxValueData) {
  // Counts start at -1 so that a failure isn't taken for an empty key. The length results are left
  // untouched on failure, so a caller has to set them beforehand.
  if (subkeys) *subkeys = static_cast<DWORD>(-1);
  if (values) *values = static_cast<DWORD>(-1);
  if (!m_key.IsOpen()) return false;
  registry::KeyInfo info;
  DWORD error = m_key.QueryInfo(info);
  SetStatusFromError(error);
  if (error) return false;
  if (subkeys) *subkeys = info.subKeys;
  if (maxSubkeyName) *maxSubkeyName = info.maxSubKeyLen;
  if (values) *values = info.values;
  if (maxValueName) *maxValueName = info.maxValueNameLen;
  if (maxValueData) *maxValueData = info.maxValueLen;
  return true;
}

bool QKRegKey::GetCounts(DWORD* subkeys, DWORD* values) { return QueryInfo(subkeys, nullptr, values, nullptr, nullptr); }

// ---- writing

bool QKRegKey::WriteValue(const char* name, DWORD type, const void* data, DWORD size) {
  if (!m_key.IsOpen()) return false;
  // Nothing to write means delete, so SetString with an empty text removes the value and succeeds
  // even if there was none. A later GetString then gives its default with QK_REG_NOT_FOUND, not
  // QK_REG_EMPTY.
  if (!data || size == 0) return DeleteValue(name);
  DWORD error = m_key.SetValue(name ? name : "", type, std::span<const BYTE>(static_cast<const BYTE*>(data), size));
  SetStatusFromError(error);
  return error == ERROR_SUCCESS;
}

bool QKRegKey::SetDword(const char* name, DWORD value) { return WriteValue(name, registry::REG_DWORD, &value, 4); }

bool QKRegKey::SetString(const char* name, const char* text) {
  if (!text || !*text) return WriteValue(name, registry::REG_SZ, nullptr, 0);
  return WriteValue(name, registry::REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

bool QKRegKey::SetMultiString(const char* name, const char* list) {
  if (!list || !*list) return WriteValue(name, registry::REG_MULTI_SZ, nullptr, 0);
  // The list must end with an empty string, or the walk runs past its end. For "a" and "bc" the
  // steps are 2 and 3 bytes, p stops at offset 5 on the final zero, and 6 bytes are written.
  const char* p = list;
  while (*p) p += std::strlen(p) + 1;
  return WriteValue(name, registry::REG_MULTI_SZ, list, static_cast<DWORD>(p - list + 1));
}

bool QKRegKey::SetBinary(const char* name, const void* data, DWORD size) {
  return WriteValue(name, registry::REG_BINARY, data, size);
}

// The result of a failed GetValue has null data, so passing it on here deletes the named value.
bool QKRegKey::SetValue(const char* name, const QKRegValue& value) {
  return WriteValue(name, value.type, value.data, value.size);
}

bool QKRegKey::Flush() {
  if (!m_key.IsOpen()) return false;
  DWORD error = m_key.Flush();
  SetStatusFromError(error);
  return error == ERROR_SUCCESS;
}

bool QKRegKey::DeleteValue(const char* name) {
  if (!m_key.IsOpen()) return false;
  DWORD error = m_key.DeleteValue(name ? name : "");
  SetStatusFromError(error);
  // A missing value counts as deleted, though m_status still says QK_REG_NOT_FOUND.
  return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

bool QKRegKey::DeleteSubkey(const char* name) {
  if (!m_key.IsOpen()) return false;
  if (!name || !*name) {
    m_status = QK_REG_ERROR;  // the open key itself is not a sub key
    return false;
  }
  DWORD error = m_key.DeleteKey(name);
  SetStatusFromError(error);
  return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

// Works depth first, since Windows refuses to delete a key that still has sub keys. A failure
// stops the work, and what was deleted up to then stays deleted.
bool QKRegKey::DeleteAllSubkeys() {
  if (!m_key.IsOpen()) return false;
  m_subkeyIndex = 0;
  for (;;) {
    const char* next = EnumSubkey();
    if (!next) {
      // The end of the enumeration, or a failed step: done only when no
      // sub key is left.
      DWORD subkeys = 0;
      return QueryInfo(&subkeys, nullptr, nullptr, nullptr, nullptr) && subkeys == 0;
    }
    std::string name(next);
    // The child takes over this key's flags. If it can't be opened, its DeleteAllSubkeys returns
    // false and the loop ends.
    QKRegKey child(name.c_str(), *this, m_flags);
    if (!child.DeleteAllSubkeys() || !DeleteSubkey(name.c_str())) return false;
    // Deleting moves the remaining sub keys down: with A, B and C, B is at index 0 once A is gone,
    // and going on with index 1 would skip it.
    m_subkeyIndex = 0;
  }
}

}  // namespace qk::foundation
