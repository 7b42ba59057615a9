/*
 * Lists event log files as text: VodezizaMain parses the command line, falls back to the
 * configured default file when none is named, and runs a VodezizaApp over the list. For one file,
 * ProcessFile opens the EventFiler, writes a heading, then reads forwards and prints each record
 * until the reader has no more. The same EventFiler serves file after file, so it is closed
 * between them; its error codes leave ProcessFile as XInError exceptions.
 */
#include "logtools/vodeziza/app.h"

#include <csignal>
#include <cstdio>

#include "logtools/common/status.h"
#include "platform/files/files.h"

namespace qk::vodeziza {

using namespace qk::logtools;

namespace {
// EventFiler::Open returns these codes: bad magic for a file under 16 bytes or with neither known
// signature, bad version only for the product's own layout, empty file for zero bytes or a good
// header without records.
const OwnText kVodezizaTexts[] = {
    {QKSTATUS_BAD_MAGIC, "Not a Orvane binary event log file (incorrect magic).\r\n"},
    {QKSTATUS_BAD_FILEVER, "File's version number doesn't match this version of Vodeziza\r\n"},
    {QKSTATUS_EMPTY_FILE, "Empty file.\r\n"},
    {0, nullptr},
};

// Closes the file however one file's processing ends.
class FilerCloseGuard {
 public:
  explicit FilerCloseGuard(EventFiler& filer) : m_filer(filer) {}
  ~FilerCloseGuard() { m_filer.Close(); }
  FilerCloseGuard(const FilerCloseGuard&) = delete;
  FilerCloseGuard& operator=(const FilerCloseGuard&) = delete;

 private:
  EventFiler& m_filer;
};
}  // namespace

const ListerProfile kVodezizaProfile = {"Vodeziza V2.1 listing ", "vodeziza.txt", kVodezizaTexts, false, true};

const char* EventSystemName(std::uint32_t system) {
  switch (system) {
    case 1: return "Windows NT";
    case 2: return "Windows 95";
    case 3: return "Win32/UM";
    case kNativeLoggerSystem: return "Windows NT (native logger)";
    default: return "unknown OS";
  }
}

VodezizaApp::VodezizaApp(const PrintSwitches& switches, bool trace)
    : ListerApp(kVodezizaProfile), m_switches(switches), m_sources(trace) {}

void VodezizaApp::ProcessFile(const std::string& path) {
  if (m_verbose) std::fprintf(stderr, "  %s\n", path.c_str());
  FilerCloseGuard guard(m_filer);
  // Opening comes before the heading, so a refused file leaves no heading in the listing.
  if (std::uint32_t rc = m_filer.Open(path)) throw XInError(rc, path);
  ListingWrite(path + " written on " + EventSystemName(m_filer.System()) + "\r\n\r\n");
  ++m_filesProcessed;
  for (;;) {
    const std::uint8_t* record = nullptr;
    // Open leaves no current position, so the first call gives the oldest record. The 0 is a
    // record number, which sequential reads ignore.
    const std::uint32_t rc = m_filer.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, &record);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) throw XInError(rc, path);
    ++m_recordsProcessed;
    // A record starts with its own length, least significant byte first: 2C 01 00 00 gives 0x12C,
    // or 300.
    const std::uint32_t length = std::uint32_t{record[0]} | std::uint32_t{record[1]} << 8 |
                                 std::uint32_t{record[2]} << 16 | std::uint32_t{record[3]} << 24;
    // The pointer leads into the mapped file or the reader's copy buffer, so the text has to be
    // made before the next Read or Close.
    ListingWrite(RecordText(record, length, m_filer.WideTexts(), m_filer.System(), m_sources, m_switches));
  }
  // Closes explicitly to report a failed unmapping, which the guard would drop; the guard's own
  // Close then finds nothing open.
  if (std::uint32_t rc = m_filer.Close()) throw XInError(rc, path);
}

// Letters can share an argument: -vx sets two switches. The first argument IsOptionArgument turns
// down ends the options, and it and all later ones become file names. A bad letter sets failed but
// parsing goes on, so later ones are reported too.
Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::size_t i = 0;
  for (; i < args.size() && IsOptionArgument(args[i], "hHvxyd"); ++i) {
    const std::string& a = args[i];
    for (std::size_t j = 1; j < a.size(); ++j) {
      const char letter = a[j];
      switch (letter) {
        case '?':
        case 'h':
        case 'H': o.usage = true; return o;
        case 'v': o.verbose = true; continue;
        case 'x': o.switches.noInsertExpansion = true; continue;
        case 'y': o.switches.keepNativeData = true; continue;
        case 'd': o.debug = true; continue;
        default: break;
      }
      if (letter == 'o') {
        if (TakeOutputFile(OptionValue(args, i, j), o.output)) o.outputGiven = true;
        else o.failed = true;
        break;
      }
      std::fprintf(stderr, "Invalid option '%c'\n", letter);
      o.failed = true;
    }
  }
  for (; i < args.size(); ++i) o.files.push_back(args[i]);
  return o;
}

void WriteUsage(const char* program) {
  // The text is a format: %s takes the program name, and the four percent signs print as two.
  std::fprintf(stderr,
               "  Vodeziza V2.1\n"
               "\n"
               "  Usage: %s [-options] [file...]\n"
               "\n"
               "         -?          display usage message\n"
               "         -oFILENAME  name output file (- means stdout)\n"
               "         -v          list files as they are processed\n"
               "         -x          do not expand %%%%n inserts\n"
               "         -y          keep the first 40 data bytes of NT records\n"
               "\n"
               "  All options must precede all input filenames.\n"
               "  If no input file is specified, the product's event log file\n"
               "  will be used, as configured in the registry.\n"
               "\n"
               "  Both the product's event files and Windows NT event log files\n"
               "  can be listed.\n"
               "\n"
               "\n",
               program);
}

int VodezizaMain(int argc, char** argv) {
  const auto [program, args] = TakeCommandLine(argc, argv, "vodeziza");
  Options o = ParseOptions(args);
  if (o.usage) {
    WriteUsage(program);
    return 255;
  }
  if (o.failed) {
    std::fputs("Use -? for help\n", stderr);
    return 255;
  }
  if (o.files.empty()) {
    char name[ListerApp::kMaxPath];
    DWORD error = 0;
    // HostPath runs only if the registry gave a name; failure of either leaves host empty.
    const auto host = GetDefaultEventFile(name, sizeof name) == 0 ? files::HostPath(name, &error) : std::nullopt;
    if (!host) {
      std::fputs("No input file specified and no default configured\n", stderr);
      return 254;
    }
    o.files.push_back(host->string());
  }
  SetToolFileTrace(ToolTrace::None);
  VodezizaApp app(o.switches, o.debug);
  // -d traces the message sources only, not the skeleton's steps.
  app.SetVerbose(o.verbose);
  app.Run(o.output, !o.outputGiven, o.files, 0, 0, 0);
  std::fflush(stderr);
  return 0;
}

}  // namespace qk::vodeziza
