#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/message_table.h"
#include "platform/base/testing/temp_machine.h"

namespace fs = std::filesystem;

namespace {

class McwriteTest : public ::testing::Test {
 protected:
  int Run(const std::string& args) {
    std::string cmd = std::string(QK_MCWRITE) + " " + args + " 2>" + (m_dir / "stderr").string();
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() {
    std::ifstream in(m_dir / "stderr");
    std::string line;
    std::getline(in, line);
    return line;
  }
  qk::testkit::TempDir m_tmp{"mcwrite"};
  const fs::path m_dir = m_tmp.Path();
};

}  // namespace

TEST_F(McwriteTest, WritesAModuleFromSource) {
  std::ofstream(m_dir / "src.txt") << "; status texts\n0xE6660045=Too big %1.\n2=Second\\nline\n";
  ASSERT_EQ(Run((m_dir / "src.txt").string() + " " + (m_dir / "out.dll").string()), 0) << Stderr();
  auto table = qk::text::MessageTable::ReadFile(m_dir / "out.dll");
  ASSERT_TRUE(table);
  EXPECT_EQ(*table->Find(0xE6660045), "Too big %1.\r\n");
  EXPECT_EQ(*table->Find(2), "Second\r\nline\r\n");
}

TEST_F(McwriteTest, BadInputWritesNothing) {
  std::ofstream(m_dir / "bad.txt") << "1=ok\nnot an entry\n";
  EXPECT_EQ(Run((m_dir / "bad.txt").string() + " " + (m_dir / "out.dll").string()), 2);
  EXPECT_NE(Stderr().find("line 2: expected <id>=<text>"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(m_dir / "out.dll"));
  EXPECT_EQ(Run((m_dir / "absent.txt").string() + " " + (m_dir / "out.dll").string()), 2);
  EXPECT_EQ(Run("only-one-argument"), 2);
  EXPECT_FALSE(fs::exists(m_dir / "out.dll"));
}
