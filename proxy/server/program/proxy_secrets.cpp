#include "proxy_secrets.h"

#include "foundation/CProxyDB.h"

namespace qk::proxy {

std::string UnscrambleSetting(const std::string& stored) {
  // No file: this object only unscrambles.
  foundation::CProxyDB db("");
  std::string plain;
  db.Unscramble(stored, plain);
  return plain;
}

}  // namespace qk::proxy
