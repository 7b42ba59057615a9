// Lists the adapter addresses inside a network namespace of its own:
//   qk_adapter_probe <machine root> 95|NT
// sets up lo, a veth pair (one end with the dial-up hardware address and
// 192.0.2.10) and a second pair whose one end has no address, then prints "lan A B..." and
// "dialup A..." (or "dialup null"). Exits 77 with a reason when the
// namespace or the interfaces cannot be made.
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "adapter_addresses.h"
#include "platform/base/machine.h"

using namespace qk;

namespace {

int Skip(const char* why) {
  std::printf("skip %s\n", why);
  return 77;
}

void Print(const char* label, net::HOSTENT* list) {
  std::printf("%s", label);
  if (!list) {
    std::printf(" null\n");
    return;
  }
  for (char** a = list->h_addr_list; *a; ++a) {
    net::IN_ADDR in;
    std::memcpy(&in, *a, 4);
    std::printf(" %s", net::inet_ntoa(in));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (unshare(CLONE_NEWNET) != 0) return Skip("cannot make a network namespace");
  const char* steps[] = {
      "ip link set lo up",
      "ip link add qkdial type veth peer name qklan0",
      "ip link set qkdial address 44:45:53:54:00:00",
      "ip addr add 192.0.2.10/24 dev qkdial",
      "ip addr add 198.51.100.1/24 dev qklan0",
      "ip link add qklan1 type veth peer name qkspare",
      "ip addr add 203.0.113.5/24 dev qklan1",
      "ip link set qkdial up",
      "ip link set qklan0 up",
      "ip link set qklan1 up",
  };
  for (const char* step : steps) {
    std::string cmd = std::string(step) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::string why = std::string("cannot run: ") + step;
      return Skip(why.c_str());
    }
  }
  // A point-to-point interface, when the host has tunnels: it reports the
  // dial-up hardware address of its own.
  bool tun = std::system("ip tuntap add dev qktun mode tun >/dev/null 2>&1 && "
                         "ip addr add 192.0.2.20 peer 192.0.2.21 dev qktun >/dev/null 2>&1 && "
                         "ip link set qktun up >/dev/null 2>&1") == 0;
  std::printf("tun %d\n", tun ? 1 : 0);
  machine::MachineSettings s;
  s.identity = std::string(argv[2]) == "NT" ? machine::WindowsIdentity::NT : machine::WindowsIdentity::Win95;
  machine::CreateMachineRoot(argv[1], s);
  machine::Machine::Use(argv[1]);
  proxy::CAdapterAddresses addresses(0);
  Print("lan", addresses.GetLanAddresses());
  Print("dialup", addresses.GetDialupAddresses());
  return 0;
}
