// The health watch's rounds over a scripted inventory: what is judged, recorded, logged and
// published each round, and when the loop runs at all.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/health.h"
#include "desktop/agents/state.h"
#include "desktop/agents/watch.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents::health {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_testing::json;
using Change = orvex_testing::FakeInboxHost::HealthChange;

// A live window whose package reports a session; `typed_wait` sets how long typed input has waited.
constexpr std::string_view kRow =
    R"({"windowId": "w1", "address": "milo", "served": true, "detail": "live", "sessionId": "s1",
        "session": {"working": false}})";

class WatchLoop : public ::testing::Test {
 protected:
  WatchLoop() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(dir_.path() / "tasks.sqlite");
    host_->set_inventory([this](Value) { return answer(inventory_); });
  }

  static orvex_engine::Task<std::expected<Value, orvex_wm_types::error::ApiError>> answer(
      std::expected<Value, orvex_wm_types::error::ApiError> inventory) {
    co_return inventory;
  }
  void rows(std::vector<std::string_view> listed) {
    orvex_json::Array agents;
    for (std::string_view row : listed) agents.push_back(json(row));
    inventory_ = Value(orvex_json::Object{{"agents", Value(std::move(agents))}});
  }
  std::vector<std::string> round() {
    std::vector<std::string> out;
    for (const auto& [window, health] : orvex_engine::block_on(engine_, watch_once(host_))) {
      out.push_back(window + ":" + health.state);
    }
    return out;
  }
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (auto got = events_.try_recv(); got; got = events_.try_recv()) out.push_back(got->to_json());
    return out;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_{"orvex-health-watch"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
  orvex_host::events::EventBus::Receiver events_ = host_->bus().subscribe();
  std::expected<Value, orvex_wm_types::error::ApiError> inventory_ = json(R"({"agents": []})");
};

TEST_F(WatchLoop, AChangeIsRecordedAndPublishedOnceAndASteadyWindowIsLeftAlone) {
  rows({kRow});
  // Healthy on first sight: recorded without a previous state, published once.
  EXPECT_EQ(round(), std::vector<std::string>{"w1:healthy"});
  EXPECT_EQ(host_->health_changes(),
            (std::vector<Change>{{"w1", "milo", std::nullopt, "healthy", ""}}));
  EXPECT_EQ(heard().size(), 1u);
  EXPECT_TRUE(round().empty());
  EXPECT_TRUE(heard().empty());

  // Wedged, still wedged with a longer wait (nothing new), then recovered.
  host_->set_pty_waiting("s1", 16s);
  EXPECT_EQ(round(), std::vector<std::string>{"w1:wedged"});
  host_->set_pty_waiting("s1", 26s);
  EXPECT_TRUE(round().empty());
  host_->set_pty_waiting("s1", 0s);
  EXPECT_EQ(round(), std::vector<std::string>{"w1:healthy"});
  const std::vector<Change> changes = host_->health_changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].previous, "healthy");
  EXPECT_EQ(changes[1].state, "wedged");
  EXPECT_EQ(changes[2].previous, "wedged");
  EXPECT_EQ(heard().size(), 2u);

  // A restart notice on the steady window (an instruction to send again): published, not recorded.
  host_->agent_state().health.get().restored_with("w1", Restored{.restored = {"its role"}, .resend = "e-7"});
  EXPECT_EQ(round(), std::vector<std::string>{"w1:healthy"});  // the same health, a new notice
  const std::vector<std::string> notice = heard();
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_TRUE(notice[0].contains("e-7")) << notice[0];
  EXPECT_EQ(host_->health_changes().size(), 3u);

  // A window without an address is recorded under its id; rows without a window id are skipped.
  rows({R"({"served": true, "detail": "stopped"})", R"({"windowId": "w2", "served": false})"});
  EXPECT_EQ(round(), std::vector<std::string>{"w2:unreachable"});
  EXPECT_EQ(host_->health_changes().back().address, "w2");
  // w1 left the inventory: its health is forgotten.
  EXPECT_FALSE(host_->agent_state().health.get().get("w1").has_value());
}

// The round's time that starts an episode is RFC 3339 with a numeric zero offset and the fewest
// fraction digits that hold it: none on a whole second.
TEST_F(WatchLoop, AnEpisodeStartsAtTheRoundsTimeWithItsFraction) {
  rows({kRow});
  round();
  EXPECT_EQ(host_->agent_state().health.get().get("w1")->since, "2026-01-01T00:00:00+00:00");
  host_->manual_clock().advance(1250ms);
  host_->set_pty_waiting("s1", 16s);
  round();
  EXPECT_EQ(host_->agent_state().health.get().get("w1")->since, "2026-01-01T00:00:01.250+00:00");
}

TEST_F(WatchLoop, AFailedInventorySkipsTheRoundAndAnEmptyOneForgetsEveryWindow) {
  rows({kRow});
  ASSERT_EQ(round().size(), 1u);
  inventory_ = std::unexpected(orvex_wm_types::error::ApiError("internal", "no store"));
  EXPECT_TRUE(round().empty());
  EXPECT_TRUE(host_->agent_state().health.get().get("w1").has_value());
  rows({});
  EXPECT_TRUE(round().empty());
  EXPECT_FALSE(host_->agent_state().health.get().get("w1").has_value());
}

TEST_F(WatchLoop, TheLoopWaitsTenSecondsAndStopsAtTheCleanUp) {
  rows({kRow});
  orvex_engine::Engine::install(engine_);
  const std::shared_ptr<const orvex_clock::Clock> clock(host_, &host_->manual_clock());
  watch_forever(host_, clock);
  host_->manual_clock().advance(9s);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(host_->health_changes().empty());
  host_->manual_clock().advance(1s);
  ASSERT_TRUE(orvex_testing::eventually([&] { return host_->health_changes().size() == 1; }));

  stop_watch(*host_);
  host_->set_pty_waiting("s1", 16s);
  host_->manual_clock().advance(10s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host_->health_changes().size(), 1u);
}

}  // namespace
}  // namespace orvex_agents::health
