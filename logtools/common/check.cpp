/*
 * Reports a failed internal check and decides whether the process goes on. QKCheckFailed builds
 * the report in a shared buffer, sends it to the debug output and stderr, then takes an answer
 * letter from the automatic answer or, without one, from the message box. An installed handler may
 * replace that letter before it is acted on. Break and ignore return to the caller, so code after
 * a failed check can still run, while terminate does not return. The hooks, the automatic answer
 * and the report are plain globals with no locking here.
 */
#include "logtools/common/check.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ui/messagebox.h"

namespace qk::logtools {

namespace {
// Zero means no automatic answer, so the message box is asked.
char g_autoAnswer = 0;
QKCheckHandler g_handler = nullptr;
CheckMessageBoxFunction g_messageBox = nullptr;
DebugOutputFunction g_debugOutput = nullptr;
// Holds only the latest report, cut to 511 characters and a terminator.
char g_lastReport[512];

// Indexed by the check kind, so the order must follow the kind values 0 to 3.
const char* const kKindNames[] = {"QKCRASH", "QKCHECK_DEBUG", "QKCHECK_FATAL", "ASSERTION FAILURE"};

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The number starts after the 10 characters of the label, and strtol skips the white space
  // before it. A nonzero process id means a tracer is attached; an unreadable file counts as none.
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

void DebugOutput(const char* text) {
  if (g_debugOutput != nullptr) {
    g_debugOutput(text);
    return;
  }
  if (DebuggerAttached()) std::fputs(text, stderr);
}

[[noreturn]] void Terminate() {
  // _Exit runs no exit handlers or static destructors and need not flush streams, so buffered
  // output is written first.
  std::fflush(nullptr);
  std::_Exit(3);
}
}  // namespace

namespace check_testing {
void SetAutoAnswer(char answer) { g_autoAnswer = answer; }
char AutoAnswer() { return g_autoAnswer; }
const char* LastReport() { return g_lastReport; }
}  // namespace check_testing

QKCheckHandler QKSetCheckHandler(QKCheckHandler handler) {
  QKCheckHandler old = g_handler;
  g_handler = handler;
  return old;
}

void SetCheckMessageBoxFunction(CheckMessageBoxFunction function) { g_messageBox = function; }
void SetDebugOutputFunction(DebugOutputFunction function) { g_debugOutput = function; }

int CheckMessageBox(const char* text, const char* caption, unsigned style) {
  if (g_messageBox != nullptr) return g_messageBox(text, caption, style);
  // Headless: answered by a test or the UI script, else by its default
  // button (Abort); journalled either way.
  return qk::MessageBoxA(nullptr, text, caption, style);
}

// Returns a pointer into name, not a copy. A long name is cut 40 characters from its end, then
// widened back to the nearest separator so that no path component is split: with 60 characters and
// a separator at index 12, the result starts at 13 and has 47. Without a separator the whole name
// comes back.
const char* CheckShortName(const char* name) {
  const std::size_t len = std::strlen(name);
  if (len <= 50) return name;
  std::size_t start = len - 40;
  while (start > 0 && name[start - 1] != '\\' && name[start - 1] != '/') --start;
  return name + start;
}

void QKCheckFailed(int kind, const char* message, const char* sourceFile, unsigned line) {
  // An unknown kind becomes QKCRASH before it is used as an index.
  if (kind < 0 || kind > 3) kind = QKCRASH;
  if (message == nullptr) message = "";
  if (sourceFile == nullptr) sourceFile = "<unknown>";
  char program[4096];
  // readlink writes no terminator, so one byte is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
  if (n > 0)
    program[n] = 0;
  else
    std::strcpy(program, "<unknown>");

  const char* format = kind == QKCRASH ? "\n %s\n in program %s\n in file %s at line %u\n\n %s\n\n"
                                       : "\n %s\n in program %s\n in file %s at line %u\n\n %s : not satisfied\n\n";
  std::snprintf(g_lastReport, sizeof g_lastReport, format, kKindNames[kind], CheckShortName(program),
                CheckShortName(sourceFile), line, message);
  DebugOutput(g_lastReport);
  std::fputs(g_lastReport, stderr);
  std::fflush(stderr);

  // Asked at most twice: an answer that is still of no use ends the process
  // as terminate does rather than asking without end.
  for (int round = 0; round < 2; ++round) {
    int answer = 0;
    if (g_autoAnswer != 0) {
      DebugOutput("Break/Ignore/Terminate? ");
      char echo[16];
      std::snprintf(echo, sizeof echo, "%c (auto)\n", g_autoAnswer);
      DebugOutput(echo);
      answer = g_autoAnswer;
    } else {
      switch (CheckMessageBox(g_lastReport, kKindNames[kind],
                              QK_MB_ABORTRETRYIGNORE | QK_MB_ICONSTOP | QK_MB_TASKMODAL | QK_MB_SETFOREGROUND)) {
        case QK_IDABORT:
        case QK_IDOK: answer = 't'; break;
        case QK_IDRETRY: answer = 'b'; break;
        case QK_IDIGNORE: answer = 'i'; break;
        default: answer = 0; break;
      }
    }
    // The handler is also called with 0, when the box gave no known button, and what it returns is
    // final for this round.
    if (g_handler != nullptr) answer = g_handler(answer);
    switch (answer) {
      case 'B':
      case 'b':
        // Untraced, SIGTRAP would by default kill the process, so break then acts like ignore.
        if (DebuggerAttached()) std::raise(SIGTRAP);
        return;
      case 'I':
      case 'i': return;
      case 'T':
      case 't': Terminate();
      default: break;
    }
    // Only an automatic answer gets a second round, as 'T', and it stays 'T' for later failures.
    // An unusable answer from the box goes straight to Terminate.
    if (g_autoAnswer == 0) break;
    g_autoAnswer = 'T';
    DebugOutput(g_lastReport);
  }
  Terminate();
}

}  // namespace qk::logtools
