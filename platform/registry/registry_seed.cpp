// What a new member's registry starts with: where the product is installed,
// its pooled drive and event file, and the logon user's browser cache.
#include <cstring>
#include <string>

#include "platform/registry/registry_store.h"

namespace qk::registry {

namespace {

// Gives the row at the end of the path, inserting the lasting keys that are missing. A failed
// insert gives 0, which ends the walk and is returned. Empty names are not refused as SplitPath
// does, so paths must have no leading or doubled backslash.
long long EnsurePath(Store& store, long long parent, std::string_view path) {
  while (!path.empty() && parent != 0) {
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    auto id = store.Child(parent, part);
    parent = id ? *id : store.InsertKey(parent, part, false);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return parent;
}

void SetRaw(Store& store, long long key, std::string_view name, DWORD type, std::span<const BYTE> data) {
  // Lets callers pass EnsurePath's result straight in: a path that could not be made is skipped
  // here.
  if (key == 0) return;
  Statement s(store.Db(),
              "INSERT INTO vals(key, name, type, data) VALUES(?,?,?,?)"
              " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
  s.Bind(1, key).BindText(2, name).Bind(3, type).BindBlob(4, data);
  s.Step();
}

void SetText(Store& store, long long key, std::string_view name, std::string_view text) {
  // Stored with its terminator, as Key::SetString does: the 9 characters of "C:\Pelmor" become 10
  // bytes.
  std::string withNul(text);
  withNul.push_back('\0');
  SetRaw(store, key, name, REG_SZ,
         std::span<const BYTE>(reinterpret_cast<const BYTE*>(withNul.data()), withNul.size()));
}

constexpr std::string_view kRootDirectory = "C:\\Pelmor";
constexpr std::string_view kBrowserCache = "C:\\Windows\\Temporary Internet Files";
constexpr DWORD kCacheLimitKb = 20480;

}  // namespace

void Store::Seed() {
  // Init has to have filled m_roots and m_pooledDrive by now. It calls this only when it has just
  // created the schema, so later changes to these values are not overwritten.
  long long hklm = m_roots[static_cast<DWORD>(Root::LocalMachine)];
  long long config = EnsurePath(*this, hklm, "Software\\Varko\\Pelmor\\Configuration");
  SetText(*this, config, "RootDirectory", kRootDirectory);
  SetText(*this, EnsurePath(*this, config, "Utilities"), "ProgramLocation", kRootDirectory);
  long long components = EnsurePath(*this, hklm, "Software\\Varko\\Pelmor\\Components");
  // The pooled drive is the name of the first sub key of PelmorDrives.
  char letter[2] = {m_pooledDrive, '\0'};
  EnsurePath(*this, components, std::string("FileSystem\\PelmorDrives\\") + letter);
  SetText(*this, EnsurePath(*this, components, "EventLogging"), "FileName", kSeedEventLogFile);
}

// Runs when UserHive has just inserted the hive, inside the same write.
void Store::SeedUser(long long hive) {
  SetText(*this, EnsurePath(*this, hive, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
          "Cache", kBrowserCache);
  // 20480 is 0x5000, stored as the bytes 00 50 00 00, the layout Key::SetDword writes.
  BYTE limit[4];
  std::memcpy(limit, &kCacheLimitKb, 4);  // little-endian host
  SetRaw(*this,
         EnsurePath(*this, hive, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content"),
         "CacheLimit", REG_DWORD, limit);
}

}  // namespace qk::registry
