/*
 * Serves a small shell name space: the desktop, My Computer and, inside it, Dial-Up Networking
 * with its phone book entries. Places travel as id lists, which MakeList packs from Item records
 * and ReadList checks and unpacks. Folder turns display names or lists into paths and hands out
 * enumerators, and ShellExecuteExA starts a program for the new-connection item. Lists come from
 * one shared allocator, the one SHGetMalloc returns, so callers free them through it. Folders and
 * enumerators start with one reference, which belongs to the caller.
 */
#include "platform/shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/process/process.h"
#include "platform/process/system_libraries.h"
#include "platform/ras/ras.h"

namespace qk {
namespace {

constexpr std::string_view kMyComputer = "{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr std::string_view kDialUpNetworking = "{992CFFA0-F557-101A-88EC-00DD010CCC48}";
constexpr const char* kNewConnectionProgram = "rnawizard.exe";
constexpr DWORD kNoAssociation = 1155;
constexpr HRESULT kInvalidArgument = MakeHresult(0x80070057);

// What an item id holds: a kind byte, then its name.
enum ItemKind : BYTE { kFolderItem = 1, kNewConnectionItem = 2, kEntryItem = 3 };

struct Item {
  ItemKind kind;
  std::string name;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values, which bytes above 0x7F become
  // where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The allocator: blocks carry their size in front.
class ShellAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMalloc) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The allocator is a static object, so the counts are fixed and Release never reports zero or
  // deletes anything.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The memory is zeroed, and MakeList relies on that for its end marker. The caller gets the
  // address just past the size field, so Realloc, Free and GetSize step back by one size_t and
  // accept only blocks from here.
  void* Alloc(std::size_t size) override {
    auto* block = static_cast<std::size_t*>(std::calloc(1, size + sizeof(std::size_t)));
    if (!block) return nullptr;
    *block = size;
    return block + 1;
  }
  void* Realloc(void* block, std::size_t size) override {
    if (!block) return Alloc(size);
    auto* head = static_cast<std::size_t*>(block) - 1;
    auto* grown = static_cast<std::size_t*>(std::realloc(head, size + sizeof(std::size_t)));
    // When realloc fails the old block is untouched and still belongs to the caller.
    if (!grown) return nullptr;
    *grown = size;
    return grown + 1;
  }
  void Free(void* block) override {
    if (block) std::free(static_cast<std::size_t*>(block) - 1);
  }
  std::size_t GetSize(void* block) override { return block ? *(static_cast<std::size_t*>(block) - 1) : 0; }
};

ShellAllocator& Allocator() {
  static ShellAllocator allocator;
  return allocator;
}

// Each item is a two-byte length that counts itself, a kind byte and the name without a NUL; a
// zero length ends the list. One item named "ab" takes 2 + 1 + 2 = 5 bytes, and the list 7.
// Returns null when memory runs out.
ITEMIDLIST* MakeList(const std::vector<Item>& items) {
  size_t size = sizeof(std::uint16_t);
  for (const auto& item : items) size += sizeof(std::uint16_t) + 1 + item.name.size();
  auto* bytes = static_cast<BYTE*>(Allocator().Alloc(size));
  if (!bytes) return nullptr;
  BYTE* at = bytes;
  for (const auto& item : items) {
    const auto cb = static_cast<std::uint16_t>(sizeof(std::uint16_t) + 1 + item.name.size());
    // Copied bytewise because an item of odd length leaves the next length field unaligned. The
    // final zero length is not written, as Alloc cleared the block.
    std::memcpy(at, &cb, sizeof cb);
    at[sizeof cb] = item.kind;
    std::memcpy(at + sizeof cb + 1, item.name.data(), item.name.size());
    at += cb;
  }
  return reinterpret_cast<ITEMIDLIST*>(bytes);
}

// False for a list that is not ours.
bool ReadList(const ITEMIDLIST* list, std::vector<Item>& items) {
  // Items are appended to what the vector already holds, which BindToObject uses to extend its own
  // path. After a false return some may have been added.
  const auto* at = reinterpret_cast<const BYTE*>(list);
  // The bound stops a list without an end marker: at most 63 items and the marker are read.
  for (int guard = 0; guard < 64; ++guard) {
    std::uint16_t cb;
    std::memcpy(&cb, at, sizeof cb);
    if (cb == 0) return true;
    // The smallest item is 3 bytes, a length and a kind. A smaller length would make the name's
    // size below wrap around.
    if (cb < sizeof cb + 1 || at[sizeof cb] < kFolderItem || at[sizeof cb] > kEntryItem) return false;
    items.push_back({static_cast<ItemKind>(at[sizeof cb]),
                     std::string(reinterpret_cast<const char*>(at + sizeof cb + 1), cb - sizeof cb - 1)});
    at += cb;
  }
  return false;
}

// Exactly two folder items, My Computer and then Dial-Up Networking; a longer path does not match.
bool IsDialUpFolder(const std::vector<Item>& items) {
  return items.size() == 2 && items[0].kind == kFolderItem && EqualNoCase(items[0].name, kMyComputer) &&
         items[1].kind == kFolderItem && EqualNoCase(items[1].name, kDialUpNetworking);
}

template <class Interface>
class Counted : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == Iid()) {
      *object = this;
      // The pointer handed out counts as a new reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    // Kept in a local because the object, and its counter with it, may be gone by the return.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;
  virtual const IID& Iid() const = 0;

 private:
  std::atomic<ULONG> m_references{1};
};

class ItemEnumerator final : public Counted<IEnumIDList> {
 public:
  explicit ItemEnumerator(std::vector<Item> items) : m_items(std::move(items)) {}
  HRESULT Next(ULONG count, ITEMIDLIST** out, ULONG* fetched) override {
    // The count may be left out only when a single item is asked for, since the return value then
    // tells enough.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    // Each list is a separate one-item allocation that the caller frees. With 2 items left and 3
    // asked for, fetched is 2 and the result S_FALSE.
    for (; given < count && m_next < m_items.size(); ++given) out[given] = MakeList({m_items[m_next++]});
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_next = std::min(m_items.size(), m_next + count);
    return m_next < m_items.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  const IID& Iid() const override { return IID_IEnumIDList; }
  std::vector<Item> m_items;
  size_t m_next = 0;
};

// A folder at a path of the name space: the desktop (no items) or Dial-Up
// Networking.
class Folder final : public Counted<IShellFolder> {
 public:
  explicit Folder(std::vector<Item> path) : m_path(std::move(path)) {}

  HRESULT ParseDisplayName(HWND, void*, const char16_t* name, ULONG* eaten, ITEMIDLIST** list, ULONG*) override {
    if (!name || !list) return E_POINTER;
    *list = nullptr;
    // Names are parsed from the desktop only, so they are always full paths.
    if (!m_path.empty()) return kInvalidArgument;
    std::string text;
    for (const char16_t* p = name; *p; ++p) {
      // Only ASCII passes, which makes the narrowing to char lossless.
      if (*p > 0x7F) return kInvalidArgument;
      text += static_cast<char>(*p);
    }
    std::vector<Item> items;
    size_t start = 0;
    // The <= lets an empty part after a trailing backslash be seen and refused; with < it would be
    // dropped silently.
    while (start <= text.size()) {
      size_t end = text.find('\\', start);
      if (end == std::string::npos) end = text.size();
      std::string_view part = std::string_view(text).substr(start, end - start);
      // A part is "::" and at least one more character; the prefix is not stored in the item.
      if (part.size() < 3 || part.substr(0, 2) != "::") return kInvalidArgument;
      items.push_back({kFolderItem, std::string(part.substr(2))});
      start = end + 1;
    }
    const bool myComputer = items.size() == 1 && EqualNoCase(items[0].name, kMyComputer);
    if (!myComputer && !IsDialUpFolder(items)) return kInvalidArgument;
    *list = MakeList(items);
    if (!*list) return E_OUTOFMEMORY;
    if (eaten) *eaten = static_cast<ULONG>(text.size());
    return S_OK;
  }

  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
    if (!out) return E_POINTER;
    std::vector<Item> items;
    // Other folders, or a call without the non-folder flag, get an empty enumerator and not an
    // error.
    if (IsDialUpFolder(m_path) && (flags & SHCONTF_NONFOLDERS)) {
      items.push_back({kNewConnectionItem, "Make New Connection"});
      std::vector<std::string> entries;
      // The library is checked first, so the phone book is not read when it is marked absent. If
      // reading fails, the new-connection item is still listed.
      if (!process::IsMarkedAbsent("rasapi32.dll") && ras::ListPhonebookEntries(nullptr, entries) == 0)
        for (auto& entry : entries) items.push_back({kEntryItem, std::move(entry)});
    }
    *out = new ItemEnumerator(std::move(items));
    return S_OK;
  }

  HRESULT BindToObject(const ITEMIDLIST* list, void*, REFIID iid, void** object) override {
    if (!list || !object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IShellFolder) return E_NOINTERFACE;
    // The list is relative to this folder, so its items go after the folder's own path and the
    // whole is checked. From the desktop one or two items can match; from Dial-Up Networking any
    // further item makes the path too long.
    std::vector<Item> path = m_path;
    if (!ReadList(list, path)) return kInvalidArgument;
    const bool myComputer = path.size() == 1 && EqualNoCase(path[0].name, kMyComputer);
    if (!myComputer && !IsDialUpFolder(path)) return kInvalidArgument;
    *object = static_cast<IShellFolder*>(new Folder(std::move(path)));
    return S_OK;
  }

 private:
  const IID& Iid() const override { return IID_IShellFolder; }
  std::vector<Item> m_path;
};

}  // namespace

// Leaves out the two-byte end marker: a list with one item named "ab" gives 5, so a full copy
// needs 2 bytes more. Null gives 0.
UINT IdListSize(const ITEMIDLIST* list) {
  if (!list) return 0;
  const auto* at = reinterpret_cast<const BYTE*>(list);
  UINT size = 0;
  for (;;) {
    std::uint16_t cb;
    std::memcpy(&cb, at + size, sizeof cb);
    if (cb == 0) return size;
    size += cb;
  }
}

HRESULT SHGetMalloc(IMalloc** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = &Allocator();
  return S_OK;
}

// The empty path stands for the desktop. Each call makes a new object that the caller releases.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = new Folder({});
  return S_OK;
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  std::vector<Item> items;
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA) ||
      (info->fMask & SEE_MASK_INVOKEIDLIST) != SEE_MASK_INVOKEIDLIST || !info->lpIDList ||
      !ReadList(static_cast<const ITEMIDLIST*>(info->lpIDList), items) || items.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The last item is the thing to run and the ones before it are its folder. The check above ruled
  // out an empty list, so end() - 1 is valid.
  std::vector<Item> folder(items.begin(), items.end() - 1);
  if (!IsDialUpFolder(folder) || items.back().kind != kNewConnectionItem) {
    SetLastError(kNoAssociation);
    return FALSE;
  }
  auto started = process::StartProcess(nullptr, kNewConnectionProgram);
  if (!started) return FALSE;
  // By Win32 convention a value above 32 here means success; it is not a real handle.
  info->hInstApp = reinterpret_cast<HINSTANCE>(std::uintptr_t{42});
  return TRUE;
}

}  // namespace qk
