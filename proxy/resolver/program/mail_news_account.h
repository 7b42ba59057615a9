// The user's pooled account of the mail and news client: kind 1 the mail
// account, kind 4 the news account. Masks: 1 POP3, 2 SMTP, 4 NNTP.
#pragma once
#include <string>

#include "resolver_objects.h"

namespace resolver {

class CMailNewsAccount : public IMailAccount, public INewsAccount {
 public:
  // Runs the client once, hidden, when it has never run for this user, then
  // looks for the user's pooled account of the kind.
  explicit CMailNewsAccount(int kind);

  int SetEmailAddress(const std::string& address, int mask) override;
  int SetServer(const std::string& server, int mask) override;
  int SetPort(const std::string& port, int mask) override;
  int SetConnectionType(qk::DWORD type) override;
  int MoveStoreRoot(const std::string& target, int move) override;
  int DeleteAccount() override;
  int CreateAccount(const std::string& user, int kind) override;
  int HasAccount() override;
  std::string GetValue(const std::string& name) override;
  int GetFlag(const std::string& name) override;
  std::string GetVersion() override;

  const std::string& AccountKey() const { return m_accountKey; }

 private:
  void RunClientOnce();
  void FindPoolAccount();
  template <class Write>
  void WithAccountKey(Write write);

  int m_kind;
  std::string m_serverValue;
  std::string m_accountKey;  // empty while the user has no pooled account
};

}  // namespace resolver
