// The engine's COM object: CLSID_QKApiCom, served in process by QKApiCom.dll,
// and its four interfaces. Methods sit in their slots (IUnknown's three come
// first); a slot no caller uses holds a placeholder that answers E_NOTIMPL.
// Results are HRESULTs or the engine's statuses; outputs go to out pointers,
// BSTRs among them allocated by the server and freed by the caller.
#pragma once
#include "platform/com/com.h"

namespace qk {

using ULONGLONG = std::uint64_t;

inline constexpr CLSID CLSID_QKApiCom = com::GuidLiteral("AC8C965A-C0B7-11D0-843F-00A02498B24C");
inline constexpr IID IID_IQKCloud = com::GuidLiteral("AC8C965B-C0B7-11D0-843F-00A02498B24C");
inline constexpr IID IID_IQKCloudControl = com::GuidLiteral("AC8C965C-C0B7-11D0-843F-00A02498B24C");
inline constexpr IID IID_IQKNodeDirectory = com::GuidLiteral("AC8C965E-C0B7-11D0-843F-00A02498B24C");
inline constexpr IID IID_IQKDiagnostics = com::GuidLiteral("AC8C965F-C0B7-11D0-843F-00A02498B24C");

// Engine statuses the callers tell apart.
inline constexpr HRESULT QKSTATUS_SUCCESS = 0;
inline constexpr HRESULT QKSTATUS_WILL_LACK_QUORUM = MakeHresult(0xE66600EF);
inline constexpr HRESULT QKSTATUS_DISK_FULL = MakeHresult(0xE6660023);
inline constexpr HRESULT QKFS_DRIVE_HAS_OPEN_HANDLES = MakeHresult(0xE777001C);

class IQKCloud : public IUnknown {
 public:
  // pool, 1, the count found (1 or 0), a one-element array of VT_I4 for the
  // member id, the position (-1 at the start, advanced by the call), 0.
  virtual HRESULT GetMemberList(BSTR pool, LONG flags, LONG* count, SAFEARRAY* members, LONG* position,
                                LONG reserved) = 0;  // 3
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Leave() = 0;  // 7: nonzero when left
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT ForceLeave() = 0;  // 12
  // "X:", the low 32 bits of the size in bytes, 1: 1 when done.
  virtual HRESULT SetLDCSize(BSTR drive, ULONG sizeLow, LONG flags) = 0;  // 13
  virtual HRESULT GetLeaveState(LONG* state) = 0;                         // 14
  // Bytes needed, bytes deducted, and two more.
  virtual HRESULT GetLeaveSpace(ULONGLONG* needed, ULONGLONG* deducted, ULONGLONG* third,
                                ULONGLONG* fourth) = 0;  // 15
  virtual HRESULT GetLocalDrive(BSTR* letter) = 0;       // 16
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT GetShutdownStatus(LONG* status, LONG reserved) = 0;  // 18
};

class IQKCloudControl : public IUnknown {
 public:
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  virtual HRESULT Reserved23() = 0;
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  virtual HRESULT RemoveAll() = 0;  // 34
};

class IQKNodeDirectory : public IUnknown {
 public:
  virtual HRESULT Reserved3() = 0;
  // *unreachable nonzero: the member cannot be reached.
  virtual HRESULT GetNodeReachability(BSTR node, SHORT* unreachable) = 0;  // 4
  // pool, member id, its attributes, its name, address, type and two more, 0.
  virtual HRESULT GetNodeInfo(BSTR pool, LONG memberId, LONG* attributes, BSTR* name, BSTR* address, BSTR* type,
                              BSTR* extra1, BSTR* extra2, LONG reserved) = 0;  // 5
  // pool, node name, its attributes, its id, its name, its pool, address,
  // type, 0.
  virtual HRESULT GetNodeProperties(BSTR pool, BSTR node, LONG* attributes, LONG* memberId, BSTR* name,
                                    BSTR* poolName, BSTR* address, BSTR* type, LONG reserved) = 0;  // 6
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT LeaveDirectory(BSTR pool, BSTR computerName, LONG reserved) = 0;  // 9
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT DeleteNode(BSTR node) = 0;  // 12
};

class IQKDiagnostics : public IUnknown {
 public:
  // 1, the command, its context (zeroed, then set): 0 when output follows.
  virtual HRESULT ExecuteDbgExtCmd(LONG flags, BSTR command, DWORD* context) = 0;  // 3
  // The next piece of at most maxUnits UTF-16 units; *more while pieces remain.
  virtual HRESULT GetDbgExtCmdOutput(DWORD context, ULONG maxUnits, BSTR* text, ULONG* length,
                                     BOOL* more) = 0;  // 4
  virtual HRESULT EndDbgExtCmd(DWORD context) = 0;     // 5
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT NotifyScanStart(LONG delayMinutes, BSTR text) = 0;  // 19
  virtual HRESULT NotifyScanAbort(LONG time, BSTR text) = 0;          // 20
  virtual HRESULT NotifyScanEnd(BSTR text) = 0;                       // 21
};

}  // namespace qk
