// Remote Access, the part the programs need before they dial: the member's
// phone book (entries with their stored dial parameters) and the error texts.
// The phone book is an ini-style file under the machine root, ras/rasphone.pbk:
//
//   [Net-Server]
//   PhoneNumber=5551234
//   UserName=pelmor
//   Password=secret
//
// Entry names compare without regard to case.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qk::ras {

inline constexpr int RAS_MaxEntryName = 256;
inline constexpr int RAS_MaxPhoneNumber = 128;
inline constexpr int RAS_MaxCallbackNumber = 128;
inline constexpr int UNLEN = 256;
inline constexpr int PWLEN = 256;
inline constexpr int DNLEN = 15;

struct RASDIALPARAMS {
  DWORD dwSize = sizeof(RASDIALPARAMS);
  char szEntryName[RAS_MaxEntryName + 1] = {};
  char szPhoneNumber[RAS_MaxPhoneNumber + 1] = {};
  char szCallbackNumber[RAS_MaxCallbackNumber + 1] = {};
  char szUserName[UNLEN + 1] = {};
  char szPassword[PWLEN + 1] = {};
  char szDomain[DNLEN + 1] = {};
};

enum : DWORD {
  PENDING = 600,
  ERROR_INVALID_PORT_HANDLE = 601,
  ERROR_PORT_ALREADY_OPEN = 602,
  ERROR_BUFFER_TOO_SMALL = 603,
  ERROR_CANNOT_OPEN_PHONEBOOK = 621,
  ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
  ERROR_PORT_DISCONNECTED = 628,
  ERROR_INVALID_SIZE = 632,
  ERROR_LINE_BUSY = 676,
  ERROR_NO_ANSWER = 678,
  ERROR_AUTHENTICATION_FAILURE = 691,
};

// The member's phone book file.
std::filesystem::path PhonebookPath();

// The names of the phone book's entries in file order (phonebook null: the
// member's); 0, or 621 when it cannot be read. No file: no entries.
DWORD ListPhonebookEntries(const char* phonebook, std::vector<std::string>& names);

// Fills the phone number, user name and password of the entry named by
// params->szEntryName (phonebook null: the member's). 0, 623 for a missing
// entry, 632 for a bad dwSize, 87 for null arguments, 621 when the phone
// book cannot be read. *passwordRetrieved tells whether a password was kept.
DWORD RasGetEntryDialParams(const char* phonebook, RASDIALPARAMS* params, BOOL* passwordRetrieved);
// Creates or replaces the entry with the given parameters (removePassword:
// keep none). 0, 632, 87, or 621 when the phone book cannot be written.
DWORD RasSetEntryDialParams(const char* phonebook, const RASDIALPARAMS* params, BOOL removePassword);
// The text of a Remote Access error (600-799); 87 for other codes, 603 when
// the buffer is too small.
DWORD RasGetErrorString(UINT code, char* buffer, DWORD size);

}  // namespace qk::ras
