#include "resolver_objects.h"

#include <memory>

#include "browser_settings.h"
#include "mail_news_account.h"

namespace resolver {

std::string MajorVersion(const std::string& version) {
  size_t dot = version.find('.');
  return dot == std::string::npos ? std::string() : version.substr(0, dot);
}

namespace {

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
