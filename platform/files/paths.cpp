/*
 * Turns Windows path text into a drive and a list of parts, and that into a host path. Parse works
 * on the text, borrowing the drive or folder it lacks from the current directory. Resolve then
 * takes the host folder from DriveRoot and walks down part by part, matching names on disk without
 * regard to case. The current directory is one value for the process, worked out on first use
 * unless set before, and guarded by a mutex.
 */
#include "platform/files/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/files/unicode.h"
#include "platform/text/casefold.h"

namespace qk::files::detail {

namespace fs = std::filesystem;

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsBadChar(char16_t c, bool allowWildcards) {
  if (c < 32) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': return true;
    case u'*': case u'?': return !allowWildcards;
    default: return false;
  }
}

std::mutex g_cwdMutex;
std::optional<WinPath> g_cwd;

// The host working folder, when it lies inside a mapped drive.
std::optional<WinPath> InitialCurrentDirectory() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return std::nullopt;
  const auto& drives = machine::Machine::Current().Drives();
  for (const auto& [letter, folder] : drives) {
    // lexically_relative compares text only, so links in the drive folder are resolved first to
    // match the form of the host's working folder.
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    auto rel = here.lexically_relative(base);
    // A relative path that starts with ".." lies outside this drive. With a drive folder /srv/c,
    // /srv/c/Games gives "Games" and is taken, while /srv/d gives "../d" and is passed over.
    if (rel.empty() || *rel.begin() == "..") continue;
    WinPath p;
    p.drive = letter;
    for (const auto& part : rel)
      if (part != ".") p.parts.push_back(WideFromHostName(part.string()));
    return p;
  }
  return std::nullopt;
}

// Gives a copy, so callers work on it without holding the lock. When no drive holds the host
// folder, a default WinPath is stored and the search is not repeated.
WinPath CurrentDirectoryPath() {
  std::lock_guard lock(g_cwdMutex);
  if (!g_cwd) {
    g_cwd = InitialCurrentDirectory();
    if (!g_cwd) g_cwd = WinPath{};
  }
  return *g_cwd;
}

// Drops trailing dots and blanks the way the platform does ("a. " is "a").
std::u16string TrimPart(std::u16string_view part) {
  // Must come before the trimming, which would reduce both to an empty part.
  if (part == u"." || part == u"..") return std::u16string(part);
  size_t n = part.size();
  while (n > 0 && (part[n - 1] == u'.' || part[n - 1] == u' ')) --n;
  return std::u16string(part.substr(0, n));
}

}  // namespace

std::u16string WinPath::Text() const {
  std::u16string out;
  out += static_cast<char16_t>(drive);
  out += u":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  return out;
}

char16_t Fold(char16_t c) { return text::FoldCase(c); }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return text::EqualNoCase(a, b); }

std::u16string WideFromHostName(const std::string& hostName) { return Utf8ToUtf16(hostName); }
std::string HostNameFromWide(std::u16string_view name) { return Utf16ToUtf8(name); }

std::optional<WinPath> Parse(std::u16string_view name, NameCheck check, DWORD* error) {
  auto fail = [&](DWORD e) -> std::optional<WinPath> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (name.empty()) return fail(check == NameCheck::Strict ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
  if (name.size() >= 2 && IsSep(name[0]) && IsSep(name[1])) return fail(ERROR_BAD_NETPATH);

  WinPath path;
  std::u16string_view rest = name;
  bool hasDrive = name.size() >= 2 && name[1] == u':';
  if (hasDrive) {
    char16_t d = name[0];
    if (!((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z'))) return fail(ERROR_INVALID_NAME);
    path.drive = static_cast<char>(Fold(d));
    rest = name.substr(2);
    // On another drive the parts stay empty: with D:\a current, "C:x" becomes C:\x.
    if (rest.empty() || !IsSep(rest[0])) {
      // "C:x" is relative to the current folder when it is on that drive.
      WinPath cwd = CurrentDirectoryPath();
      if (cwd.drive == path.drive) path.parts = cwd.parts;
    }
  } else if (IsSep(name[0])) {
    path.drive = CurrentDirectoryPath().drive;
  } else {
    path = CurrentDirectoryPath();
  }

  std::vector<std::u16string_view> raw;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSep(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSep(rest[i])) ++i;
    if (i > start) raw.push_back(rest.substr(start, i - start));
  }
  // Each part is checked before a later ".." can fold it away, so "C:\x:y\.." still fails.
  for (size_t k = 0; k < raw.size(); ++k) {
    bool last = k + 1 == raw.size();
    if (check != NameCheck::Lenient) {
      bool wild = check == NameCheck::Wildcard && last;
      for (char16_t c : raw[k])
        if (IsBadChar(c, wild)) return fail(ERROR_INVALID_NAME);
    } else {
      for (char16_t c : raw[k])
        if (c < 32 || c == u':') return fail(ERROR_INVALID_NAME);
    }
    // ".. " with a trailing blank is trimmed to nothing and fails below instead of going up.
    std::u16string part = TrimPart(raw[k]);
    if (part.size() > 255) return fail(ERROR_FILENAME_EXCED_RANGE);
    if (part == u".") continue;
    if (part == u"..") {
      // Going up from the root stays at the root: "C:\..\x" is C:\x.
      if (!path.parts.empty()) path.parts.pop_back();
      continue;
    }
    // A part of only dots and blanks ("...") names nothing.
    if (part.empty()) return fail(ERROR_INVALID_NAME);
    path.parts.push_back(std::move(part));
  }
  // Measures the finished path, so a short relative name can still fail when the current folder is
  // long.
  if (path.Text().size() >= MAX_PATH_CHARS) return fail(ERROR_FILENAME_EXCED_RANGE);
  return path;
}

std::optional<fs::path> DriveRoot(char drive, DWORD* error) {
  const auto& m = machine::Machine::Current();
  auto folder = m.DriveFolder(drive);
  if (!folder) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  // The pooled drive can have a folder while unmounted, so having one is not enough.
  if (Fold(static_cast<char16_t>(drive)) == Fold(static_cast<char16_t>(m.PooledDriveLetter())) &&
      !devices::PooledDriveMounted()) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return *folder;
}

// Parts before the last must exist and be folders. A missing last part is no failure: it comes
// back with exists false. A bare root gives exists true without a look at the disk.
std::optional<Resolved> Resolve(const WinPath& path, DWORD* error) {
  auto root = DriveRoot(path.drive, error);
  if (!root) return std::nullopt;
  Resolved r;
  r.host = *root;
  r.exists = true;
  for (size_t k = 0; k < path.parts.size(); ++k) {
    bool last = k + 1 == path.parts.size();
    const std::u16string& part = path.parts[k];
    std::string exact = HostNameFromWide(part);
    struct stat st;
    fs::path candidate = r.host / exact;
    std::optional<std::string> found;
    // The given spelling wins if it is there, which also saves scanning the folder. lstat makes a
    // dangling link count as present.
    if (::lstat(candidate.c_str(), &st) == 0) {
      found = exact;
    } else {
      // Scan the folder; the first match in name order wins when the host
      // holds several spellings.
      if (DIR* dir = ::opendir(r.host.c_str())) {
        std::vector<std::string> matches;
        while (dirent* e = ::readdir(dir)) {
          std::string n = e->d_name;
          if (n == "." || n == "..") continue;
          if (EqualNoCase(WideFromHostName(n), part)) matches.push_back(n);
        }
        ::closedir(dir);
        // readdir promises no order; taking the smallest name picks the same file each time,
        // "README" before "readme".
        if (!matches.empty()) found = *std::min_element(matches.begin(), matches.end());
      }
    }
    if (!found) {
      if (!last) {
        if (error) *error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
      }
      r.host = candidate;
      r.exists = false;
      return r;
    }
    r.host /= *found;
    if (!last) {
      struct stat ds;
      // stat follows links, so a link to a folder may stand in the middle of a path.
      if (::stat(r.host.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
        if (error) *error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
      }
    }
  }
  return r;
}

std::u16string CurrentDirectory() { return CurrentDirectoryPath().Text(); }

// Stores the path as given, without checking that the folder exists.
void SetCurrentDirectoryPath(const WinPath& path) {
  std::lock_guard lock(g_cwdMutex);
  g_cwd = path;
}

}  // namespace qk::files::detail
