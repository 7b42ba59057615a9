/*
 * Checks how built-in libraries are registered, loaded, looked up and freed through the Win32
 * module calls. A library must be registered or already known before LoadLibraryA finds it, each
 * load adds a reference, and only the last free makes the handle stale. Machine settings decide
 * the system folder and can hide a library. Registrations belong to the process and not to the
 * temporary machine, so the tests that register libraries use different names.
 */
#include "platform/process/system_libraries.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"
#include "platform/text/message_module.h"

using namespace qk;

namespace {

// Raised by a load hook; the test that uses it sets it to zero first.
int g_loads = 0;
std::intptr_t Answer() { return 42; }

class SystemLibraries : public ::testing::Test {
 protected:
  void SetUp() override { Fresh({}); }
  // A test that needs other settings calls this again after SetUp. The new directory is created
  // before the old one is deleted, and the machine is then pointed at the new one.
  void Fresh(machine::MachineSettings settings) {
    m_tmp = std::make_unique<testkit::TempDir>("qk-syslib");
    testkit::UseFreshMachine(m_tmp->Path(), settings);
  }
  static std::string PathOf(HMODULE m) {
    char buf[260];
    DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    return std::string(buf, n);
  }
  std::unique_ptr<testkit::TempDir> m_tmp;
};

}  // namespace

TEST_F(SystemLibraries, LoadsAreCountedAndTheLastFreeUnloads) {
  process::RegisterSystemLibrary("QKTESTA.DLL");
  EXPECT_EQ(GetModuleHandleA("qktesta.dll"), nullptr);
  HMODULE first = LoadLibraryA("QKTESTA.DLL");
  ASSERT_NE(first, nullptr);
  // Case, path and the missing extension do not matter; the handle is one.
  EXPECT_EQ(LoadLibraryA("c:\\windows\\system\\qktesta"), first);
  EXPECT_EQ(GetModuleHandleA("QKTestA.dll"), first);
  EXPECT_EQ(PathOf(first), "C:\\WINDOWS\\SYSTEM\\QKTESTA.DLL");

  // Two loads were made above, so the first free leaves the count at one and the second unloads.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("QKTESTA.DLL"), first);  // one reference left
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("QKTESTA.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The stale handle is refused by both calls but with different codes: an invalid handle when
  // freeing, a module not found when asking for its path.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleFileNameA(first, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(SystemLibraries, NTKeepsItsSystemFolder) {
  machine::MachineSettings nt;
  nt.identity = machine::WindowsIdentity::NT;
  Fresh(nt);
  HMODULE m = LoadLibraryA("RICHED32.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(PathOf(m), "C:\\WINNT\\System32\\RICHED32.DLL");
  FreeLibrary(m);
}

TEST_F(SystemLibraries, LoadFailures) {
  // An empty name and a path with nothing after its last backslash count as modules not found,
  // while a null name is a bad parameter.
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {
      {"NOSUCHLIB.DLL", ERROR_MOD_NOT_FOUND},
      {"", ERROR_MOD_NOT_FOUND},
      {"C:\\WINDOWS\\", ERROR_MOD_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(SystemLibraries, AbsentInMachineIniFailsWith126) {
  machine::MachineSettings s;
  // The lower-case key must also match the upper-case full path asked about below, so neither case
  // nor folder counts.
  s.extra["absent"] = {{"riched32.dll", "1"}, {"QKTESTB.DLL", "0"}};
  Fresh(s);
  process::RegisterSystemLibrary("QKTESTB.DLL");
  EXPECT_TRUE(process::IsMarkedAbsent("C:\\WINDOWS\\SYSTEM\\RICHED32.DLL"));
  EXPECT_EQ(LoadLibraryA("RICHED32.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Only 1 marks a file absent.
  HMODULE b = LoadLibraryA("QKTESTB.DLL");
  EXPECT_NE(b, nullptr);
  FreeLibrary(b);
}

TEST_F(SystemLibraries, ExportsByNameAndTheLoadHook) {
  g_loads = 0;
  process::RegisterSystemLibrary("QKTESTC.DLL", {process::ExportOf("Answer", &Answer)}, [] { ++g_loads; });
  EXPECT_EQ(g_loads, 0);
  HMODULE m = LoadLibraryA("QKTESTC.DLL");
  ASSERT_NE(m, nullptr);
  HMODULE again = LoadLibraryA("QKTESTC.DLL");
  EXPECT_EQ(g_loads, 1);  // only the load from unloaded runs it

  FARPROC p = GetProcAddress(m, "Answer");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p(), 42);
  EXPECT_EQ(GetProcAddress(m, "answer"), nullptr);  // export names keep their case
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // In Win32 a pointer value this small is an ordinal, not a name; the library exports by name
  // only, so the lookup fails.
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<const char*>(1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // With a null module the error concerns the module, even though the name is a valid export
  // elsewhere.
  EXPECT_EQ(GetProcAddress(nullptr, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A hook set while the library is loaded runs at once.
  int late = 0;
  // Two references are still held here, so the library counts as loaded and late becomes 1 during
  // registration.
  process::RegisterSystemLibrary("QKTESTC.DLL", {}, [&late] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_NE(GetProcAddress(m, "Answer"), nullptr);  // extending keeps the exports

  FreeLibrary(again);
  FreeLibrary(m);
  EXPECT_EQ(GetProcAddress(m, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  ASSERT_NE(LoadLibraryA("QKTESTC.DLL"), nullptr);  // loaded again: the hook again
  EXPECT_EQ(late, 2);
  FreeLibrary(m);
}
