/*
 * Turns calls on registry keys into SQL against the machine's shared SQLite store. A Key is a
 * shared Store pointer, a row id and an access mask; reads and writes first check that the row
 * still exists, so a handle notices when another process deleted its key. Paths are split into
 * names, then walked one row at a time from the handle's own row. Errors are returned as Win32
 * numbers, and Fail also leaves them as the last error, which is how OpenRoot reports, having no
 * number to return. A Transaction must begin before the calls that are to join it, and it holds
 * the store until Commit or its destructor.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/registry/registry_store.h"

namespace qk::registry {

namespace {

// In bytes, without the terminator. SplitPath enforces it, and the string form of EnumKey sizes
// its buffer from it, so the two have to change together.
constexpr size_t kMaxKeyNameLength = 255;

struct RootEntry {
  Root root;
  std::string_view full;
  std::string_view brief;
};
// The full names are stored data as well: Store::Init looks up its top rows by RootName, so a
// changed spelling would make it insert a new, empty root beside the old one.
constexpr RootEntry kRoots[] = {
    {Root::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},     {Root::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {Root::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},   {Root::Users, "HKEY_USERS", "HKU"},
    {Root::CurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"}, {Root::DynData, "HKEY_DYN_DATA", "HKDD"},
};

// Splits a sub path into its names. Leading and trailing backslashes are
// accepted; an empty name inside the path or an over-long one is not.
DWORD SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
  // The parts are views into the caller's string, which has to outlive them. An empty path, or one
  // of backslashes only, gives no parts and success, and so names the starting key itself.
  parts.clear();
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    // "Software\Classes" cuts at 8: "Software" is stored, then "Classes", where find gives npos
    // and ends the loop. In "A\\B" with a doubled backslash the second round finds a cut at 0, an
    // empty part, and fails with 87.
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    if (part.empty() || part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return 0;
}

// Walks existing keys; 2 at the first missing one.
DWORD Resolve(Store& store, long long from, const std::vector<std::string_view>& parts, long long& id) {
  // With no parts the answer is the starting row itself, without any lookup, so callers check
  // beforehand that it exists. On failure id is left at the last key found and is not a result.
  id = from;
  for (auto part : parts) {
    auto child = store.Child(id, part);
    if (!child) return ERROR_FILE_NOT_FOUND;
    id = *child;
  }
  return 0;
}

// The value row a statement stepped to (name, type, data), if any.
bool ReadValueRow(Statement& s, Value& row) {
  // A failed step looks like a missing row here; Step has kept its code for TakeStepError to pick
  // up.
  if (s.Step() != SQLITE_ROW) return false;
  row.name = s.Text(0);
  row.type = static_cast<DWORD>(s.Int(1));
  row.data = s.Blob(2);
  return true;
}

// One value of a live key, read under the read lock: by name (2 when
// missing) or by place in the order (259 past the end).
DWORD ReadNamedValue(Store& store, long long key, std::string_view name, Value& row) {
  return store.Read([&]() -> DWORD {
    // Without this check a deleted key would look like a live key lacking the value, giving 2
    // instead of 1018.
    if (!store.KeyExists(key)) return ERROR_KEY_DELETED;
    Statement s(store.Db(), "SELECT name, type, data FROM vals WHERE key=? AND name=?");
    s.Bind(1, key).BindText(2, name);
    return ReadValueRow(s, row) ? DWORD(0) : DWORD(ERROR_FILE_NOT_FOUND);
  });
}

DWORD ReadValueAt(Store& store, long long key, DWORD index, Value& row) {
  return store.Read([&]() -> DWORD {
    if (!store.KeyExists(key)) return ERROR_KEY_DELETED;
    // Row ids grow as values are added, so ordering by id is creation order. The index is a
    // position, not a stable number: after value 0 is deleted, the former value 1 answers to index
    // 0.
    Statement s(store.Db(), "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
    s.Bind(1, key).Bind(2, index);
    return ReadValueRow(s, row) ? DWORD(0) : DWORD(ERROR_NO_MORE_ITEMS);
  });
}

// Walks the path from a live key under the read lock.
DWORD ResolveExisting(Store& store, long long from, const std::vector<std::string_view>& parts, long long& id) {
  return store.Read([&]() -> DWORD {
    // Needed above all for an empty path, where Resolve looks nothing up and would hand back the
    // row of a deleted key as found.
    if (!store.KeyExists(from)) return ERROR_KEY_DELETED;
    return Resolve(store, from, parts, id);
  });
}

// Copies data out with the platform's size probe.
DWORD CopyData(const std::vector<BYTE>& data, std::span<BYTE> buffer, DWORD* size) {
  DWORD needed = static_cast<DWORD>(data.size());
  // A null buffer asks for the size and succeeds, even when size is null too. With 10 bytes of
  // data and a 4-byte buffer the answer is 234 with *size = 10, and nothing is copied.
  if (buffer.data() == nullptr) {
    if (size) *size = needed;
    return 0;
  }
  if (buffer.size() < data.size()) {
    if (size) *size = needed;
    return ERROR_MORE_DATA;
  }
  if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
  if (size) *size = needed;
  return 0;
}

// Copies a name with its terminator; 234 when it does not fit.
DWORD CopyName(const std::string& name, std::span<char> buffer, DWORD* length) {
  // "Run" needs 4 bytes: a 3-byte buffer gives 234. Neither the buffer nor *length is touched
  // then, so the caller learns only that more room is needed.
  if (buffer.data() == nullptr || buffer.size() < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer.data(), name.data(), name.size());
  buffer[name.size()] = '\0';
  if (length) *length = static_cast<DWORD>(name.size());
  return 0;
}

// Lets a failing call set the thread's last error and return the same number in one expression.
// Successful calls do not reset the last error.
DWORD Fail(DWORD e) {
  SetLastError(e);
  return e;
}

}  // namespace

std::string_view RootName(Root root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.full;
  // A value outside the table gives an empty view.
  return {};
}

bool ParseRootName(std::string_view name, Root& root) {
  for (const auto& r : kRoots)
    if (EqualNoCase(name, r.full) || EqualNoCase(name, r.brief)) {
      root = r.root;
      return true;
    }
  return false;
}

// ---- Key

Key::Key(Key&& other) noexcept
    : m_store(std::move(other.m_store)), m_id(other.m_id), m_access(other.m_access) {
  // The moved-from store pointer is null already, which is what makes the other key closed; the
  // row id is cleared to match.
  other.m_id = 0;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    m_store = std::move(other.m_store);
    m_id = other.m_id;
    m_access = other.m_access;
    other.m_id = 0;
  }
  return *this;
}

Key::~Key() = default;

void Key::Close() {
  m_store.reset();
  m_id = 0;
  m_access = 0;
}

// Both handles share one Store, yet closing one leaves the other open. The row is not looked up,
// so duplicating a handle whose key was deleted succeeds and the copy's later calls fail.
Key Key::Duplicate() const {
  Key k;
  k.m_store = m_store;
  k.m_id = m_id;
  k.m_access = m_access;
  return k;
}

// Returns a closed Key on failure, with the reason in the last error. Exceptions from finding the
// machine or opening the store end here as ERROR_CANTOPEN.
Key Key::OpenRoot(Root root) {
  Key k;
  try {
    const machine::Machine& m = machine::Machine::Current();
    DWORD e = 0;
    auto store = Store::ForMachine(m, e);
    if (!store) {
      Fail(e ? e : ERROR_CANTOPEN);
      return k;
    }
    long long id = store->RootId(root, e);
    // A row id of 0 stands for no key, so it is refused even when no error number came with it.
    if (e || id == 0) {
      Fail(e ? e : ERROR_INVALID_HANDLE);
      return k;
    }
    k.m_store = std::move(store);
    k.m_id = id;
    k.m_access = KEY_ALL_ACCESS;
  } catch (const std::exception&) {
    Fail(ERROR_CANTOPEN);
  }
  return k;
}

DWORD Key::Open(std::string_view subPath, Key& result, DWORD access) const {
  // Closed first so that a failed call cannot leave an earlier key in result. It follows that
  // result must be a different object from this key: closing it would close this one too, and the
  // call would end with ERROR_INVALID_HANDLE.
  result.Close();
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  std::vector<std::string_view> parts;
  if (DWORD e = SplitPath(subPath, parts)) return Fail(e);
  long long id = 0;
  DWORD e = ResolveExisting(*m_store, m_id, parts, id);
  if (e) return Fail(e);
  result.m_store = m_store;
  result.m_id = id;
  result.m_access = access;
  return 0;
}

DWORD Key::Create(std::string_view subPath, Key& result, DWORD options, DWORD access, DWORD* disposition) const {
  result.Close();
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  std::vector<std::string_view> parts;
  if (DWORD e = SplitPath(subPath, parts)) return Fail(e);
  const bool wantVolatile = (options & REG_OPTION_VOLATILE) != 0;
  long long id = 0;
  bool created = false;
  // Most creates find the key there: look first without taking the write lock.
  DWORD e = ResolveExisting(*m_store, m_id, parts, id);
  // Only a missing part leads to the write. The whole path is walked again there, because another
  // process may have created or deleted keys since the first look; if it created them all, created
  // stays false and the disposition says opened.
  if (e == ERROR_FILE_NOT_FOUND) {
    e = m_store->Write([&]() -> DWORD {
      bool parentVolatile = false;
      if (!m_store->KeyExists(m_id, &parentVolatile)) return ERROR_KEY_DELETED;
      id = m_id;
      for (auto part : parts) {
        if (auto child = m_store->Child(id, part)) {
          id = *child;
          // Called for its second result: the flag has to describe the key just entered before the
          // next part is judged against it.
          m_store->KeyExists(id, &parentVolatile);
          continue;
        }
        // A volatile key is removed after a host restart, and a lasting child would be left
        // without a parent. Creating "V\X" without the volatile option under a volatile V
        // therefore stops at X with 1021.
        if (parentVolatile && !wantVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        id = m_store->InsertKey(id, part, wantVolatile);
        if (id == 0) return ERROR_REGISTRY_IO_FAILED;
        parentVolatile = wantVolatile;
        // Once one part is missing, the parts after it are missing too, so the flag also tells
        // that the last key is new. For "A\B\C" with only A present, B and C are inserted and the
        // result is C's row.
        created = true;
      }
      return 0;
    });
  }
  if (e) return Fail(e);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  result.m_store = m_store;
  result.m_id = id;
  result.m_access = access;
  return 0;
}

DWORD Key::QueryValue(std::string_view name, DWORD* type, std::span<BYTE> buffer, DWORD* size) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  Value row;
  DWORD e = ReadNamedValue(*m_store, m_id, name, row);
  if (e) return Fail(e);
  // Set before the copy, so a caller whose buffer is too small still learns the type along with
  // the needed size.
  if (type) *type = row.type;
  e = CopyData(row.data, buffer, size);
  return e ? Fail(e) : 0;
}

DWORD Key::GetValue(std::string_view name, Value& value) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  Value row;  // the caller's value stays as it was on failure
  DWORD e = ReadNamedValue(*m_store, m_id, name, row);
  if (e) return Fail(e);
  // The name comes from the row, so it has the case the value was created with, not the case asked
  // for.
  value = std::move(row);
  return 0;
}

DWORD Key::SetValue(std::string_view name, DWORD type, std::span<const BYTE> data) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  DWORD e = m_store->Write([&]() -> DWORD {
    // The values table does not itself refuse a row for a missing key, so this check, made within
    // the same write as the insert, is what keeps values from being added to a deleted one.
    if (!m_store->KeyExists(m_id)) return ERROR_KEY_DELETED;
    // An existing value keeps its name's case and its place in the order.
    Statement s(m_store->Db(),
                "INSERT INTO vals(key, name, type, data) VALUES(?,?,?,?)"
                " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
    // An upsert returns no rows, so SQLITE_DONE is its one success code. The name conflict is
    // found through the case-blind unique index, which makes "Cache" and "CACHE" the same value.
    int rc = s.Bind(1, m_id).BindText(2, name).Bind(3, type).BindBlob(4, data).Step();
    return rc == SQLITE_DONE ? 0 : m_store->DbError(rc);
  });
  return e ? Fail(e) : 0;
}

DWORD Key::SetString(std::string_view name, std::string_view text, DWORD type) const {
  // The stored data includes the terminator, as the platform's string values do: "abc" becomes 4
  // bytes, and that is the size QueryValue reports.
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  return SetValue(name, type, data);
}

DWORD Key::SetDword(std::string_view name, DWORD value) const {
  // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  return SetValue(name, REG_DWORD, data);
}

DWORD Key::DeleteValue(std::string_view name) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  DWORD e = m_store->Write([&]() -> DWORD {
    if (!m_store->KeyExists(m_id)) return ERROR_KEY_DELETED;
    Statement s(m_store->Db(), "DELETE FROM vals WHERE key=? AND name=?");
    int rc = s.Bind(1, m_id).BindText(2, name).Step();
    if (rc != SQLITE_DONE) return m_store->DbError(rc);
    // A DELETE that matches nothing still ends in SQLITE_DONE, so the change count tells a missing
    // value apart. It belongs to the connection's latest change and has to be read before another
    // statement writes.
    return sqlite3_changes(m_store->Db()) > 0 ? DWORD(0) : DWORD(ERROR_FILE_NOT_FOUND);
  });
  return e ? Fail(e) : 0;
}

// Shared by DeleteKey and DeleteTree; it returns plain numbers and leaves Fail to them. An empty
// path resolves to the starting key, so DeleteKey("") deletes the very key the handle is open on.
static DWORD DeleteKeyImpl(Store& store, long long from, std::string_view subPath, bool tree, bool nt) {
  std::vector<std::string_view> parts;
  if (DWORD e = SplitPath(subPath, parts)) return e;
  return store.Write([&]() -> DWORD {
    if (!store.KeyExists(from)) return ERROR_KEY_DELETED;
    long long id = 0;
    if (DWORD e = Resolve(store, from, parts, id)) return e;
    // Comes before the sub key test and applies to both kinds of delete, so even DeleteTree is
    // refused when the path leads to a root or to a user's hive.
    if (store.IsProtected(id)) return ERROR_ACCESS_DENIED;
    // The NT rule, checked in the same write as the delete so that the two see the same sub keys.
    // One row is enough to refuse, hence LIMIT 1.
    if (!tree && nt) {
      Statement s(store.Db(), "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
      s.Bind(1, id);
      if (s.Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    }
    return store.DeleteSubtree(id);
  });
}

DWORD Key::DeleteKey(std::string_view subPath) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  DWORD e = DeleteKeyImpl(*m_store, m_id, subPath, false, m_store->IsNT());
  return e ? Fail(e) : 0;
}

DWORD Key::DeleteTree(std::string_view subPath) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  DWORD e = DeleteKeyImpl(*m_store, m_id, subPath, true, m_store->IsNT());
  return e ? Fail(e) : 0;
}

DWORD Key::EnumKey(DWORD index, std::span<char> name, DWORD* nameLength) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  std::string found;
  DWORD e = m_store->Read([&]() -> DWORD {
    if (!m_store->KeyExists(m_id)) return ERROR_KEY_DELETED;
    // The order is the name column's own case-blind collation. Indexes shift when keys come or go:
    // a caller deleting while it enumerates should keep asking for index 0 or work down from the
    // highest one.
    Statement s(m_store->Db(), "SELECT name FROM keys WHERE parent=? ORDER BY name LIMIT 1 OFFSET ?");
    s.Bind(1, m_id).Bind(2, index);
    if (s.Step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
    found = s.Text(0);
    return 0;
  });
  if (e) return Fail(e);
  e = CopyName(found, name, nameLength);
  return e ? Fail(e) : 0;
}

DWORD Key::EnumKey(DWORD index, std::string& name) const {
  // 255 bytes and the terminator, so a name that passed SplitPath fits. The caller's string is
  // assigned on success only.
  std::vector<char> buffer(kMaxKeyNameLength + 1);
  DWORD length = 0;
  DWORD e = EnumKey(index, buffer, &length);
  if (e == 0) name.assign(buffer.data(), length);
  return e;
}

DWORD Key::EnumValue(DWORD index, std::span<char> name, DWORD* nameLength, DWORD* type, std::span<BYTE> data,
                     DWORD* dataSize) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  Value row;
  DWORD e = ReadValueAt(*m_store, m_id, index, row);
  if (e) return Fail(e);
  // The name is copied first, and its failure ends the call before type or data are written. A 234
  // may thus mean the name or the data; in the second case the name and type are already filled
  // in.
  if (DWORD ne = CopyName(row.name, name, nameLength)) return Fail(ne);
  if (type) *type = row.type;
  if (data.data() == nullptr && dataSize == nullptr) return 0;
  e = CopyData(row.data, data, dataSize);
  return e ? Fail(e) : 0;
}

DWORD Key::EnumValue(DWORD index, Value& value) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  Value row;  // the caller's value stays as it was on failure
  DWORD e = ReadValueAt(*m_store, m_id, index, row);
  if (e) return Fail(e);
  value = std::move(row);
  return 0;
}

DWORD Key::QueryInfo(KeyInfo& info) const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  DWORD e = m_store->Read([&]() -> DWORD {
    if (!m_store->KeyExists(m_id)) return ERROR_KEY_DELETED;
    {
      // The cast makes length count bytes. On text it counts UTF-8 characters, and these names are
      // Windows-1252: the bytes 0xC4 0x80 would count as one. With no sub keys max gives NULL,
      // which coalesce turns into 0.
      Statement s(m_store->Db(),
                  "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent=?");
      s.Bind(1, m_id);
      if (s.Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
      info.subKeys = static_cast<DWORD>(s.Int(0));
      info.maxSubKeyLen = static_cast<DWORD>(s.Int(1));
    }
    Statement s(m_store->Db(),
                "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
                " FROM vals WHERE key=?");
    s.Bind(1, m_id);
    if (s.Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    info.values = static_cast<DWORD>(s.Int(0));
    info.maxValueNameLen = static_cast<DWORD>(s.Int(1));
    info.maxValueLen = static_cast<DWORD>(s.Int(2));
    return 0;
  });
  return e ? Fail(e) : 0;
}

DWORD Key::Flush() const {
  if (!m_store) return Fail(ERROR_INVALID_HANDLE);
  // KeyExists is called here outside Read and Write, so the mutex that guards the connection has
  // to be taken by hand.
  std::lock_guard lock(m_store->Mutex());
  if (!m_store->KeyExists(m_id)) return Fail(ERROR_KEY_DELETED);
  // Moves finished log pages into the database file without waiting for other readers or writers.
  // Its result is ignored because commits are already synced to the log, so none depends on it.
  sqlite3_wal_checkpoint_v2(m_store->Db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return 0;
}

std::string Key::Path() const {
  if (!m_store) return {};
  // A key opened through an alias root reports its real place: one below HKEY_CLASSES_ROOT gives
  // "HKEY_LOCAL_MACHINE\Software\Classes\...". A closed or deleted key gives an empty string.
  std::lock_guard lock(m_store->Mutex());
  return m_store->PathOf(m_id);
}

DWORD ConnectRegistry(std::string_view machineName, Root root, Key& result) {
  result.Close();
  // Tested before the name, so another root gives 87 even when the machine name is wrong as well.
  if (root != Root::LocalMachine && root != Root::Users) return Fail(ERROR_INVALID_PARAMETER);
  while (!machineName.empty() && machineName.front() == '\\') machineName.remove_prefix(1);
  if (!machineName.empty()) {
    std::string own;
    try {
      // The own name is needed only when a name was given; failing to get it counts as not finding
      // the machine, the same 53 as a name that differs.
      own = machine::Machine::Current().ComputerName();
    } catch (const std::exception&) {
      return Fail(ERROR_BAD_NETPATH);
    }
    if (!EqualNoCase(machineName, own)) return Fail(ERROR_BAD_NETPATH);
  }
  result = Key::OpenRoot(root);
  // OpenRoot returns no number, so the reason is read back from the last error, with no other call
  // in between that could change it.
  return result ? 0 : Fail(GetLastError());
}

// ---- Transaction

Transaction::Transaction() {
  try {
    DWORD e = 0;
    m_store = Store::ForMachine(machine::Machine::Current(), e);
    // A successful BeginUser leaves the store's mutex locked by this thread. Commit or the
    // destructor therefore has to run on the same thread.
    m_status = m_store ? m_store->BeginUser() : (e ? e : ERROR_CANTOPEN);
  } catch (const std::exception&) {
    m_status = ERROR_CANTOPEN;
  }
  m_open = m_store && m_status == 0;
}

Transaction::~Transaction() {
  // Only a transaction that began and was not committed is rolled back; in the other cases the
  // mutex is not held on its behalf.
  if (m_open) m_store->RollbackUser();
}

DWORD Transaction::Commit() {
  // If the begin failed, its own error is returned. After a finished Commit the status is 0, so a
  // second Commit gives ERROR_INVALID_HANDLE.
  if (!m_open) return m_status ? m_status : ERROR_INVALID_HANDLE;
  // Cleared before the commit, since CommitUser ends the transaction and unlocks even when it
  // fails; a rollback from the destructor would unlock a second time.
  m_open = false;
  return m_store->CommitUser();
}

}  // namespace qk::registry
