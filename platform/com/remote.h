// Activation on another member: the caller's side of the COM service
// (qkcomd). The name is looked up in the member's hosts file, then by the
// system; the service is at the caller's machine.ini [com] Port (1135).
#pragma once
#include <string>
#include <string_view>

#include "platform/com/runtime.h"

namespace qk::com {

inline constexpr unsigned short kDefaultComPort = 1135;

// Fills every MULTI_QI with a proxy or its failure; an unknown name or a
// service that does not answer gives HRESULT_SERVER_UNAVAILABLE.
HRESULT CreateRemoteInstance(std::string_view server, REFCLSID clsid, DWORD count, MULTI_QI* results);

// True when the name is this member (its computer name, "localhost", an
// address of loopback naming it is not enough: only the names).
bool IsOwnComputerName(std::string_view server);

}  // namespace qk::com
