// Settings kept scrambled in the registry (the dial-up password).
#pragma once
#include <string>

namespace qk::proxy {

// The plain text of a scrambled setting, through the pool settings file's
// scrambler (the seed every member shares).
std::string UnscrambleSetting(const std::string& stored);

}  // namespace qk::proxy
