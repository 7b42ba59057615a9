/*
 * Runs a console lister from its argument list to its closing summary. Run picks the listing name,
 * refuses one that is also an input, opens it and passes each argument to ProcessWild, which
 * expands it and hands each file, directly or through ProcessSequence, to the lister's own
 * ProcessFile. Output takes text lines, counts them and starts a further listing file when a limit
 * is reached. Failures travel as exceptions: ProcessWild and ProcessSequence report those of
 * single files and go on, while one that reaches Run ends the loop over arguments.
 */
#include "logtools/common/listerapp.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "logtools/common/status.h"
#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk::logtools {

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// "*" any run, "?" any one character, letters without regard to case.
bool WildMatch(const char* pattern, const char* name) {
  // Only the latest star is remembered. On a mismatch it takes in one more character and matching
  // restarts behind it: "*.log" against "a.b.log" first tries ".b", fails at "b", and then
  // succeeds from the second dot.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                std::tolower(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // Names equal but for case still need a fixed order, so the last test is case-sensitive: "B.log"
  // comes before "b.log".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
  // counts as no folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries an argument names, as the run would process them: the
// argument's folder part as given with each matching name that is not a
// folder. Returns 0 or the error of the search; names too long for a path
// go to tooLong.
struct Expansion {
  std::uint32_t error = 0;
  // Folder part and pattern together, the name that error reports show.
  std::string pattern;
  std::vector<std::string> paths;
  // Bare names, without the folder part.
  std::vector<std::string> tooLong;
};

Expansion Expand(const std::string& argument) {
  Expansion x;
  std::string folder, pattern;
  const auto slash = argument.rfind('/');
  if (slash == std::string::npos) {
    pattern = argument;
  } else {
    folder = argument.substr(0, slash + 1);
    pattern = argument.substr(slash + 1);
  }
  if (pattern.empty()) pattern = "*";
  x.pattern = folder + pattern;
  if (!HasWildcard(pattern)) {
    struct stat st {};
    if (::stat(x.pattern.c_str(), &st) != 0) {
      // Saved at once, because IsFolder calls stat again and may change errno.
      const int err = errno;
      const bool folderMissing = !folder.empty() && !IsFolder(folder);
      // A missing folder and a missing file get different codes. If the errno mapping answers
      // "path not found" although the folder exists or none was given, the next line turns that
      // into "file not found", the code that ends a numbered sequence.
      x.error = err == ENOENT && folderMissing ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
      if (x.error == ERROR_PATH_NOT_FOUND && !folderMissing) x.error = ERROR_FILE_NOT_FOUND;
      return x;
    }
    // A folder named without wildcards leaves both lists empty with no error; ProcessWild then
    // reports it as not found.
    if (!S_ISDIR(st.st_mode)) x.paths.push_back(x.pattern);
    return x;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    x.error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    return x;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (WildMatch(pattern.c_str(), e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes files appear in the same order on each run.
  std::sort(names.begin(), names.end(), LessNoCase);
  for (const auto& name : names) {
    const std::string path = folder + name;
    if (IsFolder(path)) continue;
    // The longest path accepted has 259 characters, folder part included.
    if (path.size() >= ListerApp::kMaxPath)
      x.tooLong.push_back(name);
    else
      x.paths.push_back(path);
  }
  return x;
}

// Where the numbers of a sequence go: the base they follow and the number
// before the first one.
void SequenceBase(const std::string& path, std::string& base, std::uint64_t& next) {
  // Examples: "app.log" gives base "app.log" and 0, so the first member is "app.log.1"; "app.5"
  // gives base "app" and 5, so it is "app.6"; "app." gives base "app" and 0.
  const auto slash = path.rfind('/');
  const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  base = path;
  next = 0;
  // A dot in the folder part is no extension: "logs.d/app" keeps its whole path as base.
  if (dot == std::string::npos || dot < nameStart) return;
  const std::string after = path.substr(dot + 1);
  if (after.empty()) {
    base = path.substr(0, dot);
    return;
  }
  std::size_t digits = 0;
  while (digits < after.size() && std::isdigit(static_cast<unsigned char>(after[digits]))) ++digits;
  std::uint64_t n = 0;
  // n is below 2^32 before each multiplication, so the 64-bit value cannot overflow however many
  // digits there are. Clamped to 0xFFFFFFFF, it leaves no following number and the callers' loops
  // do not run.
  for (std::size_t i = 0; i < digits && n < 0xFFFFFFFFull; ++i) n = n * 10 + std::uint64_t(after[i] - '0');
  if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  next = n;
  if (digits == after.size()) base = path.substr(0, dot);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would need, so it is capped at the 2047 characters
  // the buffer holds. A formatting error gives an empty string.
  return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof buf - 1));
}

std::string Clip(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

bool IsOptionArgument(const std::string& a, const char* noValueLetters) {
  if (a.empty()) return false;
  if (a[0] == '-') return true;
  // Paths begin with "/" too, so the exact length matters: with letters "hv", "/h" is an option,
  // but "/var" and "/x" are files.
  if (a[0] != '/' || a.size() != 2) return false;
  return a[1] == '?' || std::strchr(noValueLetters, a[1]) != nullptr;
}

// The profile is held by reference and must outlive this object.
ListerApp::ListerApp(const ListerProfile& profile) : m_profile(profile) {}
ListerApp::~ListerApp() = default;

std::string ListerApp::FullPath(const std::string& path) const {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  if (ec) return std::string();
  // Normalized by text alone: links are not resolved and the file need not exist. Callers read an
  // empty result as failure.
  return p.lexically_normal().string();
}

std::string ListerApp::FileTimeText(FileTime time) {
  constexpr std::int64_t kEpochDelta = 11644473600LL;
  // Ticks are 100 ns units counted from 1601; the delta moves them to the Unix epoch.
  // 116444736000000000 ticks are 11644473600 seconds, which gives time 0.
  const std::time_t t = static_cast<std::time_t>(std::int64_t(time.ticks / 10000000ull) - kEpochDelta);
  std::tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return "<unknown>";
  int hour = tm.tm_hour % 12;
  // Hours 0 and 12 both leave remainder 0 and are shown as 12, with AM or PM telling them apart.
  if (hour == 0) hour = 12;
  return Format("%d/%d/%04d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, hour, tm.tm_min,
                tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
}

void ListerApp::ListingWrite(const char* text, long length) {
  // Text written this way does not count toward the rollover limits; only Output counts.
  if (std::uint32_t rc = m_outFile.Write(text, length)) throw XOutError(rc, m_outFile.Name());
}

void ListerApp::CheckListing(std::uint32_t code) {
  // Flushed before the test, so that a failure in this flush is seen too. A nonzero code only
  // replaces the listing's own error; it throws nothing by itself.
  m_outFile.Flush();
  if (m_outFile.Error() != 0) throw XOutError(code != 0 ? code : m_outFile.Error(), m_outFile.Name());
}

// Only the first argument counts, and its folder is dropped, so the listing lands in the current
// folder. The name is cut at its first dot: "/logs/app.old.log" gives "app.txt".
std::string ListerApp::DeriveListingName(const std::vector<std::string>& files) const {
  if (files.empty()) return m_profile.defaultListing;
  const std::string full = FullPath(files.front());
  if (full.empty()) return m_profile.defaultListing;
  const auto slash = full.rfind('/');
  std::string part = slash == std::string::npos ? full : full.substr(slash + 1);
  if (part.empty() || HasWildcard(part)) return m_profile.defaultListing;
  const auto dot = part.find('.');
  if (dot != std::string::npos) part.erase(dot);
  part += ".txt";
  if (part.size() >= kMaxPath) return m_profile.defaultListing;
  return part;
}

// Must run before the listing is opened for writing. Files are compared by device and inode, so
// another spelling or a link to the same file is recognized. A listing that does not exist yet
// cannot be an input.
bool ListerApp::ListingIsInput(const std::string& listing, const std::vector<std::string>& files,
                               int sequence) const {
  struct stat target {};
  if (listing == "-" || ::stat(listing.c_str(), &target) != 0) return false;
  auto same = [&](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
  };
  for (const auto& argument : files) {
    // Arguments too long to expand are taken as they stand, as ProcessWild does.
    const Expansion x = argument.size() >= kMaxPath ? Expansion{0, argument, {argument}, {}} : Expand(argument);
    for (const auto& path : x.paths) {
      if (same(path)) return true;
      if (sequence == 0 || !m_profile.sequences || path.size() >= kMaxPath) continue;
      std::string base;
      std::uint64_t next = 0;
      SequenceBase(path, base, next);
      // Walks the same numbers as ProcessSequence, without opening the files; the two must stay in
      // step.
      for (std::uint64_t n = next + 1; n <= 0xFFFFFFFFull; ++n) {
        const std::string member = base + "." + std::to_string(n);
        if (member.size() >= kMaxPath || ::access(member.c_str(), F_OK) != 0) break;
        if (same(member)) return true;
      }
    }
  }
  return false;
}

void ListerApp::OpenListing(const std::string& name, bool derive) {
  const std::string listing = name;
  if (std::uint32_t rc = m_outFile.Open(listing)) throw XOutError(rc, listing);
  // Kept without a number: RollOver appends ".1", ".2" and so on to this name.
  m_baseName = listing;
  m_listingsOpened = 1;
  m_linesWritten = 0;
  m_bytesWritten = 0;
  (void)derive;
  WriteListingHeader(listing);
}

void ListerApp::WriteListingHeader(const std::string& name) {
  if (m_outFile.IsStandardOutput()) return;
  m_listingPath = FullPath(name);
  std::fprintf(stderr, "Creating %s\n", m_listingPath.c_str());
  std::string user = "<unknown>", computer = "<unknown>";
  try {
    const auto& machine = qk::machine::Machine::Current();
    if (!machine.UserName().empty()) user = Clip(machine.UserName(), 63);
    if (!machine.ComputerName().empty()) computer = Clip(machine.ComputerName(), 15);
  } catch (...) {
  }
  std::string header = m_profile.headerWord;
  header += m_listingPath + "\r\nWritten by " + user + " on " + computer + " at ";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  header += FileTimeText(FileTime::FromUnix(ns / 1000000000, ns % 1000000000));
  header += HeaderSelection();
  header += "\r\n\r\n";
  m_outFile.Write(header.c_str(), static_cast<long>(header.size()));
  if (m_outFile.Flush() != 0 || m_outFile.Error() != 0) {
    // Read before Close, so the exception carries the error of the write whatever closing does to
    // the file's state.
    const std::uint32_t rc = m_outFile.Error();
    m_outFile.Close();
    throw XOutError(rc, name);
  }
}

void ListerApp::WriteFileTime(FileTime time) { ListingWrite(FileTimeText(time)); }

void ListerApp::Run(const std::string& listingName, bool deriveName, const std::vector<std::string>& files,
                    int sequence, std::uint32_t rolloverLines, std::uint32_t rolloverBytes) {
  // A profile without sequences also gives up rollover, whatever the caller passed.
  m_sequence = m_profile.sequences ? sequence : 0;
  m_rolloverLines = m_profile.sequences ? rolloverLines : 0;
  m_rolloverBytes = m_profile.sequences ? rolloverBytes : 0;
  const std::string listing = deriveName ? DeriveListingName(files) : listingName;
  bool opened = false;
  try {
    // Never list into one of the files being listed.
    if (ListingIsInput(listing, files, m_sequence)) throw XOutError(QKTOOL_LISTING_IS_INPUT, listing);
    OpenListing(listing, deriveName);
    opened = true;
    m_start = std::chrono::steady_clock::now();
    for (const auto& argument : files) ProcessWild(argument);
    m_end = std::chrono::steady_clock::now();
    m_timed = true;
  } catch (const XError& e) {
    // Reported while the listing may still be open, so the message can go into it as well. The
    // listing is then ended without a console summary, and a second failure there is dropped
    // because the first has been reported.
    ReportError(e.FileName(), e.Code());
    if (opened) {
      try {
        EndListing(false);
      } catch (const XError&) {
      }
    }
    opened = false;
  }
  if (opened) {
    try {
      EndListing(true);
    } catch (const XError& e) {
      ReportError(e.FileName(), e.Code());
    }
  }
  // Asked even when the listing never opened or the run ended early.
  if (FinishRecords() != 0) ReportError(nullptr, QKTOOL_BAD_RECORD);
}

// Errors in the argument itself are thrown out of this method, so Run does not reach the arguments
// after it. An XInError from one expanded path is reported here and the next path follows.
void ListerApp::ProcessWild(const std::string& argument) {
  if (m_debug) std::fprintf(stderr, "[ProcessWild %s]\n", argument.c_str());
  auto process = [&](const std::string& path) {
    if (m_profile.sequences)
      ProcessSequence(path, m_sequence);
    else
      ProcessFile(path);
  };
  if (argument.size() >= kMaxPath) {
    process(argument);
    return;
  }
  if (FullPath(argument).empty()) throw XInError(ERROR_INVALID_NAME, argument);
  const Expansion x = Expand(argument);
  if (x.error != 0) throw XInError(x.error, x.pattern);
  for (const auto& name : x.tooLong) ReportError(name.c_str(), ERROR_BUFFER_OVERFLOW);
  for (const auto& path : x.paths) {
    try {
      process(path);
    } catch (const XInError& e) {
      ReportError(e.FileName(), e.Code());
    }
  }
  // Names too long have been reported above, so they count as matches here.
  if (x.paths.empty() && x.tooLong.empty()) throw XInError(ERROR_FILE_NOT_FOUND, x.pattern);
}

void ListerApp::ProcessSequence(const std::string& path, int sequence) {
  if (m_debug) std::fprintf(stderr, "[ProcessSequence %s]\n", path.c_str());
  try {
    // An XInError from the first file passes to the caller, so no numbers are tried; an
    // XUnpackError is reported and the sequence goes on.
    ProcessFile(path);
  } catch (const XUnpackError& e) {
    ReportError(e.FileName(), e.Code());
  }
  if (sequence == 0 || path.size() >= kMaxPath) return;
  std::string base;
  std::uint64_t next = 0;
  SequenceBase(path, base, next);
  // Ends at the first missing file, at a name too long for a path, or
  // after the same error for 16 numbers in a row (reported once).
  std::uint32_t lastError = 0;
  int repeats = 0;
  // The 64-bit counter can pass 0xFFFFFFFF and end the loop; a 32-bit one would wrap to 0.
  for (std::uint64_t n = next + 1; n <= 0xFFFFFFFFull; ++n) {
    const std::string member = base + "." + std::to_string(n);
    if (member.size() >= kMaxPath) break;
    try {
      ProcessFile(member);
      lastError = 0;
      repeats = 0;
    } catch (const XUnpackError& e) {
      ReportError(e.FileName(), e.Code());
      lastError = 0;
      repeats = 0;
    } catch (const XInError& e) {
      if (e.Code() == ERROR_FILE_NOT_FOUND) break;
      // The first occurrence is reported and sets repeats to 1, the second raises it to 2, and the
      // sixteenth ends the loop. A listed file or a different error starts the count afresh.
      if (e.Code() == lastError) {
        if (++repeats >= 16) break;
        continue;
      }
      ReportError(e.FileName(), e.Code());
      lastError = e.Code();
      repeats = 1;
    }
  }
}

// Returns codes where ListingWrite throws. Once the listing has failed, each further call gives
// the same error back without writing.
std::uint32_t ListerApp::Output(const char* text, std::size_t length) {
  if (m_outFile.Error() != 0) return m_outFile.Error();
  // Tested before writing, so a line is never divided between files and the last one may pass the
  // limit: with a limit of 100 and 99 bytes written, a 30-byte line still goes here and the next
  // one rolls over.
  if (!m_outFile.IsStandardOutput() && ((m_rolloverLines != 0 && m_linesWritten >= m_rolloverLines) ||
                                        (m_rolloverBytes != 0 && m_bytesWritten >= m_rolloverBytes))) {
    try {
      RollOver();
    } catch (const XError&) {
      // RollOver can also throw when the file itself holds no error, as for a name too long; a
      // general failure code then stands in, so the caller never sees success.
      return m_outFile.Error() != 0 ? m_outFile.Error() : std::uint32_t{QKSTATUS_QKOG_FAILED};
    }
  }
  ++m_linesWritten;
  if (length > 0 && text[length - 1] == '\n') {
    // The "\n" is replaced by two characters: "abc\n" has length 4 and puts 5 bytes in the
    // listing.
    m_bytesWritten += length + 1;
    if (std::uint32_t rc = m_outFile.Write(text, static_cast<long>(length - 1))) return rc;
    return m_outFile.Write("\r\n", 2);
  }
  m_bytesWritten += length;
  return m_outFile.Write(text, static_cast<long>(length));
}

void ListerApp::RollOver() {
  // The first file has no number, so the current number is one less than the files opened: with 1
  // opened, "out.txt" continues in "out.txt.1"; with 2, that continues in "out.txt.2".
  const std::uint32_t current = m_listingsOpened - 1, next = m_listingsOpened;
  if (current == 0)
    ListingWrite(Format("\r\nEnd of listing file %s\r\nContinued in file %s.%u\r\n", m_baseName.c_str(),
                        m_baseName.c_str(), 1u));
  else
    ListingWrite(Format("\r\nEnd of listing file %s.%u\r\nContinued in file %s.%u\r\n", m_baseName.c_str(),
                        current, m_baseName.c_str(), next));
  const std::string closing = m_outFile.Name();
  if (std::uint32_t rc = m_outFile.Close()) throw XOutError(rc, closing);
  const std::string name = m_baseName + "." + std::to_string(next);
  if (name.size() >= kMaxPath) throw XOutError(ERROR_INSUFFICIENT_BUFFER, name);
  if (std::uint32_t rc = m_outFile.Open(name)) throw XOutError(rc, name);
  // Reset for the new file; its header is not counted.
  m_linesWritten = 0;
  m_bytesWritten = 0;
  ++m_listingsOpened;
  WriteListingHeader(name);
}

void ListerApp::EndListing(bool consoleSummary) {
  unsigned seconds = 0;
  if (m_timed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - m_start).count();
    // Rounded to the nearest second: 1499 ms gives 1. Below 500 ms it gives 0, and the rate is
    // left out, which also avoids dividing by zero.
    seconds = static_cast<unsigned>((ms + 500) / 1000);
  }
  std::string summary;
  if (m_profile.countsRecords) {
    const std::string files = m_filesProcessed > 1 ? Format(" from %u files", m_filesProcessed) : std::string();
    const std::string rate = seconds != 0 ? Format(" (%u records/sec)", m_recordsProcessed / seconds) : std::string();
    summary = Format("%u records processed%s%s", m_recordsProcessed, files.c_str(), rate.c_str());
  } else {
    // Rounded to the nearest kilobyte: 1535 bytes give 1, 1536 give 2.
    const auto kb = static_cast<unsigned>((m_bytesProcessed + 512) / 1024);
    const std::string rate = seconds != 0 ? Format(" (%u KB/sec)", kb / seconds) : std::string();
    summary = Format("%uKB processed from %u file%s%s", kb, m_filesProcessed, m_filesProcessed == 1 ? "" : "s",
                     rate.c_str());
  }
  if (consoleSummary && !m_outFile.IsStandardOutput()) std::fprintf(stderr, "%s\n", summary.c_str());
  const std::string name = m_outFile.Name();
  m_outFile.Write(("\r\nEnd of listing: " + summary + "\r\n").c_str());
  if (std::uint32_t rc = m_outFile.Close()) throw XOutError(rc, name);
}

void ListerApp::ReportError(const char* fileName, std::uint32_t code) {
  if (m_outFile.IsOpen()) m_outFile.Flush();
  std::string text;
  // The system's text wins; a lister's own text is looked up only for codes that have none, and
  // the numeric form remains if no row matches.
  if (const char* system = SystemErrorText(code)) {
    text = system;
  } else if (code == QKTOOL_LISTING_IS_INPUT) {
    text = "The listing file is one of the input files.\r\n";
  } else {
    text = Format("Error %u (%#x)\r\n", code, code);
    for (const OwnText* own = m_profile.ownTexts; own != nullptr && own->text != nullptr; ++own)
      if (own->code == code) text = own->text;
  }
  const bool named = fileName != nullptr && *fileName != 0;
  // Pushes out pending standard output first, so the message follows the listing text it belongs
  // to when both go to one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:\n%s", named ? fileName : "<unknown filename>", text.c_str());
  // Repeated in the listing unless that is standard output or has itself failed.
  if (m_outFile.IsOpen() && m_outFile.Error() == 0 && !m_outFile.IsStandardOutput()) {
    if (named)
      m_outFile.Write((std::string("Error processing ") + fileName + "\r\n").c_str());
    else
      m_outFile.Write("Error \r\n");
    m_outFile.Write(text.c_str(), static_cast<long>(text.size()));
  }
}

std::string OptionValue(const std::vector<std::string>& args, std::size_t& index, std::size_t letterAt) {
  // "-oout.txt" gives "out.txt" directly; "-o" takes the next argument and moves index onto it, so
  // the caller's loop does not read it again. With nothing left the result is empty. letterAt must
  // lie within the argument.
  std::string value = args[index].substr(letterAt + 1);
  if (value.empty() && index + 1 < args.size()) value = args[++index];
  return value;
}

bool TakeOutputFile(const std::string& value, std::string& output) {
  // Also catches a forgotten value: in "-o -s", OptionValue hands over "-s". On refusal output
  // keeps its old content.
  if (value.empty() || (value[0] == '-' && value != "-")) {
    std::fprintf(stderr, "Invalid output file '%s'\n", value.c_str());
    return false;
  }
  output = value;
  return true;
}

ListerCommandLine TakeCommandLine(int argc, char** argv, const char* defaultName) {
  // Applies to the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // program points into argv or at defaultName without copying, so that text must outlive the
  // result.
  ListerCommandLine line{argc > 0 && argv[0] != nullptr ? argv[0] : defaultName, {}};
  if (argc > 1) line.args.assign(argv + 1, argv + argc);
  return line;
}

}  // namespace qk::logtools
