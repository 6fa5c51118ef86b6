#include "desktop/agents/steering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace steering = orvex_agents::steering;
using namespace std::chrono_literals;
using orvex_json::Value;

std::optional<Value> session(std::string_view json) {
  auto read = orvex_json::read(json);
  if (!read) throw std::invalid_argument("not JSON");
  return *read;
}

struct AssessCase {
  std::string what;
  std::string process;
  std::string turn;
  std::optional<std::string> session_json;
  std::optional<std::chrono::milliseconds> silence;
  std::string state;
  bool safe;
  std::string next;
};

TEST(SteeringAssess, FirstMatchingRuleDecides) {
  const std::vector<AssessCase> cases = {
      {"exited wins over a waiting prompt and a turn", "exited", "working", R"({"waitingForYou": "Allow?"})", 1h,
       "exited", false, "restart"},
      {"missing CLI", "missing", "idle", std::nullopt, std::nullopt, "failed", false, "fix"},
      {"stopped", "stopped", "working", R"({"deliveryState": "failed"})", 1h, "stopped", true, "mail"},
      {"waiting for the person", "running", "working", R"({"waitingForYou": "Allow edit?"})", 1h,
       "waitingOnPermission", false, "person"},
      {"a blank waitingForYou is ignored", "running", "idle", R"({"waitingForYou": "  \t "})", std::nullopt, "idle",
       true, "mail"},
      {"a waitingForYou that is no text is ignored", "running", "idle", R"({"waitingForYou": true})", std::nullopt,
       "idle", true, "mail"},
      {"working at exactly the threshold", "running", "working", std::nullopt, 300000ms, "working", true, "mail"},
      {"working one millisecond past it", "running", "working", std::nullopt, 300001ms, "stuck", false, "read"},
      {"working, recent, delivery failed", "running", "working", R"({"deliveryState": "failed"})", 10ms, "stuck",
       false, "read"},
      {"working with unknown silence", "running", "working", std::nullopt, std::nullopt, "working", true, "mail"},
      {"working, unknown silence, delivery failed", "running", "working", R"({"deliveryState": "failed"})",
       std::nullopt, "stuck", false, "read"},
      {"idle with a failed delivery", "running", "idle", R"({"deliveryState": "failed"})", std::nullopt, "stuck",
       false, "read"},
      {"receiving with a failed delivery", "running", "waiting", R"({"deliveryState": "failed"})", 5ms, "stuck",
       false, "read"},
      {"receiving", "running", "waiting", R"({"deliveryState": "delivered"})", 5ms, "receiving", true, "wait"},
      {"idle", "running", "idle", R"({})", 400000ms, "idle", true, "mail"},
      {"turn words keep their case", "running", "Working", std::nullopt, 1ms, "unknown", false, "read"},
      {"process words keep their case", "Exited", "idle", std::nullopt, std::nullopt, "idle", true, "mail"},
      {"nothing known", "", "", std::nullopt, std::nullopt, "unknown", false, "read"},
      {"a session that is no object", "running", "idle", R"("failed")", std::nullopt, "idle", true, "mail"},
  };
  for (const AssessCase& c : cases) {
    const std::optional<Value> s = c.session_json ? session(*c.session_json) : std::nullopt;
    const steering::Steer got = steering::assess(c.process, c.turn, s, c.silence);
    EXPECT_EQ(got.state, c.state) << c.what;
    EXPECT_EQ(got.safe_to_steer, c.safe) << c.what;
    EXPECT_EQ(got.next, c.next) << c.what;
  }
}

TEST(SteeringAssess, SerialisesTheFourKeysInOrderWithTheFixedAdvice) {
  const Value steer = steering::assess("running", "idle", std::nullopt, std::nullopt).to_value();
  EXPECT_EQ(orvex_json::to_string(steer),
            R"({"state":"idle","safeToSteer":true,"next":"mail","advice":"idle and listening. Mail it."})");
  EXPECT_EQ(steering::assess("running", "working", std::nullopt, 300001ms).advice,
            "read its screen first. If it is wedged, interrupt it and mail the instruction again; restart only if "
            "it still will not take mail.");
  EXPECT_EQ(steering::assess("running", "waiting", std::nullopt, std::nullopt).advice,
            "a message is being handed over now. Check `wm.agents.status(id)` before sending another.");
}

TEST(SteeringSilentFor, MeasuresFromTheSameInstantWhateverTheOffset) {
  const orvex_clock::WallTime now = *orvex_clock::read_rfc3339("2026-01-01T12:00:00Z");
  EXPECT_EQ(steering::silent_for("2026-01-01T11:59:00Z", now), 60000ms);
  // Two hours east of UTC: 13:55 there is 11:55 here.
  EXPECT_EQ(steering::silent_for("2026-01-01T13:55:00+02:00", now), 300000ms);
  EXPECT_EQ(steering::silent_for("2026-01-01T11:59:59.9995Z", now), 0ms);  // truncated, not rounded
  EXPECT_EQ(steering::silent_for("2026-01-01T12:00:01.5Z", now), -1500ms);  // a time ahead of now
  EXPECT_EQ(steering::silent_for("five minutes ago", now), std::nullopt);
  EXPECT_EQ(steering::silent_for("", now), std::nullopt);
  EXPECT_EQ(steering::silent_for(std::nullopt, now), std::nullopt);
}

// ---- input typed straight into an agent ----

using orvex_wm_types::caller::Caller;

// A fake agents host over a real task database: fox of the "claude" package runs in window w1 of
// workspace ws1; the "claude" and "notes" packages are installed, only "claude" declares an agent.
struct DirectInput : ::testing::Test {
  orvex_testing::TempDir dir;
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(dir.path() / "tasks.db");

  DirectInput() {
    host->set_installed({*session(R"({"id": "claude", "agent": {"help": "writes code"}})"),
                         *session(R"({"id": "notes", "name": "Notes"})")});
    host->add_instance({.name = "fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
  }

  rurodi_inbox::inbox::InboxEvent stored(const std::optional<std::string>& id) const {
    if (!id) throw std::runtime_error("nothing was recorded");
    auto event = store->inbox_event(*id);
    if (!event || !event->has_value()) throw std::runtime_error("no event " + *id);
    return **event;
  }
  std::string events() const {
    return orvex_testing::sqlite3_run(dir.path() / "tasks.db", "SELECT count(*) FROM inbox_events;");
  }
};

TEST_F(DirectInput, IsPostedAsInputAndSettledAtOnceWithoutAWake) {
  const std::optional<std::string> id =
      steering::record_direct_input(*host, "console", "fox", std::string("w1"), "run the tests", "agents.prompt");
  const rurodi_inbox::inbox::InboxEvent event = stored(id);
  EXPECT_EQ(event.kind, "input");
  EXPECT_EQ(event.sender, "console");
  EXPECT_EQ(event.recipient, "fox");
  EXPECT_EQ(event.subject, "typed into fox's session");
  EXPECT_EQ(event.body, "run the tests");
  EXPECT_EQ(orvex_json::to_string(event.payload), R"({"via":"agents.prompt","windowId":"w1"})");
  EXPECT_FALSE(event.wake);
  EXPECT_EQ(event.workspace_id, "ws1");  // the console has no workspace of its own: the window's
  EXPECT_EQ(event.state, rurodi_inbox::inbox::InboxState::Done);
  EXPECT_EQ(event.outcome, "typed straight into the session by agents.prompt; not mail, so no reply is threaded");
  EXPECT_EQ(event.reply_to, std::nullopt);
  EXPECT_EQ(event.dedupe_key, std::nullopt);
}

TEST_F(DirectInput, ASenderWithAWorkspaceOfItsOwnKeepsIt) {
  host->add_instance({.name = "owl", .agent = "owl", .package_id = "claude", .window_id = "w2"}, "ws2");
  const rurodi_inbox::inbox::InboxEvent event =
      stored(steering::record_direct_input(*host, "owl", "fox", std::string("w1"), "look", "agents.prompt"));
  EXPECT_EQ(event.workspace_id, "ws2");
  const rurodi_inbox::inbox::InboxEvent windowless =
      stored(steering::record_direct_input(*host, "console", "fox", std::nullopt, "look", "agents.prompt"));
  EXPECT_EQ(orvex_json::to_string(windowless.payload), R"({"via":"agents.prompt","windowId":null})");
}

TEST_F(DirectInput, AFailedPostRecordsNothingAndAFailedSettleStillAnswersTheId) {
  host->set_inbox_settle([](auto, auto, auto, auto) -> std::expected<Value, orvex_wm_types::error::ApiError> {
    return std::unexpected(orvex_wm_types::error::ApiError("internal", "the store is busy"));
  });
  const std::optional<std::string> id =
      steering::record_direct_input(*host, "console", "fox", std::string("w1"), "go", "agents.prompt");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(stored(id).state, rurodi_inbox::inbox::InboxState::Pending);

  host->set_store(nullptr);
  EXPECT_EQ(steering::record_direct_input(*host, "console", "fox", std::string("w1"), "go", "agents.prompt"),
            std::nullopt);
}

TEST_F(DirectInput, AppSendIsRecordedOnlyForAnAgentPackageAndNotFromTheConsole) {
  EXPECT_EQ(steering::record_app_send(*host, Caller::Console{}, "claude", std::string("w1"), "hi"), std::nullopt);
  EXPECT_EQ(steering::record_app_send(*host, Caller::System{}, "notes", std::string("w1"), "hi"), std::nullopt);
  EXPECT_EQ(steering::record_app_send(*host, Caller::System{}, "missing", std::nullopt, "hi"), std::nullopt);
  EXPECT_EQ(events(), "0\n");

  // A window of the package where its agent runs: under the agent's name.
  const rurodi_inbox::inbox::InboxEvent named =
      stored(steering::record_app_send(*host, Caller::System{}, "claude", std::string("w1"), "build it"));
  EXPECT_EQ(named.recipient, "fox");
  EXPECT_EQ(named.sender, "system");
  EXPECT_EQ(orvex_json::to_string(named.payload), R"({"via":"app.send","windowId":"w1"})");
  EXPECT_EQ(named.outcome, "typed straight into the session by app.send; not mail, so no reply is threaded");

  // A window that bears no agent name: under the package id.
  const rurodi_inbox::inbox::InboxEvent unnamed =
      stored(steering::record_app_send(*host, Caller::Package{"notes2"}, "claude", std::string("w7"), "x"));
  EXPECT_EQ(unnamed.recipient, "claude");
  EXPECT_EQ(unnamed.sender, "notes2");
}

}  // namespace
