// The process's endpoint under the member's run/ folder, through which the
// member's other processes find its top-level windows and message them
// (internal to platform/windows).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/window.h"

namespace qk::windows::detail {

// Starts this process's endpoint once (at its first top-level window).
void EnsureEndpoint();

struct RemoteInfo {
  std::string className;
  std::string title;
  bool visible = false;
  int shape = 0;  // restored 0, minimized 1, maximized 2
};

// Requests to the process that owns hwnd. Each fails (false / nullopt) when
// that process is gone.
HWND RemoteFind(const char* className, const char* title);
bool RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result);
std::optional<RemoteInfo> RemoteQuery(HWND hwnd);
// ShowWindow on the owner's side: what it answered there.
std::optional<bool> RemoteShow(HWND hwnd, int command);

// The pieces of a handle: process id and the window's number in it.
inline std::uint32_t HandlePid(HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h) >> 32); }
inline std::uint32_t HandleId(HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h) & 0xFFFFFFFFu); }
inline HWND MakeHandle(std::uint32_t pid, std::uint32_t id) {
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(pid) << 32) | id);
}

// The member's other processes that keep an endpoint, by id.
std::vector<std::uint32_t> OtherEndpointPids();
// The top-level windows of process pid (none when it is gone).
std::vector<HWND> RemoteList(std::uint32_t pid);

// Local look-ups the endpoint answers with.
HWND FindLocal(const char* className, const char* title);
// This process's top-level windows in the order they were made.
std::vector<HWND> ListLocal();
std::optional<RemoteInfo> QueryLocal(HWND hwnd);

}  // namespace qk::windows::detail
