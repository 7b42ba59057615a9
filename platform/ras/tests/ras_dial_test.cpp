// Dialling on the simulated line: notifications and their order, status,
// the connection list, hang-up and the port's reset, drops, and the dial-up
// adapter that a connected line brings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/net/adapters.h"
#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "platform/sync/clock.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ras;

namespace {

// A line without the modem's delays.
LineCourse Quick() {
  LineCourse course;
  course.dialTime = 0;
  course.authTime = 0;
  return course;
}

struct Note {
  int state;
  DWORD error;
  std::thread::id thread;
};

// Guards g_notes, which Record fills on another thread while the test's thread reads it.
std::mutex g_notesLock;
std::vector<Note> g_notes;
HRASCONN g_hangUpFromNote = nullptr;  // hang this up inside the error notification
// 99 means that no hang-up was made from a notification yet; HangUpInsideTheErrorNotification
// waits for it to change.
DWORD g_hangUpResult = 99;

// The notifier given to RasDial as type 1. It keeps each state with the thread it came on, and
// when an error arrives while g_hangUpFromNote is set, it hangs up from within the call.
void Record(HRASCONN, UINT message, RASCONNSTATE state, DWORD error, DWORD) {
  EXPECT_EQ(message, WM_RASDIALEVENT);
  {
    std::lock_guard<std::mutex> lock(g_notesLock);
    g_notes.push_back({state, error, std::this_thread::get_id()});
  }
  // g_notesLock is already released here, so Notes() on the test's thread is not held up while
  // RasHangUp runs.
  if (error && g_hangUpFromNote) g_hangUpResult = RasHangUp(g_hangUpFromNote);
}

// Returns a copy, so the caller can go through it while further notes arrive.
std::vector<Note> Notes() {
  std::lock_guard<std::mutex> lock(g_notesLock);
  return g_notes;
}

// Real-time bound for a wait; the clock runs fast in these tests.
template <class Pred>
bool WaitFor(Pred pred, int realMs = 5000) {
  // waited adds up the nominal 2 ms sleeps, not the time pred takes: 5000 allows 2500 tries, and
  // the real wait can be longer.
  for (int waited = 0; waited < realMs; waited += 2) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last try, for a condition that came true during the final sleep.
  return pred();
}

// Gives each test a fresh machine root with two entries, Net-Server and Other-ISP, both on a line
// without delays, and a clock that runs ten times as fast. TearDown hangs up whatever is in held_,
// so a test that has hung up its own connection clears the list.
class Dial : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qk-ras-dial-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    machine::CreateMachineRoot(root_, {});
    machine::Machine::Use(root_);
    for (const char* name : {"Net-Server", "Other-ISP"}) {
      RASDIALPARAMS p{};
      std::strcpy(p.szEntryName, name);
      std::strcpy(p.szPhoneNumber, "5550100");
      ASSERT_EQ(RasSetEntryDialParams(nullptr, &p, TRUE), 0u);
      ASSERT_TRUE(SetLineCourse(name, Quick()));
    }
    sync::Clock::SetScale(10.0);
    // The notes are global and outlive a test, so those of the test before must go.
    std::lock_guard<std::mutex> lock(g_notesLock);
    g_notes.clear();
    g_hangUpFromNote = nullptr;
  }
  void TearDown() override {
    for (HRASCONN h : held_) RasHangUp(h);
    sync::Clock::SetScale(1.0);
    // With an error_code a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  RASDIALPARAMS Params(const char* entry = "Net-Server") {
    RASDIALPARAMS p{};
    std::strcpy(p.szEntryName, entry);
    std::strcpy(p.szUserName, "member");
    std::strcpy(p.szPassword, "line-secret");
    return p;
  }
  // Dials with a notifier, so RasDial returns while the line is still on its way and Record
  // receives the states. h starts null because RasDial refuses a variable that already holds a
  // handle with 87. The new handle goes into held_ for TearDown.
  HRASCONN DialAsync(const LineCourse& course, const char* entry = "Net-Server") {
    EXPECT_TRUE(SetLineCourse(entry, course));
    RASDIALPARAMS p = Params(entry);
    HRASCONN h = nullptr;
    EXPECT_EQ(RasDial(nullptr, nullptr, &p, 1, reinterpret_cast<void*>(&Record), &h), 0u);
    EXPECT_NE(h, nullptr);
    held_.push_back(h);
    return h;
  }
  // *result is the return code of the query itself; the connection's own error is in the status,
  // as dwError.
  static RASCONNSTATUS Status(HRASCONN h, DWORD* result = nullptr) {
    RASCONNSTATUS s{};
    DWORD r = RasGetConnectStatus(h, &s);
    if (result) *result = r;
    return s;
  }
  // Four records are more than the tests here have open at once, which is two.
  static std::vector<RASCONN> Listed() {
    RASCONN list[4];
    DWORD bytes = sizeof list, count = 0;
    EXPECT_EQ(RasEnumConnections(list, &bytes, &count), 0u);
    return std::vector<RASCONN>(list, list + count);
  }
  fs::path root_;
  std::vector<HRASCONN> held_;
};

std::vector<int> States(const std::vector<Note>& notes) {
  std::vector<int> out;
  for (const auto& n : notes) out.push_back(n.state);
  return out;
}

TEST_F(Dial, ConnectsThroughTheStatesOnTheRemoteAccessThread) {
  LineCourse course = Quick();
  // Both phases get a duration so that the checks after the dial still find the line short of
  // RASCS_Connected.
  course.dialTime = 400;
  course.authTime = 400;
  course.address = "127.0.0.5";
  HRASCONN h = DialAsync(course);
  // Listed from the start, with the state it is in.
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].hrasconn, h);
  EXPECT_STREQ(listed[0].szEntryName, "Net-Server");
  EXPECT_LT(Status(h).rasconnstate, RASCS_Connected);
  EXPECT_TRUE(ConnectedLineAddresses().empty());

  ASSERT_TRUE(WaitFor([&] { return Status(h).rasconnstate == RASCS_Connected; }));
  // The notes are waited for separately, since they arrive on another thread than the one that
  // polls the status.
  ASSERT_TRUE(WaitFor([&] { return Notes().size() == 9; }));
  const auto notes = Notes();
  // Nine notes: 0 to 6, then 14, then 0x2000, which is RASCS_Connected. The numbers rise along the
  // course, which is why the less-than check above can stand for "not connected yet".
  EXPECT_EQ(States(notes), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 14, 0x2000}));
  for (const auto& n : notes) {
    EXPECT_EQ(n.error, 0u);
    EXPECT_NE(n.thread, std::this_thread::get_id());
  }
  // The dial went out as Net-Server, so this also checks that the count ignores case.
  EXPECT_EQ(DialCount("net-server"), 1);

  // The dial-up adapter has the line's address, and it can be bound.
  in_addr five{};
  inet_pton(AF_INET, "127.0.0.5", &five);
  EXPECT_EQ(ConnectedLineAddresses(), (std::vector<std::uint32_t>{five.s_addr}));
  bool found = false;
  for (const auto& a : net::MemberAdapters())
    if (a.address == five.s_addr) found = a.pointToPoint && a.hardware == net::kDialupHardware;
  EXPECT_TRUE(found);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  // sin_port stays 0, so the system picks a free port and the bind tests the address alone.
  local.sin_family = AF_INET;
  local.sin_addr = five;
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ::close(s);

  EXPECT_EQ(RasHangUp(h), 0u);
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(ConnectedLineAddresses().empty());
  // The first hang-up ended the handle, so a second one is refused; held_ is then cleared to keep
  // TearDown from using it again.
  EXPECT_EQ(RasHangUp(h), ERROR_INVALID_HANDLE_RAS);
  held_.clear();
}

TEST_F(Dial, AdapterListedInTheIniWithoutAnAddressTakesTheLine) {
  machine::MachineSettings settings;
  settings.extra["adapters"] = {{"card", "127.0.0.3/255.0.0.0 00-20-af-12-34-56"}, {"modem", "none ppp"}};
  // The phone book that SetUp wrote has to survive this second call, since DialAsync dials
  // Net-Server from it.
  machine::CreateMachineRoot(root_, settings);
  machine::Machine::Use(root_);
  LineCourse course = Quick();
  course.address = "127.0.0.6";
  HRASCONN h = DialAsync(course);
  ASSERT_TRUE(WaitFor([&] { return Status(h).rasconnstate == RASCS_Connected; }));
  const auto adapters = net::MemberAdapters();
  // Still two adapters: the line's address goes into the listed modem instead of bringing a third.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].name, "modem");
  in_addr six{};
  inet_pton(AF_INET, "127.0.0.6", &six);
  EXPECT_EQ(adapters[1].address, six.s_addr);
}

struct Failure {
  const char* name;
  DWORD error;
  int failState;  // -1: by the error
  // All states notified, in order; the last one carries the error.
  std::vector<int> states;
};

class DialFailure : public Dial, public ::testing::WithParamInterface<Failure> {};

TEST_P(DialFailure, ErrorComesInItsStateAndTheConnectionWaitsForItsHangUp) {
  const Failure& f = GetParam();
  LineCourse course = Quick();
  course.results = {f.error};
  course.failState = f.failState;
  course.dialTime = 100;
  course.authTime = 100;
  HRASCONN h = DialAsync(course);
  ASSERT_TRUE(WaitFor([&] { return !Notes().empty() && Notes().back().error != 0; }));
  const auto notes = Notes();
  EXPECT_EQ(States(notes), f.states);
  EXPECT_EQ(notes.back().error, f.error);
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) EXPECT_EQ(notes[i].error, 0u);
  const RASCONNSTATUS s = Status(h);
  EXPECT_EQ(s.rasconnstate, f.states.back());
  EXPECT_EQ(s.dwError, f.error);
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_TRUE(ConnectedLineAddresses().empty());
  EXPECT_EQ(RasHangUp(h), 0u);
  held_.clear();
  // Nothing more comes after the error.
  sync::Clock::Sleep(500);
  EXPECT_EQ(Notes().size(), notes.size());
}

// A busy or unanswered line fails in state 2, which therefore comes twice, first without the error
// and then with it. A refused authentication is reported once, in state 6. The last case uses
// failState to move the no-answer error to state 5, so there 5 comes twice.
INSTANTIATE_TEST_SUITE_P(
    Errors, DialFailure,
    ::testing::Values(Failure{"Busy", ERROR_LINE_BUSY, -1, {0, 1, 2, 2}},
                      Failure{"NoAnswer", ERROR_NO_ANSWER, -1, {0, 1, 2, 2}},
                      Failure{"Authentication", ERROR_AUTHENTICATION_FAILURE, -1, {0, 1, 2, 3, 4, 5, 6}},
                      Failure{"InAuthenticate", ERROR_NO_ANSWER, 5, {0, 1, 2, 3, 4, 5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hang-up is made on the notifying thread, inside the very call that reports the busy line. A
// RasHangUp that waited for that call to end would never return.
TEST_F(Dial, HangUpInsideTheErrorNotification) {
  LineCourse course = Quick();
  course.results = {ERROR_LINE_BUSY};
  HRASCONN h = DialAsync(course);
  g_hangUpFromNote = h;
  ASSERT_TRUE(WaitFor([&] { return g_hangUpResult != 99; }));
  EXPECT_EQ(g_hangUpResult, 0u);
  EXPECT_TRUE(Listed().empty());
  held_.clear();
}

TEST_F(Dial, NoNotificationAfterAHangUpMidDial) {
  LineCourse course = Quick();
  course.dialTime = 200;
  course.authTime = 200;
  HRASCONN h = DialAsync(course);
  // Three of the nine notes of a full course: the dial is under way but not finished.
  ASSERT_TRUE(WaitFor([&] { return Notes().size() >= 3; }));
  EXPECT_EQ(RasHangUp(h), 0u);
  held_.clear();
  // Counted only after RasHangUp has returned, because notes may still arrive until then.
  const std::size_t seen = Notes().size();
  // 800 outlasts dialTime and authTime together (400), so the rest of the course would have shown
  // up by now.
  sync::Clock::Sleep(800);
  EXPECT_EQ(Notes().size(), seen);
  DWORD result = 0;
  Status(h, &result);
  EXPECT_EQ(result, ERROR_INVALID_HANDLE_RAS);
}

TEST_F(Dial, PortResetsAfterAHangUpAndEachEntryHasItsOwn) {
  LineCourse course = Quick();
  // Keeps the port busy for a while after the hang-up, so that the dial made right after it is
  // still refused with 602.
  course.hangUpTime = 300;
  ASSERT_TRUE(SetLineCourse("Net-Server", course));
  RASDIALPARAMS p = Params();
  HRASCONN h = nullptr;
  ASSERT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &h), 0u);  // no notifier: over when it returns
  EXPECT_EQ(Status(h).rasconnstate, RASCS_Connected);
  HRASCONN again = nullptr;
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &again), ERROR_PORT_ALREADY_OPEN);
  // A dial refused at the port gives no handle, unlike one that fails on the line, which leaves a
  // handle to hang up.
  EXPECT_EQ(again, nullptr);

  // A second entry dials beside it; a one-record list is then too small.
  RASDIALPARAMS other = Params("Other-ISP");
  HRASCONN second = nullptr;
  ASSERT_EQ(RasDial(nullptr, nullptr, &other, 0, nullptr, &second), 0u);
  RASCONN one[1];
  DWORD bytes = sizeof one, count = 0;
  EXPECT_EQ(RasEnumConnections(one, &bytes, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 2 * sizeof(RASCONN));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(RasHangUp(second), 0u);

  EXPECT_EQ(RasHangUp(h), 0u);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &again), ERROR_PORT_ALREADY_OPEN);
  // Polls by dialling: each try gets 602 until the port has reset, and the first 0 ends the wait
  // with the connection open in again. It is set to null before each try because RasDial refuses a
  // handle that is already set.
  ASSERT_TRUE(WaitFor([&] {
    again = nullptr;
    return RasDial(nullptr, nullptr, &p, 0, nullptr, &again) == 0;
  }));
  held_.push_back(again);
  EXPECT_EQ(DialCount("Net-Server"), 2) << "a dial refused with 602 is not counted";
}

TEST_F(Dial, ResultsGoPerDialAndTheLastRepeats) {
  LineCourse course = Quick();
  // The first dial takes the busy result and the second the 0; the third finds the list used up
  // and gets the last result, 0, again.
  course.results = {ERROR_LINE_BUSY, 0};
  // Without a reset time the port is free for the next round of the loop, which would otherwise
  // get 602.
  course.hangUpTime = 0;
  ASSERT_TRUE(SetLineCourse("Net-Server", course));
  RASDIALPARAMS p = Params();
  for (DWORD expected : {DWORD{ERROR_LINE_BUSY}, DWORD{0}, DWORD{0}}) {
    HRASCONN h = nullptr;
    EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &h), expected);
    ASSERT_NE(h, nullptr);  // set even after the error: the caller hangs up
    EXPECT_EQ(RasHangUp(h), 0u);
  }
  EXPECT_EQ(DialCount("Net-Server"), 3);
}

TEST_F(Dial, LineThatDropsIsDisconnectedUntilHungUp) {
  LineCourse course = Quick();
  // Late enough to see the line's address before the drop, yet soon over on the fast clock.
  course.dropAfter = 5000;
  course.address = "127.0.0.7";
  HRASCONN h = DialAsync(course);
  ASSERT_TRUE(WaitFor([&] { return !Notes().empty() && Notes().back().state == RASCS_Connected; }));
  EXPECT_EQ(ConnectedLineAddresses().size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return Status(h).rasconnstate == RASCS_Disconnected; }));
  EXPECT_EQ(Status(h).dwError, ERROR_PORT_DISCONNECTED);
  EXPECT_TRUE(ConnectedLineAddresses().empty());
  // The dropped line has lost its address but keeps its place in the list; TearDown hangs it up.
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_EQ(States(Notes()).back(), 0x2000) << "a drop is not notified";
}

TEST_F(Dial, BadArguments) {
  RASDIALPARAMS p = Params();
  HRASCONN h = nullptr;
  EXPECT_EQ(RasDial(nullptr, nullptr, nullptr, 0, nullptr, &h), 87u);
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, nullptr), 87u);
  // The variable must be null on entry; the 1 plays a leftover handle.
  HRASCONN set = reinterpret_cast<HRASCONN>(1);
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &set), 87u);
  // Record is a usable notifier, so it is the type 2 that is refused.
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 2, reinterpret_cast<void*>(&Record), &h), 87u);
  RASDIALPARAMS badSize = p;
  badSize.dwSize = 12;
  EXPECT_EQ(RasDial(nullptr, nullptr, &badSize, 0, nullptr, &h), ERROR_INVALID_SIZE);
  RASDIALPARAMS unknown = Params("Nowhere");
  EXPECT_EQ(RasDial(nullptr, nullptr, &unknown, 0, nullptr, &h), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(DialCount("Nowhere"), 0);

  RASCONNSTATUS s{};
  EXPECT_EQ(RasGetConnectStatus(reinterpret_cast<HRASCONN>(12345), &s), ERROR_INVALID_HANDLE_RAS);
  // The same unknown handle now gives 632, so the size is checked before the handle.
  s.dwSize = 3;
  EXPECT_EQ(RasGetConnectStatus(reinterpret_cast<HRASCONN>(12345), &s), ERROR_INVALID_SIZE);
  EXPECT_EQ(RasHangUp(nullptr), ERROR_INVALID_HANDLE_RAS);
  RASCONN list[1];
  list[0].dwSize = 4;
  DWORD bytes = sizeof list, count = 0;
  EXPECT_EQ(RasEnumConnections(list, &bytes, &count), ERROR_INVALID_SIZE);
  // Unlike RasEnumEntriesA, which takes a null buffer as a size query, this call refuses one.
  EXPECT_EQ(RasEnumConnections(nullptr, &bytes, &count), 87u);
}

// A line is the member's: another process finds it, and a dial whose
// process went away mid-way leaves nothing behind.
TEST_F(Dial, LinesOfOtherProcesses) {
  LineCourse slow;
  // So long that the child's second dial is still under way when the child exits.
  slow.dialTime = 1000000;
  ASSERT_TRUE(SetLineCourse("Other-ISP", slow));
  const pid_t child = ::fork();
  // The child reports by its exit code alone. _exit ends it on the spot, so it never returns into
  // gtest, whose TearDown would delete the root the parent still uses.
  if (child == 0) {
    RASDIALPARAMS p = Params();
    HRASCONN h = nullptr;
    const DWORD connected = RasDial(nullptr, nullptr, &p, 0, nullptr, &h);
    RASDIALPARAMS o = Params("Other-ISP");
    HRASCONN dialling = nullptr;
    const DWORD started = RasDial(nullptr, nullptr, &o, 1, reinterpret_cast<void*>(&Record), &dialling);
    ::_exit(connected == 0 && started == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto listed = Listed();
  // The finished line outlives the child, while the half-made dial to Other-ISP went with it. The
  // parent hangs up with the handle it reads from the list.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_STREQ(listed[0].szEntryName, "Net-Server");
  EXPECT_EQ(Status(listed[0].hrasconn).rasconnstate, RASCS_Connected);
  EXPECT_EQ(RasHangUp(listed[0].hrasconn), 0u);
}

TEST(RasErrorTexts, TheDialErrorsHaveTexts) {
  for (UINT code : {602u, 603u, 623u, 628u, 676u, 678u, 691u}) {
    char text[512] = {};
    EXPECT_EQ(RasGetErrorString(code, text, sizeof text), 0u) << code;
    EXPECT_GT(std::strlen(text), 10u) << code;
    // A return of 0 does not prove a text of its own: 799 gives 0 as well, with a text that merely
    // contains the number.
    EXPECT_EQ(std::string(text).find("Unknown"), std::string::npos) << code;
  }
}

}  // namespace
