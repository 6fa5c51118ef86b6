#include "desktop/app-host/checkpoints.h"
#include "desktop/app-host/package_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/app-host/app_data_repository.h"
#include "desktop/app-host/workspace_state.h"
#include "desktop/settings/store.h"
#include "desktop/app-host/tests/workspace_package.h"
#include "libs/testing/files.h"

namespace orvex_app_host::checkpoints {
namespace {

namespace fs = std::filesystem;

using testing::coded;

class Checkpoints : public testing::WorkspacePackage {
 protected:
  std::string read(std::string_view args) {
    auto answered = op_app_checkpoint_read(ctx_, args);
    return answered ? *answered : answered.error().message;
  }
  std::string append(std::string_view args) {
    auto answered = op_app_checkpoint_append(ctx_, args);
    return answered ? *answered : answered.error().message;
  }

  fs::path key_dir(std::string_view key) const {
    return app_data_repository::owner_dir(settings_->path(), "notes", "ws1") / key;
  }
};

INSTANTIATE_TEST_SUITE_P(Roots, Checkpoints, ::testing::Values("/tmp", "/dev/shm"));

TEST_P(Checkpoints, WritesRevisionsThatNameWhatTheyBuiltOn) {
  EXPECT_EQ(read(R"({"key":"draft"})"), R"({"revision":0,"value":null})");
  EXPECT_EQ(append(R"({"key":"draft","expectedRevision":0,"value":{"t":"a"}})"), R"({"revision":1})");
  EXPECT_EQ(append(R"({"key":"draft","expectedRevision":0,"value":"lost"})"),
            coded("conflict", "checkpoint draft is at revision 1, not 0: read it again before writing"));
  EXPECT_EQ(append(R"({"key":"draft","expectedRevision":1,"value":[1,true]})"), R"({"revision":2})");
  EXPECT_EQ(read(R"({"key":"draft"})"), R"({"revision":2,"value":[1,true]})");
  EXPECT_TRUE(confirm_at(owner(ctx_).value(), "draft"));
}

TEST_P(Checkpoints, KeepsOneHistoryPerOwner) {
  ASSERT_EQ(append(R"({"key":"k","expectedRevision":0,"value":"in ws1"})"), R"({"revision":1})");
  bind("ws2");
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":0,"value":null})");
  ASSERT_EQ(append(R"({"key":"k","expectedRevision":0,"value":"in ws2"})"), R"({"revision":1})");
  bind(std::nullopt);
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":0,"value":null})");
  ASSERT_EQ(append(R"({"key":"k","expectedRevision":0,"value":"global"})"), R"({"revision":1})");
  bind("ws1");
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":1,"value":"in ws1"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_->path() / "app-data"), fs::directory_iterator()), 3);
}

TEST_P(Checkpoints, RefusesBadArgumentsAndKeys) {
  const std::string bad_key =
      coded("invalid_args", "a checkpoint key is 1\u2013128 letters, digits, hyphens or underscores");
  struct Case {
    std::string key;
    bool accepted;
  };
  const std::vector<Case> keys{{std::string(128, 'a'), true}, {"a-Z_09", true},         {std::string(129, 'a'), false},
                               {"", false},                   {".", false},              {"..", false},
                               {"a/b", false},                {"a b", false},            {"\u00e9", false}};
  for (const Case& c : keys) {
    SCOPED_TRACE(c.key);
    const std::string read_args = R"({"key":")" + c.key + R"("})";
    const std::string append_args = R"({"key":")" + c.key + R"(","expectedRevision":0,"value":1})";
    if (c.accepted) {
      EXPECT_EQ(read(read_args), R"({"revision":0,"value":null})");
      EXPECT_EQ(append(append_args), R"({"revision":1})");
    } else {
      EXPECT_EQ(read(read_args), bad_key);
      EXPECT_EQ(append(append_args), bad_key);
    }
  }
  EXPECT_TRUE(read("").starts_with(coded("invalid_args", "checkpoints.read: "))) << read("");
  EXPECT_EQ(read(R"({})"), coded("invalid_args", "checkpoints.read: missing field `key` at line 1 column 2"));
  EXPECT_TRUE(append(R"({"key":"k","value":1})").starts_with(coded("invalid_args", "checkpoints.append: missing field")));
  EXPECT_TRUE(append(R"({"key":"k","expectedRevision":-1,"value":1})")
                  .starts_with(coded("invalid_args", "checkpoints.append: invalid value")));
}

TEST_P(Checkpoints, BoundsValuesAndArgumentText) {
  const std::string too_large = coded("limit_exceeded", "a checkpoint is at most 8 MiB");
  // The value's JSON is its n bytes and two quotation marks.
  auto args = [](std::size_t n) {
    return R"({"key":"big","expectedRevision":0,"value":")" + std::string(n, 'a') + R"("})";
  };
  EXPECT_EQ(append(args(kMaxValueBytes - 1)), too_large);
  EXPECT_FALSE(fs::exists(key_dir("big")));
  EXPECT_EQ(append(args(kMaxValueBytes - 2)), R"({"revision":1})");
  EXPECT_EQ(fs::file_size(key_dir("big") / "1.json"), kMaxValueBytes);
  // Text past the bound is refused before it is read: not JSON, and no key.
  EXPECT_EQ(append(std::string(kMaxAppendArgsBytes + 1, '{')), too_large);
  EXPECT_EQ(append(std::string(kMaxAppendArgsBytes, '{')).substr(0, 14), coded("invalid_args", "").substr(0, 14));
}

TEST_P(Checkpoints, KeepsRevisionsWithinWhatAScriptCounts) {
  fs::create_directories(key_dir("k"));
  orvex_testing::write_file(key_dir("k") / "9007199254740990.json", "\"old\"");
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":9007199254740990,"value":"old"})");
  EXPECT_EQ(append(R"({"key":"k","expectedRevision":9007199254740990,"value":"last"})"),
            R"({"revision":9007199254740991})");
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":9007199254740991,"value":"last"})");
  EXPECT_EQ(append(R"({"key":"k","expectedRevision":9007199254740991,"value":"x"})"),
            coded("limit_exceeded", "checkpoint revision cannot advance safely"));
  // Expected before any file work: a key with no history gives the same answer.
  EXPECT_EQ(append(R"({"key":"fresh","expectedRevision":9007199254740991,"value":"x"})"),
            coded("limit_exceeded", "checkpoint revision cannot advance safely"));
  EXPECT_FALSE(fs::exists(key_dir("fresh")));
  orvex_testing::write_file(key_dir("k") / "9007199254740992.json", "\"beyond\"");
  EXPECT_EQ(read(R"({"key":"k"})"),
            coded("limit_exceeded", "checkpoint revision exceeds JavaScript integer precision"));
}

TEST_P(Checkpoints, AnUnreadableHistoryIsInternal) {
  ASSERT_EQ(append(R"({"key":"k","expectedRevision":0,"value":1})"), R"({"revision":1})");
  orvex_testing::write_file(key_dir("k") / "x.json", "{}");
  EXPECT_EQ(read(R"({"key":"k"})"), coded("internal", "invalid checkpoint revision filename"));
  EXPECT_EQ(append(R"({"key":"k","expectedRevision":1,"value":2})"),
            coded("internal", "invalid checkpoint revision filename"));
  fs::remove(key_dir("k") / "x.json");
  orvex_testing::write_file(key_dir("k") / "x.txt", "{}");
  EXPECT_EQ(read(R"({"key":"k"})"), R"({"revision":1,"value":1})");

  // A link in place of the key folder.
  fs::rename(key_dir("k"), dir_->path() / "kept");
  fs::create_directory_symlink(dir_->path() / "kept", key_dir("k"));
  EXPECT_EQ(read(R"({"key":"k"})"), coded("internal", key_dir("k").string() + " is not a regular directory"));
  EXPECT_EQ(confirm_at(owner(ctx_).value(), "k").error(),
            ApiError("state_durability_uncertain", key_dir("k").string() + " is not a regular directory"));
}

TEST_P(Checkpoints, AnInstanceOfADeletedWorkspaceReachesNothing) {
  ASSERT_EQ(append(R"({"key":"k","expectedRevision":0,"value":1})"), R"({"revision":1})");
  existing_.erase("ws1");
  const std::string gone = coded("not_found", "This package's workspace no longer exists.");
  EXPECT_EQ(read(R"({"key":"k"})"), gone);
  EXPECT_EQ(append(R"({"key":"k","expectedRevision":1,"value":2})"), gone);
  EXPECT_EQ(workspace_state::path(ctx_).error(), ApiError("not_found", "This package's workspace no longer exists."));
  // Its files stay.
  EXPECT_TRUE(fs::exists(key_dir("k") / "1.json"));
}

TEST_P(Checkpoints, TheWorkspaceStoreLivesInTheBoundWorkspacesOwnerFolder) {
  const fs::path file = app_data_repository::owner_dir(settings_->path(), "notes", "ws1") / "workspace-state.json";
  EXPECT_EQ(workspace_state::path(ctx_).value(), file);
  // Its ops write and read that file with the state-file primitives.
  EXPECT_EQ(package_state::op_app_workspace_store_get(ctx_).value(), "null");  // never written
  ASSERT_TRUE(package_state::op_app_workspace_store_set(ctx_, R"({"layout":1})").has_value());
  EXPECT_EQ(orvex_testing::read_file(file), R"({"layout":1})");
  EXPECT_EQ(package_state::op_app_workspace_store_get(ctx_).value(), R"({"layout":1})");
  EXPECT_FALSE(package_state::op_app_workspace_store_set(ctx_, "{").has_value());
  EXPECT_EQ(orvex_testing::read_file(file), R"({"layout":1})");
  bind(std::nullopt);
  EXPECT_EQ(workspace_state::path(ctx_).error(),
            ApiError("no_workspace", "Open this package in a workspace before saving workspace state."));
  EXPECT_EQ(package_state::op_app_workspace_store_get(ctx_).error().message,
            env::coded(ApiError("no_workspace", "Open this package in a workspace before saving workspace state.")).message);
}

}  // namespace
}  // namespace orvex_app_host::checkpoints
