/*
 * Turns a dial into a list of timed steps and plays them against the connection table that the
 * member's processes share. RasDial adds a row, then plays the steps itself or, given a notifier,
 * queues them for this process's service thread. Either way a step goes through Apply, which looks
 * the row up again, so a hang-up from another process also stops the dial. RasHangUp marks the row
 * as closing, silences the dial's notifications and has the row removed once the port's reset time
 * is over. The file lock guards the table, the service's mutex the queue.
 */
#include "platform/ras/dial.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ras/connection_table.h"
#include "platform/ras/line.h"
#include "platform/sync/clock.h"

namespace qk::ras {
namespace {

using sync::Clock;
using sync::ClockMs;

constexpr const char* kDeviceType = "modem";
constexpr const char* kDeviceName = "Standard Modem";

std::uint32_t Number(HRASCONN h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)); }
HRASCONN Handle(std::uint32_t n) { return reinterpret_cast<HRASCONN>(static_cast<std::uintptr_t>(n)); }

// One notification of a dial: at an offset from its start, the state it
// enters and the error it ends with (0 while it goes on).
struct Step {
  ClockMs at;
  int state;
  DWORD error;
};

int DefaultFailState(DWORD error) { return error == ERROR_AUTHENTICATION_FAILURE || (error >= 700 && error < 800) ? RASCS_AuthNotify : RASCS_ConnectDevice; }

// The platform's order: the port and the device, the wait for the device,
// authentication and its wait, connected. An error comes in the state it
// belongs to, after that state's wait.
std::vector<Step> Course(const LineCourse& course, DWORD result) {
  // With the defaults, 15000 and 5000, the first three steps are due at 0, the next three at 15000
  // and the last three at 20000.
  const ClockMs d = course.dialTime, a = course.authTime;
  const std::vector<Step> normal = {{0, RASCS_OpenPort, 0},        {0, RASCS_PortOpened, 0},
                                    {0, RASCS_ConnectDevice, 0},   {d, RASCS_DeviceConnected, 0},
                                    {d, RASCS_AllDevicesConnected, 0}, {d, RASCS_Authenticate, 0},
                                    {d + a, RASCS_AuthNotify, 0},  {d + a, RASCS_Authenticated, 0},
                                    {d + a, RASCS_Connected, 0}};
  if (result == 0) return normal;
  const int failState = course.failState >= 0 ? course.failState : DefaultFailState(result);
  std::size_t i = 0;
  while (i < normal.size() && normal[i].state != failState) ++i;
  // The last step, connected, is ruled out too: it cannot carry an error, and normal[i + 1] below
  // would lie past the end.
  if (i >= normal.size() - 1) i = 2;  // not a state a dial passes: the device fails
  std::vector<Step> out(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(i));
  // A state followed by a wait is reported twice, on entry and again with the error. With 676 and
  // the default times that is state 2 at 0, then state 2 with 676 at 15000; 691 comes once, in
  // state 6 at 20000.
  if (normal[i + 1].at > normal[i].at) {
    out.push_back(normal[i]);
    out.push_back({normal[i + 1].at, failState, result});
  } else {
    out.push_back({normal[i].at, failState, result});
  }
  return out;
}

// Applies one step to the table; false when the connection was hung up (or
// has already ended in an error), so nothing more of it is reported.
bool Apply(std::uint32_t handle, const Step& step, const std::string& address) {
  // Stays false also when the table cannot be opened, so a dial that loses its table ends as if
  // hung up.
  bool alive = false;
  table::Transact([&](table::Table& t) {
    table::Connection* c = t.Find(handle);
    if (!c || c->closing || c->error != 0) return;
    alive = true;
    c->state = step.state;
    c->error = step.error;
    if (step.state == RASCS_Connected && step.error == 0) c->address = address;
  });
  return alive;
}

struct Notifier {
  DWORD type = 0;
  void* function = nullptr;
};

enum class Kind { Step, Drop, Release };

struct Pending {
  ClockMs due;
  std::uint64_t order;
  std::uint32_t handle;
  Kind kind;
  Step step;
  std::string address;
};

// The Remote Access thread of this process: delivers the notifications of
// the dials it started, drops lines and frees ports when their time comes.
class Service {
 public:
  static Service& Get() {
    static Service service;
    return service;
  }

  ~Service() {
    {
      // Set under the lock, or the thread could test m_stop, miss the wake-up and then go on
      // waiting. Entries still queued are not carried out.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // The notifier and the steps are queued under one lock. Steps at offset 0 are due at once, so
  // the first notifications can run before RasDial returns.
  void Add(std::uint32_t handle, Notifier notifier, const std::vector<Step>& steps, const LineCourse& course) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Start();
    m_notifiers[handle] = notifier;
    const ClockMs now = Clock::Now();
    for (const Step& s : steps) Push({now + s.at, 0, handle, Kind::Step, s, course.address});
    // Only a dial that succeeds ends in RASCS_Connected. With the default times and a dropAfter of
    // 60000 the drop is due 80000 ms after the start.
    if (!steps.empty() && steps.back().state == RASCS_Connected && course.dropAfter > 0)
      Push({now + steps.back().at + course.dropAfter, 0, handle, Kind::Drop, {}, {}});
    m_cv.notify_all();
  }

  void DropLater(std::uint32_t handle, ClockMs after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Start();
    Push({Clock::Now() + after, 0, handle, Kind::Drop, {}, {}});
    m_cv.notify_all();
  }

  void Release(std::uint32_t handle, ClockMs after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Start();
    Push({Clock::Now() + after, 0, handle, Kind::Release, {}, {}});
    m_cv.notify_all();
  }

  // Nothing more of the connection is delivered; a notification running on
  // another thread is waited for.
  void Forget(std::uint32_t handle) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notifiers.erase(handle);
    // A release stays queued, since without it the row would keep the port taken.
    std::erase_if(m_queue, [&](const Pending& p) { return p.handle == handle && p.kind != Kind::Release; });
    // On the service thread itself the wait would be for the very notification that is hanging up,
    // and would not end.
    if (std::this_thread::get_id() != m_threadId)
      m_cv.wait(lock, [&] { return m_inCallback != handle; });
  }

 private:
  Service() = default;

  // Needs m_mutex held: the new thread stops at its first lock until m_threadId is set, which
  // Forget compares.
  void Start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
  }

  // The number keeps entries with the same due time in the order they were queued and tells a
  // waiting Run that something was added.
  void Push(Pending p) {
    p.order = ++m_order;
    m_queue.push_back(std::move(p));
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      if (m_queue.empty()) {
        m_cv.wait(lock);
        continue;
      }
      auto first = std::min_element(m_queue.begin(), m_queue.end(), [](const Pending& x, const Pending& y) {
        return x.due != y.due ? x.due < y.due : x.order < y.order;
      });
      if (first->due > Clock::Now()) {
        // Copied because the wait gives up the lock, and a push or an erase meanwhile would
        // invalidate first. New work ends the wait early, as it may be due sooner.
        const ClockMs due = first->due;
        const std::uint64_t count = m_order;
        Clock::WaitUntil(m_cv, lock, due, [&] { return m_stop || m_order != count || m_queue.empty(); });
        continue;
      }
      Pending p = std::move(*first);
      // Erased and marked under one lock, so Forget finds the entry either still in the queue or
      // named in m_inCallback.
      m_queue.erase(first);
      m_inCallback = p.handle;
      lock.unlock();
      Handle(p);
      lock.lock();
      m_inCallback = 0;
      m_cv.notify_all();
    }
  }

  // Runs without the service lock (a notification may hang up).
  void Handle(const Pending& p) {
    if (p.kind == Kind::Release) {
      table::Transact([&](table::Table& t) {
        std::erase_if(t.connections, [&](const table::Connection& c) { return c.handle == p.handle && c.closing; });
      });
      return;
    }
    if (p.kind == Kind::Drop) {
      table::Transact([&](table::Table& t) {
        table::Connection* c = t.Find(p.handle);
        if (!c || c->closing || c->state != RASCS_Connected) return;
        c->state = RASCS_Disconnected;
        c->error = ERROR_PORT_DISCONNECTED;
        c->address.clear();
      });
      return;
    }
    // The table is changed before the notifier runs, so a status query made from the notification
    // sees the new state.
    if (!Apply(p.handle, p.step, p.address)) {
      Forget(p.handle);
      return;
    }
    Notifier n;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_notifiers.find(p.handle);
      // A hang-up on another thread may have come between Apply and this lock; its Forget has then
      // removed the notifier.
      if (it == m_notifiers.end()) return;
      n = it->second;
      if (p.step.error != 0 || p.step.state == RASCS_Connected) m_notifiers.erase(it);
    }
    const auto state = static_cast<RASCONNSTATE>(p.step.state);
    // Called from the copy n and without m_mutex, because the function may call RasHangUp, whose
    // Forget takes that mutex.
    if (n.type == 0)
      reinterpret_cast<RASDIALFUNC>(n.function)(WM_RASDIALEVENT, state, p.step.error);
    else
      reinterpret_cast<RASDIALFUNC1>(n.function)(Handle(p.handle), WM_RASDIALEVENT, state, p.step.error, 0);
  }

  static HRASCONN Handle(std::uint32_t n) { return ras::Handle(n); }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Pending> m_queue;
  std::map<std::uint32_t, Notifier> m_notifiers;
  std::uint64_t m_order = 0;
  std::uint32_t m_inCallback = 0;
  bool m_stop = false;
  std::thread m_thread;
  std::thread::id m_threadId;
};

void CopyText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::strncpy(field, text.c_str(), size - 1);
}

}  // namespace

DWORD RasDial(const RASDIALEXTENSIONS* /*extensions*/, const char* phonebook, const RASDIALPARAMS* params,
              DWORD notifierType, void* notifier, HRASCONN* connection) {
  if (!params || !connection || *connection) return 87;
  if (params->dwSize != sizeof(RASDIALPARAMS)) return ERROR_INVALID_SIZE;
  if (notifier && notifierType != 0 && notifierType != 1) return 87;
  RASDIALPARAMS stored{};
  std::memcpy(stored.szEntryName, params->szEntryName, RAS_MaxEntryName);
  BOOL passwordKept = FALSE;
  // Only the checks count here: the book must open and hold the entry. The settings read are not
  // used.
  if (DWORD e = RasGetEntryDialParams(phonebook, &stored, &passwordKept); e != 0) return e;
  const std::string entry(params->szEntryName, strnlen(params->szEntryName, RAS_MaxEntryName));
  const LineCourse course = GetLineCourse(entry);

  std::uint32_t handle = 0;
  DWORD result = 0;
  const bool opened = table::Transact([&](table::Table& t) {
    // A closing row counts as well; handle then stays 0, which is turned into the port-open error
    // below.
    for (const auto& c : t.connections)
      if (table::Lower(c.entry) == table::Lower(entry)) return;  // its port is open
    handle = t.next++;
    // Refused dials are not counted. The n-th accepted dial takes the n-th result and the last one
    // repeats: with 676 0 the first dial ends in 676, the second and third connect.
    const int n = ++t.dials[table::Lower(entry)];
    result = course.results[std::min<std::size_t>(static_cast<std::size_t>(n - 1), course.results.size() - 1)];
    table::Connection c;
    c.handle = handle;
    c.owner = static_cast<long>(::getpid());
    c.state = RASCS_OpenPort;
    c.entry = entry;
    t.connections.push_back(c);
  });
  if (!opened) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (handle == 0) return ERROR_PORT_ALREADY_OPEN;
  *connection = Handle(handle);

  const std::vector<Step> steps = Course(course, result);
  if (notifier) {
    Service::Get().Add(handle, {notifierType, notifier}, steps, course);
    return 0;
  }
  const ClockMs start = Clock::Now();
  for (const Step& s : steps) {
    // Measured from one start, so time spent in Apply does not add up over the steps.
    Clock::Sleep(start + s.at - Clock::Now());
    if (!Apply(handle, s, course.address)) return ERROR_PORT_DISCONNECTED;
    if (s.error) return s.error;
  }
  if (course.dropAfter > 0) Service::Get().DropLater(handle, course.dropAfter);
  return 0;
}

DWORD RasHangUp(HRASCONN connection) {
  const std::uint32_t handle = Number(connection);
  std::string entry;
  bool found = false;
  table::Transact([&](table::Table& t) {
    table::Connection* c = t.Find(handle);
    if (!c || c->closing) return;
    found = true;
    entry = c->entry;
    c->closing = true;
    // This process times the reset, so it takes the row over; should it end first, Clean in the
    // table removes the row.
    c->owner = static_cast<long>(::getpid());
    c->address.clear();
  });
  if (!found) return ERROR_INVALID_HANDLE_RAS;
  // Called outside Transact: it may wait for a notification that itself needs the table's lock.
  Service::Get().Forget(handle);
  const ClockMs reset = GetLineCourse(entry).hangUpTime;
  if (reset > 0) {
    Service::Get().Release(handle, reset);
  } else {
    table::Transact([&](table::Table& t) {
      std::erase_if(t.connections, [&](const table::Connection& c) { return c.handle == handle; });
    });
  }
  return 0;
}

DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status) {
  if (!status) return 87;
  if (status->dwSize != sizeof(RASCONNSTATUS)) return ERROR_INVALID_SIZE;
  const std::uint32_t handle = Number(connection);
  bool found = false;
  table::Transact([&](table::Table& t) {
    table::Connection* c = t.Find(handle);
    if (!c || c->closing) return;
    found = true;
    status->rasconnstate = static_cast<RASCONNSTATE>(c->state);
    status->dwError = c->error;
  });
  if (!found) return ERROR_INVALID_HANDLE_RAS;
  CopyText(status->szDeviceType, sizeof status->szDeviceType, kDeviceType);
  CopyText(status->szDeviceName, sizeof status->szDeviceName, kDeviceName);
  return 0;
}

DWORD RasEnumConnections(RASCONN* connections, DWORD* bytes, DWORD* count) {
  if (!connections || !bytes || !count) return 87;
  // Even to ask for the size the caller passes one element with dwSize set; the other elements are
  // not checked.
  if (connections[0].dwSize != sizeof(RASCONN)) return ERROR_INVALID_SIZE;
  std::vector<table::Connection> listed;
  if (!table::Transact([&](table::Table& t) {
        for (const auto& c : t.connections)
          if (!c.closing) listed.push_back(c);
      }))
    return ERROR_CANNOT_OPEN_PHONEBOOK;
  const DWORD needed = static_cast<DWORD>(listed.size() * sizeof(RASCONN));
  *count = static_cast<DWORD>(listed.size());
  if (needed > *bytes) {
    *bytes = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  *bytes = needed;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    RASCONN& r = connections[i];
    r = RASCONN{};
    r.hrasconn = Handle(listed[i].handle);
    CopyText(r.szEntryName, sizeof r.szEntryName, listed[i].entry);
    CopyText(r.szDeviceType, sizeof r.szDeviceType, kDeviceType);
    CopyText(r.szDeviceName, sizeof r.szDeviceName, kDeviceName);
  }
  return 0;
}

}  // namespace qk::ras
