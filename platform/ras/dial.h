// Remote Access dialling: RasDial with its notifications, connection status,
// hang-up and the list of connections. Connections belong to the member:
// every process of it sees them (ras/connections under the machine root),
// and one dialled by one process can be adopted and hung up by another.
// What a dial meets on the line is set per entry in line.h.
#pragma once
#include <cstdint>

#include "platform/base/types.h"
#include "platform/ras/ras.h"

namespace qk::ras {

// A connection handle; member-wide, never reused.
struct HRASCONN__;
using HRASCONN = HRASCONN__*;

// Connection states, in the order a dial passes them.
enum RASCONNSTATE : int {
  RASCS_OpenPort = 0,
  RASCS_PortOpened = 1,
  RASCS_ConnectDevice = 2,
  RASCS_DeviceConnected = 3,
  RASCS_AllDevicesConnected = 4,
  RASCS_Authenticate = 5,
  RASCS_AuthNotify = 6,
  RASCS_Authenticated = 14,
  RASCS_WaitForModemReset = 16,
  RASCS_Connected = 0x2000,
  RASCS_Disconnected = 0x2001,
};

// The message a dial's notifications carry.
inline constexpr UINT WM_RASDIALEVENT = 0xCCCD;
inline constexpr DWORD ERROR_INVALID_HANDLE_RAS = 6;

inline constexpr int RAS_MaxDeviceType = 16;
inline constexpr int RAS_MaxDeviceName = 128;

struct RASCONN {
  DWORD dwSize = sizeof(RASCONN);
  HRASCONN hrasconn = nullptr;
  char szEntryName[RAS_MaxEntryName + 1] = {};
  char szDeviceType[RAS_MaxDeviceType + 1] = {};
  char szDeviceName[RAS_MaxDeviceName + 1] = {};
};

struct RASCONNSTATUS {
  DWORD dwSize = sizeof(RASCONNSTATUS);
  RASCONNSTATE rasconnstate = RASCS_OpenPort;
  DWORD dwError = 0;
  char szDeviceType[RAS_MaxDeviceType + 1] = {};
  char szDeviceName[RAS_MaxDeviceName + 1] = {};
};

struct RASDIALEXTENSIONS;

// Notifier type 0 and type 1.
using RASDIALFUNC = void (*)(UINT message, RASCONNSTATE state, DWORD error);
using RASDIALFUNC1 = void (*)(HRASCONN connection, UINT message, RASCONNSTATE state, DWORD error,
                              DWORD extendedError);

// Dials the entry params->szEntryName of the phone book (null: the
// member's). With a notifier (type 0 or 1) it returns at once and the states
// arrive on the Remote Access thread of this process, ending with
// RASCS_Connected or with the state in which an error came; without one it
// returns when the dial is over, with its error. *connection must be null
// and is set as soon as a connection exists; after any error that left it
// set, the caller hangs up. Errors: 87, 632, 621, 623, 602 when the entry's
// port is open (a connection of the entry exists, or its port is still
// resetting after a hang-up).
DWORD RasDial(const RASDIALEXTENSIONS* extensions, const char* phonebook, const RASDIALPARAMS* params,
              DWORD notifierType, void* notifier, HRASCONN* connection);

// Ends the connection at once (it leaves the list); the port goes on
// resetting for a while, during which a new dial of the entry gets 602. No
// notification of that connection starts after it returns. 6 for an unknown
// handle.
DWORD RasHangUp(HRASCONN connection);

// 0, or 6 for an unknown handle, 632 for a bad dwSize, 87 for null.
DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status);

// The member's connections, being dialled ones with them. *bytes is the
// buffer's size; too small: 603 with *bytes the size needed and *count the
// number of connections.
DWORD RasEnumConnections(RASCONN* connections, DWORD* bytes, DWORD* count);

}  // namespace qk::ras
