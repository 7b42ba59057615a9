// The POP3 and secure POP3 relays of the real QKProxyServer against a real
// mail server (dovecot with a config of the test's own), in a network
// namespace of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "proxy_e2e_support.h"

using namespace proxytest;
namespace fs = std::filesystem;

namespace {

// A folder the mail server's unprivileged processes can walk, removed at the end.
class OpenFolder {
 public:
  OpenFolder() {
    char name[] = "/tmp/qk-mail.XXXXXX";
    if (mkdtemp(name)) {
      m_path = name;
      chmod(name, 0755);
    }
  }
  ~OpenFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

std::string Message(int n, std::size_t bodyLines) {
  std::mt19937 rng(n);
  std::string text = "From: sender" + std::to_string(n) + "@pool.example\nTo: alice@pool.example\nSubject: message " +
                     std::to_string(n) + "\nMessage-ID: <" + std::to_string(n) + "@pool.example>\n\n";
  for (std::size_t i = 0; i < bodyLines; ++i) {
    std::string line;
    if (i % 50 == 0) line = ".a line that starts with a dot";
    for (int k = 0; k < 70; ++k) line += static_cast<char>('!' + rng() % 90);
    text += line + "\n";
  }
  return text;
}

TEST(MailInterop, Pop3AndSecurePop3ToDovecotByteExact) {
  if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  if (!Have("dovecot")) GTEST_SKIP() << "dovecot is not installed";
  OpenFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path dir = folder.Path();
  const std::string d = dir.string();
  ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + d +
                  "/key.pem -out " + d + "/cert.pem 2>/dev/null")
                .status,
            0);
  fs::create_directories(dir / "home" / "alice" / "Maildir" / "new");
  fs::create_directories(dir / "home" / "alice" / "Maildir" / "cur");
  fs::create_directories(dir / "home" / "alice" / "Maildir" / "tmp");
  const std::string m1 = d + "/m1.eml", m2 = d + "/m2.eml";
  std::ofstream(m1) << Message(1, 20);
  std::ofstream(m2) << Message(2, 30000);  // about 2 MB
  fs::copy_file(m1, dir / "home" / "alice" / "Maildir" / "new" / "1700000001.M1P1.pool");
  fs::copy_file(m2, dir / "home" / "alice" / "Maildir" / "new" / "1700000002.M2P1.pool");
  std::ofstream(dir / "users") << "alice:{PLAIN}pool-secret\n";
  {
    std::ofstream conf(dir / "dovecot.conf");
    conf << "protocols = pop3\nlisten = 127.0.0.1\n"
         << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\n"
         << "log_path = " << d << "/dovecot.log\n"
         << "ssl = yes\nssl_cert = <" << d << "/cert.pem\nssl_key = <" << d << "/key.pem\n"
         << "disable_plaintext_auth = no\nauth_mechanisms = plain\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/users\n}\n"
         << "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" << d << "/home/%u\n}\n"
         << "mail_location = maildir:" << d << "/home/%u/Maildir\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    port = 110\n  }\n"
         << "  inet_listener pop3s {\n    port = 995\n    ssl = yes\n  }\n}\n";
  }
  ASSERT_EQ(Shell("chown -R nobody:nogroup " + d + "/home").status, 0);
  Shell("dovecot -F -c " + d + "/dovecot.conf >" + d + "/dovecot.out 2>&1 & echo $! > " + d + "/dovecot.pid");
  bool up = false;
  for (int i = 0; i < 200 && !(up = Listening(110) && Listening(995)); ++i) Shell("sleep 0.05");
  ASSERT_TRUE(up) << Shell("cat " + d + "/dovecot.out " + d + "/dovecot.log").output;

  Member m;
  m.SetText("HttpPort", "8080");
  m.SetText("HttpSPort", "8443");
  m.SetText("FtpPort", "8021");
  m.SetText("Pop3Server", "127.0.0.1");
  m.SetText("Pop3Port", "2110");
  m.SetText("Spop3Server", "127.0.0.1");
  m.SetText("SPop3Port", "2995");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const std::string client = std::string("/usr/bin/python3 ") + QK_MAIL_PEERS_SCRIPT;
  RunResult r = Shell(client + " 2110 plain alice pool-secret " + m1 + " " + m2);
  EXPECT_EQ(r.status, 0) << r.output << Shell("cat " + d + "/dovecot.log").output;
  EXPECT_NE(r.output.find("pop3 ok"), std::string::npos);
  r = Shell(client + " 2995 tls alice pool-secret " + m1 + " " + m2);
  EXPECT_EQ(r.status, 0) << r.output << Shell("cat " + d + "/dovecot.log").output;
  EXPECT_NE(r.output.find("pop3s ok"), std::string::npos);
  EXPECT_EQ(m.Close(p), 0);
  Shell("kill $(cat " + d + "/dovecot.pid) 2>/dev/null; sleep 0.2");
}

}  // namespace
