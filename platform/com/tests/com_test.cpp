/*
 * Checks the COM layer through its public calls, from GUID text, BSTR, VARIANT and SAFEARRAY
 * values up to class registration, activation and library unloading. The value tests need no
 * set-up, while the ComTest cases run on a fresh temporary machine with COM initialised on the
 * test's thread. Cases that activate the server call Register first, because CoCreateInstance
 * finds the library through the registry keys written there. LiveObjects asks the loaded server
 * for its own object count, which ties each Release to the moment when the library may unload.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/com/com.h"
#include "platform/com/tests/test_server.h"
#include "platform/process/code_libraries.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/text/format_message.h"
#include "platform/text/message_module.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::comtest;

namespace {

constexpr char kServerName[] = "QKComTestServer.dll";

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is set up first, so COM starts with this test's root already in place.
    testkit::UseFreshMachine(m_root.Path());
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  // Balances the CoInitialize in SetUp, so a test that gives up that initialisation itself must
  // take it again before it ends.
  void TearDown() override { CoUninitialize(); }

  // Registers the server from where its Windows path says; the file is
  // absent there, so the built library answers for it.
  static void Register(const std::string& windowsPath = "C:\\Servers\\QKComTestServer.dll") {
    // The handle is needed only while DllRegisterServer runs. The keys it writes stay after
    // FreeLibrary, and activation goes by them.
    HMODULE m = LoadLibraryA(windowsPath.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    ASSERT_EQ(process::ExportAs<DllRegisterServerFunction>(m, "DllRegisterServer")(), S_OK);
    FreeLibrary(m);
  }

  // Gives -1 when the library is not loaded, so a check for 0 also proves that the module is still
  // there. GetModuleHandleA adds no reference, so asking does not keep the library loaded.
  static long LiveObjects() {
    HMODULE m = GetModuleHandleA(kServerName);
    return m ? process::ExportAs<LiveObjectsFunction>(m, "LiveObjects")() : -1;
  }

  // As a member it is destroyed after TearDown, so the folder still exists while COM shuts down.
  testkit::TempDir m_root{"qkcom-test"};
};

TEST(Guid, TextRoundTripsAndBadFormsAreRefused) {
  constexpr GUID id = com::GuidLiteral("ac8c965a-c0b7-11d0-843f-00a02498b24c");
  // 32 hex digits, 4 dashes, 2 braces and the terminator make 39 units.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{AC8C965A-C0B7-11D0-843F-00A02498B24C}");
  // One unit too few gives 0 rather than a shortened text.
  EXPECT_EQ(StringFromGUID2(id, text, 38), 0);
  GUID back;
  ASSERT_EQ(IIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, id);
  // Data1 is the first eight digits read as one number, and the last byte of Data4 is the final
  // digit pair, 4C.
  EXPECT_EQ(back.Data1, 0xAC8C965Au);
  EXPECT_EQ(back.Data4[7], 0x4C);

  // Each entry breaks one rule. The misplaced dash and the accented letter keep the full length of
  // 38, so a length check alone would let them through.
  const char16_t* bad[] = {
      u"AC8C965A-C0B7-11D0-843F-00A02498B24C",     // no braces
      u"{AC8C965A-C0B7-11D0-843F-00A02498B24C",    // one brace
      u"{AC8C965A-C0B7-11D0-843F00A02498B24C-}",   // dash misplaced
      u"{AC8C965G-C0B7-11D0-843F-00A02498B24C}",   // not hex
      u"{AC8C965A-C0B7-11D0-843F-00A02498B24C}x",  // trailing text
      u"{AC8C965A-C0B7-11D0-843F-00A02498B2\u00E9C}",
      u"",
  };
  // The text is narrowed to char only to name the failing entry in the message.
  for (const char16_t* t : bad) {
    GUID g;
    EXPECT_EQ(IIDFromString(t, &g), CO_E_CLASSSTRING) << std::string(t, t + std::char_traits<char16_t>::length(t));
  }
}

TEST(Bstr, KeepsItsLengthWithEmbeddedNulAndSurrogates) {
  // Five UTF-16 units: the last two are a surrogate pair, one character that still counts as two
  // in the length.
  const char16_t text[] = {u'a', 0, u'b', 0xD83D, 0xDE00};
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  // The prefix counts bytes, not units: 5 units of 2 bytes give 10.
  EXPECT_EQ(reinterpret_cast<const DWORD*>(b)[-1], 10u);  // the byte length before the text
  EXPECT_EQ(b[5], 0);                                      // and a terminator after it
  EXPECT_EQ(com::BstrView(b), std::u16string_view(text, 5));
  // SysAllocString stops at the first NUL.
  BSTR cut = SysAllocString(text);
  EXPECT_EQ(SysStringLen(cut), 1u);
  // Takes the address of the BSTR because the text may move to a new block; the old pointer must
  // not be used afterwards.
  ASSERT_TRUE(SysReAllocString(&cut, u"longer text"));
  EXPECT_EQ(com::BstrView(cut), u"longer text");
  SysFreeString(cut);
  SysFreeString(b);
  SysFreeString(nullptr);
  // A null BSTR counts as an empty string, and freeing one does nothing.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // With no source text the length still decides the size, and the units come back as zeros.
  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(com::BstrView(zeroed), std::u16string_view(u"\0\0\0", 3));
  SysFreeString(zeroed);
}

TEST(Variant, CopyDuplicatesTextAndCountsReferences) {
  VARIANT text, copy;
  VariantInit(&text);
  VariantInit(&copy);
  text.vt = VT_BSTR;
  text.bstrVal = com::AllocBstr(u"shared?");
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  // Each VARIANT owns its own text. With a shared pointer, clearing the first would leave the
  // second pointing at freed memory.
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(com::BstrView(copy.bstrVal), u"shared?");
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(com::BstrView(copy.bstrVal), u"shared?");

  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = -7;
  ASSERT_EQ(VariantCopy(&copy, &number), S_OK);  // frees the copied text first
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, -7);
  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 0x4000;
  // An unsupported type is refused. The target holds a plain number by now, so no text is left to
  // free.
  EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

TEST(SafeArray, OneDimensionOfI4WithBounds) {
  // The arguments are the lower bound and the element count, so the upper bound is 0 + 1 - 1 = 0
  // and index 1 is already outside.
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 1);
  ASSERT_NE(a, nullptr);
  LONG index = 0, value = 42, out = 0;
  EXPECT_EQ(SafeArrayPutElement(a, &index, &value), S_OK);
  EXPECT_EQ(SafeArrayGetElement(a, &index, &out), S_OK);
  EXPECT_EQ(out, 42);
  LONG past = 1, before = -1;
  EXPECT_EQ(SafeArrayGetElement(a, &past, &out), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayPutElement(a, &before, &value), DISP_E_BADINDEX);
  // Starting from 9 shows that the calls really write the zeros checked below.
  LONG lo = 9, hi = 9;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  // Access locks the array, and a locked array can't be destroyed while someone may hold its data
  // pointer. The same call works once the lock is given back.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
}

TEST_F(ComTest, InitialisationIsCountedPerThread) {
  // SetUp already initialised this thread, so this call only raises the count. S_FALSE is still a
  // success and needs its own CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  HRESULT other = S_OK, otherAgain = S_OK, uninitialised = S_OK;
  // A new thread starts uninitialised whatever the main thread did. The results are kept in locals
  // and compared after the join.
  std::thread([&] {
    void* object = nullptr;
    // Must come before CoInitializeEx. The class is not registered either, so the result also
    // shows that initialisation is checked ahead of the registry.
    uninitialised = CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object);
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // OleInitialize shares the thread's count with CoInitializeEx, hence S_FALSE and two
    // CoUninitialize calls.
    otherAgain = OleInitialize(nullptr);
    CoUninitialize();
    CoUninitialize();
  }).join();
  EXPECT_EQ(uninitialised, CO_E_NOTINITIALIZED);
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(otherAgain, S_FALSE);
}

TEST_F(ComTest, UnregisteredClassAndSystemTexts) {
  // A non-null start value shows that a failed activation clears the caller's pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  struct Case {
    DWORD code;
    const char* text;
  } cases[] = {
      {0x80040154, "Class not registered\r\n"},
      {0x80004002, "No such interface supported\r\n"},
      {0x80004005, "Unspecified error\r\n"},
      {0x80004001, "Not implemented\r\n"},
      {0x800401F0, "CoInitialize has not been called.\r\n"},
      {0x80070002, "The system cannot find the file specified.\r\n"},
      {0x800706BA, "The RPC server is unavailable.\r\n"},
  };
  // An HRESULT that wraps a Win32 error gets that error's text: 0x80070002 carries 2 in its low
  // half, the missing file. The line end is part of each text.
  for (const auto& c : cases) {
    char buffer[256] = {};
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code, 0, buffer,
                             sizeof buffer, {}),
              0u);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.code;
  }
}

TEST_F(ComTest, RegistrationWritesThePlatformsKeys) {
  Register();
  registry::Key key;
  auto hkcr = registry::Key::OpenRoot(registry::Root::ClassesRoot);
  auto text = [&](const std::string& path, const std::string& name = "") {
    registry::Key k;
    registry::Value v;
    // Open and GetValue return 0 on success, so any other result from either ends here.
    if (hkcr.Open(path, k) || k.GetValue(name, v)) return std::string("<missing>");
    // The stored text includes its terminator, which is dropped here, so the value must hold at
    // least one byte.
    return std::string(v.data.begin(), v.data.end() - 1);
  };
  std::string clsid = "CLSID\\" + com::GuidText(CLSID_TestServer);
  EXPECT_EQ(text(clsid), "Test Counter");
  EXPECT_EQ(text(clsid + "\\InprocServer32"), "C:\\Servers\\QKComTestServer.dll");
  EXPECT_EQ(text(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(text(clsid + "\\ProgID"), "QKComTest.Counter.2");
  EXPECT_EQ(text(clsid + "\\VersionIndependentProgID"), "QKComTest.Counter");
  EXPECT_EQ(hkcr.Open(clsid + "\\Programmable", key), 0u);
  EXPECT_EQ(text("QKComTest.Counter\\CurVer"), "QKComTest.Counter.2");

  CLSID found;
  EXPECT_EQ(CLSIDFromProgID(u"QKComTest.Counter", &found), S_OK);  // through CurVer
  EXPECT_EQ(found, CLSID_TestServer);
  // CLSIDFromString takes a ProgID as well as the braced form.
  EXPECT_EQ(CLSIDFromString(u"QKComTest.Counter.2", &found), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &found), CO_E_CLASSSTRING);
  OLECHAR* progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestServer, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"QKComTest.Counter.2");
  // The text belongs to the caller, who frees it with the task allocator.
  CoTaskMemFree(progId);

  HMODULE m = LoadLibraryA("C:\\Servers\\QKComTestServer.dll");
  ASSERT_EQ(process::ExportAs<DllRegisterServerFunction>(m, "DllUnregisterServer")(), S_OK);
  FreeLibrary(m);
  // Unregistering has to remove both the class key and the version-independent name.
  EXPECT_EQ(hkcr.Open(clsid, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hkcr.Open("QKComTest.Counter", key), ERROR_FILE_NOT_FOUND);
}

TEST_F(ComTest, MultiQiResultsPerInterface) {
  Register();
  // The call's own result sums up the single ones: S_OK when all are served, CO_S_NOTALLINTERFACES
  // when some are, E_NOINTERFACE when none is.
  struct Case {
    std::vector<const IID*> iids;
    HRESULT call;
    std::vector<HRESULT> each;
  } cases[] = {
      {{&IID_ICounter, &IID_IRaiser}, S_OK, {S_OK, S_OK}},
      {{&IID_ICounter, &IID_INeverServed}, CO_S_NOTALLINTERFACES, {S_OK, E_NOINTERFACE}},
      {{&IID_INeverServed, &IID_IDispatch}, E_NOINTERFACE, {E_NOINTERFACE, E_NOINTERFACE}},
  };
  // A named remote server does not change the outcome: the object is still created in process.
  COSERVERINFO ignored;
  std::u16string far = u"FARAWAY";
  ignored.pwszName = far.c_str();
  for (const auto& c : cases) {
    std::vector<MULTI_QI> qi;
    // The odd start value in hr shows up if an entry is left without a result.
    for (const IID* iid : c.iids) qi.push_back({iid, nullptr, 12345});
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, &ignored,
                                 static_cast<DWORD>(qi.size()), qi.data()),
              c.call);
    for (size_t i = 0; i < qi.size(); ++i) {
      EXPECT_EQ(qi[i].hr, c.each[i]) << i;
      EXPECT_EQ(qi[i].pItf != nullptr, SUCCEEDED(c.each[i])) << i;
      // Each interface handed out carries its own reference, so one Release per entry is due.
      if (qi[i].pItf) qi[i].pItf->Release();
    }
  }
  // 0 rather than -1: the library is still loaded and no object was left behind, even by the call
  // that served nothing.
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(ComTest, LastReleaseFreesAndUnusedLibrariesUnload) {
  Register();
  ICounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  IRaiser* raiser = nullptr;
  // Another interface of the same object, so the live count below stays at 1 while there are two
  // references.
  ASSERT_EQ(counter->QueryInterface(IID_IRaiser, reinterpret_cast<void**>(&raiser)), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->Next(), 2);
  EXPECT_EQ(LiveObjects(), 1);
  // A server's structured exception reaches the caller as itself.
  try {
    raiser->Raise(0xC0000005);
    ADD_FAILURE() << "no exception";
  } catch (const com::StructuredException& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
  }
  counter->Release();
  EXPECT_EQ(LiveObjects(), 1);  // the raiser still holds it
  CoFreeUnusedLibraries();
  ASSERT_NE(GetModuleHandleA(kServerName), nullptr);  // not while an object lives
  // Drops the last reference. The library itself stays loaded until CoFreeUnusedLibraries asks
  // whether it may go.
  raiser->Release();
  EXPECT_EQ(LiveObjects(), 0);
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA(kServerName), nullptr);
}

TEST_F(ComTest, TheLastUninitialiseUnloadsTheLibraries) {
  Register();
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  ASSERT_NE(GetModuleHandleA(kServerName), nullptr);
  // Gives up the initialisation made by SetUp, the last one on this thread, so the library goes
  // without a call to CoFreeUnusedLibraries.
  CoUninitialize();
  EXPECT_EQ(GetModuleHandleA(kServerName), nullptr);
  CoInitialize(nullptr);  // for TearDown
}

TEST_F(ComTest, SecurityIsSetOnceAndCanBeMadeToFail) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_NONE, RPC_C_IMP_LEVEL_ANONYMOUS,
                                 nullptr, EOAC_NONE, nullptr),
            S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_NONE, RPC_C_IMP_LEVEL_ANONYMOUS,
                                 nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
  testkit::TempDir other("qkcom-sec");
  machine::MachineSettings s;
  // This machine setting holds the HRESULT as text, and CoInitializeSecurity returns it.
  s.extra["com"] = {{"SecurityError", "0x80070005"}};
  testkit::UseFreshMachine(other.Path(), s);
  // The configured error comes back although security was already set above, so it is not hidden
  // by RPC_E_TOO_LATE.
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), MakeHresult(0x80070005));
  // Back to the fixture's root before the second folder is destroyed at the end of the scope.
  testkit::UseFreshMachine(m_root.Path());
}

TEST_F(ComTest, CodeLibrariesByWindowsPath) {
  // Two copies in two folders are two modules, each answering its own path.
  auto cDrive = m_root.Path() / "drives" / "C";
  for (const char* folder : {"One", "Two"}) {
    fs::create_directories(cDrive / folder);
    // Here the files really exist at their Windows paths, so they are loaded from there and not
    // answered by the built library.
    fs::copy_file(QK_TEST_SERVER, cDrive / folder / "QKComTestServer.dll");
  }
  HMODULE one = LoadLibraryExA("C:\\One\\QKComTestServer.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The path differs from the folder on disk in case only and still finds it; the module later
  // reports the path as it was asked for.
  HMODULE two = LoadLibraryA("c:\\two\\qkcomtestserver.dll");
  HMODULE built = LoadLibraryA("QKComTestServer");  // a bare name: the built library
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_NE(one, two);
  EXPECT_NE(one, built);
  EXPECT_EQ(std::string(process::ExportAs<OwnPathFunction>(one, "OwnPath")()), "C:\\One\\QKComTestServer.dll");
  EXPECT_EQ(std::string(process::ExportAs<OwnPathFunction>(two, "OwnPath")()), "c:\\two\\qkcomtestserver.dll");
  char path[260];
  ASSERT_GT(GetModuleFileNameA(built, path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), process::ProgramWindowsFolder() + "QKComTestServer.dll");
  // Loading again counts; each load is freed once.
  EXPECT_EQ(LoadLibraryA("C:\\One\\QKComTestServer.dll"), one);
  // This module was loaded twice, so the first free leaves it valid, the second ends it and a
  // third is refused.
  EXPECT_TRUE(FreeLibrary(one));
  EXPECT_TRUE(process::IsCodeLibraryHandle(one));
  EXPECT_TRUE(FreeLibrary(one));
  EXPECT_FALSE(process::IsCodeLibraryHandle(one));
  EXPECT_FALSE(FreeLibrary(one));
  FreeLibrary(two);
  FreeLibrary(built);

  // Cleared first, so the code checked below can only come from the failed lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(LoadLibraryA("KERNEL32.DLL"), "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA("C:\\One\\NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ComTest, AbsentLibraryFailsWith126) {
  testkit::TempDir other("qkcom-absent");
  machine::MachineSettings s;
  // Listing the library as absent switches off the fallback to the built one, which Register
  // otherwise relies on for this very path.
  s.extra["absent"] = {{"QKComTestServer.dll", "1"}};
  testkit::UseFreshMachine(other.Path(), s);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("C:\\Servers\\QKComTestServer.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  testkit::UseFreshMachine(m_root.Path());
}

}  // namespace
