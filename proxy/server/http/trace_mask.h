// Copies of messages fit for the trace: credentials replaced by "****".
#pragma once
#include <string>
#include <string_view>

namespace qk::http {

// Masks the values of Authorization, Proxy-Authorization and Cookie header
// lines and the user and password of any "scheme://user:password@host" in the
// message's first line.
std::string MaskSecretsForTrace(std::string_view message);

// The text of a received message as the detail trace shows it: its first 491
// bytes when it is longer than 490, credentials masked.
std::string MessageForTrace(std::string_view message);

}  // namespace qk::http
