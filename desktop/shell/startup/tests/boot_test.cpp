// The boot chores on a real core in a temporary HOME, its task database a real SQLite file stamped
// by a manual clock: what an earlier run left in the inbox is there before the chores run.
#include "desktop/shell/startup/boot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"

namespace orvex_desktop::boot {
namespace {

using namespace std::chrono_literals;
using rurodi_inbox::inbox::InboxState;

// What the chores wrote while they ran.
struct Written {
  std::string out;
  std::string err;
};

class BootChores : public ::testing::Test {
 protected:
  BootChores() {
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc_with_clock(clock_);
  }
  ~BootChores() override {
    core_.reset();
    engine_.shutdown();
  }

  // Posts one event as an earlier run would have; answers its id.
  std::string post(std::string kind, std::string to) {
    orvex_wm_types::post::PostArgs args;
    args.kind = std::move(kind);
    args.to = std::move(to);
    args.body = "left by an earlier run";
    auto posted = orvex_inbox::inbox::post(*core_, "claude/fox", args);
    EXPECT_TRUE(posted.has_value()) << (posted ? "" : posted.error().message);
    const std::string* id = posted ? posted->string_at("id") : nullptr;
    return id != nullptr ? *id : std::string();
  }
  std::string post_settled() {
    const std::string id = post("message", "claude/owl");
    EXPECT_TRUE(orvex_inbox::inbox::settle(*core_, id, InboxState::Done, std::nullopt).has_value());
    return id;
  }
  std::optional<rurodi_inbox::inbox::InboxEvent> stored(const std::string& id) {
    auto store = core_->task_store();
    EXPECT_TRUE(store.has_value());
    if (!store) return std::nullopt;
    auto event = (*store)->inbox_event(id);
    EXPECT_TRUE(event.has_value());
    return event ? *event : std::nullopt;
  }

  Written settle() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    settle_inbox(core_);
    Written written;
    written.out = ::testing::internal::GetCapturedStdout();
    written.err = ::testing::internal::GetCapturedStderr();
    return written;
  }

  api::testing::TempProfile profile_{"orvex-boot-chores"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(*orvex_clock::read_rfc3339("2026-03-01T08:00:00Z"));
  rurodi_db::ScopedClock store_clock_{*clock_};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
};

// Settled mail past its week of keep is evicted with one line giving the count; mail settled within
// the week, and mail still pending however old, stays.
TEST_F(BootChores, PruneEvictsOldSettledMailAndSaysHowMuch) {
  const std::vector<std::string> old = {post_settled(), post_settled(), post_settled()};
  const std::string pending = post("message", "claude/owl");
  clock_->advance(std::chrono::days(8));
  const std::string recent = post_settled();

  const Written written = settle();
  EXPECT_NE(written.out.find("[orvex-desktop] inbox: evicted 3 old event(s)\n"), std::string::npos) << written.out;
  EXPECT_EQ(written.err.find("inbox retention"), std::string::npos) << written.err;
  for (const std::string& id : old) EXPECT_FALSE(stored(id)) << id;
  EXPECT_TRUE(stored(recent));
  EXPECT_TRUE(stored(pending));
}

// Nothing past its keep: nothing is evicted and no inbox line is printed.
TEST_F(BootChores, PruneWithNothingOldPrintsNothing) {
  const std::string recent = post_settled();
  clock_->advance(std::chrono::days(6));

  const Written written = settle();
  EXPECT_EQ(written.out.find("inbox"), std::string::npos) << written.out;
  EXPECT_EQ(written.err.find("inbox"), std::string::npos) << written.err;
  EXPECT_TRUE(stored(recent));
}

// The inbox copies of the permission and question cards an earlier run left waiting are settled
// as failed "expired (restart)"; other pending mail is left alone.
TEST_F(BootChores, CardsLeftByAnEarlierRunExpire) {
  const std::string permission = post("permission_request", "system");
  const std::string ask = post("ask", "system");
  const std::string message = post("message", "system");

  settle();
  for (const std::string& id : {permission, ask}) {
    const auto event = stored(id);
    ASSERT_TRUE(event) << id;
    EXPECT_EQ(event->state, InboxState::Failed) << id;
    EXPECT_EQ(event->reason, std::optional<std::string>("expired (restart)")) << id;
  }
  const auto left = stored(message);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, InboxState::Pending);
}

// A task database that cannot be opened: the retention line on standard error, and the later steps
// still run (the card reapers report their own failure).
TEST_F(BootChores, APruneFailureIsOneLineAndTheOtherStepsStillRun) {
  const auto blocked = profile_.dir.path() / "blocked";
  orvex_testing::write_file(blocked, "a file where the database's folder should be");
  setenv("DOZAVUZ_IZ_ERIZE_RE", (blocked / "tasks.sqlite").c_str(), 1);
  // A core opens its database in the background as soon as it is made (its task restore): this one
  // is made after the path was blocked.
  core_ = api::Core::new_arc_with_clock(clock_);

  const Written written = settle();
  EXPECT_NE(written.err.find("[orvex-desktop] inbox retention: task store: "), std::string::npos) << written.err;
  EXPECT_NE(written.err.find("[orvex-desktop] permission reaper: "), std::string::npos) << written.err;
  EXPECT_NE(written.err.find("[orvex-desktop] ask reaper: "), std::string::npos) << written.err;
  EXPECT_EQ(written.out.find("inbox:"), std::string::npos) << written.out;
}

// A sweep that frees nothing prints nothing.
TEST_F(BootChores, ASweepThatFreesNothingPrintsNothing) {
  ::testing::internal::CaptureStdout();
  sweep_scratch(core_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace orvex_desktop::boot
