// CProxyDB: the pool-wide Internet sharing settings, proxyfile.txt in the
// admin-data folder of the pooled drive. One "name=value" pair per line
// ending in CR LF; names compare without regard to case; values may be kept
// scrambled (the dial-up password is). Used through QKAdminData, usually in a
// QKWithAdminData scope; also the scrambler of the password's registry copy.
#pragma once
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QKAdminData.h"

namespace qk::foundation {

// The keys of proxyfile.txt.
inline constexpr const char* PROXYDB_FILE_NAME = "proxyfile.txt";
inline constexpr const char* PROXYDB_CONNECTION_TYPE = "Internet Connection Type";
inline constexpr const char* PROXYDB_PS_NAME = "PSName";
inline constexpr const char* PROXYDB_PS_ADDRESS = "PSAddress";
inline constexpr const char* PROXYDB_DIALUP_CONNECTION_NAME = "DialupConnectionName";
inline constexpr const char* PROXYDB_DIALUP_USER_NAME = "DialupUserName";
inline constexpr const char* PROXYDB_DIALUP_PASSWORD = "DialupPassword";  // scrambled
inline constexpr const char* PROXYDB_REALM = "Realm";
inline constexpr const char* PROXYDB_POP3_SERVER = "Pop3Server";
inline constexpr const char* PROXYDB_SMTP_SERVER = "SmtpServer";
inline constexpr const char* PROXYDB_NNTP_SERVER = "NntpServer";
inline constexpr const char* PROXYDB_SPOP3_SERVER = "Spop3Server";
inline constexpr const char* PROXYDB_SSMTP_SERVER = "SsmtpServer";
inline constexpr const char* PROXYDB_SNNTP_SERVER = "SnntpServer";
inline constexpr const char* PROXYDB_HTTP_PORT = "HttpPort";
inline constexpr const char* PROXYDB_HTTPS_PORT = "HttpSPort";
inline constexpr const char* PROXYDB_FTP_PORT = "FtpPort";
inline constexpr const char* PROXYDB_SMTP_PORT = "SmtpPort";
inline constexpr const char* PROXYDB_SSMTP_PORT = "SSmtpPort";
inline constexpr const char* PROXYDB_POP3_PORT = "Pop3Port";
inline constexpr const char* PROXYDB_SPOP3_PORT = "SPop3Port";
inline constexpr const char* PROXYDB_NNTP_PORT = "NntpPort";
inline constexpr const char* PROXYDB_SNNTP_PORT = "SNntpPort";
inline constexpr const char* PROXYDB_IE_VERSIONS = "Supported Internet Explorer Versions";
inline constexpr const char* PROXYDB_OE_VERSIONS = "Supported Outlook Express Versions";
inline constexpr const char* PROXYDB_DIALUP_INACTIVITY_TIMEOUT = "DialupInactivityTimeout";
inline constexpr const char* PROXYDB_SOCKET_INACTIVITY_TIMEOUT = "SocketInactivityTimeout";
inline constexpr const char* PROXYDB_CONNECTION_RETRY_LIMIT = "ConnectionRetryLimit";
inline constexpr const char* PROXYDB_CONNECTION_RETRY_TIMER = "ConnectionRetryTimer";
// Per-user keys: "<user> EMail" (read as "<user> Email"; "EMail" alone for an
// unknown user), "<user>,OEFoldersOnPelmor", "<machine>", "<user>,Home",
// "<user>,<machine>,<name>".
inline constexpr const char* PROXYDB_EMAIL_SUFFIX = " EMail";
inline constexpr const char* PROXYDB_EMAIL = "EMail";
inline constexpr const char* PROXYDB_OE_FOLDERS_SUFFIX = ",OEFoldersOnPelmor";
inline constexpr const char* PROXYDB_HOME_SUFFIX = ",Home";

// Where the scramble seed lives (HKLM), and its default.
inline constexpr const char* PROXYDB_SEED_KEY = "Software\\Varko\\Pelmor\\Configuration";
inline constexpr const char* PROXYDB_SEED_VALUE = "ScrambleSeed";
inline constexpr DWORD PROXYDB_DEFAULT_SEED = 0x5EED2C3Bu;

class CProxyDB : public QKAdminData {
 public:
  // A bare name lies in the pooled drive's admin-data folder; a name with a
  // drive is a full path. An empty name serves for scrambling only.
  explicit CProxyDB(const char* fileName);
  ~CProxyDB() override;

  // Reads the whole open file from its start.
  void Load() override;
  // Replaces the file's content with the pairs, then empties the lists. A
  // failure keeps the lists and the old file and throws kind 1.
  void Store() override;

  // 1 with the trimmed name and value when the line holds a pair, else 0.
  BOOL Parse(std::string_view line, std::string& name, std::string& value);
  // 1 and the first matching pair's value; 0 leaves value untouched.
  BOOL GetNamedValue(std::string_view name, std::string& value, BOOL unscramble);
  // Every pair whose name contains text (case counts), added at the heads
  // of the lists (so in reverse file order); returns how many.
  int GetNamedValueContaining(std::string_view text, std::list<std::string>& names,
                              std::list<std::string>& values, BOOL unscramble);
  // 0 for a name that is empty once trimmed or holds CR, LF or "=", and for
  // a value holding CR, LF or NUL; both still mark the data modified.
  BOOL SetNamedValue(std::string_view name, std::string_view value, BOOL scramble);
  BOOL DeleteNamedValue(std::string_view name);

  void Scramble(std::string_view in, std::string& out);
  void Unscramble(std::string_view in, std::string& out);
  // The seed every member uses (the registry setting or the default).
  static DWORD ScrambleSeed();

  const std::vector<std::string>& Names() const { return m_names; }
  const std::vector<std::string>& Values() const { return m_values; }

 private:
  long Find(std::string_view name) const;

  std::vector<std::string> m_names;
  std::vector<std::string> m_values;
};

}  // namespace qk::foundation
