// vodeziza's application object: the shared lister shape with the event
// file reader and the record printer, and the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logtools/common/listerapp.h"
#include "logtools/vodeziza/eventfiler.h"
#include "logtools/vodeziza/recordtext.h"

namespace qk::vodeziza {

extern const logtools::ListerProfile kVodezizaProfile;

// "Windows NT", "Windows 95", "Win32/UM", "Windows NT (native logger)", "unknown OS".
const char* EventSystemName(std::uint32_t system);

class VodezizaApp final : public logtools::ListerApp {
 public:
  VodezizaApp(const PrintSwitches& switches, bool trace);

 protected:
  void ProcessFile(const std::string& path) override;

 private:
  EventFiler m_filer;
  PrintSwitches m_switches;
  MessageSources m_sources;
};

struct Options {
  bool usage = false;
  bool failed = false;
  std::string output;
  bool outputGiven = false;
  PrintSwitches switches;
  bool verbose = false;
  bool debug = false;
  std::vector<std::string> files;
};

Options ParseOptions(const std::vector<std::string>& args);
void WriteUsage(const char* program);
int VodezizaMain(int argc, char** argv);

}  // namespace qk::vodeziza
