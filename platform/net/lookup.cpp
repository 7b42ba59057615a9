/*
 * Resolves names and addresses in the Winsock manner, from the member's own name, its hosts file
 * and the host's resolver, and packs each answer into one HOSTENT block. The blocking calls return
 * that block from thread storage; the asynchronous one resolves on a detached thread, writes into
 * the caller's buffer and posts a message. Lookups still under way sit in a shared map by handle,
 * where WSACancelAsyncRequest finds them. The map has one mutex and each lookup its own, and no
 * code may wait for a lookup's mutex while holding the map's.
 */
#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/net/adapters.h"
#include "platform/windows/loop_hooks.h"

namespace qk::net {

namespace {

struct HostAnswer {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::uint32_t> addresses;  // network order
};

bool SameName(std::string_view a, std::string_view b) {
  // Sizes are compared first so that std::equal cannot run past b; the casts are needed because
  // tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && SameName(s.substr(s.size() - tail.size()), tail);
}

// What a lookup needs of the member, taken on the caller's thread so a
// worker never touches the machine objects.
struct Member {
  std::string computerName;
  std::filesystem::path hosts;
};

Member ThisMember() {
  const auto& m = machine::Machine::Current();
  return Member{m.ComputerName(), m.Root() / "hosts"};
}

// The member's hosts file: "address name aliases...", # starts a comment.
// Calls visit(address, names) for each well-formed line until it returns false.
template <class Visit>
void ForEachHostsLine(const std::filesystem::path& hosts, Visit visit) {
  std::ifstream in(hosts);
  // A missing hosts file counts as an empty one.
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string addr;
    std::vector<std::string> names;
    words >> addr;
    for (std::string w; words >> w;) names.push_back(w);
    in_addr ia{};
    // Lines without a name or with an address that is not IPv4, such as ::1, are skipped.
    if (names.empty() || inet_pton(AF_INET, addr.c_str(), &ia) != 1) continue;
    if (!visit(ia.s_addr, names)) return;
  }
}

bool FromHostsFile(const std::filesystem::path& hosts, const std::string& name, HostAnswer& out) {
  bool found = false;
  ForEachHostsLine(hosts, [&](std::uint32_t address, const std::vector<std::string>& names) {
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }))
      return true;
    if (!found) {
      out.name = names[0];
      out.aliases.assign(names.begin() + 1, names.end());
      found = true;
    }
    if (std::find(out.addresses.begin(), out.addresses.end(), address) == out.addresses.end())
      out.addresses.push_back(address);
    return true;
  });
  return found;
}

// The first line of the member's hosts file that holds the address.
bool AddressFromHostsFile(const std::filesystem::path& hosts, std::uint32_t address, HostAnswer& out) {
  bool found = false;
  ForEachHostsLine(hosts, [&](std::uint32_t lineAddress, const std::vector<std::string>& names) {
    if (lineAddress != address) return true;
    out.name = names[0];
    out.aliases.assign(names.begin() + 1, names.end());
    out.addresses.push_back(address);
    found = true;
    // Stops the scan, so later lines with the same address add nothing.
    return false;
  });
  return found;
}

// 0 or the Winsock error of the lookup.
bool Malformed(const std::string& name) {
  return name.empty() || name.size() > 255 ||
         std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

// The member's own name answers its adapter addresses.
bool FromOwnName(const Member& member, const std::string& name, HostAnswer& out) {
  // MemberAddresses reads the current machine, so this must run on the caller's thread and not in
  // a worker.
  if (!SameName(name, member.computerName)) return false;
  out.name = member.computerName;
  out.addresses = MemberAddresses();
  return true;
}

DWORD Resolve(const Member& member, const std::string& name, HostAnswer& out) {
  if (Malformed(name)) return WSAHOST_NOT_FOUND;
  if (FromHostsFile(member.hosts, name, out)) return 0;
  in_addr ia{};
  if (inet_pton(AF_INET, name.c_str(), &ia) == 1) {
    out.name = name;
    out.addresses.push_back(ia.s_addr);
    return 0;
  }
  // Names under .invalid never exist; no resolver is asked.
  if (SameName(name, "invalid") || EndsWith(name, ".invalid")) return WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int r = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (r != 0) {
    switch (r) {
      case EAI_NONAME:
#ifdef EAI_NODATA
      case EAI_NODATA:
#endif
        return WSAHOST_NOT_FOUND;
      case EAI_AGAIN: return WSATRY_AGAIN;
      default: return WSANO_RECOVERY;
    }
  }
  // The canonical name is found on the first record; without one the name asked for is used.
  out.name = res->ai_canonname ? res->ai_canonname : name;
  for (addrinfo* a = res; a; a = a->ai_next) {
    auto addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(out.addresses.begin(), out.addresses.end(), addr) == out.addresses.end())
      out.addresses.push_back(addr);
  }
  freeaddrinfo(res);
  if (out.addresses.empty()) return WSANO_DATA;
  return 0;
}

// Bytes a packed entry takes: the record, the two pointer lists, the
// addresses and the texts.
size_t PackedSize(const HostAnswer& a) {
  // With 8-byte pointers, a five-letter name with one address and no alias takes sizeof(HOSTENT) +
  // 8 + 16 + 4 + 6. This must stay in step with what Pack writes.
  size_t n = sizeof(HOSTENT) + (a.aliases.size() + 1) * sizeof(char*) + (a.addresses.size() + 1) * sizeof(char*) +
             a.addresses.size() * 4 + a.name.size() + 1;
  for (auto& s : a.aliases) n += s.size() + 1;
  return n;
}

// Packs the entry into buf with its pointers into buf; buf holds PackedSize.
void Pack(const HostAnswer& a, char* buf) {
  // The layout is record, alias list, address list, addresses, texts. The lists come before the
  // odd-sized texts so that they stay aligned if buf is.
  char* p = buf + sizeof(HOSTENT);
  auto** aliases = reinterpret_cast<char**>(p);
  p += (a.aliases.size() + 1) * sizeof(char*);
  auto** addrList = reinterpret_cast<char**>(p);
  p += (a.addresses.size() + 1) * sizeof(char*);
  for (size_t i = 0; i < a.addresses.size(); ++i) {
    std::memcpy(p, &a.addresses[i], 4);
    char* at = p;
    // Pointers are stored through memcpy because the caller's buffer may have any alignment.
    std::memcpy(&addrList[i], &at, sizeof at);
    p += 4;
  }
  char* none = nullptr;
  // Both lists end with a null pointer, which is why PackedSize counts one more than the entries.
  std::memcpy(&addrList[a.addresses.size()], &none, sizeof none);
  char* name = p;
  std::memcpy(p, a.name.c_str(), a.name.size() + 1);
  p += a.name.size() + 1;
  for (size_t i = 0; i < a.aliases.size(); ++i) {
    char* at = p;
    std::memcpy(p, a.aliases[i].c_str(), a.aliases[i].size() + 1);
    p += a.aliases[i].size() + 1;
    std::memcpy(&aliases[i], &at, sizeof at);
  }
  std::memcpy(&aliases[a.aliases.size()], &none, sizeof none);
  HOSTENT h{name, aliases, static_cast<std::int16_t>(WS_AF_INET), 4, addrList};
  std::memcpy(buf, &h, sizeof h);
}

// m guards both flags and also the writing of the caller's buffer. The map and the worker share
// ownership, so a cancel may erase the entry while the worker still runs.
struct Lookup {
  std::mutex m;
  bool cancelled = false;
  bool delivered = false;
};

std::mutex g_lookupsMutex;
std::map<std::uintptr_t, std::shared_ptr<Lookup>>& Lookups() {
  // Never freed, so a detached worker still running at exit finds the map alive.
  static auto* m = new std::map<std::uintptr_t, std::shared_ptr<Lookup>>;
  return *m;
}
// Starts at 1, so a valid handle is never the null that reports failure.
std::atomic<std::uintptr_t> g_nextLookup{1};

void Forget(std::uintptr_t handle) {
  std::lock_guard lock(g_lookupsMutex);
  Lookups().erase(handle);
}

}  // namespace

HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen) {
  if (!name || !buf || buflen < 0) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  if (!windows::IsWindow(hwnd)) {
    SetLastError(WSAEINVAL);
    return nullptr;
  }
  std::uintptr_t handle = g_nextLookup.fetch_add(1);
  auto lookup = std::make_shared<Lookup>();
  {
    // Entered before the thread starts; otherwise a quick worker could finish and call Forget
    // first, and the entry would stay forever.
    std::lock_guard lock(g_lookupsMutex);
    Lookups()[handle] = lookup;
  }
  // Copied because name may be gone once this call returns.
  std::string host = name;
  Member member = ThisMember();
  HostAnswer own;
  // Answered here, on the caller's thread, because it reads the machine.
  bool isOwn = !Malformed(host) && FromOwnName(member, host, own);
  // Captures by value, but buf is just a pointer: the buffer must stay valid until the message
  // arrives or the request is cancelled.
  std::thread([=] {
    HostAnswer answer = own;
    DWORD error = isOwn ? 0 : Resolve(member, host, answer);
    // Held through Pack and the post, so a cancel waits for a write in progress, and after it
    // succeeds the buffer is not touched. The lambda below takes the same mutex, so it must not
    // run inside this call to PostMessageIf.
    std::lock_guard lock(lookup->m);
    // No Forget is needed, since the cancel has already erased the entry.
    if (lookup->cancelled) return;
    // The caller's buffer is only written while the lookup is still wanted.
    size_t need = error ? 0 : PackedSize(answer);
    // need stays set, so the reply still tells the caller how large a buffer to bring.
    if (!error && need > static_cast<size_t>(buflen)) error = WSAENOBUFS;
    if (!error) Pack(answer, buf);
    WORD length = static_cast<WORD>(std::min<size_t>(need, 0xFFFF));
    bool posted = windows::PostMessageIf(hwnd, message, handle,
                                         WSAMAKEASYNCREPLY(length, static_cast<WORD>(error)), [lookup, handle] {
                                           bool wanted;
                                           {
                                             std::lock_guard l(lookup->m);
                                             // Judged when the message is about to be delivered: a
                                             // cancel made after the post still gives false here.
                                             wanted = !lookup->cancelled;
                                             if (wanted) lookup->delivered = true;
                                           }
                                           Forget(handle);
                                           return wanted;
                                         });
    // Without a posted message nothing else would remove the entry. Erasing an absent handle does
    // no harm.
    if (!posted) Forget(handle);
  }).detach();
  return reinterpret_cast<HANDLE>(handle);
}

int WSACancelAsyncRequest(HANDLE request) {
  auto handle = reinterpret_cast<std::uintptr_t>(request);
  std::shared_ptr<Lookup> lookup;
  {
    std::lock_guard lock(g_lookupsMutex);
    auto it = Lookups().find(handle);
    if (it == Lookups().end()) {
      // If 1 and 2 were handed out, the next is 3: handle 2 is finished and gives WSAEALREADY,
      // while 0 and 3 were never issued and give WSAEINVAL.
      SetLastError(handle && handle < g_nextLookup.load() ? WSAEALREADY : WSAEINVAL);
      return SOCKET_ERROR;
    }
    lookup = it->second;
    Lookups().erase(it);
  }
  // The map's mutex is already released here. The worker calls Forget while holding lookup->m, so
  // holding both in the other order could deadlock.
  std::lock_guard lock(lookup->m);
  // Covers the gap in which the message is already delivered but its entry was not yet erased.
  if (lookup->delivered) {
    SetLastError(WSAEALREADY);
    return SOCKET_ERROR;
  }
  lookup->cancelled = true;
  return 0;
}

int gethostname(char* name, int namelen) {
  if (!name || namelen <= 0) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  const std::string& computer = machine::Machine::Current().ComputerName();
  // A five-letter name needs namelen 6 for its terminator; a shorter buffer is left untouched.
  if (computer.size() + 1 > static_cast<size_t>(namelen)) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, computer.c_str(), computer.size() + 1);
  return 0;
}

HOSTENT* gethostbyname(const char* name) {
  // The result points into this storage and lasts until the thread's next successful
  // gethostbyname; gethostbyaddr has storage of its own.
  thread_local std::vector<std::uint64_t> storage;  // 8-byte aligned
  if (!name) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  HostAnswer answer;
  Member member = ThisMember();
  DWORD error = 0;
  // The own name goes before the hosts file. A malformed name skips that comparison and gets its
  // error from Resolve.
  if (Malformed(name) || !FromOwnName(member, name, answer)) error = Resolve(member, name, answer);
  if (error) {
    SetLastError(error);
    return nullptr;
  }
  // Rounds up to whole 8-byte words: 66 bytes take 9 words.
  storage.assign((PackedSize(answer) + 7) / 8, 0);
  Pack(answer, reinterpret_cast<char*>(storage.data()));
  return reinterpret_cast<HOSTENT*>(storage.data());
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
  thread_local std::vector<std::uint64_t> storage;  // 8-byte aligned
  if (!addr || len != 4) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  if (type != WS_AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  std::uint32_t address = 0;  // network order
  std::memcpy(&address, addr, 4);
  HostAnswer answer;
  // The hosts file wins over the host's resolver here as well.
  if (!AddressFromHostsFile(ThisMember().hosts, address, answer)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of coming back as dotted text.
    const int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                              NI_NAMEREQD);
    if (r != 0) {
      SetLastError(r == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND);
      return nullptr;
    }
    answer.name = host;
    answer.addresses.push_back(address);
  }
  storage.assign((PackedSize(answer) + 7) / 8, 0);
  Pack(answer, reinterpret_cast<char*>(storage.data()));
  return reinterpret_cast<HOSTENT*>(storage.data());
}

u_long inet_addr(const char* text) {
  if (!text) return WS_INADDR_NONE;
  in_addr ia{};
  // The platform also takes the short and octal forms; the host's inet_aton does.
  if (inet_aton(text, &ia) == 0) return WS_INADDR_NONE;
  return ia.s_addr;
}

char* inet_ntoa(IN_ADDR in) {
  thread_local char text[16];
  // The value is in network order, so its bytes in memory are already in print order on any host.
  auto* b = reinterpret_cast<unsigned char*>(&in.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace qk::net
