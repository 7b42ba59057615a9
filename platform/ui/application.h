// The application object of the class library: one per program, derived by
// the program, its start-up (InitInstance), message loop (Run) and end
// (ExitInstance) called by the program's entry, RunApplication. Its help
// file path is the process-wide one (help_path.h).
#pragma once
#include "platform/base/types.h"

namespace qk::ui {

class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Nonzero goes on to Run; 0 ends the program through ExitInstance.
  virtual BOOL InitInstance() { return TRUE; }
  // The thread's message loop until WM_QUIT, then ExitInstance.
  virtual int Run();
  // The program's exit status.
  virtual int ExitInstance() { return 0; }

  // The program's application object, or nullptr.
  static Application* Current();
};

// The program's entry over its application object: InitInstance, then Run's
// result, or ExitInstance's when InitInstance gave 0.
int RunApplication(Application& application);

}  // namespace qk::ui
