// The pool configuration library (QKConfigWizard.dll): the watch over the
// pools heard on the LAN, the pool choice dialog, the configuration wizard
// and the contribution sheet, and the system restart.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "QKInstall.h"

namespace qkinstall {

inline constexpr UINT WM_CUSTOM_DONE = 0x406;
inline constexpr UINT WM_CHOOSENAME_DONE = 0x412;

// Seconds as time() gives them, on the suite's clock: the host time at
// process start plus the clock's seconds since, so a scaled clock scales
// every wait measured with it.
std::time_t ClockTime();

struct CCloudRecord {
  std::string name;
  bool usable1 = true;
  bool usable2 = true;
  DWORD state = 0;  // bit 1: cannot be joined
};
using CloudNameMap = std::map<std::string, CCloudRecord>;

class CCWDCloudWatch {
 public:
  CCWDCloudWatch();
  std::time_t GetStartTime() const { return m_start; }
  // Pools heard so far.
  int GetCloudCount() const;
  const CloudNameMap& GetCloudNameMap() const;

 private:
  std::time_t m_start;
  mutable CloudNameMap m_heard;
};

// Restarts Windows (here: records the call and restarts nothing).
void RestartSystem();

// The library's module handle.
qk::HMODULE ConfigWizardModule();

}  // namespace qkinstall
