/*
 * Gives host files the attribute bits and share modes they lack. Attribute bits live in an
 * extended attribute, or in a dot-named sidecar beside the entry when the filesystem does not
 * support one. Share modes are open-file-description locks on fixed byte slots, so they belong to
 * a descriptor and vanish when its description closes. TakeShareLocks looks at the slots of other
 * holders before it records its own, while DeleteWouldConflict only looks.
 */
#include "platform/files/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files/files.h"

namespace qk::files::detail {

namespace fs = std::filesystem;

namespace {

constexpr const char* kXattr = "user.pelmor.attributes";
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE;

// The sidecar sits in the same folder: notes.txt gets .notes.txt.qkattr. IsInternalName must match
// whatever this builds.
fs::path Sidecar(const fs::path& host) {
  return host.parent_path() / ("." + host.filename().string() + ".qkattr");
}

bool XattrUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

std::optional<DWORD> StoredBits(const fs::path& host) {
  char buf[16] = {};
  // Reading at most 15 bytes keeps the last one zero, so strtoul finds an end. Hidden plus archive
  // (2 + 32) is stored as the text 34.
  ssize_t n = ::getxattr(host.c_str(), kXattr, buf, sizeof buf - 1);
  if (n >= 0) return static_cast<DWORD>(std::strtoul(buf, nullptr, 10)) & kSettable;
  if (XattrUnsupported(errno)) {
    std::ifstream in(Sidecar(host));
    DWORD v = 0;
    if (in >> v) return v & kSettable;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DWORD> ReadAttributes(const fs::path& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return std::nullopt;
  auto bits = StoredBits(host);
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | bits.value_or(0);
  // A file the host made, never touched by this layer, counts as archived.
  if (!bits) return FILE_ATTRIBUTE_ARCHIVE;
  // Bits stored as 0 mean that all were cleared, which is reported as NORMAL, unlike a file with
  // nothing stored.
  return *bits ? *bits : FILE_ATTRIBUTE_NORMAL;
}

bool WriteAttributes(const fs::path& host, DWORD attributes) {
  std::string v = std::to_string(attributes & kSettable);
  if (::setxattr(host.c_str(), kXattr, v.data(), v.size(), 0) == 0) return true;
  if (!XattrUnsupported(errno)) return false;
  std::ofstream out(Sidecar(host), std::ios::trunc);
  out << v;
  if (!out) {
    // A failed stream gives no dependable errno, and callers translate errno, so one is set here.
    errno = EACCES;
    return false;
  }
  return true;
}

// An extended attribute disappears with its file, so only a sidecar needs removing; a missing one
// is no error.
void ForgetAttributes(const fs::path& host) {
  std::error_code ec;
  fs::remove(Sidecar(host), ec);
}

void MoveAttributes(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(Sidecar(from), ec)) fs::rename(Sidecar(from), Sidecar(to), ec);
}

// More than 8 characters means at least one between the dot and the suffix: .a.qkattr has 9.
bool IsInternalName(const std::string& n) {
  return n.size() > 8 && n[0] == '.' && n.compare(n.size() - 7, 7, ".qkattr") == 0;
}

// ---- Share modes. Each open holds read locks on bytes far beyond any data:
// one per access it has, one per sharing it refuses. An open conflicts when
// it asks an access some holder refuses, or refuses one some holder has.

namespace {

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum Slot : off_t { kGate = 0, kHasRead = 1, kHasWrite, kHasDelete, kDenyRead, kDenyWrite, kDenyDelete };

bool Lock(int fd, short type, off_t slot, int cmd) {
  // Zeroing matters: open-file-description locks require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  while (::fcntl(fd, cmd, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when another open file description holds a lock on the slot.
bool Held(int fd, off_t slot) {
  struct flock fl = {};
  // A write lock clashes with locks of either kind, so F_UNLCK comes back only if no other
  // description holds the slot.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

struct Wants {
  bool read, write, del;
};

Wants AccessBits(DWORD access) {
  bool all = access & GENERIC_ALL;
  return {all || (access & (GENERIC_READ | GENERIC_EXECUTE)) != 0, all || (access & GENERIC_WRITE) != 0,
          all || (access & DELETE) != 0};
}

}  // namespace

bool TakeShareLocks(int fd, bool writable, DWORD access, DWORD share) {
  Wants a = AccessBits(access);
  // An open that asks no data access neither conflicts nor is recorded.
  if (!a.read && !a.write && !a.del) return true;
  bool gated = writable && Lock(fd, F_WRLCK, kGate, F_OFD_SETLKW);
  bool ok = true;
  // A reader that shares only reading holds HasRead, DenyWrite and DenyDelete. A later writer
  // meets DenyWrite here; a later reader that shares nothing passes here but meets HasRead below.
  if ((a.read && Held(fd, kDenyRead)) || (a.write && Held(fd, kDenyWrite)) || (a.del && Held(fd, kDenyDelete)))
    ok = false;
  if (ok && ((!(share & FILE_SHARE_READ) && Held(fd, kHasRead)) ||
             (!(share & FILE_SHARE_WRITE) && Held(fd, kHasWrite)) ||
             (!(share & FILE_SHARE_DELETE) && Held(fd, kHasDelete))))
    ok = false;
  if (ok) {
    // Read locks coexist, so several holders can mark the same slot.
    if (a.read) Lock(fd, F_RDLCK, kHasRead, F_OFD_SETLK);
    if (a.write) Lock(fd, F_RDLCK, kHasWrite, F_OFD_SETLK);
    if (a.del) Lock(fd, F_RDLCK, kHasDelete, F_OFD_SETLK);
    if (!(share & FILE_SHARE_READ)) Lock(fd, F_RDLCK, kDenyRead, F_OFD_SETLK);
    if (!(share & FILE_SHARE_WRITE)) Lock(fd, F_RDLCK, kDenyWrite, F_OFD_SETLK);
    if (!(share & FILE_SHARE_DELETE)) Lock(fd, F_RDLCK, kDenyDelete, F_OFD_SETLK);
  }
  if (gated) Lock(fd, F_UNLCK, kGate, F_OFD_SETLK);
  return ok;
}

bool DeleteWouldConflict(const fs::path& host) {
  // A fresh description also sees locks held by this process's own handles.
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool conflict = Held(fd, kDenyDelete);
  ::close(fd);
  return conflict;
}

}  // namespace qk::files::detail
