/*
 * Answers from this process's own windows first, then asks the other endpoints one after another,
 * on the caller's thread.
 */
#include "platform/windows/enum_windows.h"

#include "platform/windows/endpoint.h"

namespace qk::windows {

BOOL EnumWindows(const WindowEnumProc& callback, LPARAM lParam) {
  if (!callback) return FALSE;
  for (HWND h : detail::ListLocal())
    if (!callback(h, lParam)) return TRUE;
  // Each list is fetched in its turn, so stopping early spares later processes the request.
  for (std::uint32_t pid : detail::OtherEndpointPids())
    for (HWND h : detail::RemoteList(pid))
      if (!callback(h, lParam)) return TRUE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  DWORD pid = hwnd ? detail::HandlePid(hwnd) : 0;
  if (processId) *processId = pid;
  return pid;
}

}  // namespace qk::windows
