/*
 * Checks the process snapshot calls, both directly and through the exports of KERNEL32.DLL as a
 * program would bind them. One test starts a probe on each of two machines and expects only the
 * current machine's probe in the list, and no longer once it has ended. The other covers the empty
 * module and thread lists and the error code of each kind of bad call. The probes are started with
 * "sleep" so that they are still running when the snapshot is taken.
 */
#include "platform/process/toolhelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/code_libraries.h"
#include "platform/process/process.h"
#include "platform/text/message_module.h"

using namespace qk;

namespace {

// A copy of the fields the tests need, since the loop below reuses one PROCESSENTRY32 for every
// step.
struct Listed {
  DWORD id, parent;
  std::string exe;
};

// What a snapshot taken through the system library's exports lists.
std::vector<Listed> SnapshotThroughKernel32() {
  // Taking each pointer type from the declared function keeps the casts in step with the header.
  HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
  EXPECT_NE(kernel, nullptr);
  auto create = process::ExportAs<decltype(&CreateToolhelp32Snapshot)>(kernel, "CreateToolhelp32Snapshot");
  auto first = process::ExportAs<decltype(&Process32First)>(kernel, "Process32First");
  auto next = process::ExportAs<decltype(&Process32Next)>(kernel, "Process32Next");
  std::vector<Listed> listed;
  if (!create || !first || !next) return listed;
  files::HANDLE snapshot = create(TH32CS_SNAPPROCESS, 0);
  // Its default initialiser fills in dwSize, without which the first call would fail with
  // ERROR_BAD_LENGTH.
  PROCESSENTRY32 entry;
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry))
    listed.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  // FALSE ends the loop for an error as well as for the end of the list, so the code tells them
  // apart. It is read before CloseHandle and FreeLibrary, which may change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  files::CloseHandle(snapshot);
  FreeLibrary(kernel);
  return listed;
}

// The result points into the list and is valid only as long as the list is; null means the id
// isn't there.
const Listed* Find(const std::vector<Listed>& list, DWORD id) {
  for (const auto& l : list)
    if (l.id == id) return &l;
  return nullptr;
}

}  // namespace

TEST(Toolhelp, TheSnapshotListsThisMembersProcessesOnly) {
  testkit::TempDir tmp("qk-toolhelp");
  testkit::UseFreshMachine(tmp.Path() / "other");
  // Started while "other" is the current machine, so this process belongs to that root even after
  // the switch below.
  auto theirs = process::StartProcess(nullptr, ("QKProbe.exe " + (tmp.Path() / "o.txt").string() + " sleep").c_str());
  ASSERT_NE(theirs, nullptr);
  testkit::UseFreshMachine(tmp.Path() / "mine");
  auto mine = process::StartProcess(nullptr, ("QKProbe.exe " + (tmp.Path() / "m.txt").string() + " sleep").c_str());
  ASSERT_NE(mine, nullptr);

  const auto listed = SnapshotThroughKernel32();
  const Listed* probe = Find(listed, mine->Id());
  ASSERT_NE(probe, nullptr);
  // The test process started the probe itself, so it is the parent.
  EXPECT_EQ(probe->parent, static_cast<DWORD>(::getpid()));
  EXPECT_EQ(probe->exe.substr(probe->exe.rfind('\\') + 1), "qkprobe.exe");  // the built file's name
  EXPECT_EQ(Find(listed, theirs->Id()), nullptr);

  mine->Terminate(1);
  theirs->Terminate(1);
  // Waiting makes sure the probe has really ended before the last snapshot is taken.
  mine->Wait(INFINITE);
  theirs->Wait(INFINITE);
  EXPECT_EQ(Find(SnapshotThroughKernel32(), mine->Id()), nullptr);
}

TEST(Toolhelp, ModulesAndThreadsListNothingAndBadCallsFail) {
  testkit::TempDir tmp("qk-toolhelp");
  testkit::UseFreshMachine(tmp.Path() / "m");
  HMODULE kernel = LoadLibraryA("kernel32");
  ASSERT_NE(kernel, nullptr);
  for (const char* name : {"CreateToolhelp32Snapshot", "Module32First", "Module32Next", "Process32First",
                           "Process32Next", "Thread32First", "Thread32Next"})
    EXPECT_NE(GetProcAddress(kernel, name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(kernel, "Heap32First"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(kernel);

  // TH32CS_SNAPALL includes the process flag, so this one snapshot has processes to list while its
  // module and thread lists stay empty.
  files::HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  ASSERT_TRUE(files::IsValid(snapshot));
  MODULEENTRY32 module;
  THREADENTRY32 thread;
  EXPECT_FALSE(Module32First(snapshot, &module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_FALSE(Thread32First(snapshot, &thread));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  PROCESSENTRY32 small;
  // Any size below sizeof(PROCESSENTRY32) is refused before an entry is written.
  small.dwSize = 8;
  EXPECT_FALSE(Process32First(snapshot, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  PROCESSENTRY32 entry;
  EXPECT_TRUE(Process32First(snapshot, &entry));  // this test itself
  files::CloseHandle(snapshot);
  // The entry is still good, so the failure can only come from the closed handle.
  EXPECT_FALSE(Process32Next(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), files::INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
