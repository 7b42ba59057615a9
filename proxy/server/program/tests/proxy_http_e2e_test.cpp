// The real QKProxyServer as the HTTP proxy and the HTTPS tunnel, in a network
// namespace of the test's own: nginx and scripted origins behind it, curl and
// scripted browsers in front.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "proxy_e2e_support.h"

using namespace proxytest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProxy = "8080";
constexpr const char* kTunnel = "8443";

std::string HttpPeers() { return std::string("/usr/bin/python3 ") + QK_HTTP_PEERS_SCRIPT; }


class HttpProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  }
  void Seed(Member& m) {
    m.SetText("HttpPort", kProxy);
    m.SetText("HttpSPort", kTunnel);
    m.SetText("FtpPort", "8021");
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::string Sha256(const std::string& file) {
    return Shell("sha256sum '" + file + "' | cut -d' ' -f1").output;
  }
};

struct Scripted {
  const char* command;
  const char* args;
  // Below the detail level large bodies take the proxy's copy-free path.
  std::uint32_t tracing = 100;
};

class HttpScripted : public HttpProxy, public ::testing::WithParamInterface<Scripted> {};

TEST_P(HttpScripted, OriginAndBrowserAgree) {
  const Scripted& c = GetParam();
  Member m;
  Seed(m);
  m.SetDword("Tracing", c.tracing);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string port = std::string(c.command) == "tunnel" ? kTunnel : kProxy;
  const RunResult r = Shell(HttpPeers() + " " + c.command + " " + port + " " + c.args);
  EXPECT_EQ(r.status, 0) << r.output << "\n--- trace ---\n" << m.Trace().substr(0, 20000);
  EXPECT_EQ(m.Close(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpScripted,
                         ::testing::Values(Scripted{"chunked", ""}, Scripted{"untilclose", "3"},
                                           Scripted{"untilclose", "3", 1}, Scripted{"slowbrowser", "64"},
                                           Scripted{"slowbrowser", "64", 1}, Scripted{"excess", "", 1},
                                           Scripted{"pipeline", ""}, Scripted{"pipeline_many", ""},
                                           Scripted{"continue", ""},
                                           Scripted{"excess", ""}, Scripted{"badchunk", ""},
                                           Scripted{"upload", "6"}, Scripted{"limits", ""}, Scripted{"headless_origin_close", ""},
                                           Scripted{"badrequests", ""}, Scripted{"overlong", ""},
                                           Scripted{"unreadlines", ""}, Scripted{"tunnel", ""}),
                         [](const auto& info) {
                           return std::string(info.param.command) + (info.param.tracing < 100 ? "_outcomes_traced" : "");
                         });


// nginx as the origin and curl as the browser.
TEST_F(HttpProxy, NginxThroughCurl) {
  if (!Have("nginx")) GTEST_SKIP() << "nginx is not installed";
  Member m;
  Seed(m);
  const fs::path dir = m.Root() / "nginx";
  ASSERT_TRUE(StartNginx(dir)) << Shell("cat '" + (dir / "error.log").string() + "'").output;

  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string curl = "curl -sS --max-time 30 -x http://127.0.0.1:8080 ";
  const std::string origin = "http://127.0.0.1:18082";

  RunResult r = Shell(curl + origin + "/index.html");
  EXPECT_EQ(r.output, "<html><body><p>Pool page through the proxy</p></body></html>\n");

  const std::string big = (m.Root() / "big.out").string();
  r = Shell(curl + "-o '" + big + "' " + origin + "/big.bin");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Sha256(big), Sha256((dir / "www" / "big.bin").string()));

  // gzip makes nginx send the body in chunks.
  r = Shell(curl + "-D - --compressed -o '" + (m.Root() / "text.out").string() + "' " + origin + "/text.txt");
  EXPECT_NE(r.output.find("Transfer-Encoding: chunked"), std::string::npos) << r.output;
  EXPECT_EQ(Sha256((m.Root() / "text.out").string()), Sha256((dir / "www" / "text.txt").string()));

  r = Shell(curl + "--data-binary @'" + (dir / "www" / "text.txt").string() + "' " + origin + "/echo");
  EXPECT_EQ(r.output, "posted\n");

  // Several requests on one browser connection.
  const std::string before = m.Trace();
  r = Shell(curl + "-v -o /dev/null -o /dev/null -o /dev/null " + origin + "/index.html " + origin + "/text.txt " +
            origin + "/index.html 2>&1");
  EXPECT_EQ(Count(r.output, "Re-using existing connection"), 2) << r.output;

  // Credentials in a request never reach the trace in the clear.
  r = Shell(curl + "-o /dev/null -u pooluser:pool-password-123 -H 'Cookie: session=cookie-secret-456' " +
            "-H 'Proxy-Authorization: Basic cHJveHktc2VjcmV0LTc4OQ==' " + origin + "/index.html");
  EXPECT_EQ(r.status, 0) << r.output;

  // Browsers at once, spread over the relay loops: each gets its own bodies
  // whole.
  const std::string out = (m.Root() / "many").string();
  fs::create_directories(out);
  constexpr int kBrowsers = 16;
  r = Shell("for i in $(seq 1 " + std::to_string(kBrowsers) + "); do " + curl + "-o \"" + out + "/big$i\" -o \"" +
            out + "/text$i\" -o \"" + out + "/index$i\" " + origin + "/big.bin " + origin + "/text.txt " + origin +
            "/index.html & done; wait");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string bigSum = Sha256((dir / "www" / "big.bin").string());
  const std::string textSum = Sha256((dir / "www" / "text.txt").string());
  const std::string indexSum = Sha256((dir / "www" / "index.html").string());
  for (int i = 1; i <= kBrowsers; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(Sha256(out + "/big" + n), bigSum) << "browser " << i;
    EXPECT_EQ(Sha256(out + "/text" + n), textSum) << "browser " << i;
    EXPECT_EQ(Sha256(out + "/index" + n), indexSum) << "browser " << i;
  }

  r = Shell(curl + "-i http://no-such-host.invalid/");
  EXPECT_EQ(r.output.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("A connection with the server could not be established."), std::string::npos);
  r = Shell(curl + "-i http://127.0.0.1:1/");
  EXPECT_EQ(r.output.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("The server refused the connection. It may be busy."), std::string::npos);

  EXPECT_EQ(m.Close(p), 0);
  const std::string trace = m.Trace();
  EXPECT_NE(trace.find("Received a client message."), std::string::npos) << "the messages are traced";
  EXPECT_EQ(trace.find("cookie-secret-456"), std::string::npos);
  EXPECT_EQ(trace.find("cG9vbHVzZXI6cG9vbC1wYXNzd29yZC0xMjM="), std::string::npos) << "Authorization in the clear";
  EXPECT_EQ(trace.find("cHJveHktc2VjcmV0LTc4OQ=="), std::string::npos);
  StopNginx(dir);
}

// With caching on, a request that may only be answered from the cache gets
// 504; the same request with Pragma no-cache goes to the server.
TEST_F(HttpProxy, OnlyIfCachedWithCachingOn) {
  Member m;
  Seed(m);
  m.SetText("CacheSize", "1000");
  m.SetText("CacheLocation", "C:\\Pelmor\\Cache");
  m.SetText("CacheEnabled", "yes");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string curl = "curl -sS -i --max-time 10 -x http://127.0.0.1:8080 ";
  RunResult r = Shell(curl + "-H 'Cache-Control: only-if-cached' http://127.0.0.1:1/");
  EXPECT_EQ(r.output.rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("<h2>HTTP Error - 504 Gateway Timeout</h2><p></p></body></html>"), std::string::npos);
  r = Shell(curl + "-H 'Cache-Control: only-if-cached' -H 'Pragma: no-cache' http://127.0.0.1:1/");
  EXPECT_EQ(r.output.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << "forwarded, and the port refused: " << r.output;
  EXPECT_EQ(m.Close(p), 0);
}

// A real browser: headless Chromium loads the page through the proxy.
TEST_F(HttpProxy, ChromiumLoadsAPageThroughTheProxy) {
  if (!Have("nginx") || !Have("chromium")) GTEST_SKIP() << "nginx or chromium is not installed";
  Member m;
  Seed(m);
  const fs::path dir = m.Root() / "nginx";
  ASSERT_TRUE(StartNginx(dir));
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string sandbox = geteuid() == 0 ? " --no-sandbox" : "";
  const RunResult r = Shell("timeout 60 chromium --headless --disable-gpu" + sandbox +
                            " --user-data-dir='" + (m.Root() / "chromium").string() +
                            "' --proxy-server=http://127.0.0.1:8080 --proxy-bypass-list='<-loopback>'"
                            " --dump-dom http://127.0.0.1:18082/index.html 2>/dev/null");
  EXPECT_NE(r.output.find("Pool page through the proxy"), std::string::npos) << r.output;
  EXPECT_NE(m.Trace().find("Accepted Client connection"), std::string::npos) << "the page came through the proxy";
  EXPECT_EQ(m.Close(p), 0);
  StopNginx(dir);
}

// curl through the tunnel to a TLS server, a file of several MB compared.
TEST_F(HttpProxy, TunnelToTlsServer) {
  Member m;
  Seed(m);
  const fs::path dir = m.Root() / "tls";
  fs::create_directories(dir / "www");
  ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                  (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null")
                .status,
            0);
  ASSERT_EQ(Shell("head -c 5000000 /dev/urandom > '" + (dir / "www" / "file.bin").string() + "'").status, 0);
  Shell("cd '" + (dir / "www").string() + "' && timeout 60 openssl s_server -quiet -accept 127.0.0.1:18443 -cert '" +
        (dir / "cert.pem").string() + "' -key '" + (dir / "key.pem").string() + "' -WWW >/dev/null 2>&1 & echo $! > '" +
        (dir / "server.pid").string() + "'");
  bool up = false;
  for (int i = 0; i < 200 && !(up = Listening(18443)); ++i) Shell("sleep 0.05");
  ASSERT_TRUE(up);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string out = (m.Root() / "file.out").string();
  const RunResult r = Shell("curl -sS --max-time 30 -k -p -x http://127.0.0.1:8443 -o '" + out +
                            "' https://127.0.0.1:18443/file.bin 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Sha256(out), Sha256((dir / "www" / "file.bin").string()));
  EXPECT_EQ(m.Close(p), 0);
  Shell("kill $(cat '" + (dir / "server.pid").string() + "') 2>/dev/null");
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In dial-up mode with the line down a first GET gets the status page: the
// fragments shipped beside the program and installed in the proxy's folder,
// or, where they are missing there, the same texts compiled into it. While
// another entry's line holds the modem the page starts with normal.txt; once
// the proxy dials its own, with refresh.txt.
TEST_F(HttpProxy, DialupStatusPageFromTheShippedFragments) {
  const fs::path shipped = QK_BIN_DIR;
  const std::string normal = ReadBytes(shipped / "normal.txt");
  const std::string refresh = ReadBytes(shipped / "refresh.txt");
  const std::string tail = ReadBytes(shipped / "tail.txt");
  ASSERT_EQ(refresh.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << refresh;
  ASSERT_NE(refresh.find("\r\nRefresh: 15\r\n"), std::string::npos);
  // PROXYHOST: the member's computer name, the proxy's host name.
  const std::string inUse = normal +
                            "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">The modem on the modem sharing "
                            "computer(PROXYHOST) is being used by another application.<BR>You  need to try again, "
                            "after the application has terminated.</font></p>" + tail;
  const std::string dialing = refresh +
                              "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">Dialing the modem now.<BR>"
                              "Please wait...<BR>Will automatically try again in 15 seconds<BR></font></p>" + tail;
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "fragments installed" : "fragments missing");
    Member m;
    Seed(m);
    m.AddPhonebookEntry("Pool Line");
    m.AddPhonebookEntry("Other Line");
    qk::ras::LineCourse slow;
    slow.dialTime = 600000;  // still dialling when the test ends
    ASSERT_TRUE(qk::ras::SetLineCourse("Pool Line", slow));
    ASSERT_TRUE(qk::ras::SetLineCourse("Other Line", qk::ras::LineCourse{.dialTime = 0, .authTime = 0}));
    const fs::path proxyDir = m.Root() / "drives" / "C" / "Pelmor" / "Proxy";
    if (installed)
      for (const char* name : {"normal.txt", "refresh.txt", "tail.txt"}) fs::copy_file(shipped / name, proxyDir / name);
    qk::ras::RASDIALPARAMS other{};
    std::strcpy(other.szEntryName, "Other Line");
    qk::ras::HRASCONN foreign = nullptr;
    ASSERT_EQ(qk::ras::RasDial(nullptr, nullptr, &other, 0, nullptr, &foreign), 0u);
    auto p = m.Start("-d \"Pool Line\"");
    ASSERT_TRUE(m.WaitReady(p));
    const std::string curl = "curl -sS -i --max-time 10 -x http://127.0.0.1:8080 http://example.invalid/";
    RunResult r = Shell(curl);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, inUse);
    ASSERT_EQ(qk::ras::RasHangUp(foreign), 0u);
    // The modem-in-use page is shown once; the next browser finds the modem
    // free and the proxy dialling its own entry.
    for (int i = 0; i < 2; ++i) {
      r = Shell(curl);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, dialing);
    }
    EXPECT_EQ(m.Close(p), 0);
    const std::string trace = m.Trace();
    for (const char* name : {"normal", "refresh", "tail"}) {
      const std::string missing = std::string("Could not open .\\") + name + ".txt";
      EXPECT_EQ(Count(trace, missing), installed ? 0 : 1) << missing;
    }
  }
}

}  // namespace
