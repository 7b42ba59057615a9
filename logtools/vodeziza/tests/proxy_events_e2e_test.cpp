// The proxy server reports its events through the event device into the
// member's event file; vodeziza lists them with no file argument.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices/devices.h"
#include "proxy/server/program/tests/proxy_e2e_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Listed {
  int status = -1;
  std::string out, err;
};

Listed ListDefault(const fs::path& dir) {
  const fs::path outPath = dir / ".vodeziza-out", errPath = dir / ".vodeziza-err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {QK_VODEZIZA, "-o", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Listed r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(outPath, std::ios::binary), e(errPath, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(o), {});
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

std::vector<unsigned> ListedIds(const std::string& listing) {
  std::vector<unsigned> ids;
  const std::regex id("Event ID: (\\d+)\r");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
  return ids;
}

void RunProxyOnce(proxytest::Member& m) {
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p)) << "the proxy did not come up";
  EXPECT_EQ(m.Close(p), 0);
}

TEST(ProxyEvents, ListedFromTheMembersEventFile) {
  if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
  proxytest::Member m;  // no relay servers: each relay reports that
  RunProxyOnce(m);
  const auto events = m.Events();
  ASSERT_FALSE(events.empty());
  const Listed r = ListDefault(m.Root());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<unsigned> expected;
  for (const auto& e : events) expected.push_back(e.code & 0xFFFF);
  EXPECT_EQ(ListedIds(r.out), expected) << r.out;
  EXPECT_NE(r.out.find("QKUSO.evt written on Windows 95\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Source:   QKProxyServer\r\nComputer: PROXYHOST\r\n"), std::string::npos) << r.out;
}

TEST(ProxyEvents, ASmallRingWrapsAndKeepsTheNewestInOrder) {
  if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
  proxytest::Member m;
  qk::devices::SetStateValue("QKUSO", "RingSize", "1024");
  RunProxyOnce(m);
  std::vector<unsigned> once;
  for (const auto& e : m.Events()) once.push_back(e.code & 0xFFFF);
  ASSERT_FALSE(once.empty());
  RunProxyOnce(m);
  RunProxyOnce(m);
  const Listed r = ListDefault(m.Root());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ids = ListedIds(r.out);
  std::vector<unsigned> all;
  for (int i = 0; i < 3; ++i) all.insert(all.end(), once.begin(), once.end());
  ASSERT_FALSE(ids.empty()) << r.out;
  ASSERT_LT(ids.size(), all.size()) << "the ring did not wrap";
  // The survivors are the newest records, oldest first.
  EXPECT_TRUE(std::equal(ids.rbegin(), ids.rend(), all.rbegin())) << r.out;
}

}  // namespace
