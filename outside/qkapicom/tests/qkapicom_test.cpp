// The engine stand-in in process: every method of its four interfaces, with
// the defaults and scripted through engine/engine.ini.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/qkapicom/QKApiCom.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/code_libraries.h"
#include "platform/text/message_module.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_root.Path());
    fs::create_directories(m_root.Path() / "engine");
    CoInitialize(nullptr);
    // The library is loaded by hand just to run its registration, since CoCreateInstanceEx in
    // Create looks the class up by its CLSID. FreeLibrary then gives back this reference.
    HMODULE m = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\QKApiCom.dll");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(process::ExportAs<DllRegisterServerFunction>(m, "DllRegisterServer")(), S_OK);
    FreeLibrary(m);
  }
  void TearDown() override {
    // The pointers are released before CoUninitialize, while COM is still up. Null entries are
    // normal here: a test may refuse interfaces or never reach Create.
    for (IUnknown* i : {static_cast<IUnknown*>(cloud), static_cast<IUnknown*>(control),
                        static_cast<IUnknown*>(directory), static_cast<IUnknown*>(diagnostics)})
      if (i) i->Release();
    CoUninitialize();
  }

  // The stream truncates the file, so a call replaces the whole script and a key left out goes
  // back to its default. It also works on an object that already exists: the tests rewrite the
  // script after Create and expect the next call to follow it.
  void Script(const std::string& engine, const std::string& members = "") {
    std::ofstream(m_root.Path() / "engine" / "engine.ini") << "[engine]\n" << engine << "\n[members]\n" << members;
  }

  // Asks for the four interfaces in one creation, so they belong to one object. The pointers are
  // stored whatever the result: with CO_S_NOTALLINTERFACES the refused ones are null. The fixture
  // owns the references until TearDown, so a test should call this once.
  HRESULT Create() {
    MULTI_QI qi[] = {{&IID_IQKCloud, nullptr, 0},
                     {&IID_IQKCloudControl, nullptr, 0},
                     {&IID_IQKNodeDirectory, nullptr, 0},
                     {&IID_IQKDiagnostics, nullptr, 0}};
    HRESULT hr = CoCreateInstanceEx(CLSID_QKApiCom, nullptr, CLSCTX_INPROC_SERVER, nullptr, 4, qi);
    cloud = static_cast<IQKCloud*>(qi[0].pItf);
    control = static_cast<IQKCloudControl*>(qi[1].pItf);
    directory = static_cast<IQKNodeDirectory*>(qi[2].pItf);
    diagnostics = static_cast<IQKDiagnostics*>(qi[3].pItf);
    return hr;
  }

  // Lines come back in call order, so back() is the latest call. A line reads like "<pid>
  // IQKCloud::SetLDCSize "X:" 4096 1 -> 0xE6660023".
  std::vector<std::string> Calls() const {
    std::ifstream in(m_root.Path() / "engine" / "calls.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Runs a command and gathers its pieces.
  HRESULT Command(const std::u16string& command, ULONG units, std::vector<std::u16string>& pieces) {
    com::Bstr text(command);
    DWORD context = 0;
    HRESULT hr = diagnostics->ExecuteDbgExtCmd(1, text.Get(), &context);
    // When the command is refused there is no context to read or to end, so neither of the later
    // calls is made.
    if (FAILED(hr)) return hr;
    BOOL more = FALSE;
    // Bounds the loop at 10000 pieces, so that an engine which keeps reporting more output fails
    // the test instead of hanging it.
    int guard = 0;
    do {
      com::Bstr piece;
      // Starts at a value the engine must overwrite; a length left at 99 would fail the comparison
      // with the piece below.
      ULONG length = 99;
      hr = diagnostics->GetDbgExtCmdOutput(context, units, piece.Out(), &length, &more);
      if (FAILED(hr)) break;
      EXPECT_EQ(length, piece.View().size());
      pieces.emplace_back(piece.View());
    } while (more && ++guard < 10000);
    // The context is ended even after a failed read, or it would stay open and show up in the
    // "contexts" command. The read error takes precedence over the result of ending.
    HRESULT end = diagnostics->EndDbgExtCmd(context);
    return FAILED(hr) ? hr : end;
  }

  testkit::TempDir m_root{"qkapicom-test"};
  IQKCloud* cloud = nullptr;
  IQKCloudControl* control = nullptr;
  IQKNodeDirectory* directory = nullptr;
  IQKDiagnostics* diagnostics = nullptr;
};

// Fields after the id, as the tests read them back: name, reachable flag, address, type,
// attributes. ALPHA has flag 1 and attributes 3; BRAVO has flag 0 and attributes 0.
const char kMembers[] =
    "7=ALPHA,1,10.0.0.7,Server,3\n"
    "9=BRAVO,0,10.0.0.9,Client,0\n";

TEST_F(EngineTest, MembersAndTheNodeDirectory) {
  Script("", kMembers);
  ASSERT_EQ(Create(), S_OK);
  com::Bstr pool(u"POOL");
  // The array has room for one id, which forces the enumeration to go on over several calls. The
  // position starts at -1 and is handed back unchanged, so it carries the progress.
  SAFEARRAY* ids = SafeArrayCreateVector(VT_I4, 0, 1);
  LONG position = -1, count = -1;
  std::vector<LONG> seen;
  // The passes give 7, then 9, then a count of 0 that ends the loop; five passes leave room to
  // notice surplus members.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(cloud->GetMemberList(pool.Get(), 1, &count, ids, &position, 0), S_OK);
    if (count != 1) break;
    LONG index = 0, id = 0;
    SafeArrayGetElement(ids, &index, &id);
    seen.push_back(id);
  }
  SafeArrayDestroy(ids);
  EXPECT_EQ(seen, (std::vector<LONG>{7, 9}));
  EXPECT_EQ(count, 0);

  LONG attributes = 0;
  com::Bstr name, address, type, extra1, extra2;
  ASSERT_EQ(directory->GetNodeInfo(pool.Get(), 7, &attributes, name.Out(), address.Out(), type.Out(), extra1.Out(),
                                   extra2.Out(), 0),
            S_OK);
  EXPECT_EQ(name.View(), u"ALPHA");
  EXPECT_EQ(address.View(), u"10.0.0.7");
  EXPECT_EQ(attributes, 3);
  EXPECT_EQ(directory->GetNodeInfo(pool.Get(), 8, &attributes, name.Out(), address.Out(), type.Out(), extra1.Out(),
                                   extra2.Out(), 0),
            E_FAIL);

  LONG id = 0;
  // The lower-case spelling must find BRAVO: node names are matched without regard to case.
  com::Bstr node(u"bravo"), propName, propPool;
  ASSERT_EQ(directory->GetNodeProperties(pool.Get(), node.Get(), &attributes, &id, propName.Out(), propPool.Out(),
                                         address.Out(), type.Out(), 0),
            S_OK);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(type.View(), u"Client");
  EXPECT_EQ(address.View(), u"10.0.0.9");

  // Reachability: the result and the flag say the same.
  struct Case {
    const char16_t* node;
    HRESULT result;
    SHORT flag;
  } cases[] = {{u"ALPHA", 0, 0}, {u"BRAVO", 1, 1}, {u"NOBODY", 1, 1}};
  // A result of 1 is a success code, so FAILED would not tell an unreachable node from a reachable
  // one. The exact value is compared, and an unknown name answers like an unreachable member.
  for (const auto& c : cases) {
    com::Bstr n(c.node);
    SHORT flag = -1;
    EXPECT_EQ(directory->GetNodeReachability(n.Get(), &flag), c.result);
    EXPECT_EQ(flag, c.flag);
  }

  com::Bstr alpha(u"ALPHA"), nobody(u"NOBODY");
  EXPECT_EQ(directory->DeleteNode(alpha.Get()), S_OK);
  // The first deletion took the member out, so a repeat fails just as for a name that never
  // existed. Member 9 must remain readable afterwards.
  EXPECT_EQ(directory->DeleteNode(alpha.Get()), E_FAIL);
  EXPECT_EQ(directory->DeleteNode(nobody.Get()), E_FAIL);
  EXPECT_EQ(directory->GetNodeInfo(pool.Get(), 7, &attributes, name.Out(), address.Out(), type.Out(), extra1.Out(),
                                   extra2.Out(), 0),
            E_FAIL);
  EXPECT_EQ(directory->GetNodeInfo(pool.Get(), 9, &attributes, name.Out(), address.Out(), type.Out(), extra1.Out(),
                                   extra2.Out(), 0),
            S_OK);
  com::Bstr computer(u"PELMOR1");
  EXPECT_EQ(directory->LeaveDirectory(pool.Get(), computer.Get(), 0), S_OK);
}

TEST_F(EngineTest, CloudDefaultsAndScriptedAnswers) {
  Script("");
  ASSERT_EQ(Create(), S_OK);
  LONG status = -1, state = -1;
  // Nonzero start values prove that the call writes its zeros: untouched, the sum would be 36.
  ULONGLONG space[4] = {9, 9, 9, 9};
  com::Bstr drive, x(u"X:");
  EXPECT_EQ(cloud->GetShutdownStatus(&status, 0), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cloud->GetLeaveState(&state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(cloud->GetLeaveSpace(&space[0], &space[1], &space[2], &space[3]), 1);
  EXPECT_EQ(space[0] + space[1] + space[2] + space[3], 0u);
  EXPECT_EQ(cloud->GetLocalDrive(drive.Out()), 1);
  EXPECT_EQ(drive.View(), u"C");
  EXPECT_EQ(cloud->Leave(), 1);
  EXPECT_EQ(cloud->SetLDCSize(x.Get(), 4096, 1), 1);
  EXPECT_EQ(cloud->ForceLeave(), 0);
  EXPECT_EQ(control->RemoveAll(), 0);
  com::Bstr text(u"scan");
  EXPECT_EQ(diagnostics->NotifyScanStart(5, text.Get()), 0);
  EXPECT_EQ(diagnostics->NotifyScanAbort(0, text.Get()), 0);
  EXPECT_EQ(diagnostics->NotifyScanEnd(text.Get()), 0);
  // The slots no caller uses.
  EXPECT_EQ(cloud->Reserved4(), E_NOTIMPL);
  EXPECT_EQ(control->Reserved33(), E_NOTIMPL);
  EXPECT_EQ(directory->Reserved3(), E_NOTIMPL);
  EXPECT_EQ(diagnostics->Reserved18(), E_NOTIMPL);

  // Three kinds of key appear: a plain name sets an output, a name with .Result sets the return
  // value, and one with .Raise throws a structured exception. LeaveState=0 has no effect here,
  // because GetLeaveState.Result takes over the call.
  Script(
      "ShutdownStatus=0xE66600EF\nLeaveState=0\nLeaveSpace=5,6,7,8\nLocalDrive=D\n"
      "SetLDCSize.Result=0xE6660023\nGetLeaveState.Result=0x80004005\nLeave.Raise=0xC0000005\n"
      "NotifyScanStart.Result=0x80004005\n");
  EXPECT_EQ(cloud->GetShutdownStatus(&status, 0), S_OK);
  EXPECT_EQ(status, QKSTATUS_WILL_LACK_QUORUM);
  EXPECT_EQ(cloud->GetLeaveSpace(&space[0], &space[1], &space[2], &space[3]), 1);
  EXPECT_EQ(space[0], 5u);
  EXPECT_EQ(space[3], 8u);
  EXPECT_EQ(cloud->GetLocalDrive(drive.Out()), 1);
  EXPECT_EQ(drive.View(), u"D");
  EXPECT_EQ(cloud->SetLDCSize(x.Get(), 4096, 1), QKSTATUS_DISK_FULL);
  state = 77;
  EXPECT_EQ(cloud->GetLeaveState(&state), E_FAIL);
  EXPECT_EQ(state, 77);  // a scripted result leaves the outputs alone
  EXPECT_EQ(diagnostics->NotifyScanStart(5, text.Get()), E_FAIL);
  try {
    cloud->Leave();
    ADD_FAILURE() << "no exception";
  } catch (const com::StructuredException& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
  }
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  // The raising call is logged too, and nothing was called after it, so it must be the last line.
  EXPECT_EQ(calls.back(), std::to_string(getpid()) + " IQKCloud::Leave -> raise 0xC0000005");
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::to_string(getpid()) + " IQKCloud::SetLDCSize \"X:\" 4096 1 -> 0xE6660023"),
            calls.end());
}

TEST_F(EngineTest, CreationAndInterfacesCanBeRefused) {
  Script("NoInterface=IQKCloud, IQKCloudControl");
  // A partial refusal is still a success code, so the caller has to test the pointers one by one.
  EXPECT_EQ(Create(), CO_S_NOTALLINTERFACES);
  EXPECT_EQ(cloud, nullptr);
  EXPECT_EQ(control, nullptr);
  EXPECT_NE(diagnostics, nullptr);
  Script("Create.Result=0x80004005");
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_QKApiCom, nullptr, CLSCTX_INPROC_SERVER, IID_IQKCloud,
                             reinterpret_cast<void**>(&object)),
            E_FAIL);
  EXPECT_EQ(object, nullptr);
}

TEST_F(EngineTest, DebuggerCommandsInPieces) {
  Script("");
  ASSERT_EQ(Create(), S_OK);
  std::u16string digits;
  // The digits repeat every 10 and 512 leaves a remainder of 2, so the three pieces start with 0,
  // 2 and 4. A repeated or swapped piece would therefore show.
  for (int i = 0; i < 1300; ++i) digits.push_back(static_cast<char16_t>(u'0' + i % 10));
  // The units are the most UTF-16 units a piece may hold. For "surrogate" with 7, the text "smile
  // " takes 6 and the pair needs 2 more, so the first piece stops at 6. An empty answer still
  // yields one empty piece.
  struct Case {
    std::u16string command;
    ULONG units;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"echo hello  world", 512, {u"hello  world"}},
      {u"echo", 512, {u""}},
      {u"long 1300", 512, {digits.substr(0, 512), digits.substr(512, 512), digits.substr(1024)}},
      {u"lf", 4, {u"one\n", u"two\n"}},
      {u"crlf", 512, {u"one\r\ntwo\r\n"}},
      // The pair is not cut in two.
      {u"surrogate", 7, {u"smile ", u"\U0001F600"}},
      {u"dump open c:\\x.dmp", 512, {u"ok: dump open c:\\x.dmp"}},
      {u"frobnicate now", 512, {u"unknown command: frobnicate now"}},
      {u"version", 512, {u"QKApiCom C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"}},
      {u"contexts", 512, {u"1"}},
  };
  // The last case expects "contexts" to answer 1: the earlier commands have ended theirs, leaving
  // the one that asks.
  for (const auto& c : cases) {
    std::vector<std::u16string> pieces;
    EXPECT_EQ(Command(c.command, c.units, pieces), S_OK) << std::string(c.command.begin(), c.command.end());
    EXPECT_EQ(pieces, c.pieces) << std::string(c.command.begin(), c.command.end());
  }
  // One command for each of the three steps in Command, so a failure must come through from
  // execution, reading or ending alike.
  struct Failing {
    std::u16string command;
    HRESULT result;
  } failing[] = {{u"fail-exec", E_FAIL}, {u"fail-get", E_FAIL}, {u"fail-end", E_FAIL}};
  for (const auto& f : failing) {
    std::vector<std::u16string> pieces;
    EXPECT_EQ(Command(f.command, 512, pieces), f.result) << std::string(f.command.begin(), f.command.end());
  }
  std::vector<std::u16string> pieces;
  try {
    Command(u"raise 0xC0000005", 512, pieces);
    ADD_FAILURE() << "no exception";
  } catch (const com::StructuredException& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
  }
  Script("ExecuteDbgExtCmd.Result=0x80004005");
  EXPECT_EQ(Command(u"echo x", 512, pieces), E_FAIL);
  auto calls = Calls();
  // Command returned right after the refusal, so no read or end call follows this line in the log.
  EXPECT_EQ(calls.back(), std::to_string(getpid()) + " IQKDiagnostics::ExecuteDbgExtCmd 1 \"echo x\" -> 0x80004005");
}

}  // namespace
