/*
 * Implements process snapshots as handle objects. CreateToolhelp32Snapshot copies the process list
 * once into a Snapshot and registers it; the First and Next calls find it again by handle and step
 * through the copy, so processes that start or end later don't change it. Module and thread calls
 * go through the same handle and size checks but find nothing to list.
 */
#include "platform/process/toolhelp.h"

#include <cstring>
#include <memory>

#include "platform/base/error.h"
#include "platform/process/process.h"

namespace qk {

namespace {

// The read position lives in the object, so everyone using the same handle shares it.
class Snapshot : public files::HandleObject {
 public:
  explicit Snapshot(std::vector<process::ProcessEntry> processes) : m_processes(std::move(processes)) {}
  std::vector<process::ProcessEntry> m_processes;
  size_t m_next = 0;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL NextProcess(files::HANDLE handle, PROCESSENTRY32* entry, bool first) {
  // No error is set here when the lookup fails; the code the caller sees comes from
  // LookupHandleAs.
  auto snapshot = files::LookupHandleAs<Snapshot>(handle);
  if (!snapshot) return FALSE;
  if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) return Fail(ERROR_BAD_LENGTH);
  // First rewinds, so one snapshot can be walked again from the start.
  if (first) snapshot->m_next = 0;
  // Also reached by First when the snapshot was made without TH32CS_SNAPPROCESS, as its list is
  // empty.
  if (snapshot->m_next >= snapshot->m_processes.size()) return Fail(ERROR_NO_MORE_FILES);
  const process::ProcessEntry& p = snapshot->m_processes[snapshot->m_next++];
  // Kept across the reset below, so the caller gets back the dwSize it passed and can reuse the
  // entry for the next call.
  const DWORD size = entry->dwSize;
  *entry = PROCESSENTRY32{};
  entry->dwSize = size;
  entry->cntUsage = 1;
  entry->th32ProcessID = p.processId;
  entry->cntThreads = 1;
  entry->th32ParentProcessID = p.parentProcessId;
  entry->pcPriClassBase = 8;
  // The reset zeroed the buffer, so copying at most 259 characters leaves a closing NUL even when
  // a longer name is cut.
  std::strncpy(entry->szExeFile, p.exeFile.c_str(), sizeof(entry->szExeFile) - 1);
  return TRUE;
}

// A snapshot lists no modules and no threads.
template <class Entry>
BOOL NothingListed(files::HANDLE handle, Entry* entry) {
  // The handle is checked before the entry, in the same order as in NextProcess, so both families
  // report the same error for the same mistake.
  if (!files::LookupHandleAs<Snapshot>(handle)) return FALSE;
  if (!entry || entry->dwSize < sizeof(Entry)) return Fail(ERROR_BAD_LENGTH);
  return Fail(ERROR_NO_MORE_FILES);
}

}  // namespace

files::HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
  // One known flag is enough: 0x4 passes and gives an empty process list, while 0x10 shares no bit
  // with 0xF and fails.
  if ((flags & TH32CS_SNAPALL) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return files::INVALID_HANDLE_VALUE;
  }
  std::vector<process::ProcessEntry> processes;
  if (flags & TH32CS_SNAPPROCESS) processes = process::ListProcesses();
  return files::RegisterHandle(std::make_shared<Snapshot>(std::move(processes)));
}

BOOL Process32First(files::HANDLE snapshot, PROCESSENTRY32* entry) { return NextProcess(snapshot, entry, true); }
BOOL Process32Next(files::HANDLE snapshot, PROCESSENTRY32* entry) { return NextProcess(snapshot, entry, false); }
BOOL Module32First(files::HANDLE snapshot, MODULEENTRY32* entry) { return NothingListed(snapshot, entry); }
BOOL Module32Next(files::HANDLE snapshot, MODULEENTRY32* entry) { return NothingListed(snapshot, entry); }
BOOL Thread32First(files::HANDLE snapshot, THREADENTRY32* entry) { return NothingListed(snapshot, entry); }
BOOL Thread32Next(files::HANDLE snapshot, THREADENTRY32* entry) { return NothingListed(snapshot, entry); }

namespace process {

// The strings are what programs pass to GetProcAddress, which tells upper from lower case, so they
// must match the function names exactly.
std::vector<SystemLibraryExport> ToolhelpExports() {
  return {
      ExportOf("CreateToolhelp32Snapshot", &CreateToolhelp32Snapshot),
      ExportOf("Module32First", &Module32First),
      ExportOf("Module32Next", &Module32Next),
      ExportOf("Process32First", &Process32First),
      ExportOf("Process32Next", &Process32Next),
      ExportOf("Thread32First", &Thread32First),
      ExportOf("Thread32Next", &Thread32Next),
  };
}

}  // namespace process

}  // namespace qk
