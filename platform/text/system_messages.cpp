/*
 * Answers a message id with its text by binary search in a constant table built into the program.
 * The two-argument SystemMessageText does the work: it folds an HRESULT that wraps a Win32 error
 * down to the bare number, hides the Winsock range on the Windows 95 identity, then searches. The
 * one-argument form only picks the identity of the current machine and hands over to it. The
 * search depends on the table's order, which Sorted and the static_assert prove at compile time.
 * The table is never written, so lookups need no set order.
 */
#include "platform/text/system_messages.h"

#include <algorithm>
#include <iterator>

namespace qk::text {
namespace {

// One row of the table. It is an aggregate of two plain members, so the rows can be written as
// brace pairs and the whole array can be constexpr. A member that needs a constructor at start-up
// would take that away, and with it the compile-time check in Sorted, which has to read the ids as
// constants.
struct Entry {
  // Unsigned, and the order depends on it: 0x80004001 is above 11004 here, so the COM codes stand
  // last. As a signed 32-bit number it would be negative and belong before 0.
  DWORD id;
  // A zero-terminated literal, so it lives as long as the program and nobody frees it. The lookup
  // measures it up to the first zero, so a text must not hold one inside. Long texts are split
  // into neighbouring literals that the language joins with nothing between them; the blank at the
  // end of a piece keeps the words at the seam apart. Inserts go by number and not by order of
  // appearance: the text for 34 uses %2 and %3 before %1.
  const char* text;
};

// Sorted by id. The Winsock entries (10000-11100) exist on NT only.
constexpr Entry kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {7, "The storage control blocks were destroyed.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {9, "The storage control block address is invalid.\r\n"},
    {10, "The environment is incorrect.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {20, "The system cannot find the device specified.\r\n"},
    {21, "The device is not ready.\r\n"},
    {22, "The device does not recognize the command.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {26, "The specified disk or diskette cannot be accessed.\r\n"},
    {27, "The drive cannot find the sector requested.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {34, "The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3)\r\ninto drive %1.\r\n"},
    {36, "Too many files opened for sharing.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The network request is not supported.\r\n"},
    {51, "The remote computer is not available.\r\n"},
    {52, "A duplicate name exists on the network.\r\n"},
    {53, "The network path was not found.\r\n"},
    {54, "The network is busy.\r\n"},
    {55, "The specified network resource or device is no longer available.\r\n"},
    {57, "A network adapter hardware error occurred.\r\n"},
    {58, "The specified server cannot perform the requested operation.\r\n"},
    {59, "An unexpected network error occurred.\r\n"},
    {64, "The specified network name is no longer available.\r\n"},
    {65, "Network access is denied.\r\n"},
    {67, "The network name cannot be found.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {85, "The local device name is already in use.\r\n"},
    {86, "The specified network password is not correct.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {164, "No more threads can be created in the system.\r\n"},
    {167, "Unable to lock a region of a file.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {186, "The flag passed is not correct.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {230, "The pipe state is invalid.\r\n"},
    {231, "All pipe instances are busy.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1001, "Recursion too deep; the stack overflowed.\r\n"},
    {1003, "Cannot complete this function.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
           "or the system's memory image of the file is corrupted, or the file could not be recovered because the "
           "alternate copy or log was absent or corrupted.\r\n"},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           "write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1021, "Cannot create a stable subkey under a volatile parent key.\r\n"},
    {1051, "A stop control has been sent to a service that other running services are dependent on.\r\n"},
    {1052, "The requested control is not valid for this service.\r\n"},
    {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1056, "An instance of the service is already running.\r\n"},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices "
           "associated with it.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1155, "No application is associated with the specified file for this operation.\r\n"},
    {1168, "Element not found.\r\n"},
    {1200, "The specified device name is invalid.\r\n"},
    {1203, "The network path was either typed incorrectly, does not exist, or the network provider is not "
           "currently available. Please try retyping the path or contact your network administrator.\r\n"},
    {1208, "An extended error has occurred.\r\n"},
    {1210, "The format of the specified computer name is invalid.\r\n"},
    {1222, "The network is not present or not started.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1225, "The remote system refused the network connection.\r\n"},
    {1226, "The network connection was gracefully closed.\r\n"},
    {1229, "An operation was attempted on a nonexistent network connection.\r\n"},
    {1231, "The remote network is not reachable by the transport.\r\n"},
    {1232, "The remote system is not reachable by the transport.\r\n"},
    {1236, "The network connection was aborted by the local system.\r\n"},
    {1326, "Logon failure: unknown user name or bad password.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1401, "Invalid menu handle.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1412, "Class still has open windows.\r\n"},
    {1413, "Invalid index.\r\n"},
    {1421, "Control ID not found.\r\n"},
    {1444, "Invalid thread identifier.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1722, "The RPC server is unavailable.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {10009, "The file handle supplied is not valid.\r\n"},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a "
            "call.\r\n"},
    {10022, "An invalid argument was supplied.\r\n"},
    {10024, "Too many open sockets.\r\n"},
    {10035, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {10036, "A blocking operation is currently executing.\r\n"},
    {10037, "An operation was attempted on a non-blocking socket that already had an operation in progress.\r\n"},
    {10038, "An operation was attempted on something that is not a socket.\r\n"},
    {10039, "A required address was omitted from an operation on a socket.\r\n"},
    {10040, "A message sent on a datagram socket was larger than the internal message buffer or some other "
            "network limit, or the buffer used to receive a datagram into was smaller than the datagram "
            "itself.\r\n"},
    {10041, "A protocol was specified in the socket function call that does not support the semantics of the "
            "socket type requested.\r\n"},
    {10042, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt "
            "call.\r\n"},
    {10043, "The requested protocol has not been configured into the system, or no implementation for it "
            "exists.\r\n"},
    {10044, "The support for the specified socket type does not exist in this address family.\r\n"},
    {10045, "The attempted operation is not supported for the type of object referenced.\r\n"},
    {10046, "The protocol family has not been configured into the system or no implementation for it "
            "exists.\r\n"},
    {10047, "An address incompatible with the requested protocol was used.\r\n"},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "A socket operation encountered a dead network.\r\n"},
    {10051, "A socket operation was attempted to an unreachable network.\r\n"},
    {10052, "The connection has been broken due to keep-alive activity detecting a failure while the operation "
            "was in progress.\r\n"},
    {10053, "An established connection was aborted by the software in your host machine.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10055, "An operation on a socket could not be performed because the system lacked sufficient buffer space "
            "or because a queue was full.\r\n"},
    {10056, "A connect request was made on an already connected socket.\r\n"},
    {10057, "A request to send or receive data was disallowed because the socket is not connected and (when "
            "sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {10058, "A request to send or receive data was disallowed because the socket had already been shut down in "
            "that direction with a previous shutdown call.\r\n"},
    {10059, "Too many references to some kernel object.\r\n"},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period "
            "of time, or established connection failed because connected host has failed to respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
    {10062, "Cannot translate name.\r\n"},
    {10063, "Name component or name was too long.\r\n"},
    {10064, "A socket operation failed because the destination host was down.\r\n"},
    {10065, "A socket operation was attempted to an unreachable host.\r\n"},
    {10066, "Cannot remove a directory that is not empty.\r\n"},
    {10067, "A Windows Sockets implementation may have a limit on the number of applications that may use it "
            "simultaneously.\r\n"},
    {10068, "Ran out of quota.\r\n"},
    {10069, "Ran out of disk quota.\r\n"},
    {10070, "File handle reference is no longer available.\r\n"},
    {10071, "Item is not available locally.\r\n"},
    {10091, "WSAStartup cannot function at this time because the underlying system it uses to provide network "
            "services is currently unavailable.\r\n"},
    {10092, "The Windows Sockets version requested is not supported.\r\n"},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed.\r\n"},
    {10101, "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful shutdown "
            "sequence.\r\n"},
    {11001, "No such host is known.\r\n"},
    {11002, "This is usually a temporary error during hostname resolution and means that the local server did "
            "not receive a response from an authoritative server.\r\n"},
    {11003, "A non-recoverable error occurred during a database lookup.\r\n"},
    {11004, "The requested name is valid, but no data of the requested type was found.\r\n"},
    // The COM layer's own codes.
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x800401F0, "CoInitialize has not been called.\r\n"},
};

// Asks for strictly rising ids, so it refuses a repeated id as well as a wrong order: 27, 29, 28
// fails at the pair 29 and 28, and 27, 27 fails too. Repeats matter because the search stops at
// the first match, so a second row with the same id could never be returned. Gaps are allowed: 27
// is followed by 29.
constexpr bool Sorted() {
  // Starts at 1 since each row is compared with the one before it. Neighbours are enough: if each
  // id is below the next, the first is below all that follow.
  for (std::size_t i = 1; i < std::size(kMessages); ++i)
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  return true;
}
// std::lower_bound requires sorted input and would not complain about unsorted rows; it could just
// miss ids that are present. A new row therefore goes to its place by number, such as 28 between
// 27 and 29, and not at the end, or the build stops here.
static_assert(Sorted(), "system messages must be sorted by id");

}  // namespace

// The order of the steps counts. 0x8007274D becomes 0x274D, which is 10061; because the fold comes
// first, the Windows 95 test sees 10061 and hides the text there, while another identity gets the
// text about the refused connection. 0x80070005 becomes 5 and finds "Access is denied.", and
// 0x80070000 becomes 0 and finds the success text. The upper half must be exactly 0x8007, so
// 0x80004005 and 0x80040154 pass through whole and match their own rows.
std::optional<std::string_view> SystemMessageText(DWORD id, machine::WindowsIdentity identity) {
  // A Win32 error carried in an HRESULT has that error's text.
  if ((id & 0xFFFF0000) == 0x80070000) id &= 0xFFFF;
  // Both ends belong to the range. An id in it gets the same empty answer as an unknown id, so a
  // caller cannot tell the two apart. The COM codes are far above 11100 and the plain system
  // errors below 10000, so this test leaves both alone.
  if (identity == machine::WindowsIdentity::Win95 && id >= 10000 && id <= 11100) return std::nullopt;
  // Finds the first row whose id is not below the one asked, or the end when there is none. The
  // comparison takes a row on the left and a bare number on the right, which is how lower_bound
  // calls it, so no Entry has to be built for the search.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                             [](const Entry& e, DWORD v) { return e.id < v; });
  // lower_bound gives a position even for an absent id, so the match must still be tested: 28
  // settles on the row for 29 and is turned down. The end test comes first because the end may not
  // be dereferenced; an id above the last row, such as 0xFFFFFFFF, gets there.
  if (it == std::end(kMessages) || it->id != id) return std::nullopt;
  // The view covers the text with its final "\r\n" but without the terminating zero. It refers to
  // the literal itself, so a caller may keep it without copying.
  return std::string_view(it->text);
}

// Looks the machine up anew on each call and stores nothing, so a change of the current machine
// shows at the next call. The identity can alter the answer for 10000-11100 alone, their wrapped
// HRESULT forms included; other ids give the same result whatever the machine.
std::optional<std::string_view> SystemMessageText(DWORD id) {
  // Set before the try so that it holds a value on each path. If the lookup below throws, this one
  // stays, and Winsock numbers then have no text: 10061 gives nothing, while 5 still gives its
  // own.
  machine::WindowsIdentity identity = machine::WindowsIdentity::Win95;
  try {
    // An exception from either call ends in the handler below, so asking for a text does not fail
    // for want of a machine.
    identity = machine::Machine::Current().Identity();
  } catch (...) {
  }
  // Two arguments select the overload above, so this is not a recursion.
  return SystemMessageText(id, identity);
}

}  // namespace qk::text
