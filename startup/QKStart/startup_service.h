// DStartupService: the starter's body on the service framework. It loads
// the product's drivers and programs and, for an automatic start, waits
// through the safe period before it declares the start safe.
#pragma once
#include <exception>
#include <memory>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "startup/service/service.h"

namespace qk::startup {

inline constexpr const char* kStartupWindowClass = "QKSTARTUP-e362a9b0-09fb-11d1-95fe-00a0c90311bf";

class DStartupService : public DService {
 public:
  // The stop event cannot be made.
  class XResource : public std::exception {};

  DStartupService();
  ~DStartupService() override;

  void Run(DWORD argc, char** argv) override;
  // Signals the stop event, for every reason.
  bool Stop(DWORD reason) override;

  bool m_autostart;
  bool m_noBatch;

 private:
  void RunWin95();
  // 0, or 31 after a failure that ends the load.
  DWORD LoadComponents(process::ProcessHandle* vuroru);

  std::unique_ptr<sync::Event> m_stopEvent;
};

// Waits until SafeTime has passed since the call: 1 when it has, 0 when the
// process ended before, -1 when the stop event came or the wait failed.
int WaitUntilSafe(process::Process* process, sync::Event& stopEvent);

}  // namespace qk::startup
