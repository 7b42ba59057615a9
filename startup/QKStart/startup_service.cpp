/*
 * Takes a start from its checks to its verdict. Run turns away an automatic start that is disabled
 * or refused, runs the batch file unless told not to, and goes on to RunWin95. There
 * LoadComponents loads the parts in a fixed order and hands out a process handle, which
 * WaitUntilSafe watches together with the stop event that Stop sets. The LoadInProgress count,
 * raised before an automatic load and cleared after the wait, stays raised if the machine goes
 * down in between.
 */
#include "startup_service.h"

#include <new>

#include "platform/base/error.h"
#include "platform/sync/clock.h"
#include "startutils.h"

namespace qk::startup {

namespace {
constexpr DWORD kSafetyWaitSliceMs = 5000;
}

DStartupService::DStartupService()
    : DService("QKStart", kStartupWindowClass), m_autostart(false), m_noBatch(false) {
  try {
    // Manual reset keeps the event set, so a Stop that comes during the load still ends the later
    // wait at once.
    m_stopEvent = std::make_unique<sync::Event>(sync::Event::ResetMode::Manual, false);
  } catch (const std::bad_alloc&) {
    throw XResource();
  }
}

DStartupService::~DStartupService() { m_stopEvent.reset(); }

bool DStartupService::Stop(DWORD) {
  m_stopEvent->Set();
  return true;
}

void DStartupService::Run(DWORD, char**) {
  if (m_autostart) {
    // Comes before CheckLoadSafety, which raises the count; a disabled start must not count as a
    // failed one.
    if (IsAutostartDisabled()) {
      LogLine("Autostart is disabled");
      LogLine("Run \"QKStart -enable\" to reenable autostart");
      return;
    }
    if (!CheckLoadSafety()) {
      LogLine("Safety check failed, Pelmor load and safe mode\n                     determination is skipped.");
      return;
    }
  }
  if (!m_noBatch) RunLoadBatch(m_autostart);
  RunWin95();
}

void DStartupService::RunWin95() {
  process::ProcessHandle vuroru;
  if (LoadComponents(&vuroru) != 0) {
    ReportStartFailure();
    return;
  }
  LogLine("The Pelmor services were loaded successfully");
  if (!m_autostart) return;
  ReopenLogForAppend();
  if (WaitUntilSafe(vuroru.get(), *m_stopEvent) == -1) LogLine("System is shuting down.");
  DeclareSystemSafe();
}

DWORD DStartupService::LoadComponents(process::ProcessHandle* vuroru) {
  // Counts the failures that the load survives, at most 3, and the result is still 0 then. A
  // failure of QKengine or QKvuroru.exe ends the load instead.
  int errors = 0;
  if (!LoadVxd("QKUSO", "\\\\.\\QKUSO.VXD")) ++errors;
  if (!LoadVxd("QKengine", "\\\\.\\QKengine.VXD")) return ERROR_GEN_FAILURE;
  if (!StartProgram("QKvuroru.exe", vuroru)) return ERROR_GEN_FAILURE;
  // The file system's two drivers count as one.
  if (!LoadVxd("QKFS", "\\\\.\\QKFS.VXD") || !LoadVxd("QKFSIFS", "\\\\.\\QKFSIFS.VXD")) ++errors;
  if (!StartProgram("QKDHCP.exe")) ++errors;
  if (errors == 0) {
    LogLine("Load complete, no errors");
  } else {
    LogLine("Load complete, %d error%s", errors, errors == 1 ? "" : "s");
  }
  return 0;
}

int WaitUntilSafe(process::Process* process, sync::Event& stopEvent) {
  const sync::ClockMs start = sync::Clock::Now();
  const DWORD safeTime = ReadSafeTime();
  LogLine("Start safety determination process...");
  int result = 1;
  bool decided = false;
  // Time is tested between slices of 5000 ms, so the wait can overrun by up to about one slice. A
  // SafeTime of 0 skips the loop and returns 1.
  while (!decided && sync::Clock::Now() - start < static_cast<sync::ClockMs>(safeTime)) {
    sync::Waitable* objects[2] = {process, &stopEvent};
    std::span<sync::Waitable* const> handles(objects);
    // Without a process the stop event moves to index 0, which the test for WAIT_OBJECT_0 + 0
    // below expects.
    if (!process) handles = handles.subspan(1);
    DWORD r = sync::WaitForMultipleObjects(handles, false, kSafetyWaitSliceMs);
    if (r == WAIT_TIMEOUT) continue;
    decided = true;
    if (process && r == WAIT_OBJECT_0) {
      LogLine("The Vuroru service has unexpectedly terminated; assuming system is safe.");
      result = 0;
    } else if (r == WAIT_OBJECT_0 + (process ? 1 : 0)) {
      LogLine("Service was signaled to stop; exit detection process");
      result = -1;
    } else {
      LogLine("Error in system call in safety detection algorithm; exit detection process.");
      result = -1;
    }
  }
  if (!decided) LogLine("Safe time period expired, the system is safe.");
  LogLine("The safety determination process ended.");
  return result;
}

}  // namespace qk::startup
