// MsgTrace's application object: the shared lister shape with the trace
// formatter as its record printer, and the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logtools/common/ids.h"
#include "logtools/common/listerapp.h"
#include "logtools/msgtrace/traceformatter.h"

namespace qk::msgtrace {

extern const logtools::ListerProfile kMsgTraceProfile;

inline constexpr char kDefaultTraceFile[] = "qkvuroru.trc";

class MsgTraceApp final : public logtools::ListerApp, public TraceFormatter {
 public:
  MsgTraceApp(std::uint32_t flags, const logtools::Id80* spaFilter, const char* poolName);

 protected:
  void ProcessFile(const std::string& path) override;
  void Write(const char* text, std::size_t length) override;
  std::string HeaderSelection() const override;
};

struct Options {
  bool usage = false;
  bool failed = false;  // something was reported
  std::uint32_t flags = TraceFormatter::kBrief;
  std::string output;
  bool outputGiven = false;
  char poolLetter = 0;  // 'p' or 'P' when a pool filter was asked for
  std::string pool;
  char spaLetter = 0;  // 's' or 'S'
  logtools::Id80 spa;
  bool verbose = false;
  bool debug = false;
  std::vector<std::string> files;
};

// Parses the arguments after the program name, writing reports to stderr.
Options ParseOptions(const std::vector<std::string>& args);
void WriteUsage(const char* program);
// The program: returns the exit status (255, 254 or 0).
int MsgTraceMain(int argc, char** argv);

}  // namespace qk::msgtrace
