// Named pipes and mailslots between the members of a workgroup. The network
// is a folder all members share (machine.ini [network] Workgroup=<host
// folder>, relative to the machine root; default "workgroup" beside it):
// computer C's mailslot \\C\mailslot\X is a Unix datagram socket and its pipe
// \\C\pipe\X a Unix seqpacket socket in <workgroup>/<C upper-cased>/. "." is
// this member; \\*\mailslot\X reaches mailslot X of every computer there.
//
// Clients open them with files::CreateFileA and use ReadFile, WriteFile and
// CloseHandle. Waits run on the platform clock.
#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/base/types.h"
#include "platform/files/files.h"

namespace qk::pipes {

using files::HANDLE;

inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;

inline constexpr DWORD MAILSLOT_WAIT_FOREVER = 0xFFFFFFFF;
inline constexpr DWORD MAILSLOT_NO_MESSAGE = 0xFFFFFFFF;

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

// The workgroup folder of this member.
std::filesystem::path WorkgroupFolder();

// A mailslot of this member (\\.\mailslot\X). 183 when the name is in use.
// readTimeout: ms a read waits (MAILSLOT_WAIT_FOREVER, 0 no wait).
HANDLE CreateMailslotA(const char* name, DWORD maxMessageSize, DWORD readTimeout, const void* security);
BOOL GetMailslotInfo(HANDLE mailslot, DWORD* maxMessageSize, DWORD* nextSize, DWORD* messageCount,
                     DWORD* readTimeout);
BOOL SetMailslotInfo(HANDLE mailslot, DWORD readTimeout);

// A pipe instance of this member (\\.\pipe\X).
HANDLE CreateNamedPipeA(const char* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeout, const void* security);
// Waits for a client; 535 when one connected since the instance was made.
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
// Drops the instance's client (120 on the 95 identity).
BOOL DisconnectNamedPipe(HANDLE pipe);
// mode: PIPE_READMODE_BYTE or PIPE_READMODE_MESSAGE; the other words unused.
BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* maxCollection, const DWORD* timeout);

// ---- For the files layer.

// Whether a name is a pipe or mailslot name (\\C\pipe\..., \\C\mailslot\...).
bool IsPipeOrMailslotName(std::u16string_view name);
// The client end of such a name: 53 no such computer, 2 no such pipe (or
// its server has gone), 231 the server has more clients waiting than it
// takes. A pipe accepts clients from the moment it is made.
std::shared_ptr<files::HandleObject> OpenClient(std::u16string_view name, DWORD access, DWORD* error);

}  // namespace qk::pipes
