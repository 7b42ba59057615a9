// The proxy server reports its events through the event device into the
// member's event file; vodeziza lists them with no file argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/run_program.h"
#include "platform/devices/devices.h"
#include "proxy/server/program/tests/proxy_e2e_support.h"

namespace {

namespace fs = std::filesystem;

// vodeziza with no file argument, its listing on standard output.
qk::testkit::ProgramResult ListDefault(const fs::path& dir) {
  return qk::testkit::RunIn(dir, {QK_VODEZIZA, "-o", "-"});
}

// Collects the IDs in listing order. The \r in the pattern ties each number to the end of its
// line, as the listing ends lines with \r\n.
std::vector<unsigned> ListedIds(const std::string& listing) {
  std::vector<unsigned> ids;
  const std::regex id("Event ID: (\\d+)\r");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
  return ids;
}

// ASSERT_TRUE works only in a void function and leaves just this helper, not the test that called
// it.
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
  const auto r = ListDefault(m.Root());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<unsigned> expected;
  // The listing shows the low 16 bits of an event code, so 0x40040001 appears as 1.
  for (const auto& e : events) expected.push_back(e.code & 0xFFFF);
  EXPECT_EQ(ListedIds(r.out), expected) << r.out;
  EXPECT_NE(r.out.find("QKUSO.evt written on Windows 95\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Source:   QKProxyServer\r\nComputer: PROXYHOST\r\n"), std::string::npos) << r.out;
}

TEST(ProxyEvents, ASmallRingWrapsAndKeepsTheNewestInOrder) {
  if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
  proxytest::Member m;
  // Set before the first proxy run, so that all three runs write into the small ring.
  qk::devices::SetStateValue("QKUSO", "RingSize", "1024");
  RunProxyOnce(m);
  // The IDs of one run, read before the others start. They stand for all three runs, so each run
  // must report the same events in the same order.
  std::vector<unsigned> once;
  for (const auto& e : m.Events()) once.push_back(e.code & 0xFFFF);
  ASSERT_FALSE(once.empty());
  RunProxyOnce(m);
  RunProxyOnce(m);
  const auto r = ListDefault(m.Root());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ids = ListedIds(r.out);
  std::vector<unsigned> all;
  for (int i = 0; i < 3; ++i) all.insert(all.end(), once.begin(), once.end());
  ASSERT_FALSE(ids.empty()) << r.out;
  // Fewer IDs than three runs logged means old records were overwritten. It also keeps the
  // backwards comparison inside all: with once {1, 2}, ids {2, 1, 2} passes as the tail of {1, 2,
  // 1, 2, 1, 2}.
  ASSERT_LT(ids.size(), all.size()) << "the ring did not wrap";
  // The survivors are the newest records, oldest first.
  EXPECT_TRUE(std::equal(ids.rbegin(), ids.rend(), all.rbegin())) << r.out;
}

}  // namespace
