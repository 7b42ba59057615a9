/*
 * Checks the address lists against machines with made-up adapters and, through a separate probe
 * program, against real interfaces in a network namespace. The fixture describes the adapters in
 * the machine settings, and the tests build the address object or the interface query on top of
 * them. The last test runs the probe once per identity and compares the lists it prints, or skips
 * when no namespace can be had.
 */
#include "adapter_addresses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "ws_control_query.h"

namespace fs = std::filesystem;
using namespace qk;
using qk::proxy::CAdapterAddresses;
using qk::proxy::CWsControlQuery;

namespace {

// Follows the pointers to the closing null, as a HOSTENT has no count. A null list gives an empty
// result too, so a test that cares about the difference compares the pointer itself.
std::vector<std::string> Texts(const net::HOSTENT* list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (char** a = list->h_addr_list; *a; ++a) {
    net::IN_ADDR in;
    std::memcpy(&in, *a, 4);
    out.push_back(net::inet_ntoa(in));
  }
  return out;
}

class Adapters : public ::testing::Test {
 protected:
  // Must run before the object under test is built, as that reads the current machine in its
  // constructor.
  void Member(machine::WindowsIdentity identity, std::vector<std::pair<std::string, std::string>> adapters) {
    machine::MachineSettings s;
    s.identity = identity;
    s.computerName = "PROXYHOST";
    s.extra["adapters"] = std::move(adapters);
    testkit::UseFreshMachine(root_, s);
  }
  testkit::TempDir tmp_{"qk-adapters"};
  const fs::path root_ = tmp_.Path();
};

// One adapter for each way through the sorting: loopback, which is skipped, two cards for the LAN
// list, a connected modem for the dial-up list, and two adapters without a usable address. Their
// position counts from 1 as the interface index.
const std::vector<std::pair<std::string, std::string>> kCardAndModem = {
    {"lo", "127.0.0.1/255.0.0.0"},
    {"card", "127.0.0.2/255.0.0.0 00-20-af-12-34-56"},
    {"modem", "127.0.0.4/255.255.255.255 ppp"},
    {"idle-modem", "none 44-45-53-54-00-00"},
    {"unset", "0.0.0.0/0.0.0.0 00-20-af-00-00-01"},
    {"card2", "127.0.0.3/255.0.0.0 00:20:af:12:34:57"},
};

TEST_F(Adapters, Windows95SplitsLanAndDialupByHardwareAddress) {
  Member(machine::WindowsIdentity::Win95, kCardAndModem);
  CAdapterAddresses a(0);
  EXPECT_EQ(a.QueryError(), 0);
  EXPECT_EQ(Texts(a.GetLanAddresses()), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(Texts(a.GetDialupAddresses()), (std::vector<std::string>{"127.0.0.4"}));
  EXPECT_EQ(a.LanCount(), 2);
  EXPECT_EQ(a.DialupCount(), 1);
  net::HOSTENT* lan = a.GetLanAddresses();
  EXPECT_EQ(lan->h_addrtype, net::WS_AF_INET);
  EXPECT_EQ(lan->h_length, 4);
  EXPECT_EQ(lan->h_name, nullptr);
}

TEST_F(Adapters, NtUsesTheHostNameAndHasNoDialupList) {
  Member(machine::WindowsIdentity::NT, kCardAndModem);
  CAdapterAddresses a(0);
  EXPECT_EQ(Texts(a.GetLanAddresses()), (std::vector<std::string>{"127.0.0.2", "127.0.0.4", "127.0.0.3"}));
  EXPECT_EQ(a.GetDialupAddresses(), nullptr);
}

// Of 25 cards the first 20 are kept. Texts would run past the end if the full list lacked its
// closing null.
TEST_F(Adapters, EachListTakesAtMostTwentyAddresses) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 25; ++i) many.push_back({"card" + std::to_string(i), "127.0.1." + std::to_string(i + 1)});
  Member(machine::WindowsIdentity::Win95, many);
  CAdapterAddresses a(0);
  auto lan = Texts(a.GetLanAddresses());
  ASSERT_EQ(lan.size(), 20u);
  EXPECT_EQ(lan.front(), "127.0.1.1");
  EXPECT_EQ(lan.back(), "127.0.1.20");
  EXPECT_TRUE(Texts(a.GetDialupAddresses()).empty());
}

// A machine with 40 interfaces must not turn into a query error; the list just fills up to its
// limit.
TEST_F(Adapters, MoreInterfacesThanTheEntityBlockHoldsStillGiveAddresses) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 40; ++i) many.push_back({"if" + std::to_string(i), "127.0.2." + std::to_string(i + 1)});
  Member(machine::WindowsIdentity::Win95, many);
  CAdapterAddresses a(0);
  EXPECT_EQ(a.QueryError(), 0);
  EXPECT_EQ(a.LanCount(), 20);
}

// Pins the record layout that the sorting relies on: the index in the first four bytes, the
// hardware address from byte 20, and the owning interface's index at byte 4 of an address entry.
TEST_F(Adapters, InterfaceQueryRecords) {
  Member(machine::WindowsIdentity::Win95, kCardAndModem);
  CWsControlQuery q;
  ASSERT_EQ(q.Error(), 0);
  std::vector<std::pair<std::uint32_t, std::string>> seen;  // index, hardware
  for (const BYTE* r = q.FirstInterface(); r; r = q.NextInterface()) {
    std::uint32_t index;
    std::memcpy(&index, r, 4);
    char hw[18];
    std::snprintf(hw, sizeof hw, "%02x%02x%02x%02x%02x%02x", r[20], r[21], r[22], r[23], r[24], r[25]);
    seen.push_back({index, hw});
    const BYTE* entry = q.InterfaceAddress(r);
    // The idle modem and the unset card, fourth and fifth in the list.
    if (index == 4 || index == 5) {
      EXPECT_EQ(entry, nullptr) << "an adapter without an address has no entry";
    } else {
      ASSERT_NE(entry, nullptr);
      std::uint32_t owner;
      std::memcpy(&owner, entry + 4, 4);
      EXPECT_EQ(owner, index);
    }
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1], (std::pair<std::uint32_t, std::string>{2, "0020af123456"}));
  // "ppp" is shorthand for the hardware address that the idle modem spells out.
  EXPECT_EQ(seen[2].second, "444553540000");
  EXPECT_EQ(seen[3].second, "444553540000");
}

// Runs the probe inside a network namespace of its own.
std::string Probe(const fs::path& root, const char* identity, int* code) {
  std::string cmd = std::string(QK_ADAPTER_PROBE) + " " + root.string() + " " + identity;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  // release() keeps the smart pointer from closing the pipe a second time; the status is needed
  // here. A probe that did not exit normally gives -1.
  int status = pclose(p.release());
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// "label a b c" lines of the probe, each list sorted (the host numbers the
// interfaces in its own order).
std::map<std::string, std::vector<std::string>> Lists(const std::string& out) {
  std::map<std::string, std::vector<std::string>> lists;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    // Creates the list even when no words follow, so a label without addresses reads as empty.
    auto& list = lists[label];
    for (std::string w; words >> w;) list.push_back(w);
    std::sort(list.begin(), list.end());
  }
  return lists;
}

TEST(AdapterNamespace, VethWithDialupHardwareIsTheDialupAddress) {
  testkit::TempDir dir("qk-adapters-ns");
  const fs::path root = dir.Path() / "member";
  int code = 0;
  std::string out = Probe(root, "95", &code);
  // The probe reports with 77 that it could not get a namespace, which is no failure of the code
  // under test.
  if (code == 77) GTEST_SKIP() << "network namespace not available: " << out;
  ASSERT_EQ(code, 0) << out;
  auto lists = Lists(out);
  // The second dial-up address is expected just when the probe says it could make that interface.
  const bool tun = lists["tun"] == std::vector<std::string>{"1"};
  EXPECT_EQ(lists["lan"], (std::vector<std::string>{"198.51.100.1", "203.0.113.5"})) << out;
  if (tun)
    EXPECT_EQ(lists["dialup"], (std::vector<std::string>{"192.0.2.10", "192.0.2.20"})) << out;
  else
    EXPECT_EQ(lists["dialup"], (std::vector<std::string>{"192.0.2.10"})) << out;

  out = Probe(root, "NT", &code);
  ASSERT_EQ(code, 0) << out;
  lists = Lists(out);
  std::vector<std::string> all = {"192.0.2.10", "198.51.100.1", "203.0.113.5"};
  // Put in second place because Lists sorts its words, and the expected list has to be in the same
  // order.
  if (tun) all.insert(all.begin() + 1, "192.0.2.20");
  EXPECT_EQ(lists["lan"], all) << out;
  EXPECT_EQ(lists["dialup"], (std::vector<std::string>{"null"})) << out;
}

}  // namespace
