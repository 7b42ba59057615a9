// DriveAudit: has the file-system driver of the pooled drive check the
// drive and prints the volume information, every problem the check reports
// and a count. /F repairs, /R only resets the file set's check flag.
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/sync/sync.h"
#include "platform/text/codepage.h"
#include "platform/text/format_message.h"
#include "platform/text/message_module.h"

namespace {

using namespace qk;

constexpr DWORD IOCTL_QKFS_API = 0xFDE82EE0;
constexpr DWORD QKFS_OP_GET_FILESET_ATTRIBUTE = 3;
constexpr DWORD QKFS_OP_CHKFS_START = 14;
constexpr DWORD QKFS_OP_CHKFS_GET_MESSAGE = 15;
// As the answer to a message request this has two meanings: before the check has ended it asks for
// another try, afterwards it ends the reading loop.
constexpr DWORD QKFS_NOT_ACTIVE = 0xE7770008;
constexpr DWORD QKFS_CHKFS_FINISHED = 0x27770036;
constexpr DWORD kMessageBufferSize = 2596;
constexpr DWORD kPooledFileset = 1;

// One buffer carries a request out and its answer back: word[1] holds the operation, word[3]
// onwards its parameters, and word[2] the driver's status afterwards. Zero initialisation leaves
// unused words at 0.
struct Request {
  DWORD word[15] = {};
};

// Not recursive: code that holds it must write with std::printf, as a call to Out or OutV would
// lock it again on the same thread.
std::mutex g_out;

// Each piece of output goes out whole, whichever thread writes it.
void OutV(const char* format, va_list ap) {
  std::lock_guard lock(g_out);
  std::vprintf(format, ap);
  std::fflush(stdout);
}

void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Out(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  OutV(format, ap);
  va_end(ap);
}

// Run shows the volume information, then either sends a reset request or runs ScanThread and
// MessageThread side by side. The start request lasts as long as the check, while the other thread
// polls for messages on a device handle of its own. The two events tell when each side is through;
// m_failed gathers failures for the exit status.
class DriveAudit {
 public:
  int Run(int argc, char** argv);

 private:
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Usage(bool withTitle);
  void SystemError(const char* place, DWORD error);
  void DriverError(DWORD status);
  std::string ModuleText(DWORD id);

  files::HANDLE OpenDevice(const char* who);
  // Sends one request; false when the device call itself failed.
  static bool Send(files::HANDLE device, Request& r);

  bool ShowVolumeInformation();
  void ResetChkfsFlag();
  DWORD ScanThread();
  DWORD MessageThread();
  void PrintProblem(int number, const unsigned char* record);
  std::unique_ptr<sync::Thread> Start(sync::Thread::Body body, sync::Event& done);

  bool m_reportOnly = true;
  bool m_reset = false;
  bool m_verbose = false;
  // Manual reset keeps both events set once signalled, so MessageThread can test m_scanDone and
  // Run can still wait for it.
  sync::Event m_scanDone{sync::Event::ResetMode::Manual, false};
  sync::Event m_readDone{sync::Event::ResetMode::Manual, false};
  HMODULE m_module = nullptr;
  // The reading thread changes it and Run reads it after waiting for m_readDone, which is why it
  // is a plain int; with /R it stays 0.
  int m_count = 0;
  // Set by any thread when a device open or request failed.
  std::atomic<bool> m_failed{false};
};

void DriveAudit::Verbose(const char* format, ...) {
  if (!m_verbose) return;
  va_list ap;
  va_start(ap, format);
  OutV(format, ap);
  va_end(ap);
}

void DriveAudit::Usage(bool withTitle) {
  if (withTitle) Out("Checks the Pelmor drive for errors.\n\n");
  Out("Usage: DRIVEAUDIT [/F]\n");
  Out("  /F   fixes errors on the Pelmor drive\n\n");
}

// The format puts no line end after the text, which has to bring its own; a code without a text
// prints as its number only.
void DriveAudit::SystemError(const char* place, DWORD error) {
  auto text = text::FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error);
  Out("Error while %s:\n  (%i) %s", place, static_cast<int>(error), text.value_or("").c_str());
}

std::string DriveAudit::ModuleText(DWORD id) {
  if (!m_module) return {};
  return text::FormatMessageString(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, m_module, id)
      .value_or("");
}

void DriveAudit::DriverError(DWORD status) { Out("Error: %s\n", ModuleText(status).c_str()); }

files::HANDLE DriveAudit::OpenDevice(const char* who) {
  Verbose("%s: opening QKFSIFS device\n", who);
  // Clears a code left by an earlier call, which the check below would otherwise take for a failed
  // open.
  SetLastError(ERROR_SUCCESS);
  files::HANDLE h = files::CreateFileA("\\\\.\\QKFSIFS", files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                       files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
  // A handle that comes with an error code set counts as a failed open.
  DWORD error = GetLastError();
  if (files::IsValid(h) && error == ERROR_SUCCESS) return h;
  if (files::IsValid(h)) files::CloseHandle(h);
  Verbose("%s: opening failed; error = 0x%x\n", who, error);
  SystemError("opening QKFSIFS device", error);
  m_failed = true;
  return files::INVALID_HANDLE_VALUE;
}

// The answer overwrites the request in r. True says only that the device call worked; callers must
// still look at word[2] for the driver's own status.
bool DriveAudit::Send(files::HANDLE device, Request& r) {
  r.word[0] = 0x100;
  DWORD got = 0;
  return devices::DeviceIoControl(device, IOCTL_QKFS_API, r.word, sizeof r.word, r.word, sizeof r.word, &got);
}

bool DriveAudit::ShowVolumeInformation() {
  files::HANDLE device = OpenDevice("VolI");
  if (!files::IsValid(device)) return false;
  unsigned char record[52] = {};
  devices::BufferHandle recordBuf(std::as_writable_bytes(std::span(record)));
  Request r;
  r.word[1] = QKFS_OP_GET_FILESET_ATTRIBUTE;
  r.word[3] = kPooledFileset;
  r.word[4] = recordBuf.Word();
  Verbose("VolI: issueing GetFsAttribute IOCTL request\n");
  if (!Send(device, r)) {
    SystemError("accessing QKFSIFS device", GetLastError());
    files::CloseHandle(device);
    m_failed = true;
    return false;
  }
  files::CloseHandle(device);
  DWORD status = r.word[2];
  Verbose("VolI: GetFsAttribute IOCTL request completed, status = 0x%08x\n", status);
  if (status != 0) {
    DriverError(status);
    m_failed = true;
    return false;
  }
  auto u32 = [&](size_t at) {
    DWORD v;
    std::memcpy(&v, record + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    WORD v;
    std::memcpy(&v, record + at, 2);
    return v;
  };
  // The driver's name length is in bytes; never more than its 16 characters.
  size_t chars = std::min<size_t>(u16(16) / 2, 16);
  // A reported 12 bytes gives 6 characters; 200 gives 100, cut to 16. The copy then ends at 18 +
  // 32 = 50, inside the 52-byte record.
  std::u16string name(chars, u'\0');
  std::memcpy(name.data(), record + 18, chars * 2);
  std::string narrow = text::WideToAnsi(name);
  Out("Volume Information:\n");
  Out("   Fileset ID:   %i\n", static_cast<int>(u32(0)));
  // The precision is an upper limit: printing also stops at a NUL, so zero padding taken in by too
  // large a length is not shown.
  Out("   Fileset Name: %.*s\n", static_cast<int>(narrow.size()), narrow.c_str());
  Out("   QKFS Version: %i.%i\n", u16(4), u16(6));
  Out("   Permissions:  %s\n", u32(12) == 2 ? "enabled" : "disabled");
  Out("Starting scan ...\n");
  return true;
}

// Sends the same operation as ScanThread, but with block[6] set to 1. It runs on the caller's
// thread and reads no messages, so m_count stays 0 and the events are not used.
void DriveAudit::ResetChkfsFlag() {
  Verbose("Main: resetting the Chkfs Flag in fileset\n");
  files::HANDLE device = OpenDevice("Scan");
  if (!files::IsValid(device)) return;
  // Words 1 and 2 are opposites: report only sends 1 and 0, repair sends 0 and 1.
  DWORD block[8] = {kPooledFileset, m_reportOnly ? 1u : 0u, m_reportOnly ? 0u : 1u, 0, 0, 0, 1, 0};
  devices::BufferHandle blockBuf(block);
  Request r;
  r.word[1] = QKFS_OP_CHKFS_START;
  r.word[3] = blockBuf.Word();
  r.word[4] = 32;
  if (!Send(device, r)) {
    SystemError("accessing the QKFSIFS device", GetLastError());
    m_failed = true;
  } else if (r.word[2] != 0) {
    DriverError(r.word[2]);
    m_failed = true;
  }
  files::CloseHandle(device);
}

// Every path, a failed open included, has to reach m_scanDone.Set(): without it MessageThread
// would keep polling on "not active" answers and Run would wait forever.
DWORD DriveAudit::ScanThread() {
  files::HANDLE device = OpenDevice("Scan");
  if (files::IsValid(device)) {
    DWORD block[8] = {kPooledFileset, m_reportOnly ? 1u : 0u, m_reportOnly ? 0u : 1u, 0, 0, 0, 0, 0};
    devices::BufferHandle blockBuf(block);
    Request r;
    r.word[1] = QKFS_OP_CHKFS_START;
    r.word[3] = blockBuf.Word();
    r.word[4] = 32;
    Verbose("Scan: issueing Start IOCTL request\n");
    // Returns when the check has finished.
    if (!Send(device, r)) {
      SystemError("accessing the QKFSIFS device", GetLastError());
      m_failed = true;
    } else {
      Verbose("Scan: Start IOCTL request completed, status = 0x%08x\n", r.word[2]);
      if (r.word[2] != 0) {
        DriverError(r.word[2]);
        m_failed = true;
      }
    }
    files::CloseHandle(device);
  }
  m_scanDone.Set();
  return 0;
}

// Fetches one message per request until the status is not 0. "Not active" ends the loop only if
// the check was over before the request was sent, so messages produced just before the end are
// still fetched.
DWORD DriveAudit::MessageThread() {
  m_count = 0;
  files::HANDLE device = OpenDevice("Read");
  if (files::IsValid(device)) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kMessageBufferSize]);
    DWORD block[8] = {};
    devices::BufferHandle blockBuf(block);
    devices::BufferHandle messageBuf(std::span(reinterpret_cast<std::byte*>(buffer.get()), kMessageBufferSize));
    DWORD status = 0;
    do {
      // Both buffers are cleared for each request, so nothing of the previous message can be read
      // as part of the next.
      std::memset(buffer.get(), 0, kMessageBufferSize);
      std::memset(block, 0, sizeof block);
      block[0] = kPooledFileset;
      block[7] = kMessageBufferSize;
      Request r;
      r.word[1] = QKFS_OP_CHKFS_GET_MESSAGE;
      r.word[3] = blockBuf.Word();
      r.word[4] = 32;
      r.word[5] = messageBuf.Word();
      r.word[6] = kMessageBufferSize;
      // Whether the check had ended before this request: only then does an
      // empty answer mean that no message will come any more.
      bool scanOverBefore = m_scanDone.IsSet();
      Verbose("Read: issueing Message IOCTL request\n");
      if (!Send(device, r)) {
        status = GetLastError();
        SystemError("accessing QKFSIFS device", status);
        m_failed = true;
        break;
      }
      status = r.word[2];
      Verbose("Read: Message IOCTL request completed, status = 0x%08x\n", status);
      if (status == 0) {
        DWORD id;
        std::memcpy(&id, buffer.get(), 4);
        // The finishing record is neither counted nor printed, and it does not end the loop, as
        // status is still 0.
        if (id != QKFS_CHKFS_FINISHED) PrintProblem(++m_count, buffer.get());
      } else if (status == QKFS_NOT_ACTIVE && !scanOverBefore) {
        // If the check ends after the flag was read but before this answer, one more request is
        // made, with the flag now true. Setting status to 0 keeps the loop going.
        status = 0;  // the check has not produced messages yet
        sync::Sleep(0);
      } else if (status != QKFS_NOT_ACTIVE) {
        m_failed = true;
      }
    } while (status == 0);
    Verbose("Read: %i messages received\n", m_count);
    files::CloseHandle(device);
  }
  m_readDone.Set();
  return 0;
}

// Takes the message id from bytes 0 to 3 of the record and the inode type from byte 8. One lock
// spans all the lines of a problem, so output from the scan thread cannot land between them.
void DriveAudit::PrintProblem(int number, const unsigned char* record) {
  DWORD id;
  std::memcpy(&id, record, 4);
  unsigned type = record[8];
  std::string text = ModuleText(id);
  std::string kind = type == 1 ? "file" : type == 2 ? "directory" : "unknown (" + std::to_string(type) + ")";
  std::lock_guard lock(g_out);
  std::printf("  %i) DriveAudit Message #%08x\n", number, id);
  std::printf("      %s", text.c_str());
  std::printf("      inode type: %s\n", kind.c_str());
  std::fflush(stdout);
}

// A thread that cannot be started counts as finished.
std::unique_ptr<sync::Thread> DriveAudit::Start(sync::Thread::Body body, sync::Event& done) {
  try {
    return std::make_unique<sync::Thread>(std::move(body));
  } catch (const std::system_error& e) {
    Verbose("Main: _beginthread failed; error = 0x%x\n", static_cast<unsigned>(e.code().value()));
    m_failed = true;
    // Stands in for the thread that would have set it; otherwise the wait for both events would
    // not end.
    done.Set();
    return nullptr;
  }
}

int DriveAudit::Run(int argc, char** argv) {
  // Arguments are taken in order, and the first help switch or invalid one ends the run: /F /X /?
  // stops at /X with 87.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Only the first letter after the dash or slash counts, in either case: "-Fix" is F. A lone
    // "-" yields the NUL behind it and "C:" yields 0, so both are refused.
    char letter = (a[0] == '-' || a[0] == '/') ? static_cast<char>(std::toupper(static_cast<unsigned char>(a[1]))) : 0;
    if (letter == '?' || letter == 'H') {
      Usage(true);
      return 0;
    }
    if (letter == 'F') {
      m_reportOnly = false;
    } else if (letter == 'R') {
      m_reset = true;
    } else if (letter == 'V') {
      m_verbose = true;
    } else {
      Out("invalid arguments\n\n");
      Usage(false);
      return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
  }
  Out("DriveAudit - Pelmor Drive Analyzer\n");
  Out("Problems will be reported %s.\n", m_reportOnly ? "only" : "and repaired");
  Verbose("Main: running in %s mode\n", m_reportOnly ? "informational" : "auto-fix");

  Verbose("Main: defining DOS device\n");
  if (!devices::DefineDosDeviceA(devices::DDD_RAW_TARGET_PATH, "QKFSIFS", "\\Device\\QKFSIFS") &&
      !machine::Machine::Current().IsNT())
    Verbose("Main: Windows 95 detected\n");

  // The message library comes first, so a failing volume request has its text.
  m_module = LoadLibraryExA("QKFSERR.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Kept at once, as later calls can change the last error; it is reported only after the volume
  // information.
  DWORD moduleError = m_module ? 0 : GetLastError();
  if (!m_module) Verbose("Main: WARNING! %s not loaded, error = 0x%x.\n", "QKFSERR.DLL", moduleError);

  if (!ShowVolumeInformation()) return 1;
  // A missing library leaves m_failed alone: problems are then listed without text, and the exit
  // status can still be 0.
  if (!m_module) SystemError("opening QKFSERR.DLL", moduleError);

  if (m_reset) {
    ResetChkfsFlag();
  } else {
    Verbose("Main: starting Scan thread\n");
    std::unique_ptr<sync::Thread> scan = Start([this] { return ScanThread(); }, m_scanDone);
    Verbose("Main: starting Read thread\n");
    std::unique_ptr<sync::Thread> read = Start([this] { return MessageThread(); }, m_readDone);
    sync::Waitable* both[] = {&m_scanDone, &m_readDone};
    DWORD w = sync::WaitForMultipleObjects(both, true, INFINITE);
    if (w == WAIT_FAILED) Verbose("Main: WaitForMultipleObjects failed; error = 0x%x\n", GetLastError());
  }
  Out("DriveAudit completed, %i problem%s reported.\n", m_count, m_count == 1 ? "" : "s");
  if (m_module) text::FreeMessageModule(m_module);
  return m_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  DriveAudit program;
  return program.Run(argc, argv);
}
