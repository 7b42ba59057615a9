#include "proxy_secrets.h"

namespace qk::proxy {

// The foundation's CProxyDB::Unscramble takes this over when it lands.
std::string UnscrambleSetting(const std::string& stored) { return stored; }

}  // namespace qk::proxy
