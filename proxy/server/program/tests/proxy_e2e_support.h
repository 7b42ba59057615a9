// A member for the proxy's end-to-end tests: a fresh machine root seeded with
// the proxy's settings, the real QKProxyServer started on it through the
// process layer, and the network namespace the test process runs in.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace proxytest {

// Whether this process got a network namespace of its own (made before
// main, while it has one thread); why not, when it did not.
bool InOwnNamespace();
const std::string& NamespaceProblem();

struct Event {
  std::uint32_t code;
  std::string insert;
};

struct RunResult {
  int status = -1;
  std::string output;
};
// Runs a shell command, its output captured; bounded by the command itself.
RunResult Shell(const std::string& command);

class Member {
 public:
  // clockScale: clock milliseconds per real millisecond for the member.
  explicit Member(double clockScale = 1.0,
                  std::vector<std::pair<std::string, std::string>> adapters = {});
  ~Member();

  const std::filesystem::path& Root() const { return m_root; }
  void SetText(const char* name, const char* value);
  void SetDword(const char* name, std::uint32_t value);
  void Delete(const char* name);
  void AddPhonebookEntry(const char* name);

  // Starts QKProxyServer with this argument text, exactly as given.
  qk::process::ProcessHandle Start(const std::string& arguments = "");
  // Starts QKProxyServer from a host shell: words as a user types them after
  // the program's name. Its process id, or -1.
  int StartFromShell(const std::string& words);
  // Waits until the proxy's message loop runs (its window answers).
  bool WaitReady(const qk::process::ProcessHandle& p);
  bool WaitReady(int pid);
  // Waits for a process started from the shell to end; false when it did not.
  bool WaitGone(int pid, int realMs = 20000);
  // WM_CLOSE to the proxy's window from this process; its exit code.
  int Close(const qk::process::ProcessHandle& p);
  // The same for a process started from the shell (killed when it stays):
  // whether it ended.
  bool Close(int pid);
  int WaitExit(const qk::process::ProcessHandle& p, int realMs = 20000);

  std::string Trace() const;
  std::vector<Event> Events() const;
  // The texts of the message boxes shown, in order.
  std::vector<std::string> Boxes() const;

 private:
  bool WaitForWindow(const std::function<bool()>& ended);
  std::filesystem::path m_root;
};

// True when the program is on the PATH.
bool Have(const char* program);
// nginx on 127.0.0.1:18082 with its own config and pages under dir (its
// index.html reads "Pool page through the proxy"); false when it does not
// come up. StopNginx ends it.
bool StartNginx(const std::filesystem::path& dir);
void StopNginx(const std::filesystem::path& dir);

// True when something accepts on 127.0.0.1:port.
bool Listening(int port, const char* host = "127.0.0.1");
// The path of relay_peers.py and the python with its modules.
std::string Peers();

}  // namespace proxytest
