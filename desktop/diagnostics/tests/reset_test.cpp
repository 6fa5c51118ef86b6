#include "desktop/diagnostics/reset.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_diagnostics::reset {
namespace {

namespace fs = std::filesystem;

// A profile of a test's own: HOME points at a temp folder and nothing moves a file elsewhere.
class ResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : kMoved) ::unsetenv(name);
  }

  fs::path profile() const { return home_.path() / ".orvex-desktop"; }

  static const Item* find(const std::vector<Item>& items, std::string_view label) {
    for (const Item& item : items) {
      if (item.label == label) return &item;
    }
    return nullptr;
  }

  static constexpr const char* kMoved[] = {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_LOG",
                                           "VAVOVEZ_ER_DIAGNOSTICS", "VAVOVEZ_ER_LAYOUTS", "ORVEX_STT_MODEL",
                                           "ORVEX_TTS_MODEL", "ORVEX_TOOLS_DIR"};
  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_LOG",
                                 "VAVOVEZ_ER_DIAGNOSTICS", "VAVOVEZ_ER_LAYOUTS", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL",
                                 "ORVEX_TOOLS_DIR"};
  orvex_testing::TempDir home_{"orvex-reset"};
};

TEST_F(ResetTest, AFreshProfileHasNothingToRemove) {
  const Plan fresh = plan();
  ASSERT_FALSE(fresh.items.empty());
  EXPECT_EQ(fresh.bytes, 0u);
  EXPECT_EQ(fresh.model_bytes, 0u);
  for (const auto* list : {&fresh.items, &fresh.models}) {
    for (const Item& item : *list) {
      EXPECT_FALSE(item.exists) << item.label;
      EXPECT_EQ(item.bytes, 0u) << item.label;
    }
  }
  EXPECT_EQ(fresh.items.front().label, "Settings");
  EXPECT_EQ(fresh.items.front().path, profile() / "settings.json");
  ASSERT_NE(find(fresh.models, "Speech recognition model"), nullptr);
  EXPECT_EQ(find(fresh.models, "Speech recognition model")->path, profile() / "models" / "parakeet-tdt-0.6b-v3");
  const auto json = fresh.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "bytes", "models", "modelBytes", "token"}));
  // Nothing changed on disk, nothing changed in the token.
  EXPECT_EQ(plan().token(), fresh.token());
}

TEST_F(ResetTest, RemovesWhatExistsKeepsModelsUnlessAskedAndNeverFollowsALink) {
  orvex_testing::write_file(profile() / "settings.json", "{}");
  orvex_testing::write_file(profile() / "chat.json", std::string(40, 'c'));
  // A database goes with its write-ahead log and shared memory, or a new one would read them back.
  orvex_testing::write_file(profile() / "tasks.sqlite", std::string(4, 't'));
  orvex_testing::write_file(profile() / "tasks.sqlite-wal", std::string(6, 'w'));
  orvex_testing::write_file(profile() / "tasks.sqlite-shm", std::string(2, 's'));
  orvex_testing::write_file(profile() / "models" / "kokoro" / "model.onnx", std::string(10, 'k'));
  // "apps" is a link to a folder outside the profile: the link goes, its target's files stay.
  const fs::path outside = home_.path() / "elsewhere";
  orvex_testing::write_file(outside / "keep.txt", "mine");
  fs::create_directory_symlink(outside, profile() / "apps");

  const Plan before = plan();
  EXPECT_EQ(find(before.items, "Conversation history")->bytes, 40u);
  EXPECT_EQ(find(before.items, "Tasks")->bytes, 12u);
  EXPECT_EQ(find(before.models, "Speech synthesis model")->bytes, 10u);

  const Outcome done = perform(false);
  const std::set<std::string> removed(done.removed.begin(), done.removed.end());
  EXPECT_EQ(removed, (std::set<std::string>{"Settings", "Conversation history", "Tasks", "App data"}));
  for (const char* name : {"tasks.sqlite", "tasks.sqlite-wal", "tasks.sqlite-shm"}) {
    EXPECT_FALSE(fs::exists(profile() / name)) << name;
  }
  EXPECT_TRUE(done.failed.empty());
  EXPECT_FALSE(fs::exists(profile() / "chat.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(profile() / "apps")));
  EXPECT_EQ(orvex_testing::read_file(outside / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(profile() / "models" / "kokoro" / "model.onnx"));

  const Outcome models = perform(true);
  EXPECT_EQ(models.removed, std::vector<std::string>{"Speech synthesis model"});
  EXPECT_FALSE(fs::exists(profile() / "models" / "kokoro"));
}

// The memory and the SourceBooks go with the rest; the embedding model the SourceBooks folder
// holds is a model, kept unless the models go too.
TEST_F(ResetTest, TheMemoryAndTheSourceBooksGoTheirEmbeddingModelOnlyWithTheModels) {
  const Memory memory{profile() / "memory_engine", profile() / "sourcebooks"};
  orvex_testing::write_file(profile() / "memory_engine" / "store" / "memories" / "m1" / "dag.jsonl", "{}\n");
  orvex_testing::write_file(profile() / "sourcebooks" / "library.json", "{}");
  orvex_testing::write_file(profile() / "sourcebooks" / "b1" / "book.sqlite", std::string(8, 'b'));
  orvex_testing::write_file(profile() / "sourcebooks" / "models" / "embed.onnx", std::string(9, 'e'));

  const Plan before = plan(memory);
  ASSERT_NE(find(before.items, "Memory"), nullptr);
  EXPECT_TRUE(find(before.items, "Memory")->exists);
  ASSERT_NE(find(before.items, "SourceBooks"), nullptr);
  EXPECT_EQ(find(before.items, "SourceBooks")->bytes, 10u);  // the model is not counted with the books
  ASSERT_NE(find(before.models, "SourceBooks embedding model"), nullptr);
  EXPECT_EQ(find(before.models, "SourceBooks embedding model")->bytes, 9u);
  EXPECT_EQ(plan().items.size() + 2, before.items.size());  // both only when the shell names them

  const Outcome done = perform(false, memory);
  EXPECT_TRUE(done.failed.empty());
  EXPECT_NE(std::find(done.removed.begin(), done.removed.end(), "Memory"), done.removed.end());
  EXPECT_NE(std::find(done.removed.begin(), done.removed.end(), "SourceBooks"), done.removed.end());
  EXPECT_FALSE(fs::exists(profile() / "memory_engine"));
  EXPECT_FALSE(fs::exists(profile() / "sourcebooks" / "library.json"));
  EXPECT_FALSE(fs::exists(profile() / "sourcebooks" / "b1"));
  EXPECT_TRUE(fs::exists(profile() / "sourcebooks" / "models" / "embed.onnx"));
  EXPECT_FALSE(find(plan(memory).items, "SourceBooks")->exists);  // only the model is left

  const Outcome models = perform(true, memory);
  EXPECT_EQ(models.removed, std::vector<std::string>{"SourceBooks embedding model"});
  EXPECT_FALSE(fs::exists(profile() / "sourcebooks" / "models"));
}

TEST_F(ResetTest, AFailedRemovalIsListedAndTheRestStillGo) {
  struct Refusing final : Removal {
    std::error_code remove_entry(const fs::path& path) override {
      if (path.filename() == "chat.json") return std::make_error_code(std::errc::permission_denied);
      return file_system().remove_entry(path);
    }
    std::error_code remove_tree(const fs::path& path) override { return file_system().remove_tree(path); }
  } refusing;
  orvex_testing::write_file(profile() / "chat.json", "[]");
  orvex_testing::write_file(profile() / "session.json", "{}");
  orvex_testing::write_file(profile() / "state" / "agent.json", "{}");

  const Outcome done = perform(false, {}, refusing);
  EXPECT_EQ(done.removed, (std::vector<std::string>{"Window arrangement", "Agent sign-ins and state"}));
  ASSERT_EQ(done.failed.size(), 1u);
  EXPECT_EQ(done.failed[0].rfind("Conversation history: ", 0), 0u) << done.failed[0];
  EXPECT_TRUE(fs::exists(profile() / "chat.json"));
  EXPECT_FALSE(fs::exists(profile() / "state"));
}

// Sets or clears the immutable mark of a file or folder; false where this system does not let the
// test (no CAP_LINUX_IMMUTABLE, or a file system without the mark).
bool mark_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// An item the system will not let go names the system's own reason, wherever in the item the
// refused entry lies; an entry next to it still goes.
TEST_F(ResetTest, AnEntryTheSystemKeepsIsNamedWithTheSystemsReason) {
  struct Case {
    const char* name;
    fs::path marked;  // relative to the profile
    std::string failed;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"an immutable file", "chat.json", "Conversation history: Operation not permitted",
       {"Window arrangement", "Agent sign-ins and state"}},
      {"an immutable file deep in a folder", "state/agent/token.json", "Agent sign-ins and state: Operation not permitted",
       {"Window arrangement", "Conversation history"}},
      {"an immutable folder", "state/agent", "Agent sign-ins and state: Operation not permitted",
       {"Window arrangement", "Conversation history"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::write_file(profile() / "chat.json", "[]");
    orvex_testing::write_file(profile() / "session.json", "{}");
    orvex_testing::write_file(profile() / "state" / "agent" / "token.json", "{}");
    const fs::path marked = profile() / c.marked;
    if (!mark_immutable(marked, true)) GTEST_SKIP() << "this system does not let the test mark a file immutable";
    const Outcome done = perform(false);
    ASSERT_TRUE(mark_immutable(marked, false));
    EXPECT_EQ(done.failed, std::vector<std::string>{c.failed});
    EXPECT_EQ(done.removed, c.removed);
    EXPECT_TRUE(fs::exists(marked));
    fs::remove_all(profile());
  }
}

TEST_F(ResetTest, TheTokenFollowsWhatExistsNotItsSize) {
  orvex_testing::write_file(profile() / "chat.json", "[]");
  const std::string shown = plan().token();
  orvex_testing::write_file(profile() / "chat.json", std::string(5000, 'x'));
  EXPECT_EQ(plan().token(), shown);
  orvex_testing::write_file(profile() / "session.json", "{}");
  EXPECT_NE(plan().token(), shown);
}

}  // namespace
}  // namespace orvex_diagnostics::reset
