// The proxy's dial-up line on the simulated Remote Access line, in this
// process: dial on demand, the state the connects and the status page read,
// failures and redials, a line of another entry, adoption, drops, the idle
// hang-up of the sweep, and hang-ups racing the notification thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "connections.h"
#include "dialup.h"
#include "platform/base/machine.h"
#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "platform/sync/clock.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::proxy;

namespace {

constexpr const char* kEntry = "Net-Server";

// A line without the modem's delays.
ras::LineCourse Quick() {
  ras::LineCourse course;
  course.dialTime = 0;
  course.authTime = 0;
  return course;
}

// Polls every 2 ms and counts the sleeps, not the time that passed, so realMs is a minimum. The
// last call catches a change made during the final sleep.
template <class Pred>
bool WaitFor(Pred pred, int realMs = 10000) {
  for (int waited = 0; waited < realMs; waited += 2) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

ras::RASDIALPARAMS Params(const char* entry) {
  ras::RASDIALPARAMS p{};
  std::strcpy(p.szEntryName, entry);
  std::strcpy(p.szUserName, "member");
  std::strcpy(p.szPassword, "dial-secret");
  return p;
}

// Dial state lives in globals and in the simulated line, so SetUp resets the former and builds a
// fresh machine root for the latter. Tests drive DialIsp, HangUpModem and the sweep directly, then
// read the globals and the line list.
class Dialup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qk-proxy-dialup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    machine::CreateMachineRoot(root_, {});
    machine::Machine::Use(root_);
    for (const char* name : {kEntry, "Other-ISP"}) {
      ras::RASDIALPARAMS p = Params(name);
      ASSERT_EQ(ras::RasSetEntryDialParams(nullptr, &p, FALSE), 0u);
      ASSERT_TRUE(ras::SetLineCourse(name, Quick()));
    }
    // 3 s of hang-up settling take 60 real ms.
    sync::Clock::SetScale(50.0);
    Context().dialupMode = 1;
    Context().dialupInactivityTimeout = 1200;
    SetDialParams(Params(kEntry));
    // These values mean no line, no error and no client yet. They are process-wide, so without the
    // reset one test's outcome would reach the next.
    ModemState = 0;
    RasConnState = -1;
    DialErrorCode = 0;
    CClientToPSConnections::ClientConnectionCount = 0;
    CClientToPSConnections::LastClientDisconnectTime = -1;
  }
  void TearDown() override {
    // The proxy's line and the user's lines go while the machine root and the fast clock are still
    // in place.
    HangUpModem();
    for (auto h : userLines_) ras::RasHangUp(h);
    Context().dialupMode = 0;
    sync::Clock::SetScale(1.0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void Course(const ras::LineCourse& course, const char* entry = kEntry) {
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(ras::SetLineCourse(entry, course));
  }
  // A line dialled outside the proxy (the user, or another program).
  ras::HRASCONN UserDial(const char* entry) {
    ras::RASDIALPARAMS p = Params(entry);
    ras::HRASCONN h = nullptr;
    // Without a notifier RasDial is synchronous, so the line is already connected when the handle
    // comes back.
    EXPECT_EQ(ras::RasDial(nullptr, nullptr, &p, 0, nullptr, &h), 0u);
    userLines_.push_back(h);
    return h;
  }
  static std::vector<ras::RASCONN> Listed() {
    ras::RASCONN list[4];
    DWORD bytes = sizeof list, count = 0;
    EXPECT_EQ(ras::RasEnumConnections(list, &bytes, &count), 0u);
    return std::vector<ras::RASCONN>(list, list + count);
  }
  static int LineState(ras::HRASCONN h) {
    ras::RASCONNSTATUS s{};
    // -1 means the handle is gone. A dropped line that nobody has hung up still answers, with
    // RASCS_Disconnected.
    return ras::RasGetConnectStatus(h, &s) == 0 ? static_cast<int>(s.rasconnstate) : -1;
  }
  fs::path root_;
  std::vector<ras::HRASCONN> userLines_;
};

TEST_F(Dialup, OffMeansNoDial) {
  Context().dialupMode = 0;
  // 1 lets the client go on; it does not promise that a line exists.
  EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ras::DialCount(kEntry), 0);
  EXPECT_EQ(HangUpModem(), 0) << "no line held";
}

TEST_F(Dialup, FirstClientDialsOnceAndLaterOnesDuringTheDialDoNot) {
  ras::LineCourse course = Quick();
  // Both stages are long so that the three further calls below arrive while the dial is still
  // under way.
  course.dialTime = 20000;
  course.authTime = 20000;
  Course(course);
  EXPECT_EQ(DialIsp(), 1);
  // ModemState is 1 from the dial through authentication, 3 once connected and 0 without a line.
  EXPECT_EQ(ModemState, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ras::DialCount(kEntry), 1);
  EXPECT_EQ(ModemState, 1);
  ASSERT_TRUE(WaitFor([] { return RasConnState == ras::RASCS_Authenticate; }));
  EXPECT_EQ(ModemState, 1);
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));
  EXPECT_EQ(RasConnState, ras::RASCS_Connected);
  EXPECT_EQ(DialErrorCode, 0);
  // With the line up, DialIsp again returns 1 and the dial count stays at 1.
  EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ras::DialCount(kEntry), 1);
  EXPECT_EQ(ras::ConnectedLineAddresses().size(), 1u);
}

struct Failed {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  DWORD error;
};

class DialupFailure : public Dialup, public ::testing::WithParamInterface<Failed> {};

TEST_P(DialupFailure, ErrorIsKeptTheLineReleasedAndTheNextClientDialsAgain) {
  ras::LineCourse course = Quick();
  // One result per dial: the first fails with the parameter's error, the second succeeds.
  course.results = {GetParam().error, 0};
  course.dialTime = 1000;
  course.authTime = 1000;
  course.hangUpTime = 0;
  Course(course);
  EXPECT_EQ(DialIsp(), 1);
  ASSERT_TRUE(WaitFor([&] { return DialErrorCode == static_cast<int>(GetParam().error); }));
  // The release happens on the notification thread, so all three signs are awaited together before
  // the main thread goes on.
  ASSERT_TRUE(WaitFor([] { return ModemState == 0 && RasConnState == -1 && Listed().empty(); }));
  EXPECT_EQ(HangUpModem(), 0) << "the notification already released the line";

  // The port may still be resetting for a moment: such a client is refused
  // without a dial.
  ASSERT_TRUE(WaitFor([] { return DialIsp() == 1; }));
  // WaitFor stops at the first 1, and refused tries are not counted: one failed dial plus one good
  // one make 2.
  EXPECT_EQ(ras::DialCount(kEntry), 2);
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));
  EXPECT_EQ(DialErrorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, DialupFailure,
                         ::testing::Values(Failed{"Busy", ras::ERROR_LINE_BUSY},
                                           Failed{"NoAnswer", ras::ERROR_NO_ANSWER},
                                           Failed{"Authentication", ras::ERROR_AUTHENTICATION_FAILURE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialup, DialRefusedAtOnce) {
  // The port of a line just hung up elsewhere is still resetting.
  ras::LineCourse course = Quick();
  // Keeps the port resetting for the rest of the test, so that DialIsp cannot succeed by waiting a
  // little.
  course.hangUpTime = 10000000;
  Course(course);
  ras::RASDIALPARAMS p = Params(kEntry);
  ras::HRASCONN h = nullptr;
  // Dialled and hung up directly through RAS, so the proxy itself holds no line when DialIsp is
  // refused.
  ASSERT_EQ(ras::RasDial(nullptr, nullptr, &p, 0, nullptr, &h), 0u);
  ASSERT_EQ(ras::RasHangUp(h), 0u);
  EXPECT_EQ(DialIsp(), 0);
  EXPECT_EQ(DialErrorCode, static_cast<int>(ras::ERROR_PORT_DISCONNECTED));
  EXPECT_EQ(ModemState, 0);

  // An entry the phone book does not have (any more).
  SetDialParams(Params("Removed-ISP"));
  EXPECT_EQ(DialIsp(), 0);
  EXPECT_EQ(DialErrorCode, static_cast<int>(ras::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
  EXPECT_EQ(ModemState, 0);
}

TEST_F(Dialup, LineOfAnotherEntryIsNeitherUsedNorHungUp) {
  ras::HRASCONN other = UserDial("Other-ISP");
  EXPECT_EQ(DialIsp(), 0);
  EXPECT_EQ(DialErrorCode, static_cast<int>(ras::ERROR_PORT_ALREADY_OPEN));
  EXPECT_EQ(ModemState, 0);
  EXPECT_EQ(RasConnState, -1);
  EXPECT_EQ(ras::DialCount(kEntry), 0);
  // Returns 0 because the proxy holds nothing; the next check shows that the other line survived
  // the call.
  EXPECT_EQ(HangUpModem(), 0);
  EXPECT_EQ(LineState(other), ras::RASCS_Connected);
}

TEST_F(Dialup, LineDialledByTheUserIsAdoptedAndHungUpOnce) {
  // The case differs from kEntry on purpose: entry names must match regardless of case for the
  // line to be adopted.
  ras::HRASCONN user = UserDial("net-SERVER");
  EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ModemState, 3);
  EXPECT_EQ(RasConnState, ras::RASCS_Connected);
  EXPECT_EQ(ras::DialCount(kEntry), 1) << "only the user's own dial";
  EXPECT_EQ(HangUpModem(), 0);
  EXPECT_EQ(ModemState, 0);
  EXPECT_EQ(RasConnState, -1);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(LineState(user), -1);
  EXPECT_EQ(HangUpModem(), 0);
  // The proxy has already hung this handle up, so TearDown must not do it again.
  userLines_.clear();
}

TEST_F(Dialup, LineThatDropsOrGoesIsNoticedAndDialledAgain) {
  ras::LineCourse course = Quick();
  course.dropAfter = 5000;
  course.hangUpTime = 0;
  Course(course);
  EXPECT_EQ(DialIsp(), 1);
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));
  // Taken before the drop, so that the old line can still be told from its successor after the
  // redial.
  const ras::HRASCONN first = Listed().at(0).hrasconn;
  ASSERT_TRUE(WaitFor([&] { return LineState(first) == ras::RASCS_Disconnected; }));
  EXPECT_EQ(ModemState, 3) << "a drop is only found at the next client";
  EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ras::DialCount(kEntry), 2);
  EXPECT_EQ(LineState(first), -1) << "the dropped line was hung up";
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));

  // Hung up by someone else: no connection at all.
  course.dropAfter = 0;
  Course(course);
  ASSERT_EQ(ras::RasHangUp(Listed().at(0).hrasconn), 0u);
  EXPECT_EQ(DialIsp(), 1);
  EXPECT_EQ(ras::DialCount(kEntry), 3);
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));
}

TEST_F(Dialup, SweepHangsUpAfterTheTimeoutCountedFromTheLastDisconnect) {
  EXPECT_EQ(DialIsp(), 1);
  ASSERT_TRUE(WaitFor([] { return ModemState == 3; }));
  // Never a client that finished: the line stays.
  sync::Clock::Step(3600 * 1000);
  // An hour exceeds the 1200 s timeout, but a disconnect time of -1 gives the sweep nothing to
  // count from.
  CClientToPSConnections::InactivityTimerExpired();
  EXPECT_EQ(Listed().size(), 1u);

  // The idle time is again long past the timeout; only the client count of 1 holds the line.
  CClientToPSConnections::ClientConnectionCount = 1;
  CClientToPSConnections::LastClientDisconnectTime = Now();
  sync::Clock::Step(3600 * 1000);
  CClientToPSConnections::InactivityTimerExpired();
  EXPECT_EQ(Listed().size(), 1u) << "a client is still there";

  CClientToPSConnections::ClientConnectionCount = 0;
  CClientToPSConnections::LastClientDisconnectTime = Now();
  // 900 s is short of 1200 s. The 300 s margin absorbs the running clock, which at scale 50 needs
  // 6 real seconds to cover it.
  sync::Clock::Step((1200 - 300) * 1000);
  CClientToPSConnections::InactivityTimerExpired();
  EXPECT_EQ(Listed().size(), 1u) << "not yet";
  EXPECT_EQ(ModemState, 3);
  // Together 1300 s have now passed since the disconnect, which is over the limit.
  sync::Clock::Step(400 * 1000);
  CClientToPSConnections::InactivityTimerExpired();
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(ModemState, 0);
  // Back to -1, so later sweeps do not count from a disconnect that was already dealt with.
  EXPECT_EQ(CClientToPSConnections::LastClientDisconnectTime, -1);
}

// The notification thread hangs a failed dial up while the main thread
// hangs up too: the line goes once and no hang-up meets a handle gone.
TEST_F(Dialup, HangUpsRacingTheNotificationReleaseTheLineOnce) {
  ras::LineCourse course = Quick();
  course.results = {ras::ERROR_LINE_BUSY};
  course.hangUpTime = 0;
  for (int round = 0; round < 12; ++round) {
    // At scale 50, the sleep of round * 100 µs below is round * 5 ms on the simulated clock, the
    // same figure as dialTime. Each round thus aims the hang-up near the moment the dial fails:
    // round 4 has 20 for both.
    course.dialTime = round * 5;
    Course(course);
    // A line left from the previous round could be found by DialIsp in place of a new dial.
    ASSERT_TRUE(WaitFor([] { return Listed().empty(); }));
    // The result is not checked, since the conditions below must hold whether or not a dial began.
    DialIsp();
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    // Must be 0 whichever thread releases the line first; an error here would mean a hang-up on a
    // handle already gone.
    EXPECT_EQ(HangUpModem(), 0) << round;
    ASSERT_TRUE(WaitFor([] { return ModemState == 0 && Listed().empty(); })) << round;
  }
}

}  // namespace
