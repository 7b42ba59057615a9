// The real QKProxyServer as an FTP gateway, in a network namespace of the
// test's own: curl asks it for ftp:// URLs, real FTP servers (pyftpdlib,
// vsftpd) and a scripted one of the test's own answer on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "proxy_e2e_support.h"

using namespace proxytest;
namespace fs = std::filesystem;

namespace {

constexpr int kGatewayPort = 2121;
constexpr int kFtpPort = 2100;

const std::string kScript = (fs::path(__FILE__).parent_path() / "ftp_peers.py").string();

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Fixed times, so a listing shows them as a year.
void SetOld(const fs::path& path) {
  struct utimbuf t;
  std::tm parts{};
  parts.tm_year = 2001 - 1900;
  parts.tm_mon = 1;
  parts.tm_mday = 3;
  parts.tm_hour = 12;
  t.actime = t.modtime = timegm(&parts);
  ::utime(path.c_str(), &t);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Fetch {
  int status = 0;  // HTTP status, 0 when curl got none
  int curlExit = -1;
  std::string body;
};

std::string ErrorBody(const char* status) {
  return std::string(
             "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
             "<title>HTTP Error</title></head><body><h2>HTTP Error - ") +
         status + "</h2><p></p></body></html>";
}

std::string PageStart(const std::string& path, const std::string& host, const std::string& login = "") {
  const std::string where = path == "/" ? "FTP root at " + host : "FTP Directory " + path + " at " + host;
  return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n<TITLE>" + where +
         "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<H2>" + where + "</H2>\r\n<HR>\r\n" + login + "<PRE>\r\n";
}
const std::string kPageEnd = "</PRE>\r\n<HR>\r\n</BODY>\r\n</HTML>\r\n";

class FtpGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
    m_member = std::make_unique<Member>();
    m_member->SetText("FtpPort", std::to_string(kGatewayPort).c_str());
    m_work = m_member->Root() / "ftp";
    fs::create_directories(m_work);
  }
  void TearDown() override {
    for (int pid : m_peers) ::kill(pid, SIGTERM);
    if (m_proxy && !m_proxy->HasEnded()) {
      EXPECT_EQ(m_member->Close(m_proxy), 0);
    }
  }

  void StartProxy(const std::string& arguments = "") {
    m_proxy = m_member->Start(arguments);
    ASSERT_TRUE(m_member->WaitReady(m_proxy));
  }

  // Starts a peer in the background and waits until it accepts.
  void StartPeer(const std::string& arguments, int port) {
    const RunResult r = Shell("/usr/bin/python3 " + kScript + " " + arguments + " >" +
                              (m_work / ("peer-" + std::to_string(m_peers.size()) + ".log")).string() +
                              " 2>&1 & echo $!");
    ASSERT_EQ(r.status, 0) << r.output;
    m_peers.push_back(std::stoi(r.output));
    for (int i = 0; i < 400 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(Listening(port)) << "peer did not start: " << arguments;
  }
  // A scripted server takes one session; a probe would use it up.
  void StartScripted(const std::string& mode, int port) {
    const fs::path ready = m_work / ("scripted-" + mode + ".out");
    const RunResult r = Shell("/usr/bin/python3 " + kScript + " scripted " + mode + " " + std::to_string(port) + " " +
                              (m_work / (mode + ".log")).string() + " >" + ready.string() + " 2>&1 & echo $!");
    ASSERT_EQ(r.status, 0) << r.output;
    m_peers.push_back(std::stoi(r.output));
    for (int i = 0; i < 400 && ReadAll(ready).find("listening") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_NE(ReadAll(ready).find("listening"), std::string::npos) << ReadAll(ready);
  }
  std::string Commands(const std::string& mode) { return ReadAll(m_work / (mode + ".log")); }
  // The commands a scripted session got, once the last one expected is there.
  std::string WaitCommands(const std::string& mode, const std::string& last) {
    std::string got = Commands(mode);
    for (int i = 0; i < 200 && got.find(last) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      got = Commands(mode);
    }
    return got;
  }

  Fetch Get(const std::string& url) {
    const fs::path out = m_work / "body";
    fs::remove(out);
    const RunResult r = Shell("curl -s -S --max-time 30 -x http://127.0.0.1:" + std::to_string(kGatewayPort) +
                              " -o " + out.string() + " -w '%{http_code}' " + Quote(url));
    Fetch f;
    f.curlExit = r.status;
    f.status = std::atoi(r.output.substr(r.output.size() >= 3 ? r.output.size() - 3 : 0).c_str());
    f.body = ReadAll(out);
    return f;
  }

  std::unique_ptr<Member> m_member;
  qk::process::ProcessHandle m_proxy;
  fs::path m_work;
  std::vector<int> m_peers;
};

// A served tree for the real servers.
fs::path MakeTree(const fs::path& root, std::string& big) {
  fs::create_directories(root / "sub" / "b dir");
  fs::create_directories(root / "emptydir");
  std::mt19937 random(7);
  big.resize(5 * 1024 * 1024 + 123);
  for (char& c : big) c = static_cast<char>(random());
  WriteAll(root / "big.bin", big);
  WriteAll(root / "with blank.txt", "a file whose name has a blank\n");
  WriteAll(root / "empty.txt", "");
  WriteAll(root / "sub" / "a.txt", "0123456789");
  WriteAll(root / "sub" / "x&y<z>.txt", "xyz");
  for (const char* p : {"sub/a.txt", "sub/b dir", "sub/x&y<z>.txt"}) SetOld(root / p);
  return root;
}

std::string Sha256(const std::string& bytes, const fs::path& scratch) {
  WriteAll(scratch, bytes);
  RunResult r = Shell("sha256sum " + scratch.string());
  return r.output.substr(0, 64);
}

const std::string kSubListing =
    "02/03/01 00:00AM             10 <A HREF=\"/sub/a.txt\">a.txt</A>\r\n"
    "02/03/01 00:00AM      Directory <A HREF=\"/sub/b%20dir/\"><B>b dir</B></A>\r\n"
    "02/03/01 00:00AM              3 <A HREF=\"/sub/x%26y%3Cz%3E.txt\">x&amp;y&lt;z&gt;.txt</A>\r\n";

TEST_F(FtpGateway, PyftpdlibFilesListingsAndFailures) {
  std::string big;
  const fs::path root = MakeTree(m_work / "root", big);
  StartPeer("pyftpd " + std::to_string(kFtpPort) + " " + root.string(), kFtpPort);
  StartProxy();
  const std::string base = "ftp://127.0.0.1:" + std::to_string(kFtpPort);

  Fetch file = Get(base + "/big.bin");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.curlExit, 0);
  ASSERT_EQ(file.body.size(), big.size());
  EXPECT_EQ(Sha256(file.body, m_work / "got"), Sha256(big, m_work / "want"));

  Fetch blank = Get(base + "/with%20blank.txt");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, "a file whose name has a blank\n");

  Fetch empty = Get(base + "/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.curlExit, 0);
  EXPECT_EQ(empty.body, "");

  Fetch listing = Get(base + "/sub/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, PageStart("/sub/", "127.0.0.1") + kSubListing + kPageEnd);

  // A directory named without its slash is refused as a file, then listed.
  Fetch retried = Get(base + "/sub");
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body, listing.body);

  Fetch emptyDir = Get(base + "/emptydir/");
  EXPECT_EQ(emptyDir.status, 200);
  EXPECT_EQ(emptyDir.body, PageStart("/emptydir/", "127.0.0.1") + kPageEnd);

  Fetch missing = Get(base + "/missing.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, ErrorBody("404 Not Found"));

  Fetch missingDir = Get(base + "/nowhere/");
  EXPECT_EQ(missingDir.status, 404);

  // Each request had its browser, control and data connections, all gone
  // once the dialogues ended (the retried ones had two data connections).
  for (int i = 0; i < 200 && Count(m_member->Trace(), "Deleting Server Socket") < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(m_member->Close(m_proxy), 0);
  const std::string trace = m_member->Trace();
  EXPECT_EQ(Count(trace, "Deleting Client Socket"), 8);
  EXPECT_EQ(Count(trace, "Deleting Server Socket"), 8);
  EXPECT_EQ(Count(trace, "FTP Data Socket closed"), 10);
  EXPECT_EQ(trace.find("relaysrvagent@"), std::string::npos) << "the password stays out of the trace";
}

TEST_F(FtpGateway, BrowserLeavingMidFileEndsTheDialogue) {
  std::string big;
  const fs::path root = MakeTree(m_work / "root", big);
  StartPeer("pyftpd " + std::to_string(kFtpPort) + " " + root.string(), kFtpPort);
  StartProxy();
  const RunResult r = Shell(
      "/usr/bin/python3 -c \"import socket\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(kGatewayPort) + "),timeout=20)\n"
      "s.sendall(b'GET ftp://127.0.0.1:" + std::to_string(kFtpPort) + "/big.bin HTTP/1.1\\r\\n\\r\\n')\n"
      "got=0\n"
      "while got < 100000:\n"
      "  got+=len(s.recv(65536))\n"
      "s.close()\n"
      "print('left')\"");
  EXPECT_EQ(r.output, "left\n");
  for (int i = 0; i < 400 && Count(m_member->Trace(), "Deleting Server Socket") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(Count(m_member->Trace(), "Deleting Server Socket"), 1);
  // The gateway goes on serving.
  Fetch again = Get("ftp://127.0.0.1:" + std::to_string(kFtpPort) + "/with%20blank.txt");
  EXPECT_EQ(again.body, "a file whose name has a blank\n");
}

TEST_F(FtpGateway, SlowBrowserGetsTheWholeFile) {
  // The data connection waits while the browser lags, and what the server
  // sent before its close is still read to the end.
  std::string big;
  const fs::path root = MakeTree(m_work / "root", big);
  StartPeer("pyftpd " + std::to_string(kFtpPort) + " " + root.string(), kFtpPort);
  StartProxy();
  const RunResult r = Shell("/usr/bin/python3 " + kScript + " slowget " + std::to_string(kGatewayPort) +
                            " ftp://127.0.0.1:" + std::to_string(kFtpPort) + "/big.bin");
  EXPECT_EQ(r.output, "HTTP/1.1 200 Contents follows " + std::to_string(big.size()) + " " +
                          Sha256(big, m_work / "want") + " complete\n");
  EXPECT_EQ(m_member->Close(m_proxy), 0);
  const std::string trace = m_member->Trace();
  EXPECT_NE(trace.find("Sending data to Client socket failed! Error: WSAEWOULDBLOCK"), std::string::npos)
      << "the browser did not lag";
}

TEST_F(FtpGateway, ScriptedRefusedLoginGets502) {
  StartScripted("login530", 2101);
  StartProxy();
  Fetch refused = Get("ftp://127.0.0.1:2101/file");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, ErrorBody("502 Bad Gateway"));
  EXPECT_EQ(WaitCommands("login530", "USER anonymous\n"), "USER anonymous\n");
}

TEST_F(FtpGateway, ScriptedServerSplitRepliesAndPasvElsewhere) {
  StartScripted("split", 2101);
  m_member->SetText("FtpAnonymousPassword", "gateway@pool");
  StartProxy();
  Fetch page = Get("ftp://127.0.0.1:2101/pub/");
  EXPECT_EQ(page.status, 200);
  char yy[8];
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::snprintf(yy, sizeof yy, "%02d", parts.tm_year % 100);
  const std::string login =
      "<H4><PRE>\r\nWelcome to &lt;the&gt; scripted &amp; odd server\r\n  second line\r\n</PRE></H4>\r\n<HR>\r\n";
  const std::string expected =
      PageStart("/pub/", "127.0.0.1", login) + "total 3\r\n" + "03/07/" + yy +
      " 01:05PM           1234 <A HREF=\"/pub/late%20file.txt\">late file.txt</A>\r\n" + "01/01/" + yy +
      " 12:30AM           Link <A HREF=\"/etc/target\"><B>abs</B></A>\r\n" +
      "01/01/80 12:00AM              1 <A HREF=\"/pub/Jan%2001%20%201999%20null\">Jan 01  1999 null</A>\r\n" +
      "02-03-01  04:05PM       &lt;DIR&gt;          dosdir\r\n" + kPageEnd;
  EXPECT_EQ(page.body, expected);
  EXPECT_EQ(WaitCommands("split", "QUIT"), "USER anonymous\nPASS gateway@pool\nTYPE A\nPASV\nLIST /pub/\nQUIT\n");
  EXPECT_EQ(m_member->Close(m_proxy), 0);
  EXPECT_EQ(m_member->Trace().find("gateway@pool"), std::string::npos);
}

TEST_F(FtpGateway, ScriptedGreeting230SkipsTheLogin) {
  StartScripted("greeting230", 2101);
  StartProxy();
  Fetch file = Get("ftp://127.0.0.1:2101/dir/file.bin");
  EXPECT_EQ(file.status, 200);
  const RunResult expected = Shell("/usr/bin/python3 " + kScript + " filebytes | sha256sum");
  EXPECT_EQ(Sha256(file.body, m_work / "got"), expected.output.substr(0, 64));
  EXPECT_EQ(WaitCommands("greeting230", "QUIT"), "TYPE I\nPASV\nRETR /dir/file.bin\nQUIT\n");
}

TEST_F(FtpGateway, ScriptedBadPasvReplyGets502) {
  StartScripted("badpasv", 2101);
  StartProxy();
  Fetch f = Get("ftp://127.0.0.1:2101/file");
  EXPECT_EQ(f.status, 502);
  EXPECT_EQ(f.body, ErrorBody("502 Bad Gateway"));
  EXPECT_EQ(WaitCommands("badpasv", "QUIT"), "USER anonymous\nPASS relaysrvagent@\nTYPE I\nPASV\nQUIT\n");
}

TEST_F(FtpGateway, ScriptedDataConnectFailureGets502) {
  StartScripted("nodata", 2101);
  StartProxy();
  Fetch f = Get("ftp://127.0.0.1:2101/file");
  EXPECT_EQ(f.status, 502);
  EXPECT_EQ(f.body, ErrorBody("502 Bad Gateway"));
  // The connect fails at once or a moment later (then RETR went out first).
  const std::string commands = WaitCommands("nodata", "QUIT");
  EXPECT_EQ(commands.rfind("USER anonymous\nPASS relaysrvagent@\nTYPE I\nPASV\n", 0), 0u) << commands;
}

TEST_F(FtpGateway, RequestLinesRefusedAndSplitRequestsCollected) {
  StartScripted("greeting230", 2101);
  StartProxy();
  // A request line with CR inside the decoded path never reaches a server.
  Fetch injected = Get("ftp://127.0.0.1:2101/a%0D%0ADELE%20x");
  EXPECT_EQ(injected.status, 400);
  // A head that never ends within 10000 bytes.
  const RunResult endless = Shell(
      "/usr/bin/python3 -c \"import socket\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(kGatewayPort) + "),timeout=20)\n"
      "s.sendall(b'GET ftp://127.0.0.1:2101/x HTTP/1.1\\r\\nX: '+b'a'*10100)\n"
      "print(s.recv(100).split(b'\\r\\n')[0].decode())\"");
  EXPECT_EQ(endless.output, "HTTP/1.1 400 Bad Request\n");
  // Header lines the gateway reads no field in, as the HTTP relay refuses them.
  for (const char* lines : {"X-A : b", "X-A: b\\r\\n\\tc"}) {
    const RunResult unread = Shell(
        "/usr/bin/python3 -c \"import socket\n"
        "s=socket.create_connection(('127.0.0.1'," + std::to_string(kGatewayPort) + "),timeout=20)\n"
        "s.sendall(b'GET ftp://127.0.0.1:2101/x HTTP/1.1\\r\\n" + lines + "\\r\\n\\r\\n')\n"
        "d=b''\n"
        "while True:\n"
        "  n=s.recv(1000)\n"
        "  if not n: break\n"
        "  d+=n\n"
        "print(d.split(b'\\r\\n')[0].decode(), b'request header parsing error' in d)\"");
    EXPECT_EQ(unread.output, "HTTP/1.1 400 Bad Request True\n") << lines;
  }
  // A request in pieces (header lines in later reads) is taken once whole.
  const RunResult r = Shell(
      "/usr/bin/python3 -c \"import socket,time,sys\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(kGatewayPort) + "),timeout=20)\n"
      "for part in [b'GET ftp://127.0.0.1:2101/dir/file.bin HTTP/1.1\\r\\n',b'Host: x\\r\\n',b'\\r\\n',\n"
      "             b'GET ftp://127.0.0.1:2101/second HTTP/1.1\\r\\n\\r\\n']:\n"
      "  s.sendall(part); time.sleep(0.1)\n"
      "out=b''\n"
      "while True:\n"
      "  d=s.recv(65536)\n"
      "  if not d: break\n"
      "  out+=d\n"
      "sys.stdout.write(out[:out.index(b'\\r\\n\\r\\n')].decode())\"");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "HTTP/1.1 200 Contents follows\r\nProxy-Connection: close\r\nConnection: close\r\n"
            "Transfer-Encoding: chunked");
  EXPECT_EQ(m_member->Close(m_proxy), 0);
  const std::string trace = m_member->Trace();
  EXPECT_EQ(Count(trace, "Entering CClientToPSConnections::RelayConnectToWellKnownPort()"), 1)
      << "one control connection for one browser connection";
  EXPECT_EQ(Commands("greeting230"), "TYPE I\nPASV\nRETR /dir/file.bin\nQUIT\n");
}

TEST_F(FtpGateway, ConnectRefusedGetsItsPageAndCredentialsStayOutOfTheTrace) {
  StartProxy();
  Fetch f = Get("ftp://127.0.0.1:2199/file");
  EXPECT_EQ(f.status, 404);
  EXPECT_NE(f.body.find("The server refused the connection."), std::string::npos) << f.body;
  // Written by hand: curl would move the user out of the URL.
  const RunResult r = Shell(
      "/usr/bin/python3 -c \"import socket\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(kGatewayPort) + "),timeout=20)\n"
      "s.sendall(b'GET ftp://joe:4711@127.0.0.1:2199/f HTTP/1.1\\r\\nCookie: id=c00kie\\r\\n"
      "Authorization: Basic YXV0aHo=\\r\\n\\r\\n')\n"
      "d=b''\n"
      "while b'</html>' not in d:\n"
      "  n=s.recv(1000)\n"
      "  if not n: break\n"
      "  d+=n\n"
      "print(d.split(b'\\r\\n')[0].decode(), b'refused the connection' in d)\"");
  EXPECT_EQ(r.output, "HTTP/1.1 404 Not Found True\n") << "the user part is not part of the host";
  EXPECT_EQ(m_member->Close(m_proxy), 0);
  const std::string trace = m_member->Trace();
  EXPECT_NE(trace.find("Message: GET ftp://"), std::string::npos) << trace;
  for (const char* secret : {"4711@", "joe:", "c00kie", "YXV0aHo="})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

TEST_F(FtpGateway, DialupLineDownAnswersWithTheStatusPage) {
  m_member->AddPhonebookEntry("Net");
  const fs::path proxyFolder = m_member->Root() / "drives" / "C" / "Pelmor" / "Proxy";
  WriteAll(proxyFolder / "refresh.txt",
           "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><body>");
  WriteAll(proxyFolder / "tail.txt", "</body></html>");
  StartProxy("-d \"Net\"");
  Fetch f = Get("ftp://127.0.0.1:2101/file");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body,
            "<html><body><p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">Dialing the modem now.<BR>Please "
            "wait...<BR>Will automatically try again in 15 seconds<BR></font></p></body></html>");
}

TEST_F(FtpGateway, VsftpdFileAndListing) {
  if (Shell("test -x /usr/sbin/vsftpd").status != 0) GTEST_SKIP() << "vsftpd is not installed";
  std::string big;
  const fs::path root = MakeTree(m_work / "root", big);
  fs::permissions(m_work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path conf = m_work / "vsftpd.conf";
  WriteAll(conf, "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(kFtpPort) +
                     "\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=" + root.string() +
                     "\nno_anon_password=YES\nseccomp_sandbox=NO\nrun_as_launching_user=NO\n"
                     "secure_chroot_dir=" + (m_work / "empty").string() +
                     "\nftp_username=ftp\nbackground=NO\nuse_localtime=NO\n"
                     "pasv_enable=YES\nxferlog_enable=NO\nvsftpd_log_file=" + (m_work / "vsftpd.log").string() + "\n");
  fs::create_directories(m_work / "empty");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const RunResult r = Shell("/usr/sbin/vsftpd " + conf.string() + " >" + (m_work / "vsftpd.out").string() +
                            " 2>&1 & echo $!");
  ASSERT_EQ(r.status, 0);
  m_peers.push_back(std::stoi(r.output));
  for (int i = 0; i < 400 && !Listening(kFtpPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!Listening(kFtpPort)) GTEST_SKIP() << "vsftpd did not start: " << ReadAll(m_work / "vsftpd.out");
  StartProxy();
  const std::string base = "ftp://127.0.0.1:" + std::to_string(kFtpPort);
  Fetch file = Get(base + "/big.bin");
  EXPECT_EQ(file.status, 200) << m_member->Trace() << ReadAll(m_work / "vsftpd.log");
  ASSERT_EQ(file.body.size(), big.size());
  EXPECT_EQ(Sha256(file.body, m_work / "got"), Sha256(big, m_work / "want"));
  Fetch blank = Get(base + "/with%20blank.txt");
  EXPECT_EQ(blank.body, "a file whose name has a blank\n");
  Fetch empty = Get(base + "/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  Fetch listing = Get(base + "/sub/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, PageStart("/sub/", "127.0.0.1") + kSubListing + kPageEnd);
  Fetch retried = Get(base + "/sub");
  EXPECT_EQ(retried.body, listing.body);
  Fetch top = Get(base + "/");
  EXPECT_EQ(top.status, 200);
  EXPECT_EQ(top.body.rfind(PageStart("/", "127.0.0.1"), 0), 0u) << top.body;
  EXPECT_NE(top.body.find("<A HREF=\"/with%20blank.txt\">with blank.txt</A>\r\n"), std::string::npos) << top.body;
}

}  // namespace
