// The two maps of a terminal open as the package's JSON gives them, and their private files on
// disk: written private in a private folder, discarded whole (twice is harmless), and the root
// emptied once in a run, before its first folder.
#include "desktop/app-host/pty_secrets.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "desktop/app-host/pty_secrets_adapter.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using pty_secrets::Map;
using pty_secrets::PtySecrets;

TEST(PtySecretsTest, AMapIsAnObjectOfStringsAndNothingReadsAsEmpty) {
  struct Case {
    const char* text;
    std::expected<Map, std::string> map;
  };
  const Case cases[] = {
      {"", Map{}},
      {"   \n\t", Map{}},
      {"null", Map{}},
      {"  null  ", Map{}},
      {"{}", Map{}},
      {R"({"b": "2", "a": "1"})", Map{{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pty_secrets::map_of(c.text), c.map);
  }
  // Anything else is refused with the decoder's message.
  for (const char* text : {R"({"a": 1})", "[]", R"("text")", "{", R"({"a": null})"}) {
    SCOPED_TRACE(text);
    const auto read = pty_secrets::map_of(text);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
  }
}

TEST(PtySecretsTest, AFilesVariableIsItsNameUpperCased) {
  EXPECT_EQ(PtySecrets::file_var("settings"), "ORVEX_PTY_FILE_SETTINGS");
  EXPECT_EQ(PtySecrets::file_var("hook_header_2"), "ORVEX_PTY_FILE_HOOK_HEADER_2");
}

class PtySecretsFilesTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "hooks" / "pty"; }
  orvex_testing::TempDir dir_{"orvex-pty-secrets"};
};

TEST_F(PtySecretsFilesTest, FilesAreWrittenPrivateAndDiscardedWhole) {
  const PtySecrets secrets{.files = {{"b", "two"}, {"a", std::string("o\0ne", 4)}}, .env = {{"ORVEX_X", "x"}}};
  auto vars = pty_secrets_adapter::prepare(root(), "app:t:1", secrets);
  ASSERT_TRUE(vars) << vars.error();
  const auto folder = pty_secrets_adapter::folder_of("app:t:1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*vars, (std::vector<std::pair<std::string, std::string>>{{"ORVEX_PTY_FILE_A", (*folder / "a").string()},
                                                                     {"ORVEX_PTY_FILE_B", (*folder / "b").string()},
                                                                     {"ORVEX_X", "x"}}));
  std::ifstream in(*folder / "a", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("o\0ne", 4));
  struct stat st {};
  ASSERT_EQ(::lstat((*folder / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(folder->parent_path(), root());

  pty_secrets_adapter::discard("app:t:1");
  EXPECT_FALSE(fs::exists(*folder));
  EXPECT_FALSE(pty_secrets_adapter::folder_of("app:t:1"));
  pty_secrets_adapter::discard("app:t:1");
  pty_secrets_adapter::discard("app:never");

  // Variables alone make no folder.
  auto only_env = pty_secrets_adapter::prepare(root(), "app:t:2", PtySecrets{.files = {}, .env = {{"ORVEX_Y", "y"}}});
  ASSERT_TRUE(only_env);
  EXPECT_EQ(*only_env, (std::vector<std::pair<std::string, std::string>>{{"ORVEX_Y", "y"}}));
  EXPECT_FALSE(pty_secrets_adapter::folder_of("app:t:2"));
}

// The child's part of the sweep test: 0 when the leftovers went with the first preparation and a
// folder made after it stays through the second.
int sweep_once(const fs::path& root) {
  const PtySecrets secrets{.files = {{"k", "v"}}, .env = {}};
  if (!pty_secrets_adapter::prepare(root, "app:s:1", secrets)) return 2;
  if (fs::exists(root / "left-from-a-crash")) return 3;
  fs::create_directories(root / "made-later");
  if (!pty_secrets_adapter::prepare(root, "app:s:2", secrets)) return 4;
  if (!fs::exists(root / "made-later") || !pty_secrets_adapter::folder_of("app:s:1")) return 5;
  return 0;
}

// In a process of its own, so that its preparation is the run's first.
TEST_F(PtySecretsFilesTest, TheFirstPreparationOfARunEmptiesTheRootOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::create_directories(root() / "left-from-a-crash");
  {
    std::ofstream(root() / "left-from-a-crash" / "token") << "old";
  }
  EXPECT_EXIT(::_exit(sweep_once(root())), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex_app_host
