// The member's registry: one SQLite store (registry.db under the machine
// root) shared by every process of the member. Key and value names are ANSI
// (Windows-1252) byte strings, compared without regard to case and kept in the
// case they were created with. Every call returns a Win32 error number
// (0 on success) and never throws.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::registry {

// Value types.
enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Create options and dispositions.
enum : DWORD {
  REG_OPTION_NON_VOLATILE = 0,
  REG_OPTION_VOLATILE = 1,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Access masks. A key keeps the mask it was opened with (Access()); the
// registry has no security, so the mask grants nothing and refuses nothing.
enum : DWORD {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// The predefined roots, with the platform's handle values.
enum class Root : DWORD {
  ClassesRoot = 0x80000000,    // HKEY_CLASSES_ROOT
  CurrentUser = 0x80000001,    // HKEY_CURRENT_USER: HKEY_USERS\<logon user>
  LocalMachine = 0x80000002,   // HKEY_LOCAL_MACHINE
  Users = 0x80000003,          // HKEY_USERS
  CurrentConfig = 0x80000005,  // HKEY_CURRENT_CONFIG
  DynData = 0x80000006,        // HKEY_DYN_DATA
};

// "HKEY_LOCAL_MACHINE" for Root::LocalMachine, and so on.
std::string_view RootName(Root root);
// Parses a root's full or short name (HKLM, HKCU, HKCR, HKU, HKCC, HKDD),
// without regard to case. False when it names no root.
bool ParseRootName(std::string_view name, Root& root);

// Sizes a key reports (RegQueryInfoKey). Name lengths exclude the
// terminator; the data length is in bytes.
struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;
  DWORD values = 0;
  DWORD maxValueNameLen = 0;
  DWORD maxValueLen = 0;
};

// A whole value, for callers that do not need the size probe.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class Store;  // the open registry.db of one machine root

// An open key. Movable, not copyable; closing (or destruction) releases it.
// A handle whose key is deleted meanwhile fails its calls with 1018.
class Key {
 public:
  Key() = default;
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  // A predefined root of the current member (Machine::Current()).
  static Key OpenRoot(Root root);

  bool IsOpen() const { return m_store != nullptr; }
  explicit operator bool() const { return IsOpen(); }
  void Close();
  // A second handle on the same key (DuplicateHandle, or reopening "").
  Key Duplicate() const;

  // RegOpenKeyEx: subPath may start with a backslash; "" reopens this key.
  // 2 when any part of the path is missing.
  DWORD Open(std::string_view subPath, Key& result, DWORD access = KEY_READ) const;
  // RegCreateKeyEx: creates every missing part of the path. The disposition
  // (REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY) goes to *disposition
  // when given. A non-volatile key under a volatile one fails with 1021.
  DWORD Create(std::string_view subPath, Key& result, DWORD options = REG_OPTION_NON_VOLATILE,
               DWORD access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) const;

  // RegQueryValueEx. "" names the default value. With buffer.data() == null
  // the size is the answer (*size, success). A buffer smaller than the data
  // gives 234 with the needed size in *size. type and size may be null.
  DWORD QueryValue(std::string_view name, DWORD* type, std::span<BYTE> buffer, DWORD* size) const;
  // The whole value; 2 when missing.
  DWORD GetValue(std::string_view name, Value& value) const;

  // RegSetValueEx: the value keeps its place in the order when it exists.
  DWORD SetValue(std::string_view name, DWORD type, std::span<const BYTE> data) const;
  DWORD SetString(std::string_view name, std::string_view text, DWORD type = REG_SZ) const;
  DWORD SetDword(std::string_view name, DWORD value) const;
  // RegDeleteValue: 2 when the value is not there.
  DWORD DeleteValue(std::string_view name) const;
  // RegDeleteKey of a key below this one (a path is accepted). On the 95
  // identity a key with sub keys goes with its whole subtree; on NT that
  // fails with 5 and deletes nothing. 2 when missing; a root cannot go (5).
  DWORD DeleteKey(std::string_view subPath) const;
  // Deletes the key and everything below it on either identity (tools).
  DWORD DeleteTree(std::string_view subPath) const;

  // RegEnumKeyEx: sub keys by name without regard to case. On entry
  // *nameLength is ignored; the name buffer's size is the span's. A name
  // that does not fit with its terminator gives 234; past the end 259.
  // On success *nameLength is the name's length without the terminator.
  DWORD EnumKey(DWORD index, std::span<char> name, DWORD* nameLength) const;
  DWORD EnumKey(DWORD index, std::string& name) const;
  // RegEnumValue: values in the order they were created. Name as EnumKey;
  // data as QueryValue (null data: the size only; too small: 234). type and
  // dataSize may be null.
  DWORD EnumValue(DWORD index, std::span<char> name, DWORD* nameLength, DWORD* type,
                  std::span<BYTE> data, DWORD* dataSize) const;
  DWORD EnumValue(DWORD index, Value& value) const;

  // RegQueryInfoKey.
  DWORD QueryInfo(KeyInfo& info) const;
  // RegFlushKey: every change is already durable when its call returns.
  DWORD Flush() const;

  // The key's full path from its root ("HKEY_LOCAL_MACHINE\Software\...").
  std::string Path() const;
  DWORD Access() const { return m_access; }

 private:
  friend class Store;
  friend DWORD ConnectRegistry(std::string_view, Root, Key&);
  std::shared_ptr<Store> m_store;
  long long m_id = 0;  // row of the key
  DWORD m_access = 0;
};

// RegConnectRegistry: an empty name or this computer's own name (with or
// without leading backslashes, any case) gives the local root; any other
// name fails with 53. Only HKEY_LOCAL_MACHINE and HKEY_USERS connect (87).
DWORD ConnectRegistry(std::string_view machineName, Root root, Key& result);

// All-or-nothing: while a Transaction lives, the calls of this thread on the
// current member's registry join one database transaction, committed by
// Commit() and rolled back otherwise. Other threads of the process wait.
class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // 0 when the transaction began (otherwise nothing joins it).
  DWORD Status() const { return m_status; }
  DWORD Commit();

 private:
  std::shared_ptr<Store> m_store;
  DWORD m_status = 0;
  bool m_open = false;
};

// Where the seeded event log file lives on a new member.
inline constexpr std::string_view kSeedEventLogFile = "C:\\Pelmor\\QKUSO.evt";

}  // namespace qk::registry
