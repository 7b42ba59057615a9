#include "platform/devices/devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk::devices {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char matters because toupper is undefined for negative char values.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- Stand-ins of this process.

std::mutex g_devMutex;
// A function-local static exists from its first use, so RegisterDevice also works from static
// initialisers of other source files.
std::map<std::string, DeviceFactory>& Factories() {
  static std::map<std::string, DeviceFactory> f;
  return f;
}
std::map<std::string, std::shared_ptr<Device>> g_instances;

bool HasStateFile(const std::string& name) {
  std::error_code ec;
  return fs::is_regular_file(StateFile(name), ec);
}

// Creates the device on first use and keeps it, so registering a name again later does not replace
// a live instance. The factory runs with g_devMutex held and must not call RegisterDevice or open
// a device itself.
std::shared_ptr<Device> Instance(const std::string& name) {
  std::lock_guard lock(g_devMutex);
  auto it = g_instances.find(name);
  if (it != g_instances.end()) return it->second;
  auto f = Factories().find(name);
  if (f == Factories().end() && !HasStateFile(name)) return nullptr;
  std::shared_ptr<Device> dev = f == Factories().end() ? MakeLoadOnlyDevice() : f->second();
  g_instances[name] = dev;
  return dev;
}

bool Known(const std::string& name) {
  std::lock_guard lock(g_devMutex);
  return Factories().count(name) != 0;
}

// ---- Transcript.

std::mutex g_trMutex;
std::string g_pending;  // last request line, not yet written
fs::path g_pendingPath;
int g_pendingCount = 0;

// Text and newline go out in one write on an O_APPEND descriptor, so a line lands at the file's
// current end even when other processes log too. A log that cannot be opened is ignored and the
// device call goes on.
void AppendLine(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string l = line + "\n";
  ssize_t ignored = ::write(fd, l.data(), l.size());
  (void)ignored;
  ::close(fd);
}

// The caller must hold g_trMutex. Five equal requests come out as the line followed by " x5"; a
// single one gets no suffix.
void FlushPendingLocked() {
  if (g_pendingCount > 0) {
    std::string line = g_pending;
    if (g_pendingCount > 1) line += " x" + std::to_string(g_pendingCount);
    AppendLine(g_pendingPath, line);
  }
  g_pending.clear();
  g_pendingCount = 0;
}

// Requests fold: identical consecutive ones become one line with a count.
void NoteRequest(const std::string& line) {
  std::lock_guard lock(g_trMutex);
  // The path is compared and kept with the line because the current machine can change between
  // requests; a pending line still goes to the log it was noted for.
  fs::path path = TranscriptPath();
  if (g_pendingCount > 0 && line == g_pending && path == g_pendingPath) {
    ++g_pendingCount;
    return;
  }
  FlushPendingLocked();
  g_pending = line;
  g_pendingPath = path;
  g_pendingCount = 1;
}

void NoteLine(const std::string& line) {
  std::lock_guard lock(g_trMutex);
  // The pending request happened earlier, so it must be written first to keep the log in order.
  FlushPendingLocked();
  AppendLine(TranscriptPath(), line);
}

// Writes the last folded line when the process ends. It is defined after g_pending and
// g_pendingPath, so it is destroyed before them and can still use them.
struct FlushAtExit {
  ~FlushAtExit() {
    std::lock_guard lock(g_trMutex);
    FlushPendingLocked();
  }
} g_flushAtExit;

std::string Hex(std::span<const std::byte> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    auto v = std::to_integer<unsigned>(b);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Prints 32-bit words in the machine's byte order, then leftover bytes one by one: on a
// little-endian machine 01 00 00 00 ab cd becomes "00000001 abcd".
std::string Words(std::span<const std::byte> bytes) {
  std::string out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    DWORD w;
    std::memcpy(&w, bytes.data() + i, 4);
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%08x", i ? " " : "", w);
    out += buf;
  }
  if (bytes.size() % 4) out += (out.empty() ? "" : " ") + Hex(bytes.subspan(bytes.size() - bytes.size() % 4));
  return out;
}

// ---- Buffer handles.

std::mutex g_bufMutex;
// The spans do not own their memory; the caller keeps it alive as long as its BufferHandle.
std::map<DWORD, std::span<std::byte>> g_buffers;
DWORD g_bufNext = 1;

// An open device.
class DeviceObject final : public files::HandleObject {
 public:
  DeviceObject(std::string name, std::shared_ptr<Device> device) : m_name(std::move(name)), m_device(std::move(device)) {}
  // Runs when the last reference to the object goes, which can be after the handle was closed if a
  // request still holds it.
  ~DeviceObject() override {
    char buf[96];
    std::snprintf(buf, sizeof buf, "close %s handle=%ld", m_name.c_str(), static_cast<long>(m_handle));
    NoteLine(buf);
  }
  const std::string& name() const { return m_name; }
  Device& device() const { return *m_device; }
  std::intptr_t m_handle = 0;

 private:
  std::string m_name;
  std::shared_ptr<Device> m_device;
};

// The key=value lines of a state file in their order; other lines are skipped.
std::vector<std::pair<std::string, std::string>> ReadStateLines(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

// By upper-cased key; of a key given twice, the last line counts.
std::map<std::string, std::string> ReadState(const fs::path& file) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : ReadStateLines(file)) out[Upper(key)] = std::move(value);
  return out;
}

}  // namespace

void RegisterDevice(std::string_view name, DeviceFactory factory) {
  std::lock_guard lock(g_devMutex);
  Factories()[Upper(name)] = std::move(factory);
}

// ---- Opening.

std::shared_ptr<files::HandleObject> OpenDevice(std::string_view rawName, DWORD /*access*/, DWORD* error) {
  std::string name = Upper(rawName);
  // "filldev.vxd" becomes FILLDEV with load set, so both spellings share one state file and one
  // instance.
  bool load = name.size() > 4 && name.compare(name.size() - 4, 4, ".VXD") == 0;
  if (load) name.resize(name.size() - 4);
  auto fail = [&](DWORD e) -> std::shared_ptr<files::HandleObject> {
    if (error) *error = e;
    char buf[160];
    std::snprintf(buf, sizeof buf, "open %s%s failed error=%u", name.c_str(), load ? ".VXD" : "", e);
    NoteLine(buf);
    return nullptr;
  };
  // A state file without a registered factory is enough for a .VXD open, but not for a plain name.
  if (name.empty() || !(Known(name) || (load && HasStateFile(name)))) return fail(ERROR_FILE_NOT_FOUND);
  if (load) {
    // A test makes a driver fail to load with LoadError=<error>.
    DWORD loadError = static_cast<DWORD>(std::strtoul(StateValue(name, "LoadError", "0").c_str(), nullptr, 0));
    // Base 0 accepts both "31" and "0x5". The check comes before Loaded is written, so a failed
    // load does not mark the driver as loaded.
    if (loadError != 0) return fail(loadError);
    SetStateValue(name, "Loaded", "1");
  } else if (!StateFlag(name, "Loaded", true)) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  auto dev = Instance(name);
  if (!dev) return fail(ERROR_FILE_NOT_FOUND);
  return std::make_shared<DeviceObject>(load ? name + ".VXD" : name, dev);
}

// The handle number does not exist yet when OpenDevice builds the object, so it is filled in here
// for later request and close lines. Objects that are not devices are ignored.
void NoteOpened(const std::shared_ptr<files::HandleObject>& object, files::HANDLE handle) {
  auto dev = std::dynamic_pointer_cast<DeviceObject>(object);
  if (!dev) return;
  dev->m_handle = static_cast<std::intptr_t>(handle);
  char buf[96];
  std::snprintf(buf, sizeof buf, "open %s handle=%ld", dev->name().c_str(), static_cast<long>(dev->m_handle));
  NoteLine(buf);
}

// ---- Requests.

BOOL DeviceIoControl(files::HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* overlapped) {
  if (returned) *returned = 0;
  auto dev = files::LookupHandleAs<DeviceObject>(handle);
  if (!dev) return 0;
  if (overlapped || (inSize && !in) || (outSize && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A driver unloaded since the open answers nothing.
  std::string base = dev->name();
  // State is kept under the bare name, while the handle remembers the .VXD it was opened with.
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".VXD") == 0) base.resize(base.size() - 4);
  if (!StateFlag(base, "Loaded", true)) {
    NoteRequest("request " + dev->name() + " handle=" + std::to_string(dev->m_handle) + " failed: not loaded");
    SetLastError(ERROR_DEV_NOT_EXIST);
    return 0;
  }
  // The system buffer: the input copied in, the output copied back.
  std::vector<std::byte> sys(std::max(inSize, outSize));
  if (inSize) std::memcpy(sys.data(), in, inSize);

  std::ostringstream line;
  char head[128];
  std::snprintf(head, sizeof head, "request %s handle=%ld code=0x%08x", dev->name().c_str(),
                static_cast<long>(dev->m_handle), code);
  // The input is logged before Control runs, because the device may overwrite it.
  line << head << " in=" << Words(std::span<const std::byte>(sys.data(), inSize));
  // Buffer handles among the input words, with their bytes as sent.
  std::vector<std::pair<size_t, DWORD>> bufWords;
  for (size_t i = 0; i + 4 <= inSize; i += 4) {
    DWORD w;
    std::memcpy(&w, sys.data() + i, 4);
    // A word counts as a buffer handle whenever it matches a live one. If word 0 names three bytes
    // of 7, the line gets " buf0.sent=070707".
    if (auto b = ResolveBuffer(w)) {
      bufWords.emplace_back(i / 4, w);
      line << " buf" << i / 4 << ".sent=" << Hex(*b);
    }
  }

  DWORD got = 0;
  DWORD err = dev->device().Control(code, std::span<const std::byte>(sys.data(), inSize),
                                    std::span<std::byte>(sys.data(), outSize), &got);
  if (err == ERROR_SUCCESS) {
    // A device may report more than the caller's buffer holds; the clamp keeps the log and the
    // copy within it.
    got = std::min(got, outSize);
    line << " out=" << Words(std::span<const std::byte>(sys.data(), got));
    for (auto [index, w] : bufWords)
      if (auto b = ResolveBuffer(w)) line << " buf" << index << ".returned=" << Hex(*b);
    NoteRequest(line.str());
    if (got) std::memcpy(out, sys.data(), got);
    if (returned) *returned = got;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  // On failure nothing is copied to out, and *returned stays at the 0 set on entry.
  line << " failed error=" << err;
  NoteRequest(line.str());
  SetLastError(err);
  return 0;
}

// ---- Buffer handles.

BufferHandle::BufferHandle(std::span<std::byte> buffer) {
  std::lock_guard lock(g_bufMutex);
  do {
    // The top four bits are fixed and a counter fills the other 28, so the first word is
    // 0xB0000001. After the counter wraps, the loop skips words still in use.
    m_word = 0xB0000000u | (g_bufNext++ & 0x0FFFFFFFu);
  } while (g_buffers.count(m_word));
  g_buffers[m_word] = buffer;
}

BufferHandle::~BufferHandle() {
  std::lock_guard lock(g_bufMutex);
  g_buffers.erase(m_word);
}

// The lock covers only the lookup, so the span stays usable only while the caller keeps the memory
// alive.
std::optional<std::span<std::byte>> ResolveBuffer(DWORD word) {
  std::lock_guard lock(g_bufMutex);
  auto it = g_buffers.find(word);
  if (it == g_buffers.end()) return std::nullopt;
  return it->second;
}

// ---- State.

namespace {
class LoadOnlyDriver final : public Device {
 public:
  DWORD Control(DWORD, std::span<const std::byte>, std::span<std::byte>, DWORD*) override {
    return ERROR_INVALID_FUNCTION;
  }
};
}  // namespace

std::shared_ptr<Device> MakeLoadOnlyDevice() { return std::make_shared<LoadOnlyDriver>(); }

fs::path StateFile(std::string_view device) {
  return machine::Machine::Current().DevicesDir() / (Upper(device) + ".ini");
}

std::string StateValue(std::string_view device, std::string_view key, std::string_view fallback) {
  auto state = ReadState(StateFile(device));
  auto it = state.find(Upper(key));
  // An empty value in the state file still counts as found and hides the machine's default.
  if (it != state.end()) return it->second;
  if (auto v = machine::Machine::Current().Value("devices", Upper(device) + "." + std::string(key))) return *v;
  return std::string(fallback);
}

bool StateFlag(std::string_view device, std::string_view key, bool fallback) {
  std::string v = StateValue(device, key, fallback ? "1" : "0");
  // Everything but 0, an empty value, FALSE and NO is true, in any case; "2" is true as well.
  return !(v == "0" || v.empty() || Upper(v) == "FALSE" || Upper(v) == "NO");
}

void SetStateValue(std::string_view device, std::string_view key, std::string_view value) {
  fs::path file = StateFile(device);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Writers of one member take turns; readers see the old or the new file.
  fs::path lockPath = file;
  // The lock sits on a separate file because the rename below replaces the state file, and a lock
  // on the old one would not stop a writer that opens the new one. Reading starts after the lock
  // is taken, so one writer's change is not lost to another's.
  lockPath += ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
  auto lines = ReadStateLines(file);
  bool replaced = false;
  // A key that differs only in case is replaced in place and keeps its old spelling, so setting
  // "mounted" updates "Mounted".
  for (auto& [k, v] : lines)
    if (Upper(k) == Upper(key)) {
      v = value;
      replaced = true;
    }
  if (!replaced) lines.emplace_back(std::string(key), std::string(value));
  fs::path tmp = file;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename makes the file
    // visible.
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [k, v] : lines) out << k << "=" << v << "\n";
  }
  fs::rename(tmp, file, ec);
  if (lockFd >= 0) ::close(lockFd);
}

// Reads the state file once for both flags, with the precedence of StateValue and the false words
// of StateFlag; a change to either must be made here too. Keys are given in capitals because
// ReadState stores them so.
bool PooledDriveMounted() {
  auto state = ReadState(StateFile(kPooledDriveDevice));
  auto flag = [&](const char* key) {
    auto it = state.find(key);
    std::string v;
    if (it != state.end()) {
      v = it->second;
    } else if (auto m = machine::Machine::Current().Value("devices", std::string(kPooledDriveDevice) + "." + key)) {
      v = *m;
    } else {
      return true;
    }
    return !(v == "0" || v.empty() || Upper(v) == "FALSE" || Upper(v) == "NO");
  };
  return flag("LOADED") && flag("MOUNTED");
}

// ---- Transcript.

fs::path TranscriptPath() { return machine::Machine::Current().DevicesDir() / "transcript.log"; }

void FlushTranscript() {
  std::lock_guard lock(g_trMutex);
  FlushPendingLocked();
}

// ---- DOS device names.

BOOL DefineDosDeviceA(DWORD flags, const char* deviceName, const char* targetPath) {
  if (!machine::Machine::Current().IsNT()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  if (!deviceName || !*deviceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = Upper(deviceName);
  std::string target = targetPath ? targetPath : "";
  if (flags & DDD_REMOVE_DEFINITION) {
    std::string current = StateValue("DOSDEVICES", name, "");
    // Removal needs a recorded name. With the exact-match flag and a target given, that target
    // must also equal the recorded one, case included.
    if (current.empty() || ((flags & DDD_EXACT_MATCH_ON_REMOVE) && !target.empty() && current != target)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    // Removal stores an empty value instead of deleting the key, and DosDeviceTarget reads empty
    // as no definition.
    SetStateValue("DOSDEVICES", name, "");
  } else {
    if (target.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    SetStateValue("DOSDEVICES", name, target);
  }
  char buf[600];
  std::snprintf(buf, sizeof buf, "dosdevice %s %s %s flags=0x%x", (flags & DDD_REMOVE_DEFINITION) ? "remove" : "define",
                name.c_str(), target.c_str(), flags);
  NoteLine(buf);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

std::optional<std::string> DosDeviceTarget(std::string_view deviceName) {
  std::string v = StateValue("DOSDEVICES", deviceName, "");
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace qk::devices
