// Two members on one host: the first (127.0.0.2) calls the engine object of
// the second (127.0.0.3) through the second's qkcomd.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "outside/qkapicom/QKApiCom.h"
#include "outside/qkapicom/qkapicom_ps.h"
#include "platform/base/testing/free_port.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"

namespace fs = std::filesystem;
using namespace qk;
using testkit::Slurp;

namespace {

constexpr char kEngine[] = "{AC8C965A-C0B7-11D0-843F-00A02498B24C}";
constexpr char kCloud[] = "{AC8C965B-C0B7-11D0-843F-00A02498B24C}";

fs::path Bin(const char* name) { return fs::path(QK_BIN_DIR) / name; }

// Gives each test two machine roots with their own settings and hosts file. The service runs on
// the second root; qkcom, and the test process itself, act as the first member.
class TwoMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed in this process as well, because the last test calls the interfaces directly and not
    // through qkcom.
    qkapicom::RegisterEngineMarshallers();
    // Picked before the settings are filled in, since both members must name the same port.
    m_port = std::to_string(testkit::FreePort("127.0.0.3"));
    machine::MachineSettings first, second;
    first.computerName = "MEMBER1";
    second.computerName = "MEMBER2";
    first.extra["com"] = {{"Port", m_port}};
    second.extra["com"] = {{"Port", m_port}, {"Address", "127.0.0.3"}};
    machine::CreateMachineRoot(Second(), second);
    std::ofstream(Second() / "hosts") << "127.0.0.2 MEMBER1\n127.0.0.3 MEMBER2\n";
    fs::create_directories(Second() / "engine");
    // Registers the engine class under the second root only, so a call that succeeds must have
    // been activated there.
    ASSERT_EQ(testkit::RunProgram(Bin("qkregsvr"), {"C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"}, Second()).status, 0);
    testkit::UseFreshMachine(First(), first);
    std::ofstream(First() / "hosts") << "127.0.0.2 MEMBER1\n127.0.0.3 MEMBER2\n";
    // Comes last, so that the service starts with its settings, hosts file and registration in
    // place.
    StartService();
  }
  void TearDown() override { StopService(); }

  fs::path First() const { return m_first.Path(); }
  fs::path Second() const { return m_second.Path(); }

  void StartService() {
    m_service = testkit::StartProgram(Bin("qkcomd"), {}, Second(), Second() / "qkcomd.out", Second() / "qkcomd.err");
    // ASSERT_GT returns from this helper only, not from the test that called it.
    ASSERT_GT(m_service, 0);
    // Listening once it says so; bounded by count.
    for (int i = 0; i < 500 && Slurp(Second() / "qkcomd.out").find("listening") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // At 500 rounds of 10 ms the wait ends after about 5 seconds; the service's error output then
    // explains the failure.
    ASSERT_NE(Slurp(Second() / "qkcomd.out").find("listening"), std::string::npos) << Slurp(Second() / "qkcomd.err");
  }
  // Returns the exit code, or -1 if the service died by a signal or none is running. A test may
  // stop the service itself: m_service is then -1, and TearDown's second call does nothing instead
  // of signalling a pid already reaped.
  int StopService() {
    if (m_service <= 0) return -1;
    ::kill(m_service, SIGTERM);
    int status = 0;
    waitpid(m_service, &status, 0);
    m_service = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  testkit::ProgramResult Qkcom(const std::vector<std::string>& args) {
    return testkit::RunProgram(Bin("qkcom"), args, First());
  }
  // Replaces engine.ini as a whole, so members from an earlier call are gone unless they are
  // passed again. The temporary stream closes at the end of the statement, which puts the text on
  // disk before the next call is made.
  void Script(const std::string& engine, const std::string& members = "") {
    std::ofstream(Second() / "engine" / "engine.ini") << "[engine]\n" << engine << "\n[members]\n" << members;
  }

  // The folders are removed with the fixture, after TearDown has stopped the service that writes
  // into the second one.
  testkit::TempDir m_first{"qkcomd-first"}, m_second{"qkcomd-second"};
  std::string m_port;
  pid_t m_service = -1;
};

TEST_F(TwoMembersTest, DebuggerCommandsRunOnTheOtherMember) {
  auto r = Qkcom({"dbg", "-node", "MEMBER2", "echo", "far"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "far");
  // The log under the second root, and none under the first, shows where the command really ran.
  EXPECT_NE(Slurp(Second() / "engine" / "calls.log").find("\"echo far\""), std::string::npos);
  EXPECT_FALSE(fs::exists(First() / "engine" / "calls.log"));

  // The lower-case name must reach the same member, and a long output must arrive uncut.
  r = Qkcom({"dbg", "-node", "member2", "long", "1300"});
  EXPECT_EQ(r.out.size(), 1300u);

  // An exception raised in the engine has to cross the connection with its code intact and be
  // reported by qkcom as a raise, not as a failed result.
  r = Qkcom({"dbg", "-node", "MEMBER2", "raise", "0xC0000005"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("raised 0xC0000005"), std::string::npos) << r.err;

  // Only the interfaces that travel.
  r = Qkcom({"create", "-node", "MEMBER2", kEngine, kCloud});
  EXPECT_EQ(r.status, 1);
  // 0x80004002 is E_NOINTERFACE. It is expected both for the creation as a whole and for the one
  // interface asked for.
  EXPECT_EQ(r.out, std::string("0x80004002\n") + kCloud + " 0x80004002\n");

  r = Qkcom({"dbg", "-node", "nosuch.invalid", "echo", "x"});
  EXPECT_EQ(r.status, 1);
  // 0x800706BA is the HRESULT form of Win32 error 1722, RPC server unavailable. A name that does
  // not resolve and, below, a service that has stopped must look the same to the caller.
  EXPECT_NE(r.err.find("0x800706BA"), std::string::npos) << r.err;

  // Exit code 0 shows that SIGTERM took the orderly way out; death by the signal would give -1.
  EXPECT_EQ(StopService(), 0);
  r = Qkcom({"dbg", "-node", "MEMBER2", "echo", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x800706BA"), std::string::npos) << r.err;
}

TEST_F(TwoMembersTest, AMalformedFrameClosesThatConnectionOnly) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<unsigned short>(std::stoi(m_port)));
  inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Bounds each recv at 10 seconds, so a service that keeps the connection open fails the test
  // instead of hanging it.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A call on an object that was never activated.
  const unsigned char garbage[] = {9, 0, 0, 0, 3, 42, 0, 0, 0, 1, 2, 3, 4};
  // The first four bytes, low byte first, say 9, and exactly 9 bytes follow (13 in all). The frame
  // is complete, so it is the content that gets it refused.
  ASSERT_EQ(::send(fd, garbage, sizeof garbage, 0), static_cast<ssize_t>(sizeof garbage));
  char byte;
  // Zero means the peer closed; a wait that ran out would return -1.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed, no answer
  ::close(fd);
  // A length past the bound closes too, before anything is read.
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Low byte first the length is 0x7FFFFFFF, with a single byte sent after it.
  const unsigned char huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1};
  ::send(fd, huge, sizeof huge, 0);
  // Closed with a byte unread: a reset, not a wait that ran out.
  ssize_t got = ::recv(fd, &byte, 1, 0);
  // A timeout would leave EAGAIN in errno and fail here.
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
  ::close(fd);

  // A fresh connection to the same process still works, so the two bad ones cost nobody else their
  // service.
  auto r = Qkcom({"dbg", "-node", "MEMBER2", "echo", "still", "here"});
  EXPECT_EQ(r.out, "still here");
}

TEST_F(TwoMembersTest, ClassesNotRegisteredThereAreNotActivated) {
  // The class is unregistered while qkcomd is already running, so the service must consult the
  // registration when it activates and not only when it starts.
  ASSERT_EQ(testkit::RunProgram(Bin("qkregsvr"), {"/u", "C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"}, Second()).status, 0);
  auto r = Qkcom({"dbg", "-node", "MEMBER2", "echo", "x"});
  EXPECT_EQ(r.status, 1);
  // 0x80040154 is REGDB_E_CLASSNOTREG: the service was reached, but the class is unknown there.
  EXPECT_NE(r.err.find("0x80040154"), std::string::npos) << r.err;
}

TEST_F(TwoMembersTest, EveryMethodOfTheTravellingInterfaces) {
  // As the checks below show, the key is the node's id and the last field its attributes. The
  // field after the name is turned round by GetNodeReachability: ALPHA's 1 gives 0, BRAVO's 0
  // gives 1.
  Script("", "4=ALPHA,1,10.0.0.4,Server,2\n5=BRAVO,0,10.0.0.5,Client,1\n");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::u16string name = u"MEMBER2";
  COSERVERINFO server;
  server.pwszName = name.c_str();
  MULTI_QI qi[] = {{&IID_IQKDiagnostics, nullptr, 0}, {&IID_IQKNodeDirectory, nullptr, 0}};
  // Both interfaces are asked for in one activation. S_OK means that each was obtained, so the
  // separate results in qi need no check.
  ASSERT_EQ(CoCreateInstanceEx(CLSID_QKApiCom, nullptr, CLSCTX_REMOTE_SERVER, &server, 2, qi), S_OK);
  auto* diagnostics = static_cast<IQKDiagnostics*>(qi[0].pItf);
  auto* directory = static_cast<IQKNodeDirectory*>(qi[1].pItf);

  com::Bstr command(u"surrogate");
  DWORD context = 0;
  // The context returned here is the handle for reading the output and for ending the command.
  ASSERT_EQ(diagnostics->ExecuteDbgExtCmd(1, command.Get(), &context), S_OK);
  EXPECT_NE(context, 0u);
  com::Bstr piece;
  ULONG length = 0;
  // Preset to the opposite of what is expected, so the FALSE below must have come from the call.
  BOOL more = TRUE;
  ASSERT_EQ(diagnostics->GetDbgExtCmdOutput(context, 512, piece.Out(), &length, &more), S_OK);
  EXPECT_EQ(piece.View(), u"smile \U0001F600");
  // Length counts UTF-16 units: "smile " is 6 and the emoji is a surrogate pair, which makes 8.
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(more, FALSE);
  EXPECT_EQ(diagnostics->EndDbgExtCmd(context), S_OK);
  // A context can be ended once; the second attempt must bring the engine's refusal back.
  EXPECT_EQ(diagnostics->EndDbgExtCmd(context), E_INVALIDARG);
  com::Bstr text(u"scan");
  EXPECT_EQ(diagnostics->NotifyScanStart(3, text.Get()), S_OK);
  EXPECT_EQ(diagnostics->NotifyScanAbort(0, text.Get()), S_OK);
  EXPECT_EQ(diagnostics->NotifyScanEnd(text.Get()), S_OK);
  EXPECT_EQ(diagnostics->Reserved6(), E_NOTIMPL);

  com::Bstr pool(u"POOL"), alpha(u"ALPHA"), bravo(u"BRAVO");
  // Starts at a value neither call gives, so an unwritten flag would be noticed.
  SHORT flag = -1;
  EXPECT_EQ(directory->GetNodeReachability(alpha.Get(), &flag), 0);
  EXPECT_EQ(flag, 0);
  // The result 1 is S_FALSE, a success code that must travel unchanged.
  EXPECT_EQ(directory->GetNodeReachability(bravo.Get(), &flag), 1);
  EXPECT_EQ(flag, 1);
  LONG attributes = 0, id = 0;
  com::Bstr n, address, type, e1, e2;
  // Looks a node up by id, while GetNodeProperties below goes by name and returns the id.
  ASSERT_EQ(directory->GetNodeInfo(pool.Get(), 5, &attributes, n.Out(), address.Out(), type.Out(), e1.Out(),
                                   e2.Out(), 0),
            S_OK);
  EXPECT_EQ(n.View(), u"BRAVO");
  EXPECT_EQ(address.View(), u"10.0.0.5");
  EXPECT_EQ(attributes, 1);
  ASSERT_EQ(directory->GetNodeProperties(pool.Get(), alpha.Get(), &attributes, &id, n.Out(), e1.Out(),
                                         address.Out(), type.Out(), 0),
            S_OK);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(type.View(), u"Server");
  com::Bstr computer(u"MEMBER1");
  EXPECT_EQ(directory->LeaveDirectory(pool.Get(), computer.Get(), 0), S_OK);
  EXPECT_EQ(directory->DeleteNode(bravo.Get()), S_OK);
  // The node is already gone, and the next check shows that the deletion also reached the file.
  EXPECT_EQ(directory->DeleteNode(bravo.Get()), E_FAIL);
  EXPECT_EQ(Slurp(Second() / "engine" / "engine.ini").find("BRAVO"), std::string::npos);

  // Scripted on the other member, and a raise that comes back as itself.
  Script("GetNodeReachability.Result=0x80004001\nEndDbgExtCmd.Raise=0xC0000005\n");
  // 0x80004001 is E_NOTIMPL. The script was rewritten while the objects were alive, so the engine
  // reads it at the call.
  EXPECT_EQ(directory->GetNodeReachability(alpha.Get(), &flag), E_NOTIMPL);
  try {
    diagnostics->EndDbgExtCmd(1);
    ADD_FAILURE() << "no exception";
  } catch (const com::StructuredException& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
  }
  // The service goes: calls fail, nothing hangs.
  StopService();
  EXPECT_EQ(directory->DeleteNode(alpha.Get()), HRESULT_SERVER_UNAVAILABLE);
  // The references are still released with the service gone, and before CoUninitialize.
  diagnostics->Release();
  directory->Release();
  CoUninitialize();
}

}  // namespace
