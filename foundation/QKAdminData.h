// Admin-data files in the hidden "Varko System" folder of the pooled drive
// (or at a full path): finding the pooled drive and waiting until it is
// mounted (QKPelmorDrive), opening the file exclusively with retries, closing
// it at once or after a delay on a thread of its own, telling the file-system
// driver that the file and its folder are in use, and the scope object
// QKWithAdminData. Failures are thrown as QKAdminDataException by value.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/types.h"
#include "platform/files/files.h"
#include "platform/sync/sync.h"

namespace qk::foundation {

class QKAdminDataException {
 public:
  enum Kind : DWORD {
    kDriveNotUp = 0,        // code: the drive wait's last status
    kWin32 = 1,             // code: the Win32 error
    kThreadFailed = 2,      // code: the Win32 error
    kRetriesExhausted = 3,  // code: -1
  };
  QKAdminDataException(DWORD errorCode, DWORD kind) : m_errorCode(errorCode), m_kind(kind) {}
  QKAdminDataException(const QKAdminDataException&) = default;
  QKAdminDataException& operator=(const QKAdminDataException&) = default;
  virtual ~QKAdminDataException() = default;

  DWORD GetErrorCode() const { return m_errorCode; }
  DWORD GetKind() const { return m_kind; }

  DWORD m_errorCode;
  DWORD m_kind;
};

class QKPelmorDrive {
 public:
  // Reads the pooled drive's letter from the first sub key of PelmorDrives.
  QKPelmorDrive();
  ~QKPelmorDrive();
  QKPelmorDrive(const QKPelmorDrive&) = delete;
  QKPelmorDrive& operator=(const QKPelmorDrive&) = delete;

  char GetDriveLetter() const;  // 0 when unknown
  // Copy into the caller's buffer (cut to size - 1). Both stay empty here.
  void GetFileSet(char* buffer, size_t size) const;
  void GetRoot(char* buffer, size_t size) const;

  // Probe until up/mounted: wait 0 probes once; -1 (INFINITE) and others
  // probe up to six times in all on this object, sleeping sleepMs (5000
  // for 0 or INFINITE) after each failed probe. True when up/mounted.
  bool IsQKFSUp(DWORD wait, DWORD sleepMs);
  bool IsDriveMounted(DWORD wait, DWORD sleepMs);
  // 1 when the driver reports the drive ready within timeout ms, else 0.
  static int WaitTilDriveReady(DWORD timeout);

  DWORD GetLastStatus() const { return m_lastStatus; }
  DWORD GetTryCount() const { return m_tries; }

 private:
  char m_driveLetter = 0;
  char m_fileSet[16] = {};
  char m_root[260] = {};
  DWORD m_lastStatus = 0;
  DWORD m_tries = 0;
};

class QKAdminData {
 public:
  // A name holding ':' is a full path; any other lies in the admin-data
  // folder of the pooled drive.
  explicit QKAdminData(const char* name);
  // Aborts a delayed close and closes the file; never throws.
  virtual ~QKAdminData();
  QKAdminData(const QKAdminData&) = delete;
  QKAdminData& operator=(const QKAdminData&) = delete;

  // Read the open file into the subclass's data / write it into the file.
  virtual void Load() = 0;
  virtual void Store() = 0;
  // Exclusive open with retries + 1 attempts, 1000 ms apart.
  virtual void Open(BOOL create, DWORD retries);
  // Closes the file now.
  virtual void Close();
  // Closes now (delay 0) or on a thread after delay ms.
  void Close(DWORD delay);

  void Attach(BOOL create, DWORD retries);
  // Stores when modified and closes; a failed store still closes the file
  // (at once) and clears the driver notice before its exception goes on.
  void Detach(DWORD delay);
  bool Exists();
  void SetAccess(BOOL flag);
  void WaitForDrive(DWORD retries);
  void AbortDelayedClose();

  const char* GetPathName() const { return m_pathName; }
  const char* GetFolder() const { return m_folder; }
  bool IsOpen() const { return files::IsValid(m_file); }
  BOOL IsModified() const { return m_modified; }

 protected:
  BOOL m_modified = FALSE;
  DWORD m_closeDelay = 0;
  char m_folder[260] = {};
  char m_pathName[260] = {};
  // Atomic: a delayed close clears it on its own thread.
  std::atomic<files::HANDLE> m_file{files::INVALID_HANDLE_VALUE};

 private:
  void DelayThenClose();

  // The delayed-close abort: a flag with a condition variable, cleared once
  // the thread has ended, so one abort never reaches a later delayed close.
  std::mutex m_delayMutex;
  std::condition_variable m_delayCv;
  bool m_abortDelay = false;
  std::unique_ptr<sync::Thread> m_hDelayedCloseThread;
};

class QKWithAdminData {
 public:
  // Attach (create, retries); its exceptions pass.
  QKWithAdminData(QKAdminData& adminData, BOOL create, DWORD retries, DWORD closeDelay);
  // Detach (close delay). Its exception passes unless another one is already
  // in flight; then it is traced and dropped.
  virtual ~QKWithAdminData() noexcept(false);
  QKWithAdminData(const QKWithAdminData&) = delete;
  QKWithAdminData& operator=(const QKWithAdminData&) = delete;

 private:
  QKAdminData* m_adminData;
  DWORD m_closeDelay;
  int m_uncaught;
};

}  // namespace qk::foundation
