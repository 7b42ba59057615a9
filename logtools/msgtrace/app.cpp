/*
 * Turns trace files into a text listing, driven from the command line. MsgTraceMain parses the
 * arguments, settles the choices that need the registry or the default trace file, and only then
 * builds a MsgTraceApp and runs it. The app is both the lister that is handed files and the
 * formatter that prints records: ProcessFile walks one loaded file with the app itself as the
 * formatter, and the formatter's text comes back through Write into the output file. The output
 * file's error state links the two halves, since Write itself reports nothing.
 */
#include "logtools/msgtrace/app.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "foundation/QKRegKey.h"
#include "foundation/QKUtil.h"
#include "logtools/common/status.h"
#include "logtools/msgtrace/tracefile.h"
#include "platform/files/files.h"

namespace qk::msgtrace {

using namespace qk::logtools;

namespace {
const OwnText kMsgTraceTexts[] = {
    {QKTOOL_BAD_MAGIC, "The file is not a VurOru trace file (incorrect magic).\r\n"},
    {QKTOOL_BAD_VERSION, "The file's version number doesn't match the current version of MsgTrace\r\n"},
    {QKTOOL_BAD_RECORD, "Bad trace record encountered.\r\n"},
    {0, nullptr},
};
}  // namespace

const ListerProfile kMsgTraceProfile = {"MsgTrace V2.4 listing ", "msgtrace.txt", kMsgTraceTexts, false, true};

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly 20 hex digits naming a non-null id.
bool ParseSpaId(const std::string& text, Id80& out) {
  if (text.size() != 2 * Id80::kSize) return false;
  for (char c : text)
    if (!IsHex(c)) return false;
  // Converted only once every character is known to be a digit. Twenty zeros pass that test and
  // are refused by the null check instead.
  out = Id80Text(text.c_str()).ToId80();
  return !out.IsNull();
}

// The engine's parameter key of this member.
foundation::QKRegKey EngineParameters() {
  return foundation::QKRegKey("Parameters", foundation::QK_ENGINE_KEY, foundation::QK_REG_READ | foundation::QK_REG_OPEN);
}

bool SpaIdFromRegistry(Id80& out) {
  foundation::QKRegKey key = EngineParameters();
  if (!key.IsOpen()) return false;
  const foundation::QKRegValue v = key.GetValue("SpaId");
  // The id is stored as raw bytes, so the type and the exact size are both checked before Id80
  // reads from the pointer.
  if (v.data == nullptr || v.type != registry::REG_BINARY || v.size != Id80::kSize) return false;
  out = Id80(v.data);
  return !out.IsNull();
}

bool PoolNameFromRegistry(std::string& out) {
  foundation::QKRegKey key = EngineParameters();
  if (!key.IsOpen()) return false;
  const foundation::QKRegValue v = key.GetValue("PoolName");
  if (v.data == nullptr || v.type != registry::REG_SZ) return false;
  const char* text = reinterpret_cast<const char*>(v.data);
  // The stored string may lack its terminator, so the search for one stops at the value's size.
  const std::size_t length = ::strnlen(text, v.size);
  // At most 31 bytes with its terminator.
  if (length == 0 || length + 1 > TraceFormatter::kMaxPoolName) return false;
  out.assign(text, length);
  return true;
}

// The host path of the default trace file, or the empty text.
std::string DefaultTraceFile() {
  char path[ListerApp::kMaxPath];
  // Either step can fail, and both failures give the empty text, which MsgTraceMain reports as
  // having no default.
  if (foundation::GetTraceFilePath(path, sizeof path, kDefaultTraceFile, foundation::QK_TRACEFILE_PLAIN) != 0)
    return std::string();
  DWORD error = 0;
  const auto host = files::HostPath(path, &error);
  return host ? host->string() : std::string();
}

}  // namespace

MsgTraceApp::MsgTraceApp(std::uint32_t flags, const Id80* spaFilter, const char* poolName)
    : ListerApp(kMsgTraceProfile), TraceFormatter(flags, spaFilter, poolName) {}

void MsgTraceApp::Write(const char* text, std::size_t length) {
  // A failed write isn't reported here; ProcessFile picks it up from the file's error state.
  m_outFile.Write(text, static_cast<long>(length));
}

std::string MsgTraceApp::HeaderSelection() const {
  std::string lines;
  // Each line brings its own leading line break, so the result is simply empty when no filter is
  // set.
  if (!SpaFilter().IsNull()) lines += std::string("\r\nSelecting messages for spa id ") + Id80Text(SpaFilter()).Text();
  if (!PoolFilter().empty()) lines += "\r\nSelecting messages for pool " + PoolFilter();
  return lines;
}

void MsgTraceApp::ProcessFile(const std::string& path) {
  if (m_debug) std::fprintf(stderr, "[ProcessFile %s]\n", path.c_str());
  // The guard is there for the exceptions and the early return below. The normal path calls Unload
  // itself, because its status has to be reported.
  InputUnloadGuard guard(m_input);
  if (std::uint32_t rc = m_input.Load(path)) throw XInError(rc, path);
  const std::size_t size = m_input.Size();
  // An empty file is accepted without a check of its header and isn't counted as processed.
  if (size == 0) return;
  if (std::uint32_t rc = CheckTraceFile(m_input.View(), size)) throw XInError(rc, path);
  if (m_verbose && !m_debug) std::fprintf(stderr, "  %s\n", path.c_str());
  ++m_filesProcessed;
  // The callback lets the walk ask whether the output file has failed.
  const std::uint32_t walk = ListTraceRecords(*this, m_input.View(), size, m_recordsProcessed,
                                              [this] { return m_outFile.Error() != 0; });
  // Text still held by the formatter is written before the walk's status is looked at, so records
  // listed ahead of a bad one aren't lost when this throws.
  Flush();
  CheckListing(0);
  if (walk != 0) throw XUnpackError(walk, path);
  if (std::uint32_t rc = m_input.Unload()) throw XInError(rc, path);
}

// ------------------------------------------------------------ command line
Options ParseOptions(const std::vector<std::string>& args) {
  // A mistake sets failed and parsing goes on, so one run can report several. Where two options
  // concern the same choice the later one wins: -b -l gives the long listing.
  Options o;
  std::size_t i = 0;
  for (; i < args.size() && IsOptionArgument(args[i], "hHablPSvd"); ++i) {
    const std::string& a = args[i];
    for (std::size_t j = 1; j < a.size(); ++j) {
      const char letter = a[j];
      switch (letter) {
        case '?':
        case 'h':
        // Help ends parsing at once, and MsgTraceMain shows the usage even if an earlier option
        // failed.
        case 'H': o.usage = true; return o;
        case 'a': o.flags |= TraceFormatter::kHostNames; continue;
        case 'b': o.flags |= TraceFormatter::kBrief; continue;
        case 'l': o.flags &= ~TraceFormatter::kBrief; continue;
        // A name from an earlier -p is dropped, leaving the registry to supply it.
        case 'P': o.poolLetter = 'P'; o.pool.clear(); continue;
        case 'S': o.spaLetter = 'S'; continue;
        case 'v': o.verbose = true; continue;
        case 'd': o.debug = true; continue;
        default: break;
      }
      if (letter == 'o' || letter == 'p' || letter == 's') {
        // A value ends the reading of letters, so the break further down leaves the inner loop: in
        // -bpMain, b is a letter and Main the pool name.
        const std::string value = OptionValue(args, i, j);
        if (letter == 'o') {
          if (TakeOutputFile(value, o.output)) o.outputGiven = true;
          else o.failed = true;
        } else if (letter == 'p') {
          if (value.empty() || value[0] == '-' || value[0] == '/' || value.size() > TraceFormatter::kMaxPoolName) {
            std::fprintf(stderr, "Invalid pool name '%s'\n", value.c_str());
            o.failed = true;
          } else {
            o.pool = value;
            o.poolLetter = 'p';
          }
        } else {
          Id80 spa;
          if (value.empty() || value[0] == '-' || value[0] == '/' || !ParseSpaId(value, spa)) {
            std::fprintf(stderr, "Invalid spa id '%s'\n", value.c_str());
            o.failed = true;
          } else {
            o.spa = spa;
            o.spaLetter = 's';
          }
        }
        break;
      }
      // Reached for letters that no case handles; the loop then goes on with the next letter of
      // the same argument.
      std::fprintf(stderr, "Invalid option '%c'\n", letter);
      o.failed = true;
    }
  }
  // Everything from the first non-option on is a file name, even if it starts with a dash.
  for (; i < args.size(); ++i) o.files.push_back(args[i]);
  return o;
}

void WriteUsage(const char* program) {
  // The text is a printf format with the program name as its one argument, so a literal percent
  // sign added to it must be doubled.
  std::fprintf(stderr,
               "  MsgTrace V2.4\n"
               "\n"
               "  Usage: %s [-options] [file...]\n"
               "\n"
               "         -?          display usage message\n"
               "         -a          attempt to map addresses to hostnames\n"
               "         -b          brief listing (default)\n"
               "         -l          long listing (full message details)\n"
               "         -oFILENAME  name output file (- means stdout)\n"
               "         -pPOOLNAME  select messages for named pool\n"
               "         -P          select messages for my pool (from registry)\n"
               "         -sSPAID     select messages for given spa\n"
               "         -S          select messages for my spa (from registry)\n"
               "         -v          list files as they are processed\n"
               "\n"
               "  All options must precede all input filenames.\n"
               "  If no input file is specified, the default VurOru trace file\n"
               "  will be used: qkvuroru.trc in the product root directory\n"
               "\n"
               "  The spa id given with -s is used to filter most messages.\n"
               "  A few messages have no spa id; they can be filtered by pool\n"
               "  name by use of -p (in addition to -s).\n"
               "\n"
               "  Use of -a without a name server requires that the host owning\n"
               "  an IP address be reachable on the LAN when you run MsgTrace.\n"
               "  It can take several seconds to fail to determine a hostname.\n"
               "\n"
               "\n",
               program);
}

// Returns 255 for help or an unusable command line and 254 for a default that couldn't be found.
// The registry and the default file are consulted only after the command line has been accepted.
int MsgTraceMain(int argc, char** argv) {
  const auto [program, args] = TakeCommandLine(argc, argv, "MsgTrace");
  Options o = ParseOptions(args);
  if (o.usage) {
    WriteUsage(program);
    return 255;
  }
  if (o.failed) {
    std::fputs("Use -? for help\n", stderr);
    return 255;
  }
  if (o.poolLetter != 0 && o.spaLetter == 0) {
    std::fprintf(stderr, "-%c cannot be used without -s or -S\n", o.poolLetter);
    return 255;
  }
  // The letter decides whether the registry is needed; an -s after -S has already changed it to
  // 's'.
  if (o.spaLetter == 'S' && !SpaIdFromRegistry(o.spa)) {
    std::fputs("No default spa id available for -S\n", stderr);
    return 254;
  }
  if (o.poolLetter == 'P' && !PoolNameFromRegistry(o.pool)) {
    std::fputs("No default pool name available for -P\n", stderr);
    return 254;
  }
  if (o.files.empty()) {
    const std::string path = DefaultTraceFile();
    if (path.empty()) {
      std::fputs("No input file specified and no default available\n", stderr);
      return 254;
    }
    o.files.push_back(path);
  }
  if (o.debug) SetToolFileTrace(ToolTrace::MsgTrace);
  // Null means no filter. Both pointers lead into o, which is declared before the app and so
  // outlives it.
  MsgTraceApp app(o.flags, o.spaLetter != 0 ? &o.spa : nullptr, o.pool.empty() ? nullptr : o.pool.c_str());
  app.SetVerbose(o.verbose);
  app.SetDebugTrace(o.debug);
  app.Run(o.output, !o.outputGiven, o.files, 0, 0, 0);
  std::fflush(stderr);
  return 0;
}

}  // namespace qk::msgtrace
