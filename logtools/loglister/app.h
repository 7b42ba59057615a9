// LogLister's application object: the shared lister shape with the
// unpacker as its record decoder, and the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logtools/common/listerapp.h"
#include "logtools/loglister/unpack.h"

namespace qk::loglister {

extern const logtools::ListerProfile kLogListerProfile;

class LogListerApp final : public logtools::ListerApp, public Unpack {
 public:
  explicit LogListerApp(std::uint32_t fieldMask);

 protected:
  void ProcessFile(const std::string& path) override;
  std::uint32_t FinishRecords() override { return Finish(); }
  std::uint32_t Output(const char* text, std::size_t length) override {
    return logtools::ListerApp::Output(text, length);
  }
};

// Plugs the printf and RingTrace decoders (those built) into the record formatter.
void InstallRecordDecoders();

// The QKOG file header.
inline constexpr char kQkogMagic[8] = {'%', '%', 'Q', 'K', 'O', 'G', '%', 0};
inline constexpr std::size_t kQkogHeaderSize = 12;
inline constexpr std::uint8_t kQkogVersion = 2;
const char* SystemName(std::uint8_t system);

struct Options {
  bool usage = false;
  bool failed = false;  // something was reported
  std::uint32_t fieldMask = 0xFF;
  std::string output;
  bool outputGiven = false;
  int sequence = -1;
  std::uint32_t rolloverLines = 0;
  std::uint32_t rolloverBytes = 0;
  bool verbose = false;
  bool debug = false;
  std::vector<std::string> files;
  bool anyArguments = false;
};

// Parses the arguments after the program name, writing reports to stderr.
Options ParseOptions(const std::vector<std::string>& args);
void WriteUsage(const char* program);
// The program: returns the exit status (255, 254 or 0).
int LogListerMain(int argc, char** argv);

}  // namespace qk::loglister
