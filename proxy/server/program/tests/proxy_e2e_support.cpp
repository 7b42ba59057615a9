#include "proxy_e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int Member::StartFromShell(const std::string& words) {
  const RunResult r = Shell("'" + std::string(QK_BIN_DIR) + "/QKProxyServer' " + words + " >'" +
                            (m_root / "QKProxyServer.out").string() + "' 2>&1 </dev/null & echo $!");
  return r.status == 0 && !r.output.empty() ? std::stoi(r.output) : -1;
}

bool Member::WaitGone(int pid, int realMs) {
  auto gone = [pid] {
    // Reaped, or a zombie the shell left for init.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
  };
  for (int waited = 0; waited < realMs && !gone(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return gone();
}

bool Member::WaitReady(int pid) { return pid > 0 && WaitForWindow([&] { return WaitGone(pid, 0); }); }

bool Member::WaitReady(const process::ProcessHandle& p) {
  return p && WaitForWindow([&] { return p->HasEnded(); });
}

bool Member::WaitForWindow(const std::function<bool()>& ended) {
  for (int i = 0; i < 400 && !ended(); ++i) {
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

bool Member::Close(int pid) {
  if (windows::HWND w = windows::FindWindow("ProxyServerClass", nullptr))
    windows::PostMessage(w, windows::WM_CLOSE, 0, 0);
  if (WaitGone(pid)) return true;
  ::kill(pid, SIGKILL);
  return false;
}

std::string Member::Trace() const { return ReadFile(m_root / "drives" / "C" / "Pelmor" / "Proxy" / "proxyserver.txt"); }

// The member's event file (C:\Pelmor\QKUSO.evt): a 64-byte header, then the
// records from offset 64 to the next-write offset (the ring never wraps in
// these tests). Each record: its length at 0, the event id at 20, the count
// of inserts at 26, their offset at 36; the inserts are zero-ended texts.
std::vector<Event> Member::Events() const {
  std::vector<Event> events;
  const std::string file = ReadFile(m_root / "drives" / "C" / "Pelmor" / "QKUSO.evt");
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= file.size()) std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  if (file.size() < 64) return events;
  const std::size_t end = word(24);
  for (std::size_t at = 64; at + 60 <= end && at < file.size();) {
    const std::uint32_t length = word(at);
    if (length < 60 || at + length > file.size()) break;
    Event e{word(at + 20), ""};
    std::uint16_t count = 0;
    std::memcpy(&count, file.data() + at + 26, 2);
    if (count > 0) {
      const std::size_t text = at + word(at + 36);
      if (text < at + length) e.insert = std::string(file.c_str() + text);
    }
    events.push_back(e);
    at += length;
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

bool Have(const char* program) { return Shell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0; }

// nginx on 127.0.0.1:18082 with its own config and pages under dir; false
// when it does not come up.
bool StartNginx(const fs::path& dir) {
  fs::create_directories(dir / "www");
  {
    std::ofstream(dir / "www" / "index.html") << "<html><body><p>Pool page through the proxy</p></body></html>\n";
    std::ofstream text(dir / "www" / "text.txt");
    for (int i = 0; i < 20000; ++i) text << "line " << i << " of a text that compresses well\n";
  }
  if (Shell("head -c 10485760 /dev/urandom > '" + (dir / "www" / "big.bin").string() + "'").status != 0) return false;
  {
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off; worker_processes 1; pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << ";\n"
         << "events { worker_connections 64; }\n"
         << "http { access_log off; keepalive_requests 100;\n"
         << " client_body_temp_path " << dir.string() << "; proxy_temp_path " << dir.string() << ";\n"
         << " fastcgi_temp_path " << dir.string() << "; uwsgi_temp_path " << dir.string()
         << "; scgi_temp_path " << dir.string() << ";\n"
         << " gzip on; gzip_types text/plain; gzip_min_length 1;\n"
         << " server { listen 127.0.0.1:18082; root " << (dir / "www").string() << ";\n"
         << "  location /echo { client_max_body_size 20m; return 200 \"posted\\n\"; } } }\n";
  }
  Shell("nginx -c '" + (dir / "nginx.conf").string() + "' -p '" + dir.string() + "' >/dev/null 2>&1 &");
  bool up = false;
  for (int i = 0; i < 200 && !(up = Listening(18082)); ++i) Shell("sleep 0.05");
  return up;
}

void StopNginx(const fs::path& dir) { Shell("kill $(cat '" + (dir / "nginx.pid").string() + "') 2>/dev/null"); }

}  // namespace proxytest
