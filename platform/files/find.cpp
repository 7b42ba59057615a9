// FindFirstFileA / FindNextFileA over a host folder, with the platform's
// wildcard rules and "." and ".." first.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <type_traits>
#include <cstring>
#include <vector>

#include "platform/files/attributes.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/files/unicode.h"

namespace qk::files {

namespace fs = std::filesystem;

namespace {

// Walks name and pattern together and, on a mismatch, goes back to the latest star and lets it
// take one more character. With "*ab" and "aab", the star first takes nothing, "a" matches, "b"
// fails against the second "a", so the star takes the first "a" and the rest matches.
bool MatchFrom(std::u16string_view p, std::u16string_view n) {
  // Iterative glob with one backtrack point for the last star.
  size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || detail::Fold(p[pi]) == detail::Fold(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // The name is used up here, so the pattern matches only if nothing but stars was left of it.
  return pi == p.size();
}

// Tries the plain match first, then the extra rules for names without a dot. "*." therefore
// matches "readme", since its dot is dropped and "*" is tried, but not "a.txt".
bool WildcardMatchW(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  if (MatchFrom(pattern, name)) return true;
  // "x.*" also matches "x" (a name without an extension), and "x." names
  // without one.
  if (name.find(u'.') == std::u16string_view::npos) {
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*")
      return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
    if (!pattern.empty() && pattern.back() == u'.') return MatchFrom(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

struct Entry {
  std::u16string name;
  fs::path host;  // empty for "." and ".." (taken from the folder)
};

// A search is a list of names fixed when it starts; next is the index of the entry to hand out.
// Files added later do not show up, though size, times and attributes are read only when an entry
// is handed out.
class FindObject final : public HandleObject {
 public:
  std::vector<Entry> entries;
  size_t next = 0;
  fs::path folder;
};

// Clears the whole record first, so an entry that has vanished since the listing still yields its
// name, with zero size and times.
template <class Data>
void Fill(const Entry& e, const fs::path& folder, Data* data) {
  *data = Data{};
  const fs::path& host = e.host.empty() ? folder : e.host;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    // A 5 GiB file (0x140000000 bytes) gives low 0x40000000 and high 1.
    data->nFileSizeLow = static_cast<DWORD>(size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    auto ft = [](const struct timespec& ts) {
      // FILETIME counts 100 ns steps from 1601, so the seconds are shifted from the 1970 epoch
      // before scaling; Unix time 0 becomes 116444736000000000.
      std::uint64_t t = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                        static_cast<std::uint64_t>(ts.tv_nsec) / 100;
      return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    };
    data->ftCreationTime = ft(st.st_mtim);
    data->ftLastAccessTime = ft(st.st_atim);
    data->ftLastWriteTime = ft(st.st_mtim);
  }
  data->dwFileAttributes = detail::ReadAttributes(host).value_or(FILE_ATTRIBUTE_NORMAL);
  if constexpr (std::is_same_v<Data, WIN32_FIND_DATAA>) {
    std::string n = detail::Utf16ToAnsi(e.name);
    // Cuts the name at 259 characters to leave room for the terminator.
    std::size_t len = std::min<std::size_t>(n.size(), MAX_PATH - 1);
    std::memcpy(data->cFileName, n.data(), len);
    data->cFileName[len] = 0;
  } else {
    std::size_t len = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
    std::copy_n(e.name.data(), len, data->cFileName);
    data->cFileName[len] = 0;
  }
}

template <class Data>
HANDLE FindFirst(std::u16string wide, Data* data) {
  DWORD err = 0;
  auto parsed = detail::Parse(wide, detail::NameCheck::Wildcard, &err);
  if (!parsed) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  // "C:\dir\" lists nothing on the platform; "C:\dir" finds the folder itself.
  if (!wide.empty() && (wide.back() == u'\\' || wide.back() == u'/')) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Splits "C:\dir\*.txt" into folder "C:\dir" and mask "*.txt". The mask stays "*" when the path
  // folds to a drive root, as "C:\dir\.." does.
  detail::WinPath folderPath = *parsed;
  std::u16string mask = u"*";
  if (!folderPath.parts.empty()) {
    mask = folderPath.parts.back();
    folderPath.parts.pop_back();
  }
  auto folder = detail::Resolve(folderPath, &err);
  if (!folder) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // Resolve lets a missing last part through with exists false, so the folder must be tested here
  // before it is listed.
  if (!folder->exists || ::stat(folder->host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  find->folder = folder->host;
  // The dot entries must pass the mask as well: "*" gives both, "a*" gives neither.
  if (!folderPath.IsRoot()) {
    if (WildcardMatchW(mask, u".")) find->entries.push_back({u".", folder->host});
    if (WildcardMatchW(mask, u"..")) find->entries.push_back({u"..", folder->host.parent_path()});
  }
  std::vector<Entry> found;
  if (DIR* dir = ::opendir(folder->host.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || detail::IsInternalName(n)) continue;
      std::u16string w = detail::WideFromHostName(n);
      if (WildcardMatchW(mask, w)) found.push_back({w, folder->host / n});
    }
    ::closedir(dir);
  }
  // Name order without regard to case, as the platform's own folders list.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    // Compares folded characters up to the shorter length; on a tie the shorter name goes first,
    // so "ab" comes before "ABC".
    size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
      char16_t x = detail::Fold(a.name[i]), y = detail::Fold(b.name[i]);
      if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
  });
  for (auto& e : found) find->entries.push_back(std::move(e));
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Fill(find->entries[0], find->folder, data);
  // Entry 0 has just been handed out, so FindNext goes on from 1.
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(find);
}

template <class Data>
BOOL FindNext(HANDLE handle, Data* data) {
  auto find = LookupHandleAs<FindObject>(handle);
  if (!find) return 0;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The index stays put at the end, so further calls keep failing with the same error.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  Fill(find->entries[find->next++], find->folder, data);
  return 1;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return WildcardMatchW(detail::AnsiToUtf16(pattern), detail::AnsiToUtf16(name));
}



HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return FindFirst(detail::AnsiToUtf16(pattern), data);
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return FindFirst(std::u16string(pattern), data);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) { return FindNext(handle, data); }
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) { return FindNext(handle, data); }

BOOL FindClose(HANDLE handle) {
  // The lookup by type keeps a file or device handle from being closed here; it fails with error 6
  // instead.
  if (!LookupHandleAs<FindObject>(handle)) return 0;
  return CloseHandle(handle);
}

}  // namespace qk::files
