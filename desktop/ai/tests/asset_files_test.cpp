// Asset files in a real workspace folder: new files only, never through a symbolic-link folder,
// and the manifest: a new one, other keys kept, the refusals that leave it untouched, and appends
// at once from threads and from two processes that lose no entry.
#include "desktop/ai/asset_files_repository.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/fs/fd.h"
#include "libs/platform/json/json.h"
#include "libs/testing/blocked.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/flock_holder.h"

namespace orvex_ai::asset_files_repository {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::read_file;
using orvex_testing::write_file;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

TEST(AssetFilesTest, WritesNewFilesOnlyAndMakesTheFoldersOnTheWay) {
  const orvex_testing::TempDir dir;
  ASSERT_TRUE(write_new(dir.path(), "./art/icons/logo.png", "png").has_value());
  EXPECT_EQ(read_file(dir.path() / "art/icons/logo.png"), "png");
  EXPECT_TRUE(taken(dir.path() / "art/icons/logo.png"));
  const std::expected<void, WriteError> again = write_new(dir.path(), "art/icons/logo.png", "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, WriteError::Kind::exists);
  EXPECT_EQ(read_file(dir.path() / "art/icons/logo.png"), "png");
  // A link at the name itself, even one that leads nowhere, is something there.
  fs::create_symlink(dir.path() / "nowhere.png", dir.path() / "dangling.png");
  EXPECT_EQ(write_new(dir.path(), "dangling.png", "x").error().kind, WriteError::Kind::exists);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere.png"));
  take_back(dir.path() / "art/icons/logo.png");
  EXPECT_FALSE(taken(dir.path() / "art/icons/logo.png"));
}

TEST(AssetFilesTest, ALinkedFolderDoesNotLeadOutOfTheWorkspace) {
  const orvex_testing::TempDir workspace, elsewhere;
  fs::create_directory_symlink(elsewhere.path(), workspace.path() / "art");
  const std::expected<void, WriteError> written = write_new(workspace.path(), "art/logo.png", "png");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, WriteError::Kind::outside);
  EXPECT_EQ(written.error().kind, write_new(workspace.path(), "art/sub/logo.png", "png").error().kind);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(AssetFilesTest, TwoWritesToOnePathAtOnceLeaveOneFile) {
  const orvex_testing::TempDir dir;
  std::vector<std::expected<void, WriteError>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = write_new(dir.path(), "a/logo.png", std::string(1, char('0' + i))); });
  }
  for (std::thread& thread : threads) thread.join();
  std::size_t written = 0;
  for (const auto& result : results) {
    if (result) ++written;
    else EXPECT_EQ(result.error().kind, WriteError::Kind::exists);
  }
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(read_file(dir.path() / "a/logo.png").size(), 1u);
}

TEST(AssetFilesTest, ANewManifestHoldsTheEntryAndAFinalNewline) {
  const orvex_testing::TempDir dir;
  ASSERT_TRUE(append_manifest(dir.path(), json(R"({"file":"a.png","width":1})")).has_value());
  EXPECT_EQ(read_file(dir.path() / "assets.json"),
            "{\n  \"assets\": [\n    {\n      \"file\": \"a.png\",\n      \"width\": 1\n    }\n  ]\n}\n");
}

TEST(AssetFilesTest, AnAppendWaitsForAnotherProcessHoldingTheFolderAndLeavesNoLockFile) {
  const orvex_testing::TempDir dir;
  orvex_testing::FlockHolder holder(dir.path());
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const orvex_fs::Fd probe(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;  // a probe that won lets go at once
  }));
  std::atomic<pid_t> tid{0};
  std::expected<void, std::string> appended;
  std::thread appending([&] {
    tid = orvex_testing::current_tid();
    appended = append_manifest(dir.path(), json(R"({"file":"a.png"})"));
  });
  const bool waited = orvex_testing::eventually([&] { return tid != 0 && orvex_testing::waits_in_syscall(tid, SYS_flock); });
  EXPECT_FALSE(fs::exists(dir.path() / "assets.json"));
  holder.release();
  appending.join();
  EXPECT_TRUE(waited) << "the append did not wait for the folder's lock";
  ASSERT_TRUE(appended.has_value()) << appended.error();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"assets.json"});
}

TEST(AssetFilesTest, AppendingKeepsOtherKeysInTheirOrder) {
  const orvex_testing::TempDir dir;
  write_file(dir.path() / "assets.json", R"({"z":1,"assets":[{"file":"old.png"}],"a":[true]})");
  ASSERT_TRUE(append_manifest(dir.path(), json(R"({"file":"new.png"})")).has_value());
  EXPECT_EQ(orvex_json::to_string(json(read_file(dir.path() / "assets.json"))),
            R"({"z":1,"assets":[{"file":"old.png"},{"file":"new.png"}],"a":[true]})");
}

TEST(AssetFilesTest, AManifestThatCannotTakeTheEntryIsLeftUntouched) {
  const orvex_testing::TempDir dir;
  const fs::path manifest = dir.path() / "assets.json";
  struct Case {
    std::string content;
    std::string error_start;
  };
  const Case cases[] = {
      {R"({"assets":{"file":"a.png"}})", manifest.string() + " has no assets list"},
      {R"([1])", manifest.string() + " has no assets list"},
      {R"({"assets": [)", manifest.string() + " is not JSON: "},
  };
  for (const Case& c : cases) {
    write_file(manifest, c.content);
    const std::expected<void, std::string> appended = append_manifest(dir.path(), json(R"({"file":"b.png"})"));
    ASSERT_FALSE(appended.has_value()) << c.content;
    EXPECT_TRUE(appended.error().starts_with(c.error_start)) << appended.error();
    EXPECT_EQ(read_file(manifest), c.content);
  }
  {
    const orvex_testing::TempDir other;
    fs::create_directory(other.path() / "assets.json");
    const std::expected<void, std::string> appended = append_manifest(other.path(), json("{}"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(appended.error().starts_with((other.path() / "assets.json").string() + " cannot be read: "))
        << appended.error();
    EXPECT_TRUE(fs::is_empty(other.path() / "assets.json"));
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    write_file(manifest, R"({"assets":[]})");
    fs::permissions(manifest, fs::perms::none);
    const std::expected<void, std::string> appended = append_manifest(dir.path(), json("{}"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(appended.error().starts_with(manifest.string() + " cannot be read: ")) << appended.error();
    fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(manifest), R"({"assets":[]})");
  }
}

TEST(AssetFilesTest, AppendsAtOnceFromThreadsAndTwoProcessesLoseNoEntry) {
  const orvex_testing::TempDir dir;
  constexpr int kEach = 10;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok = append_manifest(dir.path(), Value(orvex_json::Object{{"child", Value(i)}})).has_value() && ok;
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      if (!append_manifest(dir.path(), Value(orvex_json::Object{{"thread", Value(i)}}))) ++failed;
    });
  }
  for (std::thread& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed.load(), 0);
  const Value manifest = json(read_file(dir.path() / "assets.json"));
  EXPECT_EQ(manifest.as_object().find("assets")->as_array().size(), std::size_t(2 * kEach));
}

}  // namespace
}  // namespace orvex_ai::asset_files_repository
