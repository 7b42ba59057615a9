#include "startutils.h"

#include <gtest/gtest.h>

#include "foundation/QKRegKey.h"
#include "platform/base/testing/temp_machine.h"

namespace {

using namespace qk;
using namespace qk::foundation;

TEST(SafeTime, DefaultCapAndType) {
  testkit::TempDir dir("qk-safetime");
  testkit::UseFreshMachine(dir.Path() / "m");
  QKRegKey loader("Loader", QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
  struct Case {
    const char* name;
    std::function<void()> seed;
    DWORD expected;
  };
  const Case cases[] = {
      {"missing", [&] { loader.DeleteValue("SafeTime"); }, 300000},
      {"a string", [&] { loader.SetString("SafeTime", "2000"); }, 300000},
      {"zero", [&] { loader.SetDword("SafeTime", 0); }, 0},
      {"the cap", [&] { loader.SetDword("SafeTime", 86400000); }, 86400000},
      {"above the cap", [&] { loader.SetDword("SafeTime", 86400001); }, 86400000},
      {"the largest", [&] { loader.SetDword("SafeTime", 0xFFFFFFFF); }, 86400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.seed();
    EXPECT_EQ(startup::ReadSafeTime(), c.expected);
  }
}

}  // namespace
