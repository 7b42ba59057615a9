// Devices: \\.\NAME opens and device requests, served by device stand-ins
// that run in the caller's process. Their state lives under the machine root
// (devices/), shared by every process of the member; every open, close and
// request goes to a transcript there (devices/transcript.log).
//
// Request blocks stay byte-exact. A word that held an address of the caller's
// memory holds a 32-bit buffer handle instead (BufferHandle), which the stand-in
// resolves while the request runs.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/files/files.h"

namespace qk::devices {

inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// DefineDosDeviceA flags.
inline constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
inline constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
inline constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;

// A device stand-in: one object per device name per process, serving every
// handle of the process. Requests may come from several threads at once.
class Device {
 public:
  virtual ~Device() = default;
  // A buffered device request: in is a copy of the caller's input, out is
  // copied back to the caller when the call succeeds. Returns 0 and sets
  // *returned, or a Win32 error for a failed call.
  virtual DWORD Control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD* returned) = 0;
};

using DeviceFactory = std::function<std::shared_ptr<Device>()>;

// Makes a stand-in known to this process under its device name (any case,
// without \\.\ and without .VXD).
void RegisterDevice(std::string_view name, DeviceFactory factory);
// A driver that only loads: every request fails with 1.
std::shared_ptr<Device> MakeLoadOnlyDevice();

// ---- Calls.

// DeviceIoControl on a handle from CreateFileA("\\\\.\\NAME"). Overlapped
// requests are not supported (null only). A device whose driver has been
// unloaded since the open fails with 55.
BOOL DeviceIoControl(files::HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* overlapped = nullptr);

// Fails with 120 on the 95 identity; on NT it records or removes the name.
BOOL DefineDosDeviceA(DWORD flags, const char* deviceName, const char* targetPath);
// The recorded target of a DOS device name (NT), for tests and QueryDosDevice.
std::optional<std::string> DosDeviceTarget(std::string_view deviceName);

// ---- Buffer handles.

// Names caller memory for the requests made while it lives. The word is a
// 32-bit value that never equals a small number or another live handle.
class BufferHandle {
 public:
  explicit BufferHandle(std::span<std::byte> buffer);
  template <class T>
  explicit BufferHandle(T& object) : BufferHandle(std::as_writable_bytes(std::span<T, 1>(&object, 1))) {}
  BufferHandle(const BufferHandle&) = delete;
  BufferHandle& operator=(const BufferHandle&) = delete;
  ~BufferHandle();
  DWORD Word() const { return m_word; }

 private:
  DWORD m_word;
};

// The caller memory behind a buffer handle word, or nothing for a word that
// is no live handle. Valid while the caller's request runs.
std::optional<std::span<std::byte>> ResolveBuffer(DWORD word);

// ---- State under the machine root, shared by the member's processes.

// devices/<NAME>.ini, key=value lines. A key missing there falls back to
// machine.ini's [devices] section as "<NAME>.<key>", then to fallback.
std::string StateValue(std::string_view device, std::string_view key, std::string_view fallback = "");
bool StateFlag(std::string_view device, std::string_view key, bool fallback);
void SetStateValue(std::string_view device, std::string_view key, std::string_view value);
std::filesystem::path StateFile(std::string_view device);

// The pooled drive's driver is loaded and the drive mounted (both default on).
// While not, the files layer fails every call on the pooled letter with 3.
bool PooledDriveMounted();
inline constexpr std::string_view kPooledDriveDevice = "QKFSIFS";

// ---- Transcript.

std::filesystem::path TranscriptPath();
// Writes a pending folded line now (tests call it before reading).
void FlushTranscript();

// ---- For the files layer: opens \\.\NAME (name without the prefix); a
// missing or unloaded device fails with 2. Opening NAME.VXD loads the
// driver, unless its state has LoadError=<n> (nonzero), which fails the open
// with n; a driver with a state file and no stand-in (a test's driver that
// only loads) loads and then fails every request with 1. Share modes do not
// apply.
std::shared_ptr<files::HandleObject> OpenDevice(std::string_view name, DWORD access, DWORD* error);
// Writes the transcript line for a handle just made.
void NoteOpened(const std::shared_ptr<files::HandleObject>& device, files::HANDLE handle);

}  // namespace qk::devices
