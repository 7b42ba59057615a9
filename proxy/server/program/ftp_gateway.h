// The FTP-over-HTTP gateway: a browser's ftp:// request read from the
// listener, an anonymous FTP dialogue with the named server over a control
// connection, a passive-mode data connection, and the file or the directory
// page sent back as a chunked HTTP/1.1 response.
#pragma once
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "connections.h"
#include "proxy/server/http/error_pages.h"
#include "proxy/server/http/ftp_listing.h"
#include "proxy/server/http/ftp_reply.h"
#include "proxy/server/http/message_framing.h"

namespace qk::proxy {

// Bytes of one data connection read.
inline constexpr int kFtpDataRead = 4096;

class CFtpServerSocket;

class CFtpListener final : public CClientToPSConnRequests {
 public:
  CClientToPSConnections* CreateClientSocket() override;
};

class CFtpClientSocket final : public CClientToPSConnections {
 public:
  CFtpClientSocket();

  int RelayConnectToWellKnownPort() override { return 1; }  // connects once the request is read
  void ServerConnectFailed() override;
  CPSToServerConnections* CreateServerSocket() override;
  void ProcessClientData(int bytes) override;

  int IsValidHTTPMessage(std::string_view request);
  // The error page, then the graceful close; only the close when an answer
  // was already begun.
  void SendErrorResponse(const http::HttpStatus& status, int textId);
  void Send400(int textId) { SendErrorResponse(http::kStatus400, textId); }
  void Send404(int textId) { SendErrorResponse(http::kStatus404, textId); }
  void Send500(int textId) { SendErrorResponse(http::kStatus500, textId); }
  void Send502(int textId) { SendErrorResponse(http::kStatus502, textId); }
  void Send504(int textId) { SendErrorResponse(http::kStatus504, textId); }

  std::string m_method;
  std::string m_url;
  std::string m_scheme;
  std::string m_path;
  bool m_listing = false;
  // 0 nothing sent yet, 1 the response head went out, 2 an error page.
  int m_answered = 0;

 private:
  void SendDialupStatusPage();
  http::MessageCollector m_request;
  bool m_requestTaken = false;  // one request a connection: later bytes are dropped
};

// The data connection: reads into the control connection's data buffer.
class CFtpServerDataSocket final : public frame::CAsyncSocket {
 public:
  CFtpServerDataSocket(CFtpServerSocket* control, const std::string& address, int port, char* receivePosition);
  ~CFtpServerDataSocket() override;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnAccept(int error) override;
  void OnOutOfBandData(int error) override;
  // Reading goes on once the browser's queue fell below the bound.
  void ResumeReading();

  CFtpServerSocket* m_control;
  char m_address[16] = {};
  int m_port;
  char* m_receivePosition;
  volatile int m_deletePosted = 0;
  bool m_readPaused = false;

 private:
  // Reads one block; false when nothing was read.
  bool ReadOnce();
  // Reads what the closed connection still holds, then reports the close.
  void DrainClosed();
  void RemoveListLine();
  bool m_closeSeen = false;
  bool m_listed = false;
};

class CFtpServerSocket final : public CPSToServerConnections {
 public:
  CFtpServerSocket(std::string path, bool listing);
  ~CFtpServerSocket() override;

  void ProcessServerData(std::unique_ptr<char[]> block, int bytes) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;

  void ConnectResponse();
  void USERresponse();
  void PASSresponse();
  void TYPEresponse();
  void PASVresponse();
  void LISTresponse();
  void RETRresponse();
  void QUITresponse();
  void SendQuitCommand();
  int OpenDataConnection();
  int ConnectDataSocket();
  int ScheduleDataRetry(int error, unsigned limit);
  void CancelDataRetry();
  // Returns where the next data read lands, or null to stop reading.
  char* OnDataReceived(int bytes);
  void OnDataSocketClosed();
  // The data connection could not be made: the transfer cannot happen.
  void DataConnectFailed();
  void FinishTransfer();
  void RetryAsDirectory();
  void AbortSession();
  void CloseAfterFailure();
  int SendChunk(std::string_view bytes);
  static void DataConnectRetryTimerExpired();
  // The notice of a closed data connection; one for a control connection
  // already deleted is ignored.
  static void DataSocketClosedNotice(windows::WPARAM control);
  static int DataRetryCount();

  CFtpClientSocket* Client() const { return static_cast<CFtpClientSocket*>(m_client); }
  bool DataPaused() const { return m_dataWaiting; }
  void DataWaiting() {
    m_dataWaiting = true;
    m_readPaused = true;  // the browser's drain calls OnReceive, which resumes the data side
  }

  int m_ftpState = 0;
  http::FtpReplyCollector m_replies;
  std::string m_loginMessage;
  std::unique_ptr<CFtpServerDataSocket> m_data;
  int m_transferReplySeen = 0;
  int m_dataClosed = 0;
  int m_listingFlag = 0;
  std::string m_path;
  unsigned m_dataAttempts = 0;
  int m_headSent = 0;
  std::unique_ptr<char[]> m_dataBuffer;
  int m_dataSocketCreated = 0;
  RetryList<CFtpServerSocket>::Link m_dataRetryLink;
  std::time_t m_lastDataAttempt = 0;

 private:
  int SendCommand(std::string_view command);
  int SendResponseHead();
  void Dispatch();
  void Unexpected();
  void OtherReply(char digit);
  void SyntaxError();
  // An error page for the browser while nothing was answered yet.
  void AnswerFailure(const http::HttpStatus& status);
  void TraceReplyBuffers();
  void CloseDataConnection();
  std::unique_ptr<http::ListingConverter> m_converter;
  bool m_dataWaiting = false;
};

// The password of the anonymous login (setting FtpAnonymousPassword).
std::string FtpAnonymousPassword();

}  // namespace qk::proxy
