// QKShutdownWarning beside the real proxy server, in the test's own network
// namespace: the proxy's window always brings the Internet question.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/testing/run_program.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"
#include "proxy_e2e_support.h"

namespace {

using namespace qk;

// The reply and the box are both checked because either alone could mislead: a reply of 1 also
// comes from a query that passes without a question. With the proxy's window up, the worker picks
// the Internet text whatever status the engine gives, so no engine needs to be set up here.
TEST(WarningBesideTheProxy, TheProxyServersWindowBringsTheInternetQuestion) {
  if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
  proxytest::Member member(50);
  auto proxy = member.Start();
  ASSERT_TRUE(member.WaitReady(proxy));
  auto script = member.Root() / "ui-script.txt";
  std::ofstream(script) << "answer yes\n";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  auto warning = process::StartProcess(nullptr, "C:\\Pelmor\\QKShutdownWarning.exe", 0, "C:\\");
  ASSERT_TRUE(warning);
  // Up to 2000 polls of 5 ms, about 10 seconds; the query below finds the program by this window
  // class.
  for (int i = 0; i < 2000 && !windows::FindWindow("GenericAppClass", nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto r = testkit::RunProgram(std::string(QK_BIN_DIR) + "/qksession", {"query", "--class", "GenericAppClass"},
                               member.Root());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream line(r.out);
  std::string cls;
  unsigned pid = 0;
  int reply = -1;
  // Empty output fails the first extraction and leaves reply at -1, which cannot pass for a
  // refusal.
  line >> cls >> pid >> reply;
  EXPECT_EQ(reply, 1) << r.out;
  std::vector<ui::JournalRecord> boxes;
  for (auto& j : ui::ReadJournal())
    if (j.kind == "box") boxes.push_back(j);
  ASSERT_EQ(boxes.size(), 1u);
  // MB_SYSTEMMODAL 0x1000, MB_DEFBUTTON2 0x100, MB_ICONSTOP 0x10 and MB_YESNO 0x4.
  EXPECT_EQ(boxes[0].type, 0x00001114u);
  EXPECT_EQ(boxes[0].text.substr(0, 50), "This computer is providing Pooled Internet Access.");
  EXPECT_EQ(boxes[0].answer, 6);
  ::unsetenv("QK_UI_SCRIPT");
  warning->Terminate(99);
  warning->Wait(INFINITE);
  member.Close(proxy);
}

}  // namespace
