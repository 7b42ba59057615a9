/*
 * Turns a command line into a listing of binary log files. LogListerMain parses the options,
 * builds the application object and passes it the files. ProcessFile maps one file, checks its
 * 12-byte header, writes a heading line and feeds the remaining bytes to the unpacker, throwing a
 * typed error for a bad input or record. The constructor plugs the optional body decoders into the
 * record formatter, so they are in place before the first record is fed.
 */
#include "logtools/loglister/app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logtools/common/status.h"
#include "logtools/loglister/format.h"
#ifdef QK_HAVE_PRINTFDECODE
#include "logtools/loglister/printf/printfdecode.h"
#endif
#ifdef QK_HAVE_RINGTRACE
#include "logtools/loglister/ringtrace/ringtrace.h"
#include "logtools/loglister/ringtrace/rtrecord.h"
#endif

namespace qk::loglister {

using namespace qk::logtools;

namespace {
const OwnText kLogListerTexts[] = {
    {QKTOOL_BAD_MAGIC, "The file is not a Orvane binary log file (incorrect magic).\r\n"},
    {QKTOOL_BAD_VERSION, "The file's version number doesn't match the current version of LogLister\r\n"},
    {QKTOOL_BAD_RECORD, "Partial TLV left at end of processing.\r\n"},
    {0, nullptr},
};
}  // namespace

const ListerProfile kLogListerProfile = {"LogLister V2.0 listing ", "loglister.txt", kLogListerTexts, true, false};

// The argument is byte 9 of the file header. An unlisted value still gets a name, so it does not
// stop the listing.
const char* SystemName(std::uint8_t system) {
  switch (system) {
    case 1: return "Windows NT";
    case 2: return "Windows 95";
    case 3: return "Win32/UM";
    default: return "unknown O/S";
  }
}

#ifdef QK_HAVE_RINGTRACE
namespace {
// An Urgent RingTrace op carries a whole record, listed as the formatter
// lists any record.
std::size_t ListNestedRecord(std::span<const std::uint8_t> wire, char* text, std::size_t size,
                             std::uint32_t fieldMask) {
  // The result is the number of wire bytes the record took, not the length of the text; 0 means
  // that no record could be parsed and text was left untouched.
  TlvBuffer record;
  std::size_t used = 0;
  if (record.Parse(wire.data(), wire.size(), &used) != 0) return 0;
  FormatRecord(record, text, size, fieldMask);
  return used;
}
}  // namespace
#endif

// The formatter holds these as process-wide hooks, so calling this again just sets the same
// functions. With neither decoder built it does nothing.
void InstallRecordDecoders() {
#ifdef QK_HAVE_PRINTFDECODE
  SetPrintfBodyFormatter(&printfdecode::FormatPrintfBody);
#endif
#ifdef QK_HAVE_RINGTRACE
  SetRingTraceBodyFormatter(&ringtrace::FormatRingTraceBody);
  ringtrace::SetRtNestedLister(&ListNestedRecord);
#endif
}

LogListerApp::LogListerApp(std::uint32_t fieldMask) : ListerApp(kLogListerProfile), Unpack(fieldMask) {
  InstallRecordDecoders();
}

void LogListerApp::ProcessFile(const std::string& path) {
  if (m_debug) std::fprintf(stderr, "[ProcessFile %s]\n", path.c_str());
  // Declared before Load so that each throw below still releases the mapping.
  InputUnloadGuard guard(m_input);
  if (std::uint32_t rc = m_input.Load(path)) throw XInError(rc, path);
  // An empty file is not an error: it gets no heading and is not counted as processed.
  if (m_input.Size() == 0) return;
  const std::uint8_t* view = m_input.View();
  // The size is tested first, because the comparison and the reads of view[8] and view[9] need the
  // header to be there. The magic is compared as 8 bytes, its final zero included.
  if (m_input.Size() < kQkogHeaderSize || std::memcmp(view, kQkogMagic, sizeof kQkogMagic) != 0)
    throw XInError(QKTOOL_BAD_MAGIC, path);
  if (view[8] != kQkogVersion) throw XInError(QKTOOL_BAD_VERSION, path);
  // With debug on, the path has already gone to stderr.
  if (m_verbose && !m_debug) std::fprintf(stderr, "  %s\n", path.c_str());

  const std::size_t size = m_input.Size();
  ListingWrite(path);
  ListingWrite(" written at ");
  WriteFileTime(m_input.LastWriteTime());
  // The path was written separately, so this buffer needs room only for the system name and the
  // size.
  char line[128];
  std::snprintf(line, sizeof line, " on %s (%zu byte%s)\r\n", SystemName(view[9]), size, size == 1 ? "" : "s");
  ListingWrite(line);

  ++m_filesProcessed;
  // The header is left out of the count and of the feed: a 100-byte file adds 88 and feeds 88.
  m_bytesProcessed += size - kQkogHeaderSize;
  const std::uint32_t rc = Feed(view + kQkogHeaderSize, size - kQkogHeaderSize);
  CheckListing(rc);
  if (rc != 0) throw XUnpackError(rc, path);
  // Unloaded here rather than left to the guard, whose destructor drops the error code. The guard
  // then finds nothing to release.
  if (std::uint32_t unload = m_input.Unload()) throw XInError(unload, path);
}

namespace {

// The -p count: decimal, 0x hex or 0 octal, then K or M, then B or L.
bool ParseCount(const std::string& text, std::uint32_t& lines, std::uint32_t& bytes) {
  // strtoull would accept leading blanks or a sign, so the text must begin with a digit. On
  // failure the reason is printed and lines and bytes keep their old values.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    std::fprintf(stderr, "Invalid line/byte count '%s'\n", text.c_str());
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // Limiting n to 32 bits before the multiplier is applied means that an accepted count cannot
  // wrap in 64 bits. The product is checked again below.
  bool ok = errno == 0 && n <= 0xFFFFFFFFull;
  if (*end == 'K' || *end == 'k') n *= 1024, ++end;
  else if (*end == 'M' || *end == 'm') n *= 1048576, ++end;
  bool isLines = false;
  // Bytes are the default unit: 1MB and 1M both give 1048576 bytes, while 2KL gives 2048 lines.
  if (*end == 'L' || *end == 'l') isLines = true, ++end;
  else if (*end == 'B' || *end == 'b') ++end;
  if (!ok || *end != 0 || n > 0xFFFFFFFFull) {
    std::fprintf(stderr, "Invalid line/byte count '%s'\n", text.c_str());
    return false;
  }
  const auto count = static_cast<std::uint32_t>(n);
  // The minimums apply after the multiplier, so 64K (65536 bytes) is refused and 100K (102400)
  // just passes. Zero is accepted in either unit and leaves both limits at 0.
  if (count != 0 && isLines && count < 1000) {
    std::fprintf(stderr, "%u lines is too low (1000L minimum)\n", count);
    return false;
  }
  if (count != 0 && !isLines && count < 102400) {
    std::fprintf(stderr, "%u bytes is too low (100KB minimum)\n", count);
    return false;
  }
  lines = isLines ? count : 0;
  bytes = isLines ? 0 : count;
  return true;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  o.anyArguments = !args.empty();
  std::size_t i = 0;
  for (; i < args.size() && IsOptionArgument(args[i], "hHsvd"); ++i) {
    const std::string& a = args[i];
    // Letters can share one argument: -sv turns sequencing off and verbose on.
    for (std::size_t j = 1; j < a.size(); ++j) {
      const char letter = a[j];
      if (letter == '?' || letter == 'h' || letter == 'H') {
        // Help returns at once, so later arguments are not examined. The caller tests usage before
        // failed, so help also wins over an earlier bad option.
        o.usage = true;
        return o;
      }
      if (letter == 's') { o.sequence = 0; continue; }
      if (letter == 'v') { o.verbose = true; continue; }
      if (letter == 'd') { o.debug = true; continue; }
      if (letter == 'f') {
        // The selection replaces the default 0xFF and any earlier -f: -fTc gives 0x1 | 0x4 = 0x5.
        // The default lacks 0x100 and 0x200, so i and d must be asked for.
        o.fieldMask = 0;
        for (std::size_t k = j + 1; k < a.size(); ++k) {
          switch (a[k]) {
            case 'T': o.fieldMask |= 0x1; break;
            case 't': o.fieldMask |= 0x2; break;
            case 'c': o.fieldMask |= 0x4; break;
            case 'i': o.fieldMask |= 0x100; break;
            case 'd': o.fieldMask |= 0x200; break;
            default:
              std::fprintf(stderr, "Invalid -f argument '%c'\n", a[k]);
              // Scanning goes on after a bad letter, so one run reports them all.
              o.failed = true;
          }
        }
        break;
      }
      if (letter == 'o' || letter == 'p') {
        const std::string value = OptionValue(args, i, j);
        if (letter == 'o') {
          if (TakeOutputFile(value, o.output)) o.outputGiven = true;
          else o.failed = true;
        } else if (!ParseCount(value, o.rolloverLines, o.rolloverBytes)) {
          o.failed = true;
        }
        // As with -f, no further option letters are read from this argument.
        break;
      }
      std::fprintf(stderr, "Invalid option '%c'\n", letter);
      o.failed = true;
    }
  }
  // The first argument not taken as an option ends the options; everything from there on is a file
  // name, even with a leading dash.
  for (; i < args.size(); ++i) o.files.push_back(args[i]);
  return o;
}

void WriteUsage(const char* program) {
  // This text is a printf format with program as its one argument, so a literal percent sign added
  // to it must be doubled.
  std::fprintf(stderr,
               "  LogLister V2.0\n"
               "\n"
               "  Usage: %s [-options] file[...]\n"
               "\n"
               "         -?          display usage message\n"
               "         -fTtcid     select fields to display\n"
               "         -oFILENAME  name output file (- means stdout)\n"
               "         -pNNN[B|L]  switch output file every NNN bytes/lines\n"
               "         -s          turn off sequence generation\n"
               "         -v          list files as they are processed\n"
               "\n"
               "  All options must precede all input filenames.\n"
               "\n"
               "  The -f arguments are:\n"
               "\n"
               "          T           timestamp\n"
               "          t           OS thread id\n"
               "          c           context thread id\n"
               "          i           IRQL\n"
               "          d           indentation depth (as number)\n"
               "\n"
               "  If -f is not used, -fTtc is assumed.\n"
               "\n"
               "  For any specified filename, all later files in sequence will be\n"
               "  processed as well. Thus \"foo.log\" implies foo.log, foo.log.1,\n"
               "  foo.log.2, etc. Similarly \"foo.log.99\" implies foo.log.99,\n"
               "  foo.log.100, etc. Sequential processing stops at the first\n"
               "  nonexistent file in sequence. If -s is used, only the specified\n"
               "  filenames will be opened.\n"
               "\n"
               "  By default, a single output file is created. If -p is used, a new\n"
               "  file can be opened after a specified amount of text (in bytes or\n"
               "  lines, more or less) is written. Output files have .1, .2, etc.,\n"
               "  appended to the base name. M and K multipliers are allowed: -p1MB\n"
               "  will open a new file every megabyte or so.\n"
               "\n"
               "\n",
               program);
}

int LogListerMain(int argc, char** argv) {
  const auto [program, args] = TakeCommandLine(argc, argv, "LogLister");
  const Options o = ParseOptions(args);
  if (o.usage) {
    WriteUsage(program);
    return 255;
  }
  // The particular complaint was already printed during parsing; this adds only the hint.
  if (o.failed) {
    std::fputs("Use -? for help\n", stderr);
    return 255;
  }
  if (o.files.empty()) {
    // A bare command shows the usage and returns 255; options without a file get a short message
    // and 254.
    if (!o.anyArguments) {
      WriteUsage(program);
      return 255;
    }
    std::fputs("No input files specified\n", stderr);
    return 254;
  }
  // Set before Run so that the opening of the first files is traced as well.
  if (o.debug) SetToolFileTrace(ToolTrace::LogLister);
  LogListerApp app(o.fieldMask);
  app.SetVerbose(o.verbose);
  app.SetDebugTrace(o.debug);
  app.Run(o.output, !o.outputGiven, o.files, o.sequence, o.rolloverLines, o.rolloverBytes);
  std::fflush(stderr);
  return 0;
}

}  // namespace qk::loglister
