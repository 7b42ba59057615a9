// Dial-up mode: the proxy dials its Remote Access entry when a client comes
// while the line is down, keeps track of the line for the connects and the
// status page, leaves a line of another entry alone, and hangs up when idle
// and at exit. The line handle is taken and cleared under one lock shared by
// the dial, the notifications and every hang-up, so a line is released once.
#pragma once
#include <atomic>
#include <ctime>
#include <string>

#include "connections.h"
#include "platform/ras/dial.h"
#include "platform/ras/ras.h"

namespace qk::proxy {

// When the status page last showed a dial starting (it times authentication).
extern std::atomic<std::time_t> DialStartTime;

// The entry, user name and password to dial with (the view's).
void SetDialParams(const ras::RASDIALPARAMS& params);

// What a listener calls before it accepts: 1 when the line is up or being
// dialled (or dial-up mode is off), 0 when it cannot be used now.
int DialIsp();

// The status page a browser gets while the line is not up, from the
// fragments normal.txt, refresh.txt and tail.txt in the proxy's folder (the
// texts shipped with the program for those missing there); it records the
// dial start time it shows.
std::string CurrentDialupStatusPage();

// The dial's notification function; runs on the Remote Access thread.
void RasDialCallback(UINT message, ras::RASCONNSTATE state, DWORD error);

}  // namespace qk::proxy
