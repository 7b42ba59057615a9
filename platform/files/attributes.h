// Inside the files layer: attributes kept with the host file (an extended
// attribute, or a sidecar file where the host has none), and share-mode
// locks on the host file.
#pragma once
#include <filesystem>
#include <optional>

#include "platform/base/types.h"

namespace qk::files::detail {

// The attributes of a host entry as the platform reports them, or nothing
// with errno set.
std::optional<DWORD> ReadAttributes(const std::filesystem::path& host);
// Stores the settable bits (read-only, hidden, system, archive).
bool WriteAttributes(const std::filesystem::path& host, DWORD attributes);
// Drops what a sidecar keeps for a removed entry; moves it with a rename.
void ForgetAttributes(const std::filesystem::path& host);
void MoveAttributes(const std::filesystem::path& from, const std::filesystem::path& to);
// True for the host names the layer keeps for itself (sidecars).
bool IsInternalName(const std::string& hostName);

// Share modes on an open host descriptor. Check-and-take runs under a gate
// lock so two opens never both pass. Returns false (a conflict) or true.
bool TakeShareLocks(int fd, bool writable, DWORD access, DWORD share);
// Whether an open that asks delete access would conflict (delete, rename).
bool DeleteWouldConflict(const std::filesystem::path& host);

}  // namespace qk::files::detail
