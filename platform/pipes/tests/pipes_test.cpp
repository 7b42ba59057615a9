// Mailslots and named pipes through the files layer's calls, between
// members that share one workgroup folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/pipes/pipes.h"
#include "platform/sync/clock.h"

namespace qk::pipes {
namespace {

namespace fs = std::filesystem;
using files::CloseHandle;
using files::CreateFileA;
using files::IsValid;
using files::ReadFile;
using files::WriteFile;

// Each member's machine folder lies in one temporary folder, so the default workgroup folder
// beside them is the same for all. A single process can thus play several computers in turn.
class PipesTest : public ::testing::Test {
 protected:
  // Makes the named computer the current one: names with "." and new servers belong to it from
  // here on. Handles opened under an earlier member stay usable, which the tests rely on to read
  // one computer's mailslot after switching to another.
  const machine::Machine& Member(const std::string& name, machine::WindowsIdentity identity =
                                                              machine::WindowsIdentity::NT) {
    machine::MachineSettings s;
    s.computerName = name;
    s.identity = identity;
    return testkit::UseFreshMachine(m_dir.Path() / name, s);
  }
  static HANDLE OpenClient(const char* name, DWORD access) {
    return CreateFileA(name, access, files::FILE_SHARE_READ, nullptr, files::OPEN_EXISTING,
                       files::FILE_ATTRIBUTE_NORMAL);
  }
  // True only when the open, the write and the full byte count all succeed. The && chain keeps a
  // failed open from reaching WriteFile.
  static bool Send(const char* name, std::string_view text) {
    files::File f(OpenClient(name, files::GENERIC_WRITE));
    DWORD written = 0;
    return f && WriteFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &written) && written == text.size();
  }
  static std::string Receive(HANDLE h, DWORD size, DWORD* error) {
    std::string buf(size, '\0');
    DWORD read = 0;
    // A failing read can still deliver bytes, as with 234 for part of a message, so the count is
    // used whatever the result is.
    BOOL ok = ReadFile(h, buf.data(), size, &read);
    *error = ok ? 0 : GetLastError();
    // Cuts the buffer to what arrived; a read that delivered nothing gives "".
    buf.resize(read);
    return buf;
  }

  testkit::TempDir m_dir{"qkpipes"};
};

TEST_F(PipesTest, MailslotsTakeDatagramsFromThisMemberAndTheWorkgroup) {
  Member("DESK1");
  // The maximum size 0 sets no limit, and the 50 ms time-out lets the reads of an empty slot below
  // end quickly.
  files::File slot(CreateMailslotA("\\\\.\\mailslot\\QKFS\\TEST", 0, 50, nullptr));
  ASSERT_TRUE(slot);
  // The member's root is <temp>/DESK1, so "workgroup" beside it is <temp>/workgroup.
  EXPECT_EQ(WorkgroupFolder(), m_dir.Path() / "workgroup");
  // Differs from the first name only in letter case, in both "MAILSLOT" and the slot's own name,
  // and still counts as in use.
  EXPECT_FALSE(IsValid(CreateMailslotA("\\\\.\\MAILSLOT\\qkfs\\test", 0, 0, nullptr)));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  ASSERT_TRUE(Send("\\\\.\\mailslot\\QKFS\\TEST", "hello there"));
  DWORD error = 0;
  // Too small a buffer leaves the message for the next read.
  EXPECT_EQ(Receive(slot.Get(), 4, &error), "");
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
  // The whole 11-byte message is still there after the 4-byte read failed: nothing was cut off or
  // lost.
  EXPECT_EQ(Receive(slot.Get(), 64, &error), "hello there");
  EXPECT_EQ(error, 0u);
  // Nothing waiting: the read time-out, then 121.
  EXPECT_EQ(Receive(slot.Get(), 64, &error), "");
  EXPECT_EQ(error, ERROR_SEM_TIMEOUT);

  // A second member, and a broadcast that reaches both.
  Member("DESK2", machine::WindowsIdentity::Win95);
  files::File other(CreateMailslotA("\\\\.\\mailslot\\QKFS\\TEST", 0, 50, nullptr));
  ASSERT_TRUE(other);
  // The sender is DESK2 itself, so this also shows that a broadcast reaches the sender's own
  // mailslot.
  ASSERT_TRUE(Send("\\\\*\\mailslot\\QKFS\\TEST", "all"));
  EXPECT_EQ(Receive(slot.Get(), 64, &error), "all");
  EXPECT_EQ(Receive(other.Get(), 64, &error), "all");
  // On 95 a read that times out fails with 5.
  EXPECT_EQ(Receive(other.Get(), 64, &error), "");
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // The computer's name is given in lower case and must still find the folder DESK1.
  ASSERT_TRUE(Send("\\\\desk1\\mailslot\\QKFS\\TEST", "one"));
  EXPECT_EQ(Receive(slot.Get(), 64, &error), "one");

  // No computer has it: the broadcast still succeeds. An unknown computer: 53.
  EXPECT_TRUE(Send("\\\\*\\mailslot\\NOBODY", "lost"));
  EXPECT_FALSE(IsValid(OpenClient("\\\\NOSUCH\\mailslot\\QKFS\\TEST", files::GENERIC_WRITE)));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);

  // A closed mailslot's name is free again.
  other.Close();
  // The current member is DESK2, so this reuses the name that other held; DESK1's slot of the same
  // name is still open and does not matter.
  EXPECT_TRUE(files::File(CreateMailslotA("\\\\.\\mailslot\\QKFS\\TEST", 0, 0, nullptr)));
}

TEST_F(PipesTest, MessagePipesBetweenMembers) {
  Member("SERVER");
  // A single instance serves both rounds below, so the second client depends on the server
  // dropping the first.
  files::File server(CreateNamedPipeA("\\\\.\\pipe\\QKFS\\DOMAIN", PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(server);
  Member("CLIENT");
  const DWORD rw = files::GENERIC_READ | files::GENERIC_WRITE;
  // The computer is checked apart from the pipe: a known computer without that pipe gives 2, an
  // unknown one gives 53. The "*" form works for mailslots only, so here it counts as an unknown
  // computer.
  struct Refused {
    const char* name;
    DWORD error;
  } refused[] = {
      {"\\\\SERVER\\pipe\\QKFS\\OTHER", ERROR_FILE_NOT_FOUND},
      {"\\\\NOSUCH\\pipe\\QKFS\\DOMAIN", ERROR_BAD_NETPATH},
      {"\\\\*\\pipe\\QKFS\\DOMAIN", ERROR_BAD_NETPATH},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(IsValid(OpenClient(r.name, rw)));
    EXPECT_EQ(GetLastError(), r.error);
  }

  // A client may connect before the server waits: the wait then reports it.
  HANDLE early = OpenClient("\\\\SERVER\\pipe\\QKFS\\DOMAIN", rw);
  ASSERT_TRUE(IsValid(early));
  std::vector<std::string> got;
  std::vector<DWORD> errors;
  DWORD firstConnect = 0;
  // The thread fills got, errors and firstConnect without a lock; the main thread reads them only
  // after join.
  std::thread serve([&] {
    for (int round = 0; round < 2; ++round) {
      BOOL connected = ConnectNamedPipe(server.Get(), nullptr);
      if (round == 0) firstConnect = connected ? 0 : GetLastError();
      // FALSE with 535 still means a client is there; any other failure ends the thread.
      if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return;
      for (;;) {
        DWORD error = 0;
        std::string part = Receive(server.Get(), 4, &error);
        got.push_back(part);
        errors.push_back(error);
        if (error == ERROR_BROKEN_PIPE) break;
        // Only the last part of a message comes with error 0, so the server answers once per
        // message and not once per read.
        if (error == 0) {
          DWORD written = 0;
          WriteFile(server.Get(), "reply", 5, &written);
        }
      }
      // Frees the instance so that the next round's ConnectNamedPipe can take another client.
      DisconnectNamedPipe(server.Get());
    }
  });
  for (int round = 0; round < 2; ++round) {
    HANDLE client = round == 0 ? early : files::INVALID_HANDLE_VALUE;
    // Round 0 already has its client and skips the loop. Round 1 opens a new one, with at most 200
    // tries 5 ms apart, about a second in all.
    for (int tries = 0; tries < 200 && !IsValid(client); ++tries) {
      client = OpenClient("\\\\SERVER\\pipe\\QKFS\\DOMAIN", rw);
      if (!IsValid(client)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(IsValid(client));
    // Message mode is what makes a short read report 234; a byte-mode read would just return the
    // bytes with success.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(client, "0123456789", 10, &written));
    DWORD error = 0;
    // The 5-byte "reply" read with room for 2 gives "re" and 234; the rest, "ply", then completes
    // the message with error 0.
    EXPECT_EQ(Receive(client, 2, &error), "re");
    EXPECT_EQ(error, ERROR_MORE_DATA);
    EXPECT_EQ(Receive(client, 64, &error), "ply");
    EXPECT_EQ(error, 0u);
    CloseHandle(client);
  }
  serve.join();
  EXPECT_EQ(firstConnect, ERROR_PIPE_CONNECTED);
  // Each message in parts of 4, the rest flagged 234, then 109 once closed.
  const std::vector<std::string> parts = {"0123", "4567", "89", ""};
  const std::vector<DWORD> codes = {ERROR_MORE_DATA, ERROR_MORE_DATA, 0, ERROR_BROKEN_PIPE};
  std::vector<std::string> expectParts;
  std::vector<DWORD> expectCodes;
  // Both rounds must run alike, so the four expected reads appear twice, eight in all.
  for (int round = 0; round < 2; ++round) {
    expectParts.insert(expectParts.end(), parts.begin(), parts.end());
    expectCodes.insert(expectCodes.end(), codes.begin(), codes.end());
  }
  EXPECT_EQ(got, expectParts);
  EXPECT_EQ(errors, expectCodes);
}

TEST_F(PipesTest, PipeOfAGoneServerAndAFullBacklog) {
  Member("SERVER");
  // A server that ends without closing its pipe leaves the name behind.
  pid_t child = ::fork();
  // The child inherits the current member SERVER. It leaves through _exit, which runs no
  // destructors or exit handlers, so nothing tidies up the pipe's name.
  if (child == 0) {
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\GONE", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    ::_exit(IsValid(pipe) ? 0 : 1);
  }
  int status = -1;
  // Waiting makes sure the server is gone before a client tries its pipe; status 0 means the child
  // exited normally and had made the pipe.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  files::File busy(CreateNamedPipeA("\\\\.\\pipe\\BUSY", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0,
                                    nullptr));
  ASSERT_TRUE(busy);
  Member("CLIENT");
  const DWORD rw = files::GENERIC_READ | files::GENERIC_WRITE;
  // The name still exists in the folder, but nobody listens behind it, which must read as no such
  // pipe and not as a busy one.
  EXPECT_FALSE(IsValid(OpenClient("\\\\SERVER\\pipe\\GONE", rw)));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Clients the server never takes: once its queue is full, 231 at once.
  std::vector<files::File> waiting;
  DWORD refused = 0;
  // The handles are kept in waiting so that each goes on filling the queue. The 64 is only a
  // ceiling: if no open is refused by then, refused stays 0 and the check below fails.
  for (int i = 0; i < 64 && !refused; ++i) {
    HANDLE client = OpenClient("\\\\SERVER\\pipe\\BUSY", rw);
    if (IsValid(client)) waiting.emplace_back(client);
    else refused = GetLastError();
  }
  EXPECT_EQ(refused, ERROR_PIPE_BUSY);
  ASSERT_FALSE(waiting.empty());
  // The one that came first is served when the server takes it.
  EXPECT_FALSE(ConnectNamedPipe(busy.Get(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  DWORD written = 0;
  // The front entry is the first client opened, so its text arriving at the server proves that
  // clients are taken in order of arrival.
  ASSERT_TRUE(WriteFile(waiting.front().Get(), "hi", 2, &written));
  DWORD error = 0;
  EXPECT_EQ(Receive(busy.Get(), 16, &error), "hi");
}

TEST_F(PipesTest, DisconnectIsNotThereOn95) {
  Member("OLD", machine::WindowsIdentity::Win95);
  files::File server(CreateNamedPipeA("\\\\.\\pipe\\X", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(server);
  EXPECT_FALSE(DisconnectNamedPipe(server.Get()));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // A server can be made only on this member, so another computer's name is refused as malformed,
  // with 123.
  EXPECT_FALSE(IsValid(CreateNamedPipeA("\\\\OTHER\\pipe\\X", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

}  // namespace
}  // namespace qk::pipes
