// EventLog: a program's event reporter. Events are 32-bit codes in the COM
// status layout with up to five insert strings and optional binary data.
// Each goes as a UsoEventRecord to the event device \\.\QKUSO (device mode)
// and, in print mode, as text from the program's message file to stderr.
// Also: registering a program as an event source and finding message files.
#pragma once
#include <cstdio>

#include "platform/base/types.h"
#include "platform/files/files.h"

namespace qk::foundation {

// Modes, combined by OR.
enum : DWORD { QK_EVENTLOG_PRINT = 1, QK_EVENTLOG_DEVICE = 2 };

// Event types of the record.
enum : WORD { EVENTLOG_ERROR_TYPE = 1, EVENTLOG_WARNING_TYPE = 2, EVENTLOG_INFORMATION_TYPE = 4 };

// Device type 0xFFFD, function 0x804, buffered, any access.
inline constexpr DWORD IOCTL_QKUSO_WRITE_EVENT = 0xFFFD2010;

// The fixed part of the device record; the source name follows at offset
// 56, then the computer name, the inserts, the data, padding to a whole
// word and the length again. Little-endian.
struct UsoEventRecord {
  DWORD Length;
  DWORD Reserved;
  DWORD RecordNumber;
  DWORD TimeGenerated;
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
};
static_assert(sizeof(UsoEventRecord) == 56);

class EventLog {
 public:
  // Source cut to 31 bytes; then SetMode(QK_EVENTLOG_DEVICE).
  EventLog(const char* source, DWORD category);
  // Message file names are kept, not copied (null: found through the
  // registration); then SetMode(mode).
  EventLog(const char* source, DWORD category, DWORD mode, const char* eventMessageFile,
           const char* parameterMessageFile);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // SetMode(0).
  void Close();
  // Opens or closes the device and loads or frees the message files as the
  // new mode needs; returns the previous mode.
  DWORD SetMode(DWORD mode);
  DWORD GetMode() const { return m_mode; }
  const char* GetSource() const { return m_source; }
  DWORD GetCategory() const { return m_category; }

  // Prints (mode 1) and sends (mode 2, device open). A null string is sent
  // as the empty text. Nothing is reported back.
  void Write(DWORD event, DWORD count, const char* const* strings, DWORD dataLength, const void* data);

  template <class... S>
  void Report(DWORD event, S... strings) {
    static_assert(sizeof...(S) <= 5, "at most five inserts");
    const char* list[] = {static_cast<const char*>(strings)..., nullptr};
    Write(event, sizeof...(S), list, 0, nullptr);
  }
  // The first insert is "%%<number>", a reference into the parameter file.
  template <class... S>
  void ReportParam(DWORD event, DWORD number, S... strings) {
    static_assert(sizeof...(S) <= 4, "at most four more inserts");
    char param[16];
    const char* list[] = {ParamInsert(param, number), static_cast<const char*>(strings)...};
    Write(event, 1 + sizeof...(S), list, 0, nullptr);
  }
  template <class... S>
  void ReportData(DWORD event, DWORD dataLength, const void* data, S... strings) {
    static_assert(sizeof...(S) <= 4, "at most four inserts");
    const char* list[] = {static_cast<const char*>(strings)..., nullptr};
    Write(event, sizeof...(S), list, dataLength, data);
  }

  // Loads the event message file and, when one is named or registered, the
  // parameter file, as data files. Diagnostics go to stderr.
  bool LoadMessageFiles();
  // The event as text; a null stream is stderr.
  void PrintEvent(DWORD event, DWORD count, const char* const* strings, DWORD dataLength, const void* data,
                  FILE* stream);

  HMODULE EventMessageModule() const { return m_eventModule; }
  HMODULE ParameterMessageModule() const { return m_parameterModule; }

 private:
  static const char* ParamInsert(char (&buffer)[16], DWORD number);
  void Init(const char* source, DWORD category, const char* eventMessageFile, const char* parameterMessageFile);
  void FreeMessageModules();
  void Send(DWORD event, DWORD count, const char* const* strings, DWORD dataLength, const void* data);

  char m_source[32];
  DWORD m_category;
  files::HANDLE m_device;
  const char* m_eventMessageFile;
  HMODULE m_eventModule;
  const char* m_parameterMessageFile;
  HMODULE m_parameterModule;
  DWORD m_mode;
};

// Registers the source under HKLM System\CurrentControlSet\Services\EventLog
// (log 1: System, else Application): TypesSupported 7, EventMessageFile (the
// file FindMessageDll finds for messageFile, or the running program), with a
// category count CategoryMessageFile and CategoryCount, with a parameter file
// ParameterMessageFile. 1 when every step succeeded, else 0 (also when the
// key path cannot be formed).
int RegisterEventLogSource(const char* source, DWORD log, const char* messageFile, DWORD categoryCount,
                           const char* parameterFile);
// The source's key path; the text "!?!?" when the buffer is too small.
const char* GetEventLogKeyPath(const char* source, DWORD log, char* buffer, DWORD size);
// The reporter's registered EventMessageFile (parameter 0) or
// ParameterMessageFile (1), System log first; null when missing or too long.
char* GetEventMessageFile(const EventLog& reporter, char* buffer, DWORD size, int parameter);
// A message file by name (".dll" by default): in the ProgramLocation folder,
// then on the standard search path. Null when not found or too long.
char* FindMessageDll(const char* name, char* buffer, DWORD size);
// "text (id)" from the module (null: the system); the id alone when there is
// no text. Free with LocalFree.
char* GetMessageText(DWORD id, HMODULE module);
// Collapses white space and wraps at width columns, in place.
void WrapEventText(char* text, int width);
// The data as " %08x" words, eight to a line. Free with LocalFree.
char* FormatEventData(DWORD length, const void* data);

}  // namespace qk::foundation
