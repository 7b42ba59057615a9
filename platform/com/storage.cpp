/*
 * Structured storage kept either in memory or as a plain host folder, where a directory is a
 * storage and a file is a stream. The COM objects check names, modes and rights, then work on
 * StreamData and StorageData, which have one implementation for each medium. Opening a child takes
 * a hold in its parent's StorageData, and the child's destructor gives it back; a held element
 * can't be replaced, renamed or destroyed. A child shares ownership of its own data and its
 * parent's, so it can outlive the Storage it was opened from. Element names compare without regard
 * to ASCII case.
 */
#include "platform/com/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

// Counted in UTF-16 units without the terminator: a name of 31 units passes, one of 32 is refused.
constexpr size_t kMaxNameUnits = 31;

// The key under which elements and holds are compared. Just a to z change, so "Data" and "DATA"
// meet while accented letters keep their case. Both media and the hold table must fold alike, or a
// hold would miss its element.
std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return folded;
}

// Refuses null, empty and overlong names, control characters and the separators listed below. The
// methods that take an element name call this first, because the code after it builds string views
// and host paths from the pointer.
bool ValidName(const OLECHAR* name) {
  if (!name || !*name) return false;
  std::u16string_view n(name);
  if (n.size() > kMaxNameUnits) return false;
  return std::none_of(n.begin(), n.end(), [](char16_t c) { return c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'!'; });
}

// The low two bits are one value, not two flags: 0 reads, 1 writes, 2 does both, and 3 has no
// meaning. That is why CanRead and CanWrite compare values instead of testing bits.
DWORD Access(DWORD mode) { return mode & 0x3; }
bool CanWrite(DWORD mode) { return Access(mode) == STGM_WRITE || Access(mode) == STGM_READWRITE; }
bool CanRead(DWORD mode) { return Access(mode) == STGM_READ || Access(mode) == STGM_READWRITE; }
bool Exclusive(DWORD mode) { return (mode & 0x70) == STGM_SHARE_EXCLUSIVE; }
// Bits 4 to 6 hold the sharing mode as a number, where 0x40 (deny none) is the highest in use.
// Mode 0x12, read-write and exclusive, passes; 0x52 fails on its sharing part and 0x13 on its
// access part.
bool ValidMode(DWORD mode) { return Access(mode) != 3 && (mode & 0x70) <= STGM_SHARE_DENY_NONE; }

// Copies a name into task memory that the receiver frees with CoTaskMemFree. The extra unit is for
// the terminator: "abc" takes 4 units, 8 bytes. Null when the allocation fails.
OLECHAR* TaskName(std::u16string_view name) {
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, name.data(), name.size() * sizeof(OLECHAR));
  out[name.size()] = 0;
  return out;
}

// ---- What a stream's bytes are kept in.

class StreamData {
 public:
  // FileStreamData closes its descriptor in its destructor, and the data is held through pointers
  // to this base, so the destructor has to be virtual.
  virtual ~StreamData() = default;
  virtual std::uint64_t Size() = 0;
  // Offsets are explicit because the seek position belongs to the Stream object: several streams
  // can share the same bytes and each keep its own place. Reading at or past the end succeeds with
  // 0 bytes; false means a failed read.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, ULONG size, ULONG* read) = 0;
  virtual bool WriteAt(std::uint64_t offset, const void* buffer, ULONG size) = 0;
  virtual bool Resize(std::uint64_t size) = 0;
};

// Streams opened on one element share one object of this class, so each access to the bytes takes
// the lock.
class MemoryStreamData final : public StreamData {
 public:
  std::uint64_t Size() override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bytes.size();
  }
  bool ReadAt(std::uint64_t offset, void* buffer, ULONG size, ULONG* read) override {
    std::lock_guard<std::mutex> g(m_lock);
    // The offset is tested first because the subtraction is unsigned and would wrap past the end.
    // With 10 bytes held, reading 4 at offset 8 gives 2, and at offset 12 gives 0.
    std::uint64_t n = offset >= m_bytes.size() ? 0 : std::min<std::uint64_t>(size, m_bytes.size() - offset);
    // A read of 0 bytes may come with a null buffer, which memcpy must not be given even for a
    // zero size.
    if (n) std::memcpy(buffer, m_bytes.data() + offset, n);
    *read = static_cast<ULONG>(n);
    return true;
  }
  bool WriteAt(std::uint64_t offset, const void* buffer, ULONG size) override {
    std::lock_guard<std::mutex> g(m_lock);
    // Growing fills with zeros, so a write after a seek past the end leaves a zeroed gap: 2 bytes
    // at offset 5 of an empty stream make 7 bytes, the first five 0.
    if (offset + size > m_bytes.size()) m_bytes.resize(offset + size);
    if (size) std::memcpy(m_bytes.data() + offset, buffer, size);
    return true;
  }
  bool Resize(std::uint64_t size) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_bytes.resize(size);
    return true;
  }

 private:
  std::mutex m_lock;
  std::vector<BYTE> m_bytes;
};

// Owns the descriptor it is given and closes it at the end. pread and pwrite leave the
// descriptor's own file position unused.
class FileStreamData final : public StreamData {
 public:
  explicit FileStreamData(int fd) : m_fd(fd) {}
  ~FileStreamData() override { ::close(m_fd); }
  std::uint64_t Size() override {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, ULONG size, ULONG* read) override {
    // 0 is the end of the file and counts as success; a negative result is the error.
    ssize_t n = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
    *read = n > 0 ? static_cast<ULONG>(n) : 0;
    return n >= 0;
  }
  bool WriteAt(std::uint64_t offset, const void* buffer, ULONG size) override {
    const char* p = static_cast<const char*>(buffer);
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A failure
    // can come after part of the data is already in the file.
    while (size > 0) {
      ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
      if (n <= 0) return false;
      p += n, offset += static_cast<std::uint64_t>(n), size -= static_cast<ULONG>(n);
    }
    return true;
  }
  bool Resize(std::uint64_t size) override { return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

 private:
  int m_fd;
};

// ---- What a storage's elements are kept in, and who holds them open.

struct ElementInfo {
  std::u16string name;
  DWORD type;
  std::uint64_t size;
};

// The elements of one storage and the table of who has them open. The methods that touch elements
// don't look at the holds: Storage has to ask Held or Acquire before it changes anything.
class StorageData {
 public:
  virtual ~StorageData() = default;
  // Empty when there is no such element, else STGTY_STREAM or STGTY_STORAGE.
  virtual std::optional<DWORD> TypeOf(std::u16string_view name) = 0;
  virtual std::vector<ElementInfo> List() = 0;
  // create: a new empty element replacing any old one.
  virtual std::shared_ptr<StreamData> Stream(std::u16string_view name, bool create) = 0;
  virtual std::shared_ptr<StorageData> Storage(std::u16string_view name, bool create) = 0;
  virtual bool Remove(std::u16string_view name) = 0;
  virtual bool Rename(std::u16string_view from, std::u16string_view to) = 0;

  // Records one more opening of the element. An exclusive opening needs the element free, and
  // while it lasts further openings are refused; others just add up. Each S_OK must be matched by
  // one Release of the same name.
  HRESULT Acquire(std::u16string_view name, DWORD mode) {
    std::lock_guard<std::mutex> g(m_holdLock);
    // This inserts an entry for a new name, but a refusal needs an earlier opening, so a refused
    // call leaves no empty entry behind. Held depends on that, as it tests mere presence.
    Hold& h = m_holds[Fold(name)];
    if (h.exclusive || (Exclusive(mode) && h.opens > 0)) return STG_E_ACCESSDENIED;
    ++h.opens;
    h.exclusive = Exclusive(mode);
    return S_OK;
  }
  void Release(std::u16string_view name) {
    std::lock_guard<std::mutex> g(m_holdLock);
    auto it = m_holds.find(Fold(name));
    if (it == m_holds.end()) return;
    // The entry goes with its last opening, which also clears the exclusive mark. After two shared
    // openings the first Release leaves 1 and the element still counts as held.
    if (--it->second.opens <= 0) m_holds.erase(it);
  }
  bool Held(std::u16string_view name) {
    std::lock_guard<std::mutex> g(m_holdLock);
    return m_holds.count(Fold(name)) > 0;
  }

 private:
  struct Hold {
    int opens = 0;
    bool exclusive = false;
  };
  std::mutex m_holdLock;
  std::map<std::u16string, Hold> m_holds;
};

class MemoryStorageData final : public StorageData {
 public:
  std::optional<DWORD> TypeOf(std::u16string_view name) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_elements.find(Fold(name));
    if (it == m_elements.end()) return std::nullopt;
    // An element has exactly one of its two pointers set, so the stream pointer alone tells the
    // type.
    return it->second.stream ? STGTY_STREAM : STGTY_STORAGE;
  }
  std::vector<ElementInfo> List() override {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<ElementInfo> out;
    // The map is ordered by folded name, which gives the listing its order. Size takes the
    // stream's lock inside this one; streams don't take the storage's lock, so the two can't
    // deadlock.
    for (auto& [key, e] : m_elements)
      out.push_back({e.name, e.stream ? DWORD(STGTY_STREAM) : DWORD(STGTY_STORAGE), e.stream ? e.stream->Size() : 0});
    return out;
  }
  std::shared_ptr<StreamData> Stream(std::u16string_view name, bool create) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto& e = m_elements[Fold(name)];
    // Assigning a whole Element drops the old content of either type and takes the spelling of the
    // new name. Without create the existing stream is returned, so several openers see the same
    // bytes. Open has checked the type before it gets here.
    if (create || !e.stream) e = Element{std::u16string(name), std::make_shared<MemoryStreamData>(), nullptr};
    return e.stream;
  }
  std::shared_ptr<StorageData> Storage(std::u16string_view name, bool create) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto& e = m_elements[Fold(name)];
    // Reopening returns the same child object, so its openers share both its elements and its hold
    // table.
    if (create || !e.storage) e = Element{std::u16string(name), nullptr, std::make_shared<MemoryStorageData>()};
    return e.storage;
  }
  bool Remove(std::u16string_view name) override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_elements.erase(Fold(name)) > 0;
  }
  bool Rename(std::u16string_view from, std::u16string_view to) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_elements.find(Fold(from));
    if (it == m_elements.end()) return false;
    Element e = it->second;
    e.name = std::u16string(to);
    // The old entry goes before the new one is stored. When just the case changes, "data" to
    // "Data", both have the same key, and erasing last would delete the renamed element. The
    // content moves by pointer and isn't copied.
    m_elements.erase(it);
    m_elements[Fold(to)] = e;
    return true;
  }

 private:
  struct Element {
    std::u16string name;
    std::shared_ptr<MemoryStreamData> stream;
    std::shared_ptr<MemoryStorageData> storage;
  };
  std::mutex m_lock;
  std::map<std::u16string, Element> m_elements;
};

// Keeps no list of its own: lookups and listings read the folder again, so changes made on the
// host show up at the next call. Names are UTF-8 on the host and UTF-16 here.
class FolderStorageData final : public StorageData {
 public:
  explicit FolderStorageData(fs::path folder) : m_folder(std::move(folder)) {}

  std::optional<DWORD> TypeOf(std::u16string_view name) override {
    auto p = Find(name);
    if (!p) return std::nullopt;
    std::error_code ec;
    return fs::is_directory(*p, ec) ? STGTY_STORAGE : STGTY_STREAM;
  }
  std::vector<ElementInfo> List() override {
    std::vector<ElementInfo> out;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      bool dir = it->is_directory(e2);
      out.push_back({text::Utf8ToWide(it->path().filename().string()), dir ? DWORD(STGTY_STORAGE) : DWORD(STGTY_STREAM),
                     dir ? 0 : static_cast<std::uint64_t>(it->file_size(e2))});
    }
    // Directory order is arbitrary; sorting by folded name gives the same order as a storage in
    // memory.
    std::sort(out.begin(), out.end(), [](const ElementInfo& a, const ElementInfo& b) { return Fold(a.name) < Fold(b.name); });
    return out;
  }
  std::shared_ptr<StreamData> Stream(std::u16string_view name, bool create) override {
    // An existing entry is found first, so its spelling on the host is reused: creating "DATA"
    // over "data" writes "data" again.
    fs::path p = Find(name).value_or(m_folder / text::WideToUtf8(name));
    // O_TRUNC would empty an old file, but the old element may be a storage, and a directory can't
    // be opened as a file.
    if (create) Remove(name);
    // Opened for reading and writing whatever the caller's mode, which Stream enforces itself. A
    // file the process may not write therefore fails to open even for reading.
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if (fd < 0) return nullptr;
    return std::make_shared<FileStreamData>(fd);
  }
  std::shared_ptr<StorageData> Storage(std::u16string_view name, bool create) override {
    fs::path p = Find(name).value_or(m_folder / text::WideToUtf8(name));
    std::error_code ec;
    if (create) {
      // create_directory returns false for a directory that already exists, so the old element has
      // to go first.
      Remove(name);
      if (!fs::create_directory(p, ec)) return nullptr;
    } else if (!fs::is_directory(p, ec)) {
      return nullptr;
    }
    return std::make_shared<FolderStorageData>(p);
  }
  bool Remove(std::u16string_view name) override {
    auto p = Find(name);
    std::error_code ec;
    return p && fs::remove_all(*p, ec) > 0;
  }
  bool Rename(std::u16string_view from, std::u16string_view to) override {
    auto p = Find(from);
    std::error_code ec;
    if (!p) return false;
    // A rename on the host replaces an existing file of the new name, so the caller has to rule
    // out a clash beforehand, as RenameElement does.
    fs::rename(*p, m_folder / text::WideToUtf8(to), ec);
    return !ec;
  }

 private:
  // The entry of that name without regard to case.
  std::optional<fs::path> Find(std::u16string_view name) {
    // The host's file system may tell case apart, so the folder is searched entry by entry. If two
    // entries differ just in case, the one the iterator meets first is taken. An unreadable folder
    // looks like one without the name.
    std::u16string want = Fold(name);
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec))
      if (Fold(text::Utf8ToWide(it->path().filename().string())) == want) return it->path();
    return std::nullopt;
  }
  fs::path m_folder;
};

// ---- The objects.

template <typename Interface>
class Object : public Interface {
 public:
  virtual ~Object() = default;
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    // The result is kept in a local because the object is gone after the delete, and m_refs with
    // it.
    long left = --m_refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // The shared QueryInterface: each object passes the interfaces it answers to besides IUnknown.
  // One pointer serves them all, which works for ISequentialStream because IStream derives from
  // it. A match adds a reference that the caller releases.
  template <typename... Iids>
  HRESULT Answer(REFIID iid, void** object, Iids... iids) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || ((iid == iids) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at 1, the reference handed to whoever asked for the object, so the creating code
  // doesn't call AddRef.
  std::atomic<long> m_refs{1};
};

// Clears the whole structure first, so fields not set here read as empty. Unless STATFLAG_NONAME
// is given, the name is task memory that the caller frees.
void FillStat(STATSTG* stat, std::u16string_view name, DWORD type, std::uint64_t size, DWORD mode, DWORD flags) {
  *stat = STATSTG{};
  stat->pwcsName = (flags & STATFLAG_NONAME) ? nullptr : TaskName(name);
  stat->type = type;
  stat->cbSize = size;
  stat->grfMode = mode;
}

class Stream final : public Object<IStream> {
 public:
  Stream(std::shared_ptr<StreamData> data, std::shared_ptr<StorageData> parent, std::u16string name, DWORD mode)
      : m_data(std::move(data)), m_parent(std::move(parent)), m_name(std::move(name)), m_mode(mode) {}
  ~Stream() override {
    // Gives back the hold that Storage::Make took. The name still matches, because a held element
    // can't be renamed.
    if (m_parent) m_parent->Release(m_name);
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, IID_IStream, IID_ISequentialStream);
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    ULONG got = 0;
    // Cleared before the checks, so a caller that looks at the count after a failure finds 0.
    if (read) *read = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    if (!CanRead(m_mode)) return STG_E_ACCESSDENIED;
    if (!m_data->ReadAt(m_position, buffer, size, &got)) return STG_E_READFAULT;
    // Moves by the bytes actually read. At the end of the stream the result is S_OK with a short
    // or zero count, so callers find the end by the count and not by the HRESULT.
    m_position += got;
    if (read) *read = got;
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    if (!CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    if (!m_data->WriteAt(m_position, buffer, size)) return STG_E_WRITEFAULT;
    m_position += size;
    if (written) *written = size;
    return S_OK;
  }
  // Positions past the end are allowed; one before the start is refused and leaves the position as
  // it was. In a stream of 100 bytes, -20 from the end gives 80, while -120 gives -20 and fails.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(m_data->Size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    std::int64_t target = base + move;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<std::uint64_t>(target);
    if (position) *position = m_position;
    return S_OK;
  }
  // Leaves the seek position alone, even when it then lies past the new end. Growth reads as
  // zeros.
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    return m_data->Resize(size) ? S_OK : STG_E_WRITEFAULT;
  }
  // Copies from the current position through this stream's own Read and the target's Write, so
  // both positions advance and the mode checks apply. It stops at the size asked or at the end of
  // the data, whichever comes first.
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    ULARGE_INTEGER total = 0, out = 0;
    BYTE chunk[4096];
    while (total < size) {
      ULONG got = 0, put = 0;
      // The minimum is taken in 64 bits before narrowing, so a huge size can't be cut to a small
      // one. A size of 10000 goes in pieces of 4096, 4096 and 1808.
      if (HRESULT hr = Read(chunk, static_cast<ULONG>(std::min<std::uint64_t>(sizeof chunk, size - total)), &got);
          FAILED(hr))
        return hr;
      if (got == 0) break;
      total += got;
      if (HRESULT hr = target->Write(chunk, got, &put); FAILED(hr)) return hr;
      out += put;
    }
    if (read) *read = total;
    if (written) *written = out;
    return S_OK;
  }
  // Writes go straight to the data, so nothing is left to commit.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    FillStat(stat, m_name, STGTY_STREAM, m_data->Size(), m_mode, flags);
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<StreamData> m_data;
  std::shared_ptr<StorageData> m_parent;
  std::u16string m_name;
  DWORD m_mode;
  std::uint64_t m_position = 0;
};

// Walks a copy of the listing taken by EnumElements; elements created or removed later don't show
// in it.
class Enumerator final : public Object<IEnumSTATSTG> {
 public:
  explicit Enumerator(std::vector<ElementInfo> elements) : m_elements(std::move(elements)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, object, IID_IEnumSTATSTG); }
  HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override {
    if (!elements) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    for (; n < count && m_next < m_elements.size(); ++n, ++m_next) {
      const auto& e = m_elements[m_next];
      FillStat(&elements[n], e.name, e.type, e.size, 0, STATFLAG_DEFAULT);
    }
    if (fetched) *fetched = n;
    // S_FALSE means fewer than asked. With 5 elements, asking for 3 twice gives 3 with S_OK, then
    // 2 with S_FALSE. The caller frees the name in each entry it receives.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = m_elements.size() - m_next;
    // Limited to what is left, so m_next can't pass the end: at 3 of 5, skipping 4 moves to 5 and
    // answers S_FALSE.
    m_next += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumSTATSTG** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    auto* copy = new Enumerator(m_elements);
    // The copy goes on from the same place and then moves independently.
    copy->m_next = m_next;
    *clone = copy;
    return S_OK;
  }

 private:
  std::vector<ElementInfo> m_elements;
  size_t m_next = 0;
};

class Storage final : public Object<IStorage> {
 public:
  Storage(std::shared_ptr<StorageData> data, std::shared_ptr<StorageData> parent, std::u16string name, DWORD mode)
      : m_data(std::move(data)), m_parent(std::move(parent)), m_name(std::move(name)), m_mode(mode) {}
  ~Storage() override {
    // A root storage has no parent and took no hold.
    if (m_parent) m_parent->Release(m_name);
  }
  HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, object, IID_IStorage); }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    return Create<IStream>(name, mode, stream);
  }
  HRESULT OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** stream) override {
    return Open<IStream>(name, mode, stream, STGTY_STREAM);
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** storage) override {
    return Create<IStorage>(name, mode, storage);
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage*, DWORD mode, OLECHAR**, DWORD, IStorage** storage) override {
    return Open<IStorage>(name, mode, storage, STGTY_STORAGE);
  }
  HRESULT CopyTo(DWORD, const IID*, OLECHAR**, IStorage*) override { return E_NOTIMPL; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (!elements) return STG_E_INVALIDPOINTER;
    *elements = new Enumerator(m_data->List());
    return S_OK;
  }
  HRESULT DestroyElement(const OLECHAR* name) override {
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    if (!CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    if (!m_data->TypeOf(name)) return STG_E_FILENOTFOUND;
    // Removing an element under an open object would leave that object working on data no longer
    // in the storage, so it has to be closed first.
    if (m_data->Held(name)) return STG_E_ACCESSDENIED;
    return m_data->Remove(name) ? S_OK : STG_E_ACCESSDENIED;
  }
  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    if (!ValidName(oldName) || !ValidName(newName)) return STG_E_INVALIDNAME;
    if (!CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    if (!m_data->TypeOf(oldName)) return STG_E_FILENOTFOUND;
    // When the names differ just in case, the new one would find the element itself, so the clash
    // test is left out for that rename.
    if (Fold(oldName) != Fold(newName) && m_data->TypeOf(newName)) return STG_E_FILEALREADYEXISTS;
    // Open objects give back their hold under the old name, so a rename while they live would
    // leave the hold behind.
    if (m_data->Held(oldName)) return STG_E_ACCESSDENIED;
    return m_data->Rename(oldName, newName) ? S_OK : STG_E_ACCESSDENIED;
  }
  HRESULT SetElementTimes(const OLECHAR*, const void*, const void*, const void*) override { return S_OK; }
  HRESULT SetClass(REFCLSID clsid) override {
    m_clsid = clsid;
    return S_OK;
  }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    // Changes the bits in the mask and keeps the others: state 12 with mask 6 and bits 2 gives 8 |
    // 2 = 10.
    m_stateBits = (m_stateBits & ~mask) | (bits & mask);
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    FillStat(stat, m_name, STGTY_STORAGE, 0, m_mode, flags);
    stat->clsid = m_clsid;
    stat->grfStateBits = m_stateBits;
    return S_OK;
  }

 private:
  // Shared by CreateStream and CreateStorage. The right to create comes from this storage's own
  // mode. STGM_CREATE allows replacing an element of either type.
  template <typename Interface>
  HRESULT Create(const OLECHAR* name, DWORD mode, Interface** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    if (!ValidMode(mode)) return STG_E_INVALIDFLAG;
    if (!CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    if (m_data->TypeOf(name) && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // Acquire alone would accept a second shared opening, and Make would then replace the data
    // under the first one. Creating therefore needs the element free in any sharing mode.
    if (m_data->Held(name)) return STG_E_ACCESSDENIED;
    return Make(name, mode, out, true);
  }
  // Shared by OpenStream and OpenStorage. A child can't be opened for writing through a storage
  // that was itself opened for reading.
  template <typename Interface>
  HRESULT Open(const OLECHAR* name, DWORD mode, Interface** out, DWORD type) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    if (!ValidMode(mode) || (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
    // An empty optional differs from any type, so a missing element and one of the other type both
    // end here.
    if (m_data->TypeOf(name) != type) return STG_E_FILENOTFOUND;
    if (CanWrite(mode) && !CanWrite(m_mode)) return STG_E_ACCESSDENIED;
    return Make(name, mode, out, false);
  }
  // Takes the hold before touching the data, so a refused opening creates or replaces nothing.
  // From then on the new object owns the hold and returns it in its destructor.
  template <typename Interface>
  HRESULT Make(const OLECHAR* name, DWORD mode, Interface** out, bool create) {
    std::u16string n(name);
    if (HRESULT hr = m_data->Acquire(n, mode); FAILED(hr)) return hr;
    if constexpr (std::is_same_v<Interface, IStream>) {
      auto data = m_data->Stream(n, create);
      // No object exists yet whose destructor would give the hold back, so it is returned here;
      // otherwise the name would stay held as long as this data lives.
      if (!data) return m_data->Release(n), STG_E_ACCESSDENIED;
      *out = new Stream(data, m_data, n, mode);
    } else {
      auto data = m_data->Storage(n, create);
      if (!data) return m_data->Release(n), STG_E_ACCESSDENIED;
      *out = new Storage(data, m_data, n, mode);
    }
    return S_OK;
  }

  std::shared_ptr<StorageData> m_data;
  std::shared_ptr<StorageData> m_parent;
  std::u16string m_name;
  DWORD m_mode;
  // The class and the state bits live in this object: Stat reports what was set through the same
  // object.
  CLSID m_clsid{};
  DWORD m_stateBits = 0;
};

// The detailed error is dropped; the callers answer with a storage code of their own when there is
// no host path.
std::optional<fs::path> HostOf(const OLECHAR* name) {
  DWORD error = 0;
  return files::HostPath(text::WideToAnsi(name), &error);
}

}  // namespace

namespace com {

HRESULT OpenFolderStorage(const fs::path& hostFolder, DWORD mode, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!ValidMode(mode)) return STG_E_INVALIDFLAG;
  std::error_code ec;
  // Missing parent folders are made too. The result isn't looked at, since the next test covers
  // both a failed creation and a path that names a file.
  fs::create_directories(hostFolder, ec);
  if (!fs::is_directory(hostFolder, ec)) return STG_E_FILENOTFOUND;
  *storage = new Storage(std::make_shared<FolderStorageData>(hostFolder), nullptr,
                         text::Utf8ToWide(hostFolder.filename().string()), mode);
  return S_OK;
}

}  // namespace com

HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  // Checked before the path is touched: further down an existing storage may be deleted, which a
  // call with a bad mode must not cause.
  if (!ValidMode(mode)) return STG_E_INVALIDFLAG;
  // Without a name the storage lives in memory and ends with its last reference.
  if (!name) {
    *storage = new Storage(std::make_shared<MemoryStorageData>(), nullptr, u"", mode);
    return S_OK;
  }
  auto host = HostOf(name);
  if (!host) return STG_E_INVALIDNAME;
  std::error_code ec;
  if (fs::exists(*host, ec)) {
    if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // Clears the path, file or whole folder, so that the folder made by OpenFolderStorage starts
    // out empty.
    fs::remove_all(*host, ec);
  }
  return com::OpenFolderStorage(*host, mode, storage);
}

HRESULT StgOpenStorage(const OLECHAR* name, IStorage*, DWORD mode, OLECHAR**, DWORD, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!name) return STG_E_INVALIDNAME;
  auto host = HostOf(name);
  std::error_code ec;
  // OpenFolderStorage creates a missing folder, so opening has to make sure beforehand that it
  // exists.
  if (!host || !fs::is_directory(*host, ec)) return STG_E_FILENOTFOUND;
  return com::OpenFolderStorage(*host, mode, storage);
}

}  // namespace qk
