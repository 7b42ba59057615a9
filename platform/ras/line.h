// The simulated line behind each phone-book entry: what a dial of the entry
// meets, kept in ras/line.ini under the machine root, one section per entry:
//
//   [Net-Server]
//   Result=676 0      ; per dial in turn (the last one repeats): 0 connects,
//                     ; else the error the dial ends with
//   FailState=2       ; the state that error comes in (default: 6 for 691
//                     ; and 7xx, else 2)
//   DialTime=15000    ; clock ms from the dial to the device connected
//   AuthTime=5000     ; clock ms spent authenticating
//   DropAfter=0       ; clock ms after connecting the line drops (0 never)
//   Address=127.0.0.2 ; the dial-up adapter's address while connected
//   HangUpTime=1000   ; clock ms the port takes to reset after a hang-up
//
// An entry without a section connects after 20 s on 127.0.0.2, as a modem
// would.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::ras {

struct LineCourse {
  std::vector<DWORD> results{0};
  int failState = -1;  // -1: by the error
  std::int64_t dialTime = 15000;
  std::int64_t authTime = 5000;
  std::int64_t dropAfter = 0;
  std::string address = "127.0.0.2";
  std::int64_t hangUpTime = 1000;
};

// The course of the entry (without regard to case); defaults when unset.
LineCourse GetLineCourse(std::string_view entry);
// Writes the entry's section; false when the file cannot be written.
bool SetLineCourse(std::string_view entry, const LineCourse& course);

// How many dials of the entry were accepted on this member.
int DialCount(std::string_view entry);

// The dial-up adapter addresses of the lines connected now (network order).
std::vector<std::uint32_t> ConnectedLineAddresses();

}  // namespace qk::ras
