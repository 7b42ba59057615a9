// vexo_console: passes lines of the engine's debugger-extension language to
// the engine object of this or another member and prints what comes back,
// copying it into a log file when asked.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/qkapicom/QKApiCom.h"
#include "outside/qkapicom/qkapicom_ps.h"
#include "platform/base/error.h"
#include "platform/com/com.h"
#include "platform/files/files.h"
#include "platform/net/winsock.h"
#include "platform/text/codepage.h"

namespace {

using namespace qk;
using namespace qk::files;
using namespace qk::net;

constexpr int kLineSize = 512;    // a line holds 511 characters and its terminator
// RetrieveDbgExtOutput sizes its buffer from this, with one byte more for the terminator.
constexpr ULONG kPieceUnits = 512;  // units asked for per piece of output

constexpr char kBanner[] = "Vexo_Console -- Pelmor Probe Utility\n\n";
constexpr char kUsage[] =
    "Usage: vexo_console [options]\n"
    "options:\n"
    "  -help                 display this help\n"
    "  -nologo               don't display the copyright\n"
    "  -node <remote-node>   specify remote node for debugging\n"
    "  -path <dump-path>     folder used instead of the default\n"
    "  -dump <dump-file>     dump file name to debug\n"
    "  -log  <log-file>      log file to capture output\n"
    "\n"
    "vexo_console commands:\n"
    "  exit      exit vexo_console\n"
    "all other commands are interpreted as vexodbg commands\n"
    "\n";

// An unset optional means the option was not given. The dump path and dump file also serve as
// pending commands, which Run clears as it sends them.
struct Options {
  std::optional<std::string> node, dumpPath, dumpFile, logFile;
  bool logo = true;
  bool help = false;
};

// Options are compared exactly; any prefix of "-help" asks for help, and so
// does anything not understood, after which nothing more is read.
Options ReadOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc && !o.help; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as the value whatever it looks like, so "-log -nologo" names a log
    // file "-nologo". With no argument left it asks for help, which also ends the loop.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 < argc)
        into = argv[++i];
      else
        o.help = true;
    };
    // The test is whether "-help" starts with the argument, not the reverse, so "", "-" and "-he"
    // match while "-helpx" falls through to the last branch.
    if (std::string_view("-help").starts_with(arg))
      o.help = true;
    else if (arg == "-nologo")
      o.logo = false;
    else if (arg == "-node")
      value(o.node);
    else if (arg == "-path")
      value(o.dumpPath);
    else if (arg == "-dump")
      value(o.dumpFile);
    else if (arg == "-log")
      value(o.logFile);
    else
      o.help = true;
  }
  return o;
}

// One session with the engine. Run connects once, opens the log, then takes commands one by one:
// execute, fetch output until no more is announced, end. The steps of a command share m_context,
// and failures that leave no way on go through FatalConsoleError, which does not return.
class VexoConsole {
 public:
  explicit VexoConsole(Options options) : m_options(std::move(options)) {}
  // The pointer is still null when only help was shown. Exits through FatalConsoleError or OpenLog
  // end the process without running this destructor.
  ~VexoConsole() {
    if (m_diagnostics) m_diagnostics->Release();
    SysFreeString(m_command);
  }
  int Run();

 private:
  void ConnectServer();
  void OpenLog();
  // The next line typed, or "exit" at the end of input.
  std::string ReadCommandLine();
  void SendDbgExtCommand(const std::string& line);
  void RetrieveDbgExtOutput();
  void EndDbgExtCommand();
  [[noreturn]] void FatalConsoleError(const char* place, long number);

  // To standard output and, when open, the log.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log(std::string_view text);

  Options m_options;
  IQKDiagnostics* m_diagnostics = nullptr;
  // Set to 0 before each command, handed to ExecuteDbgExtCmd by address, then passed on to the
  // fetches and the End call.
  DWORD m_context = 0;
  // Kept from one command to the next: SysReAllocString frees the old text when it puts in the
  // new, and the destructor frees the last.
  BSTR m_command = nullptr;
  files::File m_log;
};

// Does nothing until OpenLog has succeeded. Called directly for text that belongs in the log but
// not on standard output, such as the commands.
void VexoConsole::Log(std::string_view text) {
  if (m_log) m_log.Write(std::as_bytes(std::span(text.data(), text.size())));
}

void VexoConsole::Print(const char* format, ...) {
  // The text is formatted twice, first to measure and then to write, and a va_list cannot be
  // walked twice, hence the copy.
  va_list ap, copy;
  va_start(ap, format);
  va_copy(copy, ap);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte is the terminator, which lands on the one the string already has.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, ap);
  va_end(ap);
  std::fwrite(text.data(), 1, text.size(), stdout);
  Log(text);
}

// Exit statuses keep 8 bits: a number whose low byte is 0 must still fail.
void VexoConsole::FatalConsoleError(const char* place, long number) {
  Print("Error: %s: Error Number %li \n", place, number);
  // _Exit neither flushes stdio nor runs destructors, so the output and the log must be flushed by
  // hand.
  std::fflush(stdout);
  if (m_log) m_log.Flush();
  // 0x80040154 gives 0x54, status 84.
  int status = static_cast<int>(static_cast<unsigned long>(number) & 0xFF);
  std::_Exit(status != 0 ? status : 255);
}

// The wide form of ANSI text, terminator included.
std::optional<std::u16string> ToWide(const std::string& ansi) {
  // A length of -1 makes the count include the terminator: "exit" gives 5, and an empty string 1,
  // so 0 can only mean failure.
  int size = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::u16string wide(static_cast<size_t>(size), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), size) != size) return std::nullopt;
  return wide;
}

// Going through 32 bits keeps the sign where long has 64, so 0x80040154 prints as -2147221164.
long Signed(HRESULT hr) { return static_cast<long>(static_cast<std::int32_t>(hr)); }
// Without the 32-bit step a negative result could print as ffffffff80004005 where long has 64
// bits.
unsigned long Unsigned(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

void VexoConsole::ConnectServer() {
  if (CoInitialize(nullptr) != S_OK) FatalConsoleError("In CoInitialize", 1);
  std::string name;
  // Without -node the engine is created in this process and the server name is this host's own;
  // with it, only a remote server will do.
  DWORD context = CLSCTX_INPROC_SERVER;
  if (m_options.node) {
    name = *m_options.node;
    context = CLSCTX_REMOTE_SERVER;
  } else {
    WSADATA data;
    int result = WSAStartup(MAKEWORD(1, 1), &data);
    char host[256] = {};
    if (result == 0) result = gethostname(host, sizeof host);
    WSACleanup();
    if (result != 0) FatalConsoleError("In gethostname", result);
    name = host;
  }
  auto wide = ToWide(name);
  if (!wide) FatalConsoleError("In MultiByteToWideChar", static_cast<long>(GetLastError()));
  COSERVERINFO server;
  // The structure holds just a pointer, so wide must outlive the CoCreateInstanceEx call.
  server.pwszName = wide->c_str();
  MULTI_QI qi{&IID_IQKDiagnostics, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_QKApiCom, nullptr, context, &server, 1, &qi);
  if (FAILED(hr)) FatalConsoleError("In CoCreateInstance", Signed(hr));
  // The call and the one interface asked for report separately, and both must succeed before the
  // pointer is used.
  if (FAILED(qi.hr)) FatalConsoleError("In CoCreateInstance - failed interface", Signed(qi.hr));
  // The reference obtained here is the one the destructor releases.
  m_diagnostics = static_cast<IQKDiagnostics*>(qi.pItf);
}

void VexoConsole::OpenLog() {
  // CREATE_ALWAYS empties an existing file, so Run connects first and a failed connection leaves
  // an old log as it was. Others may read the log while it is being written.
  m_log = files::File::Open(*m_options.logFile, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (!m_log) {
    std::printf("Error opening log file %s\n", m_options.logFile->c_str());
    std::fflush(stdout);
    // Not a success: the log asked for is missing.
    std::exit(1);
  }
}

std::string VexoConsole::ReadCommandLine() {
  for (;;) {
    std::string line;
    // Printed directly rather than through Print, which keeps prompts out of the log.
    std::printf("\n>");
    bool tooLong = false;
    for (;;) {
      // Makes the prompt, or a backspace just echoed, visible before the read blocks.
      std::fflush(stdout);
      int c = std::fgetc(stdin);
      // Characters typed since the last line end are dropped here: a last line without a line end
      // is not run.
      if (c == EOF) return "exit";
      if (c == '\b') {
        std::putchar('\b');
        if (!line.empty()) line.pop_back();
      } else if (c == '\r' || c == '\n') {
        // An empty line is passed over without a new prompt, which also lets CR LF count as a
        // single line end.
        if (!line.empty()) return line;
      } else if (line.size() + 1 == kLineSize) {
        // Reached by the 512th character; 511 followed by a line end still run.
        tooLong = true;
        break;
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    if (tooLong) {
      Print("Input line too long - ignoring input\n");
      // The rest of that line goes with it.
      for (int c = std::fgetc(stdin); c != '\r' && c != '\n'; c = std::fgetc(stdin))
        if (c == EOF) return "exit";
    }
  }
}

void VexoConsole::SendDbgExtCommand(const std::string& line) {
  auto wide = ToWide(line);
  if (!wide) FatalConsoleError("In MultiByteToWideChar", static_cast<long>(GetLastError()));
  // Frees the previous command's text and stores a copy of this one.
  if (!SysReAllocString(&m_command, wide->c_str())) FatalConsoleError("In SysReallocString", 0);
  HRESULT hr = m_diagnostics->ExecuteDbgExtCmd(1, m_command, &m_context);
  if (hr != S_OK) {
    Print("Error calling ExecuteDbgExtCmd, error = %lx \n", Unsigned(hr));
    // Nothing was started, so there is no output to fetch and no End to call; Run goes on with the
    // next command.
    return;
  }
  RetrieveDbgExtOutput();
  // Runs even when fetching stopped on an error, since the command itself had been started.
  EndDbgExtCommand();
}

void VexoConsole::RetrieveDbgExtOutput() {
  BOOL more = FALSE;
  do {
    com::Bstr text;
    ULONG length = 0;
    // Reset on each pass, so a call that leaves it untouched ends the loop instead of repeating
    // it.
    more = FALSE;
    HRESULT hr = m_diagnostics->GetDbgExtCmdOutput(m_context, kPieceUnits, text.Out(), &length, &more);
    if (hr != S_OK) {
      Print("Error Calling GetDbgExtCmdOutput, error = %lx \n", Unsigned(hr));
      return;
    }
    std::string piece;
    if (length > 0) {
      // The piece and its terminator, which must come out one byte each.
      std::u16string units(text.View().substr(0, length));
      // Pads with zeros if the engine sent less text than it announced; the check after the
      // conversion then treats that as fatal.
      units.resize(length);
      units.push_back(u'\0');
      char buffer[kPieceUnits + 1];
      // Cleared so that an older error is not reported. If the conversion works but yields another
      // byte count, the number can be 0, which still exits with 255.
      SetLastError(0);
      int got = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), buffer,
                                    sizeof buffer, nullptr, nullptr);
      if (got != static_cast<int>(length) + 1 || text.View().size() < length)
        FatalConsoleError("In WideCharToMultiByte", static_cast<long>(GetLastError()));
      piece.assign(buffer, length);
    }
    // The text goes in as an argument, so percent signs in it are not taken as formats.
    Print("%s", piece.c_str());
  } while (more);
}

void VexoConsole::EndDbgExtCommand() {
  HRESULT hr = m_diagnostics->EndDbgExtCmd(m_context);
  if (hr != S_OK) Print("Error Calling EndDbgExtCmd, error = %lx \n", Unsigned(hr));
}

int VexoConsole::Run() {
  // Help shows the banner even after -nologo.
  if (m_options.logo || m_options.help) std::printf("%s", kBanner);
  if (m_options.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  std::fflush(stdout);
  ConnectServer();
  if (m_options.logFile) OpenLog();
  for (;;) {
    m_context = 0;
    std::string line;
    // The path is sent before the file, whatever their order among the arguments, and both go out
    // before the first prompt.
    if (m_options.dumpPath) {
      line = "dump path " + *m_options.dumpPath;
      m_options.dumpPath.reset();
    } else if (m_options.dumpFile) {
      line = "dump open in " + *m_options.dumpFile;
      m_options.dumpFile.reset();
    } else {
      line = ReadCommandLine();
    }
    if (line.empty()) continue;
    // Logged before it runs, so the log shows the command ahead of its output; pending dump
    // commands and the exit at the end of input are recorded too.
    Log("\n> " + line + "\n");
    // Compared exactly and not sent to the engine, while "Exit" goes there like other commands.
    if (line == "exit") break;
    SendDbgExtCommand(line);
  }
  Print("\n");
  std::fflush(stdout);
  m_log.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before Run can create the engine object.
  qkapicom::RegisterEngineMarshallers();
  VexoConsole console(ReadOptions(argc, argv));
  return console.Run();
}
