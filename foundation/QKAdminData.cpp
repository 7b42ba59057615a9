/*
 * Gives a subclass exclusive use of one hidden file for the length of a scope. QKWithAdminData
 * calls Attach, which waits for the drive, opens the file and has the subclass load it; leaving
 * the scope calls Detach, which stores modified data and closes at once or later. A delayed close
 * runs on its own thread and shares m_file, m_closeDelay and the abort flag with the owner, so
 * Open, the Close that takes a delay and the destructor first stop that thread and wait for its
 * end.
 */
#include "foundation/QKAdminData.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "foundation/QkfsApi.h"
#include "platform/base/error.h"
#include "platform/sync/clock.h"

namespace qk::foundation {

namespace {

constexpr const char* kPelmorDrivesKey = "Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives";
constexpr const char* kAdminFolder = ":\\Varko System";

void CopyText(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return;
  std::snprintf(buffer, size, "%s", text);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// What a wait's sleep argument means: 0 and INFINITE stand for 5000 ms.
DWORD SleepTime(DWORD sleepMs) { return (sleepMs == 0 || sleepMs == INFINITE) ? 5000 : sleepMs; }

}  // namespace

// ---- QKPelmorDrive.

QKPelmorDrive::QKPelmorDrive() {
  QKTracefile::Trace("QKPelmorDrive::QKPelmorDrive\n");
  QKRegKey key(kPelmorDrivesKey, QK_ROOT_KEY, QK_REG_READ);
  // The name lies in the key object's buffer, so the letter is copied out before key goes away. A
  // sub key "P" or "P:" gives P; without a sub key the letter stays 0.
  const char* sub = key.IsOpen() ? key.EnumSubkey() : nullptr;
  if (sub && *sub) {
    m_driveLetter = sub[0];
    QKTracefile::Trace("Pelmor drive is %c\n", m_driveLetter);
  } else {
    QKTracefile::Trace("QK_FILESYS_PELMORDRIVES_KEY has no subkeys -- Pelmor drive letter inaccessible\n");
  }
}

QKPelmorDrive::~QKPelmorDrive() { QKTracefile::Trace("QKPelmorDrive::~QKPelmorDrive\n"); }

char QKPelmorDrive::GetDriveLetter() const {
  QKTracefile::Trace("GetDriveLetter\n");
  return m_driveLetter;
}

void QKPelmorDrive::GetFileSet(char* buffer, size_t size) const {
  QKTracefile::Trace("GetFileSet\n");
  CopyText(buffer, size, m_fileSet);
}

void QKPelmorDrive::GetRoot(char* buffer, size_t size) const {
  QKTracefile::Trace("GetRoot\n");
  CopyText(buffer, size, m_root);
}

// m_tries belongs to the object and is shared with IsDriveMounted, so no call starts again from 0.
// wait is a mode and not a time: 0 ends after one failed probe, while six failed probes at 5000 ms
// each take about 30 seconds.
bool QKPelmorDrive::IsQKFSUp(DWORD wait, DWORD sleepMs) {
  QKTracefile::Trace("IsQKFSUp\n");
  try {
    while (m_tries <= 5) {
      m_lastStatus = QkfsApiUserRequestA(2, nullptr, 0, 0);
      if (m_lastStatus != QKFS_CANNOT_CALL_IFS) {
        QKTracefile::Trace("QKFS must be loaded!\n");
        return true;
      }
      QKTracefile::Trace("QKFS must not be loaded, error = %x, retries = %d\n", m_lastStatus, m_tries);
      if (wait == 0) return false;
      DWORD ms = SleepTime(sleepMs);
      QKTracefile::Trace("Sleep %d ms, try again!\n", ms);
      sync::Clock::Sleep(ms);
      // A finite wait leaves here with m_tries still 5, so a later call on this object gets one
      // more probe. INFINITE raises it to 6, which ends the loop, and later calls return false
      // without probing.
      if (wait != INFINITE && m_tries == 5) {
        QKTracefile::Trace("Timeout waiting to load QKFS\n");
        return false;
      }
      ++m_tries;
    }
  } catch (...) {
    QKTracefile::Trace("Catch unknown exeception trap in IsQKFSUp!\n");
  }
  return false;
}

bool QKPelmorDrive::IsDriveMounted(DWORD wait, DWORD sleepMs) {
  QKTracefile::Trace("IsDriveMounted\n");
  try {
    char root[4] = {m_driveLetter, ':', '\\', 0};
    const char* probe = m_driveLetter ? root : ":\\";
    while (m_tries <= 5) {
      m_lastStatus = QKFS_CANNOT_CALL_IFS;
      if (files::GetFileAttributesA(probe) != files::INVALID_FILE_ATTRIBUTES) {
        QKTracefile::Trace("Pelmor drive must be mounted!\n");
        return true;
      }
      QKTracefile::Trace("Pelmor drive isn't mounted, error = %x, retries = %d\n", m_lastStatus, m_tries);
      if (wait == 0) return false;
      DWORD ms = SleepTime(sleepMs);
      QKTracefile::Trace("Sleep %d ms, try again!\n", ms);
      sync::Clock::Sleep(ms);
      if (wait != INFINITE && m_tries == 5) return false;
      ++m_tries;
    }
  } catch (...) {
    QKTracefile::Trace("Catch unknown exeception trap in IsDriveMounted!\n");
  }
  return false;
}

int QKPelmorDrive::WaitTilDriveReady(DWORD timeout) {
  DWORD status = QkfsApiWaitTilDriveReady(timeout);
  if (status == QKFS_STATUS_SUCCESS) {
    QKTracefile::Trace("QkfsApiWaitTilDriveReady is ready\n");
    return 1;
  }
  QKTracefile::Trace("QkfsApiWaitTilDriveReady is not ready in timeout %d\n", timeout);
  return 0;
}

// ---- QKAdminData.

QKAdminData::QKAdminData(const char* name) {
  const char* given = name ? name : "";
  QKTracefile::Trace("QKAdminData::QKAdminData(%s)\n", given);
  if (std::strchr(given, ':')) {
    CopyText(m_pathName, sizeof m_pathName, given);
    // The folder is what stands before the last backslash: "C:\data\a.bin" gives "C:\data", while
    // "C:a.bin" has none and gives an empty folder.
    std::string folder(m_pathName);
    size_t slash = folder.find_last_of('\\');
    folder.resize(slash == std::string::npos ? 0 : slash);
    CopyText(m_folder, sizeof m_folder, folder.c_str());
  } else {
    QKPelmorDrive drive;
    char letter = drive.GetDriveLetter();
    // An unknown letter leaves just ":\Varko System", which no call accepts.
    std::string folder = letter ? std::string(1, letter) + kAdminFolder : std::string(kAdminFolder);
    CopyText(m_folder, sizeof m_folder, folder.c_str());
    CopyText(m_pathName, sizeof m_pathName, (folder + "\\" + given).c_str());
  }
  QKTracefile::Trace("m_pathName =  %s\n", m_pathName);
}

// The delay thread uses this object's members, so it has to end before they go. Modified data is
// not stored here; that is Detach's work. Close can throw, and an exception leaving this
// destructor would end the program.
QKAdminData::~QKAdminData() {
  QKTracefile::Trace("QKAdminData::~QKAdminData\n");
  try {
    AbortDelayedClose();
    QKAdminData::Close();
  } catch (...) {
    QKTracefile::Trace("Unknown exception caught in QKAdminData::~QKAdminData\n");
  }
}

void QKAdminData::Open(BOOL create, DWORD retries) {
  QKTracefile::Trace("QKAdminData::Open\n");
  QKTracefile::Trace("Opening %s\n", m_pathName);
  // Comes before the IsOpen test: a close still waiting is cancelled and the open file is used
  // again, while one that has already begun is waited for and the file is opened anew below.
  AbortDelayedClose();
  if (IsOpen()) {
    QKTracefile::Trace("\talready opened\n");
    return;
  }
  WaitForDrive(retries);
  SetAccess(TRUE);

  bool opened = false;
  // The counter has 64 bits because a DWORD could not pass retries of 0xFFFFFFFF: it would wrap to
  // 0 and the loop would not end. With retries 2, attempts 0, 1 and 2 run, with a sleep after the
  // first two.
  for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
    try {
      if (create) {
        if (!files::CreateDirectoryA(m_folder, nullptr)) {
          DWORD err = GetLastError();
          if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NOT_READY && err != ERROR_ALREADY_EXISTS &&
              err != ERROR_IO_PENDING) {
            QKTracefile::Trace("CreateDirectory(%s) error=%d.\n", m_folder, err);
            throw QKAdminDataException(err, QKAdminDataException::kWin32);
          }
        }
        DWORD attrs = files::GetFileAttributesA(m_folder);
        if (attrs == files::INVALID_FILE_ATTRIBUTES) {
          DWORD err = GetLastError();
          QKTracefile::Trace("GetFileAttributes(%s) error=%d.\n", m_folder, err);
          throw QKAdminDataException(err, QKAdminDataException::kWin32);
        }
        if (!(attrs & files::FILE_ATTRIBUTE_HIDDEN) &&
            !files::SetFileAttributesA(m_folder, attrs | files::FILE_ATTRIBUTE_HIDDEN)) {
          DWORD err = GetLastError();
          QKTracefile::Trace("SetFileAttributes(%s) error=%d.\n", m_folder, err);
          throw QKAdminDataException(err, QKAdminDataException::kWin32);
        }
      }
      // Share mode 0 makes the open exclusive; while another opener holds the file, this call
      // fails and the loop tries again. With create, a missing file is made but an existing one
      // keeps its contents.
      m_file = files::CreateFileA(m_pathName, files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                  create ? files::OPEN_ALWAYS : files::OPEN_EXISTING, files::FILE_ATTRIBUTE_HIDDEN);
      if (!IsOpen()) {
        DWORD err = GetLastError();
        m_file = files::INVALID_HANDLE_VALUE;
        QKTracefile::Trace("Error opening %s (%d)\n", m_pathName, err);
        throw QKAdminDataException(err, QKAdminDataException::kWin32);
      }
      opened = true;
      break;
    } catch (const QKAdminDataException&) {
      // Failures of an attempt end here. Their Win32 codes reach the trace but not the caller, who
      // gets kRetriesExhausted with code -1 after the last attempt.
      if (attempt < retries) {
        QKTracefile::Trace("Sleeping after after attempt %d\n", static_cast<DWORD>(attempt));
        sync::Clock::Sleep(1000);
      }
    }
  }
  if (!opened) {
    QKTracefile::Trace("Exhausted %d retries.\n", retries);
    throw QKAdminDataException(static_cast<DWORD>(-1), QKAdminDataException::kRetriesExhausted);
  }
  QKTracefile::Trace("QKAdminData::Open succeeded on %s\n", m_pathName);
}

// The delay thread runs this too, so it must not call AbortDelayedClose: the thread would wait for
// itself. A file that is not open still has its driver notice withdrawn.
void QKAdminData::Close() {
  QKTracefile::Trace("QKAdminData::Close\n");
  if (IsOpen()) {
    QKTracefile::Trace("Closing %s\n", m_pathName);
    files::HANDLE h = m_file;
    // Cleared either way: a handle whose close failed is no use again.
    m_file = files::INVALID_HANDLE_VALUE;
    if (!files::CloseHandle(h)) {
      DWORD err = GetLastError();
      QKTracefile::Trace("CloseHandle %s error=%d\n", m_pathName, err);
      throw QKAdminDataException(err, QKAdminDataException::kWin32);
    }
  }
  SetAccess(FALSE);
}

void QKAdminData::Close(DWORD delay) {
  QKTracefile::Trace("QKAdminData::Close(%d)\n", delay);
  AbortDelayedClose();
  if (!IsOpen()) return;
  if (delay == 0) {
    Close();
    return;
  }
  m_closeDelay = delay;
  try {
    m_hDelayedCloseThread = std::make_unique<sync::Thread>([this]() -> DWORD {
      DelayThenClose();
      return 0;
    });
  } catch (const std::system_error& e) {
    DWORD err = Win32ErrorFromErrno(e.code().value());
    QKTracefile::Trace("CreateThread DelayThenClose failed %x\n", err);
    Close();
    throw QKAdminDataException(err, QKAdminDataException::kThreadFailed);
  }
}

void QKAdminData::DelayThenClose() {
  QKTracefile::Trace("DelayThenClose\n");
  QKTracefile::Trace("Delaying %d msecs before closing\n", m_closeDelay);
  bool aborted;
  {
    std::unique_lock lock(m_delayMutex);
    sync::ClockMs until = m_closeDelay == INFINITE ? sync::Clock::kInfinite : sync::Clock::Now() + m_closeDelay;
    // The flag is tested on each wake-up, so a wake-up without an abort doesn't end the delay. The
    // lock is released before Close runs; an abort that comes then waits for the thread to finish
    // closing.
    aborted = sync::Clock::WaitUntil(m_delayCv, lock, until, [this] { return m_abortDelay; });
  }
  if (aborted) {
    QKTracefile::Trace("Aborted close after delay\n");
    return;
  }
  QKTracefile::Trace("Closing after delay\n");
  try {
    Close();
  } catch (const QKAdminDataException&) {
    // Traced by Close; nobody waits on this thread for it.
  }
}

// The thread object stays set after its delay has run out, so a finished thread is collected here
// too. The flag is cleared after the wait because clearing it earlier could let the thread miss
// the abort and sleep on.
void QKAdminData::AbortDelayedClose() {
  if (!m_hDelayedCloseThread) {
    QKTracefile::Trace("Delayed close not running.\n");
    return;
  }
  QKTracefile::Trace("Aborting delayed close\n");
  {
    // Set under the mutex so that the change can't fall between the waiter's test of the flag and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(m_delayMutex);
    m_abortDelay = true;
  }
  m_delayCv.notify_all();
  DWORD result = sync::WaitForSingleObject(*m_hDelayedCloseThread, INFINITE);
  QKTracefile::Trace("WaitFor... m_hDelayedCloseThread returned %0x\n", result);
  m_hDelayedCloseThread.reset();
  std::lock_guard lock(m_delayMutex);
  m_abortDelay = false;
}

void QKAdminData::Attach(BOOL create, DWORD retries) {
  QKTracefile::Trace("QKAdminData::Attach\n");
  // Open may keep a file that a delayed close had left open, with its file position where the last
  // Load or Store put it. Load can't assume that it begins at the start of the file.
  Open(create, retries);
  Load();
}

void QKAdminData::Detach(DWORD delay) {
  QKTracefile::Trace("QKAdminData::Detach\n");
  if (IsOpen() && m_modified) {
    try {
      Store();
    } catch (...) {
      // The file is closed and the driver told before the failure goes on.
      SetAccess(FALSE);
      try {
        AbortDelayedClose();
        Close();
      } catch (const QKAdminDataException&) {
        // Traced by Close; the store's failure is the one reported.
      }
      // The inner handler has ended by now, so this rethrows the exception of Store, not that of
      // Close.
      throw;
    }
    // Reached only when Store succeeded; after a failed store the data still counts as modified.
    m_modified = FALSE;
  }
  SetAccess(FALSE);
  Close(delay);
}

// False also covers a drive that was not mounted in time, since the exception is swallowed. The 8
// is not the number of probes: IsDriveMounted takes it as a nonzero wait and stops after six.
bool QKAdminData::Exists() {
  QKTracefile::Trace("QKAdminData::Exists\n");
  bool exists = false;
  try {
    WaitForDrive(8);
    SetAccess(TRUE);
    exists = files::GetFileAttributesA(m_pathName) != files::INVALID_FILE_ATTRIBUTES;
  } catch (...) {
    exists = false;
  }
  SetAccess(FALSE);
  return exists;
}

// "P:\Varko System\a.dat" is passed as "Varko System\a.dat". A text under three characters, such
// as the folder "C:", is passed as empty. The returned statuses are traced and do not stop the
// caller.
void QKAdminData::SetAccess(BOOL flag) {
  // The driver takes paths on its drive without the letter, colon and backslash.
  const char* file = std::strlen(m_pathName) >= 3 ? m_pathName + 3 : "";
  const char* folder = std::strlen(m_folder) >= 3 ? m_folder + 3 : "";
  const char* state = flag ? "TRUE" : "FALSE";
  DWORD status = QkfsApiAccessFileA(file, flag);
  QKTracefile::Trace("Accessing file (%s,%s) returned %x\n", file, state, status);
  status = QkfsApiAccessFileA(folder, flag);
  QKTracefile::Trace("Accessing directory (%s,%s) returned %x\n", folder, state, status);
}

void QKAdminData::WaitForDrive(DWORD retries) {
  QKPelmorDrive drive;
  char letter = drive.GetDriveLetter();
  if (!letter || Upper(m_pathName[0]) != Upper(letter)) return;
  if (!drive.IsDriveMounted(retries, 5000)) {
    QKTracefile::Trace("Timeout waiting for the Pelmor drive, status=%d.\n", drive.GetLastStatus());
    throw QKAdminDataException(drive.GetLastStatus(), QKAdminDataException::kDriveNotUp);
  }
}

// ---- QKWithAdminData.

QKWithAdminData::QKWithAdminData(QKAdminData& adminData, BOOL create, DWORD retries, DWORD closeDelay)
    : m_adminData(&adminData), m_closeDelay(closeDelay), m_uncaught(std::uncaught_exceptions()) {
  QKTracefile::Trace("QKWithAdminData::QKWithAdminData\n");
  m_adminData->Attach(create, retries);
}

QKWithAdminData::~QKWithAdminData() noexcept(false) {
  QKTracefile::Trace("QKWithAdminData::~QKWithAdminData\n");
  // Counts are compared because an exception may have been in flight already when this object was
  // made, for instance inside a destructor during unwinding. It then starts with 1; a normal end
  // still sees 1 and lets Detach throw, while 2 means that this scope itself is being unwound.
  if (std::uncaught_exceptions() <= m_uncaught) {
    m_adminData->Detach(m_closeDelay);
    return;
  }
  // Unwinding already: a second exception would end the program.
  try {
    m_adminData->Detach(m_closeDelay);
  } catch (const QKAdminDataException& e) {
    QKTracefile::Trace("QKWithAdminData::~QKWithAdminData: exception kind %d (%d) dropped while unwinding\n",
                       e.GetKind(), e.GetErrorCode());
  } catch (...) {
    QKTracefile::Trace("QKWithAdminData::~QKWithAdminData: unknown exception dropped while unwinding\n");
  }
}

}  // namespace qk::foundation
