// Structured storage: IStorage (a folder of named elements) and IStream (a
// stream of bytes), with the STGM flags' meaning: access (a stream opened
// for reading refuses writes), sharing (an element held STGM_SHARE_EXCLUSIVE
// reopens with STG_E_ACCESSDENIED, and is destroyed or replaced only when
// nobody holds it), creation (STGM_CREATE replaces, otherwise an existing
// element gives STG_E_FILEALREADYEXISTS). Changes are direct; Commit has
// nothing left to do.
//
// Two kinds: in memory (StgCreateDocfile with no name), and a host folder
// (a stream is a file, a sub-storage a folder) for tests and tools.
#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace qk {

using ULARGE_INTEGER = std::uint64_t;
using LARGE_INTEGER = std::int64_t;

enum : DWORD {
  STGM_READ = 0x0,
  STGM_WRITE = 0x1,
  STGM_READWRITE = 0x2,
  STGM_SHARE_DENY_NONE = 0x40,
  STGM_SHARE_DENY_READ = 0x30,
  STGM_SHARE_DENY_WRITE = 0x20,
  STGM_SHARE_EXCLUSIVE = 0x10,
  STGM_DIRECT = 0x0,
  STGM_TRANSACTED = 0x10000,
  STGM_FAILIFTHERE = 0x0,
  STGM_CREATE = 0x1000,
  STGM_DELETEONRELEASE = 0x4000000,
};

enum : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2 };
enum : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum : DWORD { STGC_DEFAULT = 0 };

struct STATSTG {
  OLECHAR* pwcsName;  // CoTaskMemAlloc'ed; null with STATFLAG_NONAME
  DWORD type;
  ULARGE_INTEGER cbSize;
  std::uint64_t mtime, ctime, atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

class ISequentialStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

class IStream : public ISequentialStream {
 public:
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;
};

class IEnumSTATSTG : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** clone) = 0;
};

class IStorage : public IUnknown {
 public:
  virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                               IStream** stream) = 0;
  virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                             IStream** stream) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                IStorage** storage) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, OLECHAR** exclude,
                              DWORD reserved, IStorage** storage) = 0;
  virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, OLECHAR** excludeNames, IStorage* target) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  virtual HRESULT SetElementTimes(const OLECHAR* name, const void* created, const void* accessed,
                                  const void* modified) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

inline constexpr IID IID_ISequentialStream = com::GuidLiteral("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr IID IID_IStream = com::GuidLiteral("0000000C-0000-0000-C000-000000000046");
inline constexpr IID IID_IStorage = com::GuidLiteral("0000000B-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumSTATSTG = com::GuidLiteral("0000000D-0000-0000-C000-000000000046");

// No name: a new storage in memory. A name: the host folder of that Windows
// path as a folder storage (STGM_CREATE empties it; otherwise an existing
// one gives STG_E_FILEALREADYEXISTS).
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage);
// An existing folder storage by its Windows path.
HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, OLECHAR** exclude, DWORD reserved,
                       IStorage** storage);

namespace com {
// A host folder as a storage (it is created when missing).
HRESULT OpenFolderStorage(const std::filesystem::path& hostFolder, DWORD mode, IStorage** storage);
}  // namespace com

}  // namespace qk
