// The disk-space guard before large work: which command lines start a build, the preflight's
// floors and warning level against a volume the test sets, its refusal message built from the
// consumers a scan would find, the notice it posts through the host's inbox port, and the storage
// report.
#include "desktop/terminal/storage_preflight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/storage_clean.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_terminal::storage {
namespace {

using orvex_json::Value;
using scan::Consumer;
using scan::Scope;

constexpr std::uint64_t kGiB = 1073741824;

// What the inbox port was asked to post.
class RecordingInbox {
 public:
  explicit RecordingInbox(orvex_testing::FakeHost& host) : port_(std::make_shared<orvex_testing::FakeInboxPort>()) {
    port_->on_dispatch([this](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                              Value args) -> orvex_host::ports::Dispatched {
      std::lock_guard lock(mu_);
      posts_.push_back({std::string(verb), std::move(args)});
      return answer_;
    });
    host.set_inbox(port_);
  }
  struct Post {
    std::string verb;
    Value args;
  };
  std::vector<Post> posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }
  void answer(orvex_host::ports::Dispatched answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }

 private:
  std::shared_ptr<orvex_testing::FakeInboxPort> port_;
  mutable std::mutex mu_;
  std::vector<Post> posts_;
  orvex_host::ports::Dispatched answer_;
};

Consumer consumer(std::string id, std::string label, std::uint64_t bytes, Scope scope, bool disposable = true) {
  Consumer made = Consumer::make(std::move(id), std::move(label), "/nowhere/" + label, scope, "lost");
  made.bytes = bytes;
  made.disposable = disposable;
  return made;
}

class StoragePreflight : public ::testing::Test {
 protected:
  StoragePreflight()
      : store_(orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json")),
        host_(orvex_testing::FakeHost::make()),
        inbox_(*host_) {
    host_->set_settings(store_.get());
  }

  // A probe answering `volume` for every path and `consumers` for every scan, remembering the
  // budgets it was asked to scan with.
  Probe probe(std::optional<Volume> volume, std::vector<Consumer> consumers = {}) {
    return Probe{.volume = [volume](const std::string&) { return volume; },
                 .consumers = [this, consumers](std::chrono::steady_clock::duration budget) {
                   scans_.push_back(budget);
                   return consumers;
                 }};
  }

  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_;
  RecordingInbox inbox_;
  std::vector<std::chrono::steady_clock::duration> scans_;
};

TEST(StoragePreflightCommands, ProgramOfASegment) {
  struct Case {
    std::string segment;
    std::optional<std::string> program;
  };
  const std::vector<Case> cases = {
      {"cargo build", "cargo"},
      {"  FOO=1 BAR=2 /usr/local/bin/cargo test", "cargo"},
      {"FOO=1 ./tools/build.sh", "build.sh"},
      {"=x make", "=x"},                    // "=" first is no assignment
      {"a/b=c make", "b=c"},                // "/" before "=" is no assignment
      {"A=b/c make", "make"},               // "/" after "=" still is one
      {"FOO=1", std::nullopt},              // only assignments
      {"", std::nullopt},                   // no words
      {"   \t ", std::nullopt},
      {"/usr/bin/ run", std::nullopt},      // a program word ending in "/"
      {"\u3000make\u00a0all", "make"},      // Unicode white space separates words
      {"env cargo build", "env"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_of(c.segment), c.program) << c.segment;
}

TEST(StoragePreflightCommands, BuildCommandLines) {
  const std::vector<std::string> defaults = orvex_settings::storage::build_commands_default();
  struct Case {
    std::string line;
    bool build;
  };
  const std::vector<Case> cases = {
      {"FOO=1 BAR=2 /usr/bin/cargo build", true},
      {"FOO=1 ./tools/build.sh", false},
      {"cd x && make", true},
      {"ls | cargo", true},
      {"env cargo build", false},
      {"Cargo build", false},
      {"echo hi; bazel build //...", true},
      {"echo hi\njust test", true},
      {"false || rush install", true},  // "||" leaves an empty segment and then rush
      {"echo make", false},
      {"makefile", false},
      {"", false},
      {"git status && echo done | less", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_build_command(c.line, defaults), c.build) << c.line;
  for (const Case& c : cases) EXPECT_FALSE(is_build_command(c.line, {})) << c.line;
}

TEST_F(StoragePreflight, FloorsPassAndOneByteLessRefuses) {
  struct Case {
    Work work;
    std::uint64_t free;
    bool passes;
  };
  const std::vector<Case> cases = {
      {Work::Build, 25 * kGiB, true},
      {Work::Build, 25 * kGiB - 1, false},
      {Work::Worktree, 10 * kGiB, true},
      {Work::Worktree, 10 * kGiB - 1, false},
      {Work::Worktree, 20 * kGiB, true},  // below the build floor, above the worktree's
  };
  for (const Case& c : cases) {
    scans_.clear();
    auto checked = preflight(*host_, c.work, "/any", probe(Volume{500 * kGiB, c.free}));
    ASSERT_EQ(checked.has_value(), c.passes) << c.free;
    if (c.passes) {
      EXPECT_TRUE(scans_.empty()) << "a passing preflight scans nothing";
    } else {
      EXPECT_EQ(checked.error().code, "low_disk_space");
      EXPECT_EQ(scans_, std::vector<std::chrono::steady_clock::duration>{std::chrono::seconds(4)});
    }
  }
}

TEST_F(StoragePreflight, FloorsComeFromTheSettings) {
  ASSERT_TRUE(store_->update([](orvex_settings::settings::Settings& s) {
    s.storage.build_free_bytes = 100;
    s.storage.warn_free_bytes = 200;
  }));
  EXPECT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{1000, 100})));
  EXPECT_FALSE(preflight(*host_, Work::Build, "/any", probe(Volume{1000, 99})));
}

TEST_F(StoragePreflight, BetweenFloorAndWarningLevelPostsAWarning) {
  ASSERT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, 30 * kGiB})));
  const auto posts = inbox_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].verb, "post");
  const Value expected(orvex_json::Object{
      {"kind", Value("notice")},
      {"to", Value("console")},
      {"subject", Value("Low disk space — 30.0 GB free")},
      {"body", Value("30.0 GB free of 500 GB. Starting this build still has room, but builds and checkouts will start "
                     "failing below 25.0 GB. `wm.storage.report()` says what is holding the space.")},
      {"payload", orvex_testing::json(R"({"freeBytes": 32212254720, "totalBytes": 536870912000, "verdict": "warn"})")},
      {"wake", Value(false)},
      {"dedupeKey", Value("storage-pressure:6")},
  });
  EXPECT_EQ(orvex_json::to_string(posts[0].args), orvex_json::to_string(expected));

  // The body names the build floor whatever the work.
  ASSERT_TRUE(preflight(*host_, Work::Worktree, "/any", probe(Volume{500 * kGiB, 12 * kGiB})));
  const auto worktree = inbox_.posts().back().args;
  EXPECT_EQ(*worktree.string_at("body"),
            "12.0 GB free of 500 GB. Creating a worktree still has room, but builds and checkouts will start failing "
            "below 25.0 GB. `wm.storage.report()` says what is holding the space.");
  EXPECT_EQ(*worktree.string_at("dedupeKey"), "storage-pressure:2");
}

TEST_F(StoragePreflight, WarningBandsShareADedupeKey) {
  struct Case {
    std::uint64_t free;
    std::string key;
  };
  const std::vector<Case> cases = {{25 * kGiB, "storage-pressure:5"},
                                   {30 * kGiB - 1, "storage-pressure:5"},
                                   {30 * kGiB, "storage-pressure:6"},
                                   {50 * kGiB - 1, "storage-pressure:9"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, c.free})));
    EXPECT_EQ(*inbox_.posts().back().args.string_at("dedupeKey"), c.key) << c.free;
  }
}

TEST_F(StoragePreflight, EnoughRoomOrNoVolumePostsNothing) {
  EXPECT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, 50 * kGiB})));
  EXPECT_TRUE(preflight(*host_, Work::Build, "/any", probe(std::nullopt)));
  EXPECT_TRUE(inbox_.posts().empty());
  EXPECT_TRUE(scans_.empty());
}

TEST_F(StoragePreflight, RefusalNamesTheFourLargestDisposableConsumers) {
  const std::vector<Consumer> consumers = {
      consumer("a", "Cache A", 1 * kGiB, Scope::Shared),
      consumer("wt", "Worktree big", 90 * kGiB, Scope::Workspace, /*disposable=*/false),
      consumer("b", "Cache B", 6 * kGiB, Scope::Workspace),
      consumer("c", "Cache C", 3 * kGiB, Scope::Orphaned),
      consumer("d", "Cache D", 5 * kGiB, Scope::App),
      consumer("e", "Cache E", 2 * kGiB, Scope::Shared),
      consumer("f", "Cache F", 5 * kGiB, Scope::Shared),  // as large as D, after it in scan order
      consumer("z", "Empty", 0, Scope::Shared),
  };
  const Volume volume{245 * kGiB, 13314398618};  // 12.4 GB
  auto checked = preflight(*host_, Work::Build, "/any", probe(volume, consumers));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "low_disk_space");
  EXPECT_EQ(checked.error().message,
            "Starting this build needs 25.0 GB free and this volume has 12.4 GB (5.1% of 245 GB).\n"
            "Disposable build artifacts account for 22.0 GB:\n"
            "  • Cache B — 6.0 GB (one project's own output)\n"
            "  • Cache D — 5.0 GB (this app's own scratch)\n"
            "  • Cache F — 5.0 GB (shared, or claimable by another build at any moment)\n"
            "  • Cache C — 3.0 GB (left by a checkout that no longer exists)\n"
            "Run `wm.storage.plan()` to see exactly what would go and what it costs, then `wm.storage.clean({ ids "
            "})` to reclaim it. Nothing is removed without being named first, and a shared cache additionally needs "
            "`confirmShared: \"shared\"`.");

  const auto posts = inbox_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(*posts[0].args.string_at("subject"), "Out of disk space — Starting this build refused");
  EXPECT_EQ(*posts[0].args.string_at("body"), checked.error().message);
  EXPECT_EQ(*posts[0].args.find("payload")->string_at("verdict"), "refuse");
  EXPECT_EQ(*posts[0].args.string_at("dedupeKey"), "storage-pressure:2");
}

TEST_F(StoragePreflight, RefusalWithNothingToReclaim) {
  const std::vector<Consumer> consumers = {
      consumer("wt", "Worktree", 40 * kGiB, Scope::Workspace, /*disposable=*/false),
      consumer("z", "Empty cache", 0, Scope::Shared),
  };
  auto checked = preflight(*host_, Work::Worktree, "/any", probe(Volume{0, 0}, consumers));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "Creating a worktree needs 10.0 GB free and this volume has 0 B (0.0% of 0 B).\n"
            "Nothing this app knows how to reclaim is holding meaningful space — the room has to come from somewhere "
            "else.");
}

TEST_F(StoragePreflight, TheInboxPortCannotFailThePreflight) {
  inbox_.answer(std::expected<Value, orvex_wm_types::error::ApiError>(
      std::unexpected(orvex_wm_types::error::ApiError("internal", "inbox down"))));
  EXPECT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, 30 * kGiB})));
  EXPECT_EQ(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, 1 * kGiB})).error().code,
            "low_disk_space");

  host_->set_inbox(nullptr);
  EXPECT_TRUE(preflight(*host_, Work::Build, "/any", probe(Volume{500 * kGiB, 30 * kGiB})));
}

TEST_F(StoragePreflight, ThePathGoesToTheVolumeQuery) {
  std::vector<std::string> asked;
  Probe recording{.volume =
                      [&](const std::string& path) {
                        asked.push_back(path);
                        return std::optional<Volume>(Volume{500 * kGiB, 400 * kGiB});
                      },
                  .consumers = [](std::chrono::steady_clock::duration) { return std::vector<Consumer>{}; }};
  ASSERT_TRUE(preflight(*host_, Work::Worktree, "/srv/new/worktree", recording));
  EXPECT_EQ(asked, std::vector<std::string>{"/srv/new/worktree"});
}

TEST_F(StoragePreflight, ReportPressureAndTotals) {
  const std::vector<Consumer> consumers = {
      consumer("small", "Small", 1 * kGiB, Scope::Shared),
      consumer("wt", "Worktree", 9 * kGiB, Scope::Workspace, /*disposable=*/false),
      consumer("big", "Big", 4 * kGiB, Scope::Workspace),
  };
  struct Case {
    std::optional<Volume> volume;
    std::string pressure;
  };
  const std::vector<Case> cases = {
      {Volume{500 * kGiB, 25 * kGiB - 1}, "refuse"},
      {Volume{500 * kGiB, 25 * kGiB}, "warn"},
      {Volume{500 * kGiB, 50 * kGiB - 1}, "warn"},
      {Volume{500 * kGiB, 50 * kGiB}, "ok"},
      {std::nullopt, "ok"},
  };
  for (const Case& c : cases) {
    scans_.clear();
    const Value answer = report(*host_, probe(c.volume, consumers));
    EXPECT_EQ(*answer.string_at("pressure"), c.pressure);
    EXPECT_EQ(answer.find("volume")->is_null(), !c.volume);
    EXPECT_EQ(scans_, std::vector<std::chrono::steady_clock::duration>{std::chrono::seconds(20)});
  }
  EXPECT_TRUE(inbox_.posts().empty()) << "the report never posts";

  const Value answer = report(*host_, probe(Volume{500 * kGiB, 60 * kGiB}, consumers));
  std::vector<std::string> keys;
  for (const auto& member : answer.as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"volume", "pressure", "reclaimableBytes", "consumers", "thresholds",
                                            "cleanups"}));
  EXPECT_EQ(orvex_json::to_string(*answer.find("volume")),
            R"({"totalBytes":536870912000,"freeBytes":64424509440})");
  EXPECT_EQ(answer.find("reclaimableBytes")->number_text(), std::to_string(5 * kGiB));
  std::vector<std::string> order;
  for (const Value& listed : answer.find("consumers")->as_array()) order.push_back(*listed.string_at("id"));
  EXPECT_EQ(order, (std::vector<std::string>{"wt", "big", "small"}));
  EXPECT_EQ(orvex_json::to_string(*answer.find("thresholds")),
            R"({"warnFreeBytes":53687091200,"worktreeFreeBytes":10737418240,"buildFreeBytes":26843545600,)"
            R"("buildCommands":["bazel","bazelisk","cargo","just","rush","trunk","make"],)"
            R"("scratchRetentionDays":7,"autoClean":true})");
  EXPECT_EQ(orvex_json::to_string(*answer.find("cleanups")), "[]");
}

TEST_F(StoragePreflight, ReportCarriesTheCleanupHistory) {
  orvex_testing::write_file(clean::history_path(*host_), R"([{"removed":["x"],"at":"first"},{"at":"second"}])");
  const Value answer = report(*host_, probe(std::nullopt));
  EXPECT_EQ(orvex_json::to_string(*answer.find("cleanups")), R"([{"removed":["x"],"at":"first"},{"at":"second"}])");

  orvex_testing::write_file(clean::history_path(*host_), R"({"not":"a list"})");
  EXPECT_EQ(orvex_json::to_string(*report(*host_, probe(std::nullopt)).find("cleanups")), "[]");
}

}  // namespace
}  // namespace orvex_terminal::storage
