/*
 * Finds, creates, fills and deletes the user's pooled mail or news account in the client's
 * registry data. The constructor makes sure that the client has set up its accounts, then looks
 * for the one marked with the user's name and keeps its path in m_accountKey. The setters share
 * that path: while it is empty they write nothing and still return 1, so CreateAccount has to come
 * before them. Store root, flag and version belong to the client itself and can be used without an
 * account.
 */
#include "mail_news_account.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CQKProxyResolver.h"
#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/identity.h"
#include "platform/process/process.h"
#include "platform/process/version_info.h"
#include "platform/sync/sync.h"
#include "platform/ui/strings.h"
#include "platform/windows/window.h"
#include "user_folders.h"

namespace resolver {

using namespace qk;
using qk::foundation::QKRegKey;

namespace {

constexpr const char* kAccountManager = "Software\\Microsoft\\Internet Account Manager";
constexpr const char* kAccounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
constexpr const char* kClient = "Software\\Microsoft\\Outlook Express";
// One try takes about a second, so the wait for the client's window ends after about a minute.
constexpr int kWindowTries = 60;

enum : UINT { IDS_NEWS_ACCOUNT = 61219, IDS_MAIL_ACCOUNT = 61220 };
const ui::ResourceString kStrings[] = {
    {IDS_NEWS_ACCOUNT, "Varko Shared News Account"},
    {IDS_MAIL_ACCOUNT, "Varko Shared Mail Account"},
};
const ui::StringTableRegistration kRegistered(kStrings);

// A missing string gives an empty text; one longer than the buffer is cut to 255 characters.
std::string Text(UINT id) {
  char buffer[256];
  int n = LoadStringA(nullptr, id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Opens the key for the current user, for reading and writing; the getters below use it as well as
// the setters.
QKRegKey UserKey(const char* path) { return QKRegKey(path, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate); }

std::string ClientProgram() {
  QKRegKey client(kClient, foundation::QK_ROOT_KEY, foundation::QK_REG_READ);
  return std::string(client.GetString("InstallRoot", "")) + "\\msimn.exe";
}

// An empty port is the proxy server's own default for that protocol.
std::string PortOr(const std::string& port, const char* fallback) { return port.empty() ? fallback : port; }

}  // namespace

// Kind 4 is news and any other kind is treated as mail. The chosen server value later tells the
// two sorts of account apart.
CMailNewsAccount::CMailNewsAccount(int kind)
    : m_kind(kind), m_serverValue(kind == 4 ? "NNTP Server" : "POP3 Server") {
  bool existed;
  {
    // Opening also creates the key, so whether it existed can only be learned from this first
    // open. The block closes the key before the client is started.
    QKRegKey accounts(kAccounts, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate);
    existed = accounts.Existed();
  }
  if (!existed) RunClientOnce();
  FindPoolAccount();
}

void CMailNewsAccount::RunClientOnce() {
  {
    QKRegKey client = UserKey(kClient);
    // A store root is set before the first run only when the user has none; an existing one is
    // left alone.
    if (!*client.GetString("Store Root", "")) {
      const std::string store = LocalFolderPath("Store Root", UserName());
      client.SetString("Store Root", store.c_str());
    }
  }
  // The client makes its account store on its first run; it runs hidden and
  // is closed once its window shows.
  if (WinExec(ClientProgram().c_str(), windows::SW_HIDE) <= 31) return;
  // The pause lies between finding the window and closing it, which gives the client a second to
  // finish its set-up. When no window appears in time, the loop just ends and the constructor goes
  // on to its search.
  for (int i = 0; i < kWindowTries; ++i) {
    windows::HWND window = windows::FindWindow(nullptr, "Outlook Express");
    sync::Sleep(1000);
    if (window) {
      windows::PostMessage(window, windows::WM_CLOSE, 0, 0);
      break;
    }
  }
}

// Leaves m_accountKey empty when nothing matches; otherwise the first match wins.
void CMailNewsAccount::FindPoolAccount() {
  QKRegKey accounts(kAccounts, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate);
  if (!accounts.IsOpen()) return;
  while (const char* name = accounts.EnumSubkey()) {
    const std::string path = std::string(kAccounts) + "\\" + name;
    QKRegKey account(path.c_str(), foundation::QK_CURRENT_USER_KEY, foundation::QK_REG_READ);
    if (!account.IsOpen()) continue;
    // The user's name alone is not enough, as the mail and the news account both carry it. An
    // account with a POP3 server but no NNTP server is passed over for kind 4. A newly created
    // account is therefore found by a later object only once SetServer has filled its server.
    if (!EqualNoCase(account.GetString("PoolUserName", ""), UserName())) continue;
    if (*account.GetString(m_serverValue.c_str(), "")) {
      m_accountKey = path;
      return;
    }
  }
}

// Opens the account's key anew for each call and closes it afterwards. Without an account the
// write is skipped silently, and the setters' result does not show it.
template <class Write>
void CMailNewsAccount::WithAccountKey(Write write) {
  if (m_accountKey.empty()) return;
  QKRegKey account = UserKey(m_accountKey.c_str());
  write(account);
}

// The part before the "@" becomes the display name, and for mail the POP3 user name too:
// "ann@host" gives "ann". Without an "@" these names are written empty, while the address is
// stored as given.
int CMailNewsAccount::SetEmailAddress(const std::string& address, int mask) {
  const size_t at = address.find('@');
  const std::string display = at == std::string::npos ? std::string() : address.substr(0, at);
  WithAccountKey([&](QKRegKey& account) {
    // Here the mask only chooses between news and mail; 1 and 2 both write the full set of mail
    // values.
    if (mask & 4) {
      account.SetString("NNTP Display Name", display.c_str());
      account.SetString("NNTP Email Address", address.c_str());
    } else {
      account.SetString("POP3 User Name", display.c_str());
      account.SetString("SMTP Display Name", display.c_str());
      account.SetString("SMTP Email Address", address.c_str());
    }
  });
  return 1;
}

// Each bit acts by itself, so mask 3 would write the same server for POP3 and SMTP. The POP3 and
// NNTP values are also what FindPoolAccount looks at.
int CMailNewsAccount::SetServer(const std::string& server, int mask) {
  WithAccountKey([&](QKRegKey& account) {
    if (mask & 1) account.SetString("POP3 Server", server.c_str());
    if (mask & 2) account.SetString("SMTP Server", server.c_str());
    if (mask & 4) {
      account.SetString("NNTP Server", server.c_str());
      account.SetString("NNTP Data Directory", server.c_str());
    }
  });
  return 1;
}

// An empty port falls back to 110, 25 or 119, depending on the bit; "8110" is stored as the number
// 8110. Text that does not start with a number gives 0.
int CMailNewsAccount::SetPort(const std::string& port, int mask) {
  WithAccountKey([&](QKRegKey& account) {
    if (mask & 1) account.SetDword("POP3 Port", static_cast<DWORD>(std::atoi(PortOr(port, "110").c_str())));
    if (mask & 2) account.SetDword("SMTP Port", static_cast<DWORD>(std::atoi(PortOr(port, "25").c_str())));
    if (mask & 4) account.SetDword("NNTP Port", static_cast<DWORD>(std::atoi(PortOr(port, "119").c_str())));
  });
  return 1;
}

// This value belongs to the account. GetFlag reads one of the same name from the client's key, so
// it does not show what was set here.
int CMailNewsAccount::SetConnectionType(DWORD type) {
  WithAccountKey([&](QKRegKey& account) { account.SetDword("Connection Type", type); });
  return 1;
}

int CMailNewsAccount::MoveStoreRoot(const std::string& target, int move) {
  return RelocateFolder("Store Root", target, move, Relocation::Move, {{kClient, "Store Root"}});
}

int CMailNewsAccount::DeleteAccount() {
  // Having no account counts as success, so a restore can call this without asking first.
  if (m_accountKey.empty()) return 1;
  registry::Key user = registry::Key::OpenRoot(registry::Root::CurrentUser);
  return user.DeleteKey(m_accountKey) == 0 ? 1 : 0;
}

int CMailNewsAccount::CreateAccount(const std::string& user, int kind) {
  char number[16];
  {
    QKRegKey manager = UserKey(kAccountManager);
    // The manager's "Account Name" is the counter for the next key. A value of 10 gives the key
    // "0000000a" and leaves 11 behind; a missing counter starts at 0. The new account also becomes
    // the default of its kind.
    const DWORD next = manager.GetDword("Account Name", 0);
    std::snprintf(number, sizeof number, "%08x", next);
    manager.SetString(kind & 4 ? "Default News Account" : "Default Mail Account", number);
    manager.SetDword("Account Name", next + 1);
  }
  m_accountKey = std::string(kAccounts) + "\\" + number;
  QKRegKey account = UserKey(m_accountKey.c_str());
  // This mark is how FindPoolAccount recognizes the account later.
  account.SetString("PoolUserName", user.c_str());
  static constexpr std::pair<const char*, DWORD> kMailValues[] = {
      {"Connection Type", 0},       {"Leave Mail On Server", 0},   {"POP3 Password2", 0},
      {"POP3 Secure Connection", 0}, {"POP3 Skip Account", 0},      {"POP3 Timeout", 60},
      {"POP3 Use Sicily", 0},        {"SMTP Secure Connection", 0}, {"SMTP Split Messages", 0},
      {"SMTP Timeout", 60},
  };
  static constexpr std::pair<const char*, DWORD> kNewsValues[] = {
      {"Last Updated", 0},           {"Connection Flags", 0},    {"NNTP Polling", 0},
      {"NNTP Secure Connection", 0}, {"NNTP Split Messages", 0}, {"Use Group Descriptions", 0},
      {"NNTP Timeout", 60},
  };
  // Only fixed starting values are written here; the address, servers and ports come from the
  // setters afterwards.
  if (kind & 4) {
    for (const auto& [name, value] : kNewsValues) account.SetDword(name, value);
    // In the account's own key "Account Name" is the title as text, unlike the numeric counter of
    // that name in the manager's key.
    account.SetString("Account Name", Text(IDS_NEWS_ACCOUNT).c_str());
  } else {
    for (const auto& [name, value] : kMailValues) account.SetDword(name, value);
    account.SetString("Account Name", Text(IDS_MAIL_ACCOUNT).c_str());
  }
  return 1;
}

int CMailNewsAccount::HasAccount() { return !m_accountKey.empty(); }

std::string CMailNewsAccount::GetValue(const std::string& name) {
  if (name == "Store Root") return UserKey(kClient).GetString("Store Root", "");
  return {};
}

// -1 stands for a name that is not known here; a known value that is missing gives 0.
int CMailNewsAccount::GetFlag(const std::string& name) {
  if (name == "Connection Type") return static_cast<int>(UserKey(kClient).GetDword("Connection Type", 0));
  return -1;
}

// Returns the major version that ConfigureAccount compares with its list, or an empty text when
// the program file has no readable version data.
std::string CMailNewsAccount::GetVersion() {
  const std::string program = ClientProgram();
  std::string version;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &handle);
  // One byte is allocated even for size 0, so the pointer is valid; the size is then tested before
  // it is used.
  auto block = std::make_unique<BYTE[]>(size ? size : 1);
  if (!size || !GetFileVersionInfoA(program.c_str(), handle, size, block.get())) {
    QKTracefile::Trace("GetFileVersionInfo call failed!\n");
    return {};
  }
  char query[64];
  // The text is looked up under the user's language and the Unicode code page: language 0409 asks
  // for "\StringFileInfo\040904B0\FileVersion".
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X04B0\\FileVersion",
                static_cast<unsigned>(GetUserDefaultLangID()));
  void* text = nullptr;
  UINT length = 0;
  // The result points into block, so it is copied into version while block is still alive.
  if (VerQueryValueA(block.get(), query, &text, &length) && text)
    version = static_cast<const char*>(text);
  else
    QKTracefile::Trace("Can't retrive version information for %s\n", program.c_str());
  return MajorVersion(version);
}

}  // namespace resolver
