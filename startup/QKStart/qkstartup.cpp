// QKStart: loads the product's drivers and starts its programs at boot,
// counting starts that have not yet survived the safe period; its one-shot
// commands switch the automatic start, run the batch file or load a driver.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QKUtil.h"
#include "platform/process/cmdline.h"
#include "platform/process/module.h"
#include "platform/ui/messagebox.h"
#include "platform/windows/window.h"
#include "startup_service.h"
#include "startutils.h"

namespace {

using namespace qk;
using namespace qk::startup;

constexpr const char* kBuildId = "$ID;98052000;Build;release;QKStart.exe;5/20/98 0:46";

// The one instance, made before main.
DStartupService g_service;

enum class Option { Help, Question, Autostart, NoBatch, Enable, Disable, Setup, SymLoad, Unknown };

// The first option name the letters are a prefix of, without regard to case.
Option MatchOption(std::string_view letters) {
  // Order decides between names that share a first letter: "s" gives Setup, and SymLoad needs at
  // least "sy". "auto", which the boot entry passes, is a prefix of "autostart". A word longer
  // than the name, such as "enabled", matches nothing.
  static const std::pair<const char*, Option> kOptions[] = {
      {"help", Option::Help},     {"?", Option::Question},      {"autostart", Option::Autostart},
      {"nobat", Option::NoBatch}, {"enable", Option::Enable},   {"disable", Option::Disable},
      {"setup", Option::Setup},   {"symload", Option::SymLoad},
  };
  for (const auto& [name, option] : kOptions)
    if (letters.size() <= std::strlen(name) && ::strncasecmp(letters.data(), name, letters.size()) == 0)
      return option;
  return Option::Unknown;
}

// Cuts at blanks and tabs and knows no quotes. Trailing blanks leave end equal to at, so no empty
// word is stored and the caller may read word[0].
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

struct CommandLine {
  bool autostart = false;
  bool noBatch = false;
  bool end = false;  // a one-shot command ran, or the usage was shown
};

// Commands run as they are met, from left to right, so position counts: "-auto -symload" hands the
// batch file -auto, while "-symload -auto" hands it -noauto. Commands before a -help have already
// taken effect.
CommandLine ReadCommandLine(std::string_view arguments) {
  CommandLine line;
  bool oneShot = false;
  for (const std::string& word : Words(arguments)) {
    if (word[0] != '-' && word[0] != '/') {
      LoadNamedVxd(word.c_str());
      oneShot = true;
      continue;
    }
    std::string_view letters = std::string_view(word).substr(1);
    // An empty prefix would match the first name, help.
    if (letters.empty()) continue;
    switch (MatchOption(letters)) {
      case Option::Help:
      case Option::Question:
        ShowUsage(MB_ICONINFORMATION);
        line.end = true;
        return line;
      case Option::Autostart: line.autostart = true; break;
      case Option::NoBatch: line.noBatch = true; break;
      case Option::Enable: EnableAutostart(); oneShot = true; break;
      case Option::Disable: DisableAutostart(); oneShot = true; break;
      case Option::Setup: AskAutostart(); oneShot = true; break;
      case Option::SymLoad: RunLoadBatch(line.autostart); oneShot = true; break;
      case Option::Unknown:
        // Once -auto has been read, an unknown option is passed over, so the usage box can't hold
        // up a start at boot: "-auto -x" goes on, "-x -auto" ends here.
        if (line.autostart) break;
        ShowUsage(MB_ICONEXCLAMATION);
        line.end = true;
        return line;
    }
  }
  line.end = oneShot;
  return line;
}

}  // namespace

int main() {
  RegisterStartStrings();
  g_service.SetInstance(GetModuleHandleA(nullptr));

  char logPath[260];
  // Opened before the command line is read, as the one-shot commands log too.
  if (foundation::GetTraceFilePath(logPath, sizeof logPath, ".log", foundation::QK_TRACEFILE_KEEP_OLD) == 0)
    OpenLog(logPath, false);
  LogLine("%hs\n", kBuildId);

  CommandLine line = ReadCommandLine(process::ArgumentsPart(GetCommandLineA()));
  if (line.end) return 0;

  // One-shot commands have returned above, so they work while another instance is still waiting
  // out its safe period.
  if (windows::FindWindow(kStartupWindowClass, nullptr)) {
    ShowMessage(kStartCaption, kAlreadyRunning, MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    return 0;
  }

  // Run reads both flags, so they have to be set before Execute.
  g_service.m_autostart = line.autostart;
  g_service.m_noBatch = line.noBatch;
  DWORD result = g_service.Execute(0);
  if (result != 0) {
    LogLine("Unable to run the StartUp service; error=%d", static_cast<int>(result));
    ReportStartFailure();
    return 1;
  }
  // If a failed load has closed the log by now, this line is dropped and CloseLog returns at once.
  LogLine("StartUp service terminated successfully");
  CloseLog();
  return 0;
}
