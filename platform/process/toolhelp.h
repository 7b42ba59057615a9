// The process list calls of the built-in "KERNEL32.DLL": a snapshot of the
// member's running processes (those on this machine root, as ListProcesses
// gives them). Module and thread lists of a snapshot are empty. Programs
// bind these by name through GetProcAddress.
#pragma once
#include <vector>

#include "platform/base/types.h"
#include "platform/files/files.h"
#include "platform/process/system_libraries.h"

namespace qk {

enum : DWORD {
  TH32CS_SNAPHEAPLIST = 0x1,
  TH32CS_SNAPPROCESS = 0x2,
  TH32CS_SNAPTHREAD = 0x4,
  TH32CS_SNAPMODULE = 0x8,
  TH32CS_SNAPALL = 0xF,
};

struct PROCESSENTRY32 {
  DWORD dwSize = sizeof(PROCESSENTRY32);
  DWORD cntUsage = 0;
  DWORD th32ProcessID = 0;
  DWORD th32DefaultHeapID = 0;
  DWORD th32ModuleID = 0;
  DWORD cntThreads = 0;
  DWORD th32ParentProcessID = 0;
  LONG pcPriClassBase = 0;
  DWORD dwFlags = 0;
  char szExeFile[260] = {};
};

struct MODULEENTRY32 {
  DWORD dwSize = sizeof(MODULEENTRY32);
  DWORD th32ModuleID = 0;
  DWORD th32ProcessID = 0;
  DWORD GlblcntUsage = 0;
  DWORD ProccntUsage = 0;
  BYTE* modBaseAddr = nullptr;
  DWORD modBaseSize = 0;
  HMODULE hModule = nullptr;
  char szModule[256] = {};
  char szExePath[260] = {};
};

struct THREADENTRY32 {
  DWORD dwSize = sizeof(THREADENTRY32);
  DWORD cntUsage = 0;
  DWORD th32ThreadID = 0;
  DWORD th32OwnerProcessID = 0;
  LONG tpBasePri = 0;
  LONG tpDeltaPri = 0;
  DWORD dwFlags = 0;
};

// A snapshot handle (closed with CloseHandle); INVALID_HANDLE_VALUE with 87
// for flags naming nothing.
files::HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// First/Next: FALSE with 18 past the end, 24 when dwSize is too small, 6
// for a handle that is no snapshot.
BOOL Process32First(files::HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(files::HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Module32First(files::HANDLE snapshot, MODULEENTRY32* entry);
BOOL Module32Next(files::HANDLE snapshot, MODULEENTRY32* entry);
BOOL Thread32First(files::HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(files::HANDLE snapshot, THREADENTRY32* entry);

namespace process {
// The seven calls as exports of the built-in "KERNEL32.DLL".
std::vector<SystemLibraryExport> ToolhelpExports();
}  // namespace process

}  // namespace qk
