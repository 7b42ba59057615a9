/*
 * Brings up the Remote Access line on demand, tracks its progress and builds the page shown
 * meanwhile. DialIsp asks Remote Access what is open, adopts or releases that line, or starts a
 * dial; RasDialCallback then moves the state on from its own thread. Both write the atomics, which
 * CurrentDialupStatusPage reads without the lock. The handle and dial parameters are guarded by
 * g_lock, and a hang-up first takes the handle out under the lock, then releases the line outside
 * it. SetDialParams has to come before the first dial.
 */
#include "dialup.h"

#include <mutex>

#include "platform/files/files.h"
#include "platform/sync/clock.h"
#include "proxy/server/http/error_pages.h"
#include "proxy_view.h"
#include "proxy_trace.h"
#include "shipped_fragments.h"

namespace qk::proxy {

std::atomic<int> ModemState{0};
std::atomic<int> RasConnState{-1};
std::atomic<int> DialErrorCode{0};
std::atomic<std::time_t> DialStartTime{0};

namespace {

// The port needs this long to reset after a hang-up.
constexpr sync::ClockMs kHangUpSettle = 3000;

std::mutex g_lock;  // the handle, the dial parameters, and each change of the line
// Null means no line is held; HangUpModem and the notifications then do nothing.
ras::HRASCONN g_line = nullptr;
ras::RASDIALPARAMS g_params{};

// Under g_lock: the handle leaves the process-wide state.
ras::HRASCONN TakeLine() {
  // DialErrorCode is left alone, so the reason for a failed dial outlives the reset and can still
  // be shown.
  ras::HRASCONN line = g_line;
  g_line = nullptr;
  ModemState = 0;
  RasConnState = -1;
  return line;
}

// Without g_lock: a notification may be waiting for it, and the hang-up
// waits for a notification of the same line to end.
int HangUp(ras::HRASCONN line) {
  if (!line) return 0;
  const DWORD result = ras::RasHangUp(line);
  // Blocks the calling thread for 3000 ms, but only after a successful hang-up; a null handle or
  // an error returns at once.
  if (result == 0) sync::Clock::Sleep(kHangUpSettle);
  return static_cast<int>(result);
}

bool SameName(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // True only if both names ended together: "Home" against "home2" stops at the terminator and
  // '2', so they differ. Only A to Z are folded; other bytes must match exactly.
  return *a == *b;
}

void HangUpTraced(ras::HRASCONN line) {
  if (const int result = HangUp(line)) TraceOut("CClientToPSConnRequest::DialISP HangUp Error = %d\n", result);
}

}  // namespace

void SetDialParams(const ras::RASDIALPARAMS& params) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_params = params;
}

int HangUpModem() {
  ras::HRASCONN line;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_line) return 0;
    // Taking the handle under the lock makes a second caller find null and return 0 instead of
    // releasing the same line twice.
    line = TakeLine();
  }
  return HangUp(line);
}

void RasDialCallback(UINT /*message*/, ras::RASCONNSTATE state, DWORD error) {
  ras::HRASCONN failed = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // A line already hung up tells nothing about the one held now.
    if (!g_line) return;
    RasConnState = state;
    if (error != 0) {
      DialErrorCode = static_cast<int>(error);
      // Undoes the state stored just above: RasConnState goes back to -1 and ModemState to 0.
      failed = TakeLine();
    } else if (state == ras::RASCS_Authenticate) {
      DialErrorCode = 0;
    } else if (state == ras::RASCS_Connected) {
      ModemState = 3;
      DialErrorCode = 0;
    }
  }
  // Null unless an error came in, and then this returns without waiting.
  HangUp(failed);
}

int DialIsp() {
  TraceDetail("Entering CClientToPSConnRequests::DialISP\n");
  if (!Context().dialupMode) return 1;
  std::unique_lock<std::mutex> lock(g_lock);
  ras::RASCONN connections[1];
  DWORD bytes = sizeof connections;
  DWORD count = 0;
  const DWORD listed = ras::RasEnumConnections(connections, &bytes, &count);
  if (listed != 0) {
    TraceOut("CClientToPSConnRequest::DialISP RasEnumConnections Error = %d\n", static_cast<int>(listed));
    return 0;
  }
  if (count == 0) {
    // Gone (dropped and hung up elsewhere): nothing left to release.
    g_line = nullptr;
    ModemState = 0;
    RasConnState = -1;
  } else {
    const ras::RASCONN& held = connections[0];
    if (!SameName(held.szEntryName, g_params.szEntryName)) {
      TraceOut("Dialup Connection Name mismatch! %s <> %s", held.szEntryName, g_params.szEntryName);
      // The handle is dropped without a hang-up, because the open line belongs to another entry; a
      // later HangUpModem finds nothing to release.
      g_line = nullptr;
      ModemState = 0;
      RasConnState = -1;
      DialErrorCode = static_cast<int>(ras::ERROR_PORT_ALREADY_OPEN);
      return 0;
    }
    // The line is adopted even if this process did not dial it, so HangUpModem will release it
    // too.
    g_line = held.hrasconn;
    ras::RASCONNSTATUS status{};
    const DWORD asked = ras::RasGetConnectStatus(g_line, &status);
    if (asked == 0) {
      RasConnState = status.rasconnstate;
      if (status.rasconnstate == ras::RASCS_Connected) {
        ModemState = 3;
        return 1;
      }
      if (status.rasconnstate != ras::RASCS_Disconnected) {
        // A line still in progress turns 0 into 1 and 3 into 2; 1 and 2 stay as they are.
        if (ModemState == 0) ModemState = 1;
        else if (ModemState == 3) ModemState = 2;
        return 1;
      }
    } else {
      TraceOut("CClientToPSConnRequest::DialISP RasGetConnectStatus Error = %d\n", static_cast<int>(asked));
    }
    // Reached when the line reports disconnected or its status cannot be read; it is released
    // before dialling anew.
    ras::HRASCONN stale = TakeLine();
    lock.unlock();
    HangUpTraced(stale);
    lock.lock();
  }
  ras::HRASCONN line = nullptr;
  // The lock stays held until g_line is stored. A notification arriving early waits for it;
  // without that it would see a null handle and be ignored.
  const DWORD dialled = ras::RasDial(nullptr, nullptr, &g_params, 0, reinterpret_cast<void*>(&RasDialCallback), &line);
  g_line = line;
  if (dialled == 0) {
    ModemState = 1;
    return 1;
  }
  if (dialled == ras::ERROR_PORT_ALREADY_OPEN) {
    DialErrorCode = static_cast<int>(ras::ERROR_PORT_DISCONNECTED);
  } else {
    DialErrorCode = static_cast<int>(dialled);
    TraceOut("Failed to dial the ISP using the specified dialup network connection, Error: %d\n",
             static_cast<int>(dialled));
  }
  // RasDial can hand back a handle even when it fails, and that handle must still be hung up.
  ras::HRASCONN failed = g_line ? TakeLine() : nullptr;
  lock.unlock();
  HangUpTraced(failed);
  return 0;
}

namespace {

// A fragment of the status page, read whole. One that cannot be opened is
// replaced by the shipped text, so the browser still gets an HTTP answer;
// the first time is traced.
std::string ReadFragment(std::string_view name, std::atomic<bool>& missingTraced) {
  const std::string path = ".\\" + std::string(name);
  files::File file = files::File::Open(path.c_str(), files::GENERIC_READ, files::FILE_SHARE_READ, files::OPEN_EXISTING);
  if (!file) {
    if (!missingTraced.exchange(true))
      TraceOut("Could not open %s, the status page uses the text shipped with the program.\n", path.c_str());
    // A name with no shipped text gives an empty fragment.
    return std::string(ShippedFile(name).value_or(std::string_view()));
  }
  std::string out;
  char buffer[8192];
  // Bounds the read at 4096 blocks of 8192 bytes, 32 MiB; a read error ends it like the end of the
  // file, keeping what was read.
  for (int guard = 0; guard < 4096; ++guard) {
    auto n = file.Read(std::as_writable_bytes(std::span<char>(buffer)));
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

std::atomic<bool> g_normalMissing{false};
std::atomic<bool> g_refreshMissing{false};
std::atomic<bool> g_tailMissing{false};

}  // namespace

std::string CurrentDialupStatusPage() {
  http::DialupState state;
  state.dialErrorCode = DialErrorCode;
  state.rasConnState = RasConnState;
  state.dialStartTime = DialStartTime.load();
  const std::string normal = ReadFragment("normal.txt", g_normalMissing);
  const std::string refresh = ReadFragment("refresh.txt", g_refreshMissing);
  const std::string tail = ReadFragment("tail.txt", g_tailMissing);
  http::DialupPageInput in;
  in.normal = normal;
  in.refresh = refresh;
  in.tail = tail;
  in.dialupEntryText = DialupEntryText;
  in.proxyHostName = ProxyHostName;
  in.now = Now();
  in.errorText = [](int code) {
    char text[513] = {};
    // A code without a system text yields an empty string.
    if (ras::RasGetErrorString(static_cast<UINT>(code), text, sizeof text) != 0) return std::string();
    return std::string(text);
  };
  const std::string page = http::BuildDialupStatusPage(in, state);
  // The page builder works on a copy of the state; its changes to the error code and start time
  // are stored back for the next page.
  DialErrorCode = state.dialErrorCode;
  DialStartTime.store(state.dialStartTime);
  return page;
}

}  // namespace qk::proxy
