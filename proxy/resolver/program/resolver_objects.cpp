#include "resolver_objects.h"

#include <memory>

namespace resolver {

namespace {

class CBrowserSettings : public IBrowserSettings {};

class CMailNewsAccount : public IMailAccount, public INewsAccount {
 public:
  explicit CMailNewsAccount(int kind) : m_kind(kind) {}

 private:
  int m_kind;
  std::string m_accountKey;  // empty while the user has no pooled account
};

template <class Object, class... Args>
Object& OnFirstUse(std::unique_ptr<Object>& object, Args... args) {
  if (!object) object = std::make_unique<Object>(args...);
  return *object;
}

std::unique_ptr<CBrowserSettings> g_browser;
std::unique_ptr<CMailNewsAccount> g_mail;
std::unique_ptr<CMailNewsAccount> g_news;

}  // namespace

IBrowserSettings& Browser() { return OnFirstUse(g_browser); }
IMailAccount& MailAccount() { return OnFirstUse(g_mail, 1); }
INewsAccount& NewsAccount() { return OnFirstUse(g_news, 4); }

}  // namespace resolver
