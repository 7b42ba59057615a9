#include "proxy_e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/ras/ras.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"

namespace fs = std::filesystem;
using namespace qk;

namespace proxytest {
namespace {

struct Namespace {
  bool ok = false;
  std::string problem;
  Namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
      problem = "cannot make a network namespace (needs root or user namespaces)";
      return;
    }
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0) {
      problem = "cannot bring the namespace's loopback up (iproute2 missing?)";
      return;
    }
    ok = true;
  }
};
// Before main: the namespace is the process's while it has one thread, so
// every thread and child process made later shares it.
const Namespace g_namespace;

int g_counter = 0;

foundation::QKRegKey ProxyKey() {
  using namespace foundation;
  return QKRegKey("ProxyServer", QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool InOwnNamespace() { return g_namespace.ok; }
const std::string& NamespaceProblem() { return g_namespace.problem; }

RunResult Shell(const std::string& command) {
  RunResult r;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!p) return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p.get())) r.output += buf;
  const int status = pclose(p.release());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Member::Member(double clockScale, std::vector<std::pair<std::string, std::string>> adapters) {
  m_root = fs::temp_directory_path() /
           ("qk-proxy-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++g_counter));
  fs::remove_all(m_root);
  machine::MachineSettings s;
  s.computerName = "PROXYHOST";
  s.clockScale = clockScale;
  if (!adapters.empty()) s.extra["adapters"] = std::move(adapters);
  machine::CreateMachineRoot(m_root, s);
  machine::Machine::Use(m_root);
  ::setenv("QK_MACHINE", m_root.c_str(), 1);
  ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
  ::unsetenv("QK_UI_SCRIPT");
  fs::create_directories(m_root / "drives" / "C" / "Pelmor" / "Proxy");
  {
    using namespace foundation;
    QKRegKey config("\\Configuration", QK_PRODUCT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
    config.SetString("RootDirectory", "C:\\Pelmor");
  }
  SetDword("Tracing", 100);
  SetText("DialupInactivityTimeout", "20");
}

Member::~Member() {
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

void Member::SetText(const char* name, const char* value) { ProxyKey().SetString(name, value); }
void Member::SetDword(const char* name, std::uint32_t value) { ProxyKey().SetDword(name, value); }
void Member::Delete(const char* name) { ProxyKey().DeleteValue(name); }

void Member::AddPhonebookEntry(const char* name) {
  ras::RASDIALPARAMS p{};
  std::snprintf(p.szEntryName, sizeof p.szEntryName, "%s", name);
  std::snprintf(p.szPhoneNumber, sizeof p.szPhoneNumber, "5550100");
  std::snprintf(p.szUserName, sizeof p.szUserName, "member");
  ras::RasSetEntryDialParams(nullptr, &p, TRUE);
}

process::ProcessHandle Member::Start(const std::string& arguments) {
  std::string line = "C:\\Pelmor\\Bin\\QKProxyServer.exe";
  if (!arguments.empty()) line += " " + arguments;
  return process::StartProcess(nullptr, line.c_str());
}

bool Member::WaitReady(const process::ProcessHandle& p) {
  for (int i = 0; i < 400 && p && !p->HasEnded(); ++i) {
    if (windows::HWND w = windows::FindWindow("ProxyServerClass", nullptr)) {
      windows::LRESULT r = 0;
      // The answer comes once start-up is over and the loop runs.
      if (windows::SendMessageTimeout(w, windows::WM_NULL, 0, 0, 5000, &r)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

int Member::WaitExit(const process::ProcessHandle& p, int realMs) {
  for (int waited = 0; waited < realMs && !p->HasEnded(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!p->HasEnded()) {
    p->Terminate(99);
    return -1;
  }
  return static_cast<int>(p->ExitCode());
}

int Member::Close(const process::ProcessHandle& p) {
  if (windows::HWND w = windows::FindWindow("ProxyServerClass", nullptr))
    windows::PostMessage(w, windows::WM_CLOSE, 0, 0);
  return WaitExit(p);
}

std::string Member::Trace() const { return ReadFile(m_root / "drives" / "C" / "Pelmor" / "Proxy" / "proxyserver.txt"); }

std::vector<Event> Member::Events() const {
  std::vector<Event> events;
  std::istringstream in(ReadFile(m_root / "events-QKProxyServer.txt"));
  for (std::string line; std::getline(in, line);) {
    unsigned code = 0;
    if (std::sscanf(line.c_str(), "code=0x%x", &code) != 1) continue;
    auto q = line.find("insert=\"");
    std::string insert = q == std::string::npos ? "" : line.substr(q + 8);
    if (!insert.empty() && insert.back() == '"') insert.pop_back();
    events.push_back({code, insert});
  }
  return events;
}

std::vector<std::string> Member::Boxes() const {
  std::vector<std::string> texts;
  for (const auto& r : ui::ReadJournal(m_root / "ui-journal.txt"))
    if (r.kind == "box") texts.push_back(r.text);
  return texts;
}

bool Listening(int port, const char* host) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &a.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string Peers() { return std::string("/usr/bin/python3 ") + QK_PEERS_SCRIPT; }

}  // namespace proxytest
