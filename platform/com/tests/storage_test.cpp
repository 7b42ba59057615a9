/*
 * Runs the same storage checks over memory and over a host folder, so both kinds must answer
 * alike. SetUp opens the root storage, each case creates, reopens and destroys elements in it, and
 * TearDown releases the root. A separate test goes through Windows paths, compares streams with
 * the files on disk and lets the COM server write into a storage handed to it. The order of the
 * Release calls matters throughout, because an element held exclusively can't be reopened or
 * destroyed until it is let go.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/testing/temp_machine.h"
#include "platform/com/com.h"
#include "platform/com/tests/test_server.h"
#include "platform/process/code_libraries.h"
#include "platform/text/message_module.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

// Access and sharing use separate bits, so they combine freely: 0x2 | 0x10 = 0x12.
constexpr DWORD kExclusiveRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Binary mode keeps NUL and high bytes unchanged. A missing file gives an empty string, so the
// comparison fails instead of throwing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewinds first, so the result does not depend on where the stream stood, and leaves the position
// at the end.
std::string ReadAll(IStream* stream) {
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  std::string out;
  // Kept small so that longer contents take several reads: 13 bytes come as 7, then 6, then 0. The
  // 0 ends the loop, since Read at the end still succeeds.
  char buffer[7];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
  return out;
}

enum class Kind { Memory, Folder };

class StorageTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_root.Path());
    if (GetParam() == Kind::Memory)
      ASSERT_EQ(StgCreateDocfile(nullptr, kExclusiveRW | STGM_CREATE, 0, &m_storage), S_OK);
    else
      ASSERT_EQ(com::OpenFolderStorage(Folder(), kExclusiveRW, &m_storage), S_OK);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, and then there may be no storage to release.
    if (m_storage) m_storage->Release();
  }
  // Nothing creates this folder beforehand; OpenFolderStorage makes it when it is missing.
  fs::path Folder() const { return m_root.Path() / "store"; }

  testkit::TempDir m_root{"qkstorage-test"};
  IStorage* m_storage = nullptr;
};

TEST_P(StorageTest, StreamsReadWriteSeekAndSize) {
  IStream* s = nullptr;
  ASSERT_EQ(m_storage->CreateStream(u"Data", kExclusiveRW, 0, 0, &s), S_OK);
  ULONG written = 0;
  ASSERT_EQ(s->Write("hello storage", 13, &written), S_OK);
  EXPECT_EQ(written, 13u);
  ULARGE_INTEGER at = 0;
  // 7 back from the end of 13 bytes is 6, the start of "storage".
  ASSERT_EQ(s->Seek(-7, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at, 6u);
  // Overwrites in place without growing the stream. The count of written bytes is optional, so
  // null is accepted.
  ASSERT_EQ(s->Write("STORAGE", 7, nullptr), S_OK);
  EXPECT_EQ(ReadAll(s), "hello STORAGE");
  // A position before the start is refused.
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  // Cuts the 13 bytes to the first 5, "hello", which the read-only part below finds again.
  ASSERT_EQ(s->SetSize(5), S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize, 5u);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(std::u16string(st.pwcsName), u"Data");
  CoTaskMemFree(st.pwcsName);
  // Reading past the end gives what there is, then nothing.
  s->Seek(3, STREAM_SEEK_SET, nullptr);
  char buffer[16];
  ULONG got = 99;
  EXPECT_EQ(s->Read(buffer, sizeof buffer, &got), S_OK);
  // From position 3 of 5 bytes, 2 are left. A short read is still S_OK, so callers must look at
  // the count.
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(s->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 0u);
  s->Release();

  // Read-only: the bytes are there, writes are refused.
  ASSERT_EQ(m_storage->OpenStream(u"data", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
  EXPECT_EQ(ReadAll(s), "hello");
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(s->SetSize(0), STG_E_ACCESSDENIED);
  s->Release();
}

TEST_P(StorageTest, SharingCreationAndDestruction) {
  IStream* first = nullptr;
  IStream* second = nullptr;
  ASSERT_EQ(m_storage->CreateStream(u"Held", kExclusiveRW, 0, 0, &first), S_OK);
  first->Write("kept", 4, nullptr);
  // While held exclusively, nothing else gets at it.
  EXPECT_EQ(m_storage->OpenStream(u"Held", nullptr, kExclusiveRW, 0, &second), STG_E_ACCESSDENIED);
  EXPECT_EQ(second, nullptr);
  // The holder's exclusive mode decides, so even a reader that would share with everyone is turned
  // away, whatever the case of the name.
  EXPECT_EQ(m_storage->OpenStream(u"HELD", nullptr, STGM_READ | STGM_SHARE_DENY_NONE, 0, &second),
            STG_E_ACCESSDENIED);
  // STGM_CREATE gives no right to replace an element that is in use.
  EXPECT_EQ(m_storage->CreateStream(u"Held", kExclusiveRW | STGM_CREATE, 0, 0, &second), STG_E_ACCESSDENIED);
  EXPECT_EQ(m_storage->DestroyElement(u"Held"), STG_E_ACCESSDENIED);
  first->Release();

  // The element is free now, but without STGM_CREATE an existing name is an error and its contents
  // stay, as the next read shows.
  EXPECT_EQ(m_storage->CreateStream(u"Held", kExclusiveRW, 0, 0, &second), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(m_storage->OpenStream(u"Held", nullptr, kExclusiveRW, 0, &second), S_OK);
  EXPECT_EQ(ReadAll(second), "kept");
  second->Release();
  ASSERT_EQ(m_storage->CreateStream(u"Held", kExclusiveRW | STGM_CREATE, 0, 0, &second), S_OK);
  EXPECT_EQ(ReadAll(second), "");  // replaced
  second->Release();

  EXPECT_EQ(m_storage->OpenStream(u"Missing", nullptr, kExclusiveRW, 0, &second), STG_E_FILENOTFOUND);
  EXPECT_EQ(m_storage->DestroyElement(u"Missing"), STG_E_FILENOTFOUND);
  // Separators, a colon and an empty name are refused, and so is the last one: its 34 characters
  // exceed the 31 that structured storage allows.
  for (const char16_t* bad : {u"a\\b", u"a/b", u"", u"x:y", u"a-name-that-is-far-too-long-for-it"})
    EXPECT_EQ(m_storage->CreateStream(bad, kExclusiveRW, 0, 0, &second), STG_E_INVALIDNAME);
  // The access values are 0, 1 and 2; 3 is none of them.
  EXPECT_EQ(m_storage->CreateStream(u"Flags", 3 | STGM_SHARE_EXCLUSIVE, 0, 0, &second), STG_E_INVALIDFLAG);
  EXPECT_EQ(m_storage->DestroyElement(u"Held"), S_OK);
  EXPECT_EQ(m_storage->OpenStream(u"Held", nullptr, kExclusiveRW, 0, &second), STG_E_FILENOTFOUND);
}

TEST_P(StorageTest, SubStoragesAndEnumeration) {
  IStorage* sub = nullptr;
  ASSERT_EQ(m_storage->CreateStorage(u"Inner", kExclusiveRW, 0, 0, &sub), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(sub->CreateStream(u"Deep", kExclusiveRW, 0, 0, &s), S_OK);
  s->Write("123", 3, nullptr);
  s->Release();
  IStorage* again = nullptr;
  // Sub-storages follow the same sharing rule as streams.
  EXPECT_EQ(m_storage->OpenStorage(u"Inner", nullptr, kExclusiveRW, nullptr, 0, &again), STG_E_ACCESSDENIED);
  EXPECT_EQ(again, nullptr);
  sub->Release();
  ASSERT_EQ(m_storage->CreateStream(u"Top", kExclusiveRW, 0, 0, &s), S_OK);
  s->Write("abcd", 4, nullptr);
  s->Release();
  // A stream is no storage, and the other way round.
  EXPECT_EQ(m_storage->OpenStorage(u"Top", nullptr, kExclusiveRW, nullptr, 0, &sub), STG_E_FILENOTFOUND);
  EXPECT_EQ(m_storage->OpenStream(u"Inner", nullptr, kExclusiveRW, 0, &s), STG_E_FILENOTFOUND);

  IEnumSTATSTG* e = nullptr;
  ASSERT_EQ(m_storage->EnumElements(0, nullptr, 0, &e), S_OK);
  STATSTG st[3];
  ULONG fetched = 0;
  // Three were asked for and two exist, so the call gives S_FALSE and fetched tells how many
  // entries are filled. Only those may be read.
  EXPECT_EQ(e->Next(3, st, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(st[0].pwcsName), u"Inner");
  EXPECT_EQ(st[0].type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(std::u16string(st[1].pwcsName), u"Top");
  EXPECT_EQ(st[1].type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st[1].cbSize, 4u);
  // Each name was allocated for the caller, so it is freed here.
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(st[i].pwcsName);
  e->Release();

  ASSERT_EQ(m_storage->OpenStorage(u"inner", nullptr, kExclusiveRW, nullptr, 0, &sub), S_OK);
  ASSERT_EQ(sub->OpenStream(u"Deep", nullptr, kExclusiveRW, 0, &s), S_OK);
  EXPECT_EQ(ReadAll(s), "123");
  s->Release();
  sub->Release();
  // Destroys the sub-storage together with the stream inside it. Both had to be released first.
  EXPECT_EQ(m_storage->DestroyElement(u"Inner"), S_OK);
  EXPECT_EQ(m_storage->Commit(STGC_DEFAULT), S_OK);
}

// The last argument names the two runs, so a failure shows which kind of storage broke.
INSTANTIATE_TEST_SUITE_P(Kinds, StorageTest, ::testing::Values(Kind::Memory, Kind::Folder),
                         [](const auto& info) { return info.param == Kind::Memory ? "Memory" : "Folder"; });

TEST(FolderStorage, StreamsAreFilesAndAServerWritesThem) {
  testkit::TempDir root("qkstorage-folder");
  testkit::UseFreshMachine(root.Path());
  // Needed for the CoCreateInstance below, as this test has no fixture to do it.
  CoInitialize(nullptr);
  // The parent folder must stand for C:\Docs under the machine's root; the storage call adds only
  // the last part, Store.
  fs::create_directories(root.Path() / "drives" / "C" / "Docs");
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(u"C:\\Docs\\Store", kExclusiveRW, 0, &storage), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(storage->CreateStream(u"Bytes", kExclusiveRW, 0, 0, &s), S_OK);
  const char bytes[] = {'a', 0, 'b', '\xff'};
  // The explicit size of 4 carries the NUL in the middle, which a text length would stop at.
  s->Write(bytes, sizeof bytes, nullptr);
  s->Release();
  fs::path folder = root.Path() / "drives" / "C" / "Docs" / "Store";
  EXPECT_EQ(Slurp(folder / "Bytes"), std::string(bytes, sizeof bytes));

  // A server writes into the storage handed to it.
  HMODULE m = LoadLibraryA("QKComTestServer.dll");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(process::ExportAs<DllRegisterServerFunction>(m, "DllRegisterServer")(), S_OK);
  comtest::IRaiser* server = nullptr;
  ASSERT_EQ(CoCreateInstance(comtest::CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, comtest::IID_IRaiser,
                             reinterpret_cast<void**>(&server)),
            S_OK);
  // The server works through the pointer it is given, so the exclusive hold on the storage does
  // not stand in its way.
  EXPECT_EQ(server->Save(storage), S_OK);
  server->Release();
  FreeLibrary(m);
  EXPECT_EQ(Slurp(folder / "Saved" / "Contents"), "saved by the server");
  // Lets go of the exclusive hold, so that the folder can be opened again below.
  storage->Release();

  EXPECT_EQ(StgCreateDocfile(u"C:\\Docs\\Store", kExclusiveRW, 0, &storage), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(StgOpenStorage(u"C:\\Docs\\Store", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage), S_OK);
  IStorage* saved = nullptr;
  ASSERT_EQ(storage->OpenStorage(u"Saved", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &saved), S_OK);
  ASSERT_EQ(saved->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
  EXPECT_EQ(ReadAll(s), "saved by the server");
  EXPECT_EQ(saved->DestroyElement(u"Contents"), STG_E_ACCESSDENIED);  // read-only storage
  s->Release();
  saved->Release();
  storage->Release();
  EXPECT_EQ(StgOpenStorage(u"C:\\Docs\\Nothing", nullptr, STGM_READ, nullptr, 0, &storage), STG_E_FILENOTFOUND);
  CoUninitialize();
}

}  // namespace
