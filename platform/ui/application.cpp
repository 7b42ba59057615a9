/*
 * Keeps the program's one current application object in an atomic pointer and runs it from
 * start-up to exit status.
 */
#include "platform/ui/application.h"

#include <atomic>

#include "platform/windows/window.h"

namespace qk::ui {

namespace {
std::atomic<Application*> g_application{nullptr};
}

Application::Application() {
  Application* none = nullptr;
  // Takes the place only when it is empty, so a second object does not displace the first.
  g_application.compare_exchange_strong(none, this);
}

Application::~Application() {
  Application* self = this;
  // Clears the pointer only if it holds this object.
  g_application.compare_exchange_strong(self, nullptr);
}

int Application::Run() {
  windows::RunMessageLoop();
  return ExitInstance();
}

Application* Application::Current() { return g_application.load(); }

int RunApplication(Application& application) {
  if (!application.InitInstance()) return application.ExitInstance();
  return application.Run();
}

}  // namespace qk::ui
