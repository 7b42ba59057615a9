#include "platform/com/remote.h"

#include "platform/base/machine.h"
#include "platform/process/program_names.h"

namespace qk::com {

bool IsOwnComputerName(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return process::detail::EqualNoCase(server, machine::Machine::Current().ComputerName()) ||
         process::detail::EqualNoCase(server, "localhost");
}

HRESULT CreateRemoteInstance(std::string_view, REFCLSID, DWORD count, MULTI_QI* results) {
  for (DWORD i = 0; i < count; ++i) results[i].hr = HRESULT_SERVER_UNAVAILABLE;
  return HRESULT_SERVER_UNAVAILABLE;
}

}  // namespace qk::com
