// Relay loops: threads of their own, each with a message loop and a hidden
// window, that carry browser connections once the listener on the main
// loop has accepted and checked them. A connection and its server partner
// live on one loop from adoption to deletion; the loop's window takes the
// deletes, host lookups and timers that the view takes on the main loop.
#pragma once
#include "connections.h"

namespace qk::proxy {

inline constexpr windows::UINT WM_ADOPT_CLIENT = windows::WM_USER + 512;

// Starts count loops (none when count is 0: every connection stays on the
// main loop). False when not one could be started.
bool StartRelayLoops(int count);
// Ends every loop: each frees the connections it still holds, then its
// thread is joined.
void StopRelayLoops();
int RelayLoopCount();
// How many loops the program starts on this machine.
int DefaultRelayLoopCount();

// Hands an accepted socket to the next loop, which makes the listener's
// client connection for it there. False (the socket still the caller's)
// when no loop takes it.
bool AdoptOnRelayLoop(net::SOCKET socket, CClientToPSConnRequests& listener);

}  // namespace qk::proxy
