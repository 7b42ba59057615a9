// The shell as far as programs walk it to reach the Dial-Up Networking
// folder: the shell's allocator, the desktop folder, the path of My
// Computer\Dial-Up Networking (the two namespace ids of My Computer and
// Dial-Up Networking, "::{...}" each, joined by a backslash; other names
// fail), that
// folder's objects (first "Make New Connection", then one per phone-book
// entry) and ShellExecuteExA of an item id list. Invoking Make New
// Connection starts the system's wizard, the program "rnawizard.exe" (the
// stand-in of outside/dialup), or fails with that start's error. The
// objects are COM-shaped but nothing is activated through the COM layer.
#pragma once
#include <cstdint>

#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/windows/window.h"

namespace qk {

using windows::HWND;

// An item id: its size in bytes (with cb itself), then its data. A list
// ends with a cb of 0.
#pragma pack(push, 1)
struct SHITEMID {
  std::uint16_t cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)

// The size of a whole list in bytes, without its terminator.
UINT IdListSize(const ITEMIDLIST* list);

class IMalloc : public IUnknown {
 public:
  virtual void* Alloc(std::size_t size) = 0;
  virtual void* Realloc(void* block, std::size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual std::size_t GetSize(void* block) = 0;
};
inline constexpr IID IID_IMalloc = com::GuidLiteral("00000002-0000-0000-C000-000000000046");

class IEnumIDList : public IUnknown {
 public:
  // Up to count relative lists (one item each) from the allocator; S_OK when
  // all were given, S_FALSE at the end.
  virtual HRESULT Next(ULONG count, ITEMIDLIST** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};
inline constexpr IID IID_IEnumIDList = com::GuidLiteral("000214F2-0000-0000-C000-000000000046");

enum : DWORD { SHCONTF_FOLDERS = 0x20, SHCONTF_NONFOLDERS = 0x40, SHCONTF_INCLUDEHIDDEN = 0x80 };

class IShellFolder : public IUnknown {
 public:
  // The list (from the allocator) of a path relative to this folder.
  virtual HRESULT ParseDisplayName(HWND owner, void* bindContext, const char16_t* name, ULONG* eaten,
                                   ITEMIDLIST** list, ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** items) = 0;
  virtual HRESULT BindToObject(const ITEMIDLIST* list, void* bindContext, REFIID iid, void** object) = 0;
};
inline constexpr IID IID_IShellFolder = com::GuidLiteral("000214E6-0000-0000-C000-000000000046");

// The shell's allocator (one per process; Release frees nothing).
HRESULT SHGetMalloc(IMalloc** allocator);
// The desktop, root of the name space.
HRESULT SHGetDesktopFolder(IShellFolder** folder);

enum : ULONG {
  SEE_MASK_IDLIST = 0x4,
  SEE_MASK_INVOKEIDLIST = 0xC,
  SEE_MASK_NOCLOSEPROCESS = 0x40,
  SEE_MASK_FLAG_NO_UI = 0x400,
};

struct SHELLEXECUTEINFOA {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOA);
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  const char* lpVerb = nullptr;
  const char* lpFile = nullptr;
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 0;
  HINSTANCE hInstApp = nullptr;
  void* lpIDList = nullptr;
};

// Invokes the item of lpIDList (SEE_MASK_INVOKEIDLIST). False with the
// last error: the start's error for Make New Connection, 1155 for an item
// with nothing to run, 87 for a bad request or list.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

}  // namespace qk
