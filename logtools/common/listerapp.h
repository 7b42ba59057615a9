// The shape the console listers share: name and open one listing, expand
// each file argument (wildcards; numbered sequences where the lister has
// them), process each input file into the listing, report each failure and
// go on, and end with a summary. What one file's records become is the
// lister's own (ProcessFile).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logtools/common/toolfiles.h"
#include "logtools/common/xerror.h"

namespace qk::logtools {

// The listing would overwrite one of the input files.
inline constexpr std::uint32_t QKTOOL_LISTING_IS_INPUT = 0x0EEE0003u;

// A lister's own text for a code the system has no text for.
struct OwnText {
  std::uint32_t code;
  const char* text;
};

// What differs between the listers in the shared shape.
struct ListerProfile {
  const char* headerWord;      // "LogLister V2.0 listing "
  const char* defaultListing;  // "loglister.txt"
  const OwnText* ownTexts;     // closed by a row with a null text
  bool sequences = true;       // numbered file sequences and rollover
  bool countsRecords = false;  // the summary counts records, not kilobytes
};

class ListerApp {
 public:
  static constexpr std::size_t kMaxPath = 260;

  explicit ListerApp(const ListerProfile& profile);
  virtual ~ListerApp();
  ListerApp(const ListerApp&) = delete;
  ListerApp& operator=(const ListerApp&) = delete;

  // sequence: -1 follow numbered sequences, 0 not (-s). Rollover limits of
  // 0 mean none.
  void Run(const std::string& listingName, bool deriveName, const std::vector<std::string>& files,
           int sequence, std::uint32_t rolloverLines, std::uint32_t rolloverBytes);

  void SetVerbose(bool verbose) { m_verbose = verbose; }
  void SetDebugTrace(bool trace) { m_debug = trace; }

  // The text sink: one formatted line; a final "\n" becomes "\r\n".
  std::uint32_t Output(const char* text, std::size_t length);

  // M/d/yyyy h:mm:ss tt in the local time zone, "<unknown>" when it cannot be converted.
  static std::string FileTimeText(FileTime time);

 protected:
  // Lists one input file; throws XInError, XOutError or XUnpackError.
  virtual void ProcessFile(const std::string& path) = 0;
  // At the end of the run: a record left incomplete gives a failure status.
  virtual std::uint32_t FinishRecords() { return 0; }
  // Lines the header adds after the time, each beginning with "\r\n".
  virtual std::string HeaderSelection() const { return std::string(); }

  void OpenListing(const std::string& name, bool derive);
  void WriteListingHeader(const std::string& name);
  void WriteFileTime(FileTime time);
  void ProcessWild(const std::string& argument);
  void ProcessSequence(const std::string& path, int sequence);
  void RollOver();
  void EndListing(bool consoleSummary);
  void ReportError(const char* fileName, std::uint32_t code);
  // Writes to the listing; a failure throws XOutError with the listing's name.
  void ListingWrite(const char* text, long length = -1);
  void ListingWrite(const std::string& text) { ListingWrite(text.c_str(), static_cast<long>(text.size())); }
  // Throws XOutError when the listing has failed.
  void CheckListing(std::uint32_t code);

  const ListerProfile& m_profile;
  ListingOutputFile m_outFile;
  MappedInputFile m_input;
  std::uint32_t m_filesProcessed = 0;
  std::uint64_t m_bytesProcessed = 0;
  std::uint32_t m_recordsProcessed = 0;
  bool m_verbose = false;
  bool m_debug = false;

 private:
  std::string DeriveListingName(const std::vector<std::string>& files) const;
  bool ListingIsInput(const std::string& listing, const std::vector<std::string>& files, int sequence) const;
  std::string FullPath(const std::string& path) const;

  std::string m_baseName;
  std::string m_listingPath;  // full path of the current listing file
  int m_sequence = -1;
  std::uint32_t m_rolloverLines = 0;
  std::uint32_t m_rolloverBytes = 0;
  std::uint32_t m_listingsOpened = 0;
  std::uint64_t m_linesWritten = 0;
  std::uint64_t m_bytesWritten = 0;
  std::chrono::steady_clock::time_point m_start{}, m_end{};
  bool m_timed = false;
};

// Linux forms of the listers' command line: an argument beginning with "/"
// is an option only as "/?" or "/" and one letter of noValueLetters.
bool IsOptionArgument(const std::string& argument, const char* noValueLetters);

// The value of the option letter at args[index][letterAt]: the rest of that
// argument, or else the next argument (index then moves past it).
std::string OptionValue(const std::vector<std::string>& args, std::size_t& index, std::size_t letterAt);

// Takes an -o value: "-" alone is standard output, a value beginning with
// "/" is a path; an empty value or another beginning with "-" is refused
// with its message (false).
bool TakeOutputFile(const std::string& value, std::string& output);

// A lister's command line: the name it was called by (defaultName when
// there is none) and its arguments.
struct ListerCommandLine {
  const char* program;
  std::vector<std::string> args;
};
// Also makes a listing into a closed pipe fail as a write error, not a signal.
ListerCommandLine TakeCommandLine(int argc, char** argv, const char* defaultName);

}  // namespace qk::logtools
