#include "startup/service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/testing/temp_machine.h"
#include "platform/windows/window.h"

namespace {

using namespace qk;
using namespace qk::startup;
namespace win = qk::windows;

constexpr const char* kClass = "TESTSERVICE-CLASS";

// A body that runs until released (or returns at once), and a Stop that
// only counts.
class TestService : public DService {
 public:
  explicit TestService(bool returnAtOnce = false) : DService("TestService", kClass), m_returnAtOnce(returnAtOnce) {}

  void Run(DWORD, char**) override {
    ran = true;
    if (!m_returnAtOnce) sync::WaitForSingleObject(release, INFINITE);
    // The body takes a while to wind down after its release.
    if (!m_returnAtOnce) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bodyEnded = true;
  }
  bool Stop(DWORD reason) override {
    ++stops;
    lastReason = reason;
    if (releaseOnStop) release.Set();
    return acceptStop;
  }

  sync::Event release{sync::Event::ResetMode::Manual, false};
  std::atomic<bool> ran{false};
  std::atomic<bool> bodyEnded{false};
  std::atomic<int> stops{0};
  std::atomic<DWORD> lastReason{99};
  bool acceptStop = true;
  bool releaseOnStop = false;

 private:
  bool m_returnAtOnce;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_dir.Path() / "m"); }

  // Runs Execute(3) on a thread of its own (the window's thread) and waits
  // until the body runs.
  void Start(TestService& service) {
    m_runner = std::thread([&] { m_result = service.Execute(3); });
    for (int i = 0; i < 2000 && service.State() != SERVICE_RUNNING; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_NE(service.Window(), nullptr);
  }
  DWORD Finish(TestService& service) {
    service.release.Set();
    m_runner.join();
    return m_result;
  }

  testkit::TempDir m_dir{"qk-service"};
  std::thread m_runner;
  std::atomic<DWORD> m_result{0xDEAD};
};

TEST_F(ServiceTest, AWindowOfTheClassMeansAnotherInstanceRunsAndNoWorkerStarts) {
  ASSERT_TRUE(win::RegisterWindowClass(kClass));
  win::HWND other = win::CreateWindow(kClass, "");
  ASSERT_NE(other, nullptr);
  TestService service;
  EXPECT_EQ(service.Execute(3), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_FALSE(service.ran);
  win::DestroyWindow(other);
  win::UnregisterWindowClass(kClass);
}

TEST_F(ServiceTest, OnlyTheFirstInstanceIsRegisteredAndCanRun) {
  TestService first;
  TestService second(true);
  EXPECT_EQ(DService::TheOne(), &first);
  EXPECT_EQ(second.Execute(3), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_FALSE(second.ran);
}

TEST_F(ServiceTest, ModesOutsideTheThreeFailAndTheServiceModeHasNoManager) {
  TestService service(true);
  EXPECT_EQ(service.Execute(7), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  EXPECT_EQ(service.Execute(1), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_FALSE(service.ran);
}

TEST_F(ServiceTest, ConsoleModeRunsTheBodyOnTheCallingThread) {
  TestService service(true);
  EXPECT_EQ(service.Execute(2), 0u);
  EXPECT_TRUE(service.ran);
  EXPECT_EQ(service.Mode(), 2u);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceTest, CloseWhileRunningStopsOnceAndNeverDestroysTheWindow) {
  TestService service;
  Start(service);
  win::HWND window = service.Window();
  EXPECT_EQ(win::SendMessage(window, win::WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(service.stops, 1);
  EXPECT_EQ(service.lastReason, static_cast<DWORD>(kStopReasonStop));
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  // Stop pending: a second close does nothing.
  EXPECT_EQ(win::SendMessage(window, win::WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(service.stops, 1);
  EXPECT_TRUE(win::IsWindow(window));
  EXPECT_EQ(Finish(service), 0u);
}

TEST_F(ServiceTest, ARefusedStopKeepsTheStateRunning) {
  TestService service;
  service.acceptStop = false;
  Start(service);
  win::SendMessage(service.Window(), win::WM_CLOSE, 0, 0);
  EXPECT_EQ(service.stops, 1);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Finish(service), 0u);
}

TEST_F(ServiceTest, EndSessionStopsOnlyAtTheRealEndAndAnswersAfterTheBody) {
  struct Case {
    win::WPARAM wParam;
    win::LPARAM lParam;
    bool stops;
  };
  const Case cases[] = {
      {1, static_cast<win::LPARAM>(0x80000000u), false},  // log-off
      {0, 0, false},                                       // the session goes on
      {1, 0, true},
  };
  TestService service;
  service.releaseOnStop = true;
  Start(service);
  win::HWND window = service.Window();
  int expectedStops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wParam=" << c.wParam << " lParam=" << c.lParam);
    EXPECT_EQ(win::SendMessage(window, win::WM_ENDSESSION, c.wParam, c.lParam), 0);
    if (c.stops) {
      ++expectedStops;
      EXPECT_EQ(service.lastReason, static_cast<DWORD>(kStopReasonShutdown));
      EXPECT_TRUE(service.bodyEnded) << "the answer came before the body ended";
    } else {
      EXPECT_FALSE(service.bodyEnded);
      EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    }
    EXPECT_EQ(service.stops, expectedStops);
  }
  EXPECT_EQ(Finish(service), 0u);
}

TEST_F(ServiceTest, ABodyThatReturnsAtOnceEndsTheLoopAndRemovesWindowAndClass) {
  TestService service(true);
  EXPECT_EQ(service.Execute(0), 0u) << "no instance handle yet: console mode";
  service.SetInstance(reinterpret_cast<HINSTANCE>(1));
  EXPECT_EQ(service.Execute(0), 0u);
  EXPECT_EQ(service.Mode(), 3u);
  EXPECT_TRUE(service.ran);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(service.Window(), nullptr);
  EXPECT_EQ(win::FindWindow(kClass, nullptr), nullptr);
  EXPECT_TRUE(win::RegisterWindowClass(kClass)) << "the class is still registered";
  win::UnregisterWindowClass(kClass);
}

TEST_F(ServiceTest, RequestStopAsksOnlyWhileNeitherStoppedNorStopPending) {
  struct Case {
    DWORD state;
    bool asks;
  };
  const Case cases[] = {{SERVICE_STOPPED, false}, {SERVICE_STOP_PENDING, false}, {SERVICE_RUNNING, true},
                        {SERVICE_START_PENDING, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TestService service(true);
    service.ReportStatus(c.state);
    EXPECT_EQ(service.RequestStop(), c.asks);
    EXPECT_EQ(service.stops, c.asks ? 1 : 0);
    if (c.asks) {
      EXPECT_EQ(service.lastReason, static_cast<DWORD>(kStopReasonRequest));
    }
    service.ReportStatus(kServiceKeepState);
    EXPECT_EQ(service.State(), c.state);
  }
}

TEST_F(ServiceTest, NamesAreCutTo63CharactersAndTheClassDefaultsToTheServiceName) {
  struct Named : DService {
    using DService::DService;
    void Run(DWORD, char**) override {}
    bool Stop(DWORD) override { return true; }
  };
  std::string longName(80, 'n');
  Named a(longName.c_str(), nullptr);
  EXPECT_EQ(std::string(a.ServiceName()), std::string(63, 'n'));
  EXPECT_EQ(std::string(a.WindowClassName()), std::string(63, 'n'));
  Named b(nullptr, nullptr);
  EXPECT_STREQ(b.ServiceName(), "");
}

}  // namespace
