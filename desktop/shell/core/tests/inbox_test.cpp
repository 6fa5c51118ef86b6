// The core's inbox: mail to the assistant wakes it, finished background runs and the consent
// layer's cards reach it. A real core in a temporary profile, its chat on a chat-completions
// server on 127.0.0.1, the inbox's wake with no debounce or floor.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/codemode/hooks.h"
#include "desktop/consent/workbench.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/notice.h"
#include "desktop/inbox/wake.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/windows.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/scripted_server.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_settings::settings::Settings;

class CoreInboxTest : public ::testing::Test {
 protected:
  CoreInboxTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
    orvex_inbox::wake::WakeState& wake = core_->wake_state();
    wake.debounce = wake.debounce_live = std::chrono::milliseconds(0);
    wake.turn_floor = wake.turn_floor_live = std::chrono::milliseconds(0);
  }
  ~CoreInboxTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // The chat's model at the server, through a "custom" provider.
  void chat_at(const orvex_testing::ScriptedServer& server) {
    ASSERT_TRUE(core_->settings_store()
                    .update([&](Settings& s) {
                      s.provider = {.provider_id = "custom", .model_id = "local-model", .demo = false,
                                    .base_url = server.url("/v1")};
                    })
                    .has_value());
  }

  std::string post(std::string body, bool wake) {
    orvex_wm_types::post::PostArgs args;
    args.to = "system";
    args.kind = "message";
    args.body = std::move(body);
    args.wake = wake;
    auto posted = orvex_inbox::inbox::post(*core_, "console", args);
    EXPECT_TRUE(posted.has_value()) << (posted ? "" : posted.error().message);
    const std::string* id = posted ? posted->string_at("id") : nullptr;
    return id != nullptr ? *id : std::string();
  }

  std::optional<std::string> told_at(const std::string& id) {
    auto store = core_->task_db();
    if (!store) return std::nullopt;
    auto event = (*store)->inbox_event(id);
    if (!event || !event->has_value()) return std::nullopt;
    const Value* told = (*event)->payload.find("toldAt");
    return told != nullptr && told->is_string() ? std::optional<std::string>(told->as_string()) : std::nullopt;
  }

  testing::TempProfile profile_{"orvex-core-inbox"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

// The person turn the wake sends reaches the model with the notice; once the turn carried it, the
// message is stamped told and the next notice counts it among the older ones.
TEST_F(CoreInboxTest, MailWithWakeReachesTheModelAsOneTurnAndIsThenTold) {
  orvex_testing::ScriptedServer server;
  chat_at(server);
  server.always("POST", "/v1/chat/completions",
                orvex_testing::sse_reply(
                    {orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{"content":"<say>Noted.</say><stop/>"},"finish_reason":"stop"}]})"),
                     orvex_testing::sse_done()}));

  const std::string id = post("the nightly build is green", true);
  ASSERT_FALSE(id.empty());

  const auto request = server.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  const std::string& body = request->body;
  EXPECT_NE(body.find("You have 1 event waiting in your inbox: 1 message."), std::string::npos) << body;
  EXPECT_NE(body.find("Nothing here is from the person at the keyboard."), std::string::npos) << body;

  ASSERT_TRUE(orvex_testing::eventually([&] { return told_at(id).has_value(); })) << "never stamped told";

  // The wake reached the core's trace log as the inbox recorded it.
  std::vector<Value> wakes;
  for (Value& entry : core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity)) {
    if (*entry.string_at("boundary") == "core" && *entry.string_at("event") == "wake") wakes.push_back(std::move(entry));
  }
  ASSERT_FALSE(wakes.empty());
  const Value& detail = *wakes[0].find("detail");
  ASSERT_NE(detail.string_at("notice"), nullptr);
  EXPECT_NE(detail.string_at("notice")->find("You have 1 event waiting in your inbox"), std::string::npos);
  EXPECT_EQ(*detail.find("onCall"), Value(false));
  EXPECT_TRUE(detail.find("live")->to_u64().has_value());

  post("a second note", false);
  const std::optional<orvex_inbox::wake::notice::Notice> next = orvex_inbox::wake::notice::compose(*core_, false);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->text.find("1 older event"), std::string::npos) << next->text;
  EXPECT_NE(next->text.find("You have 1 event waiting"), std::string::npos) << next->text;
}

// A chat run that settled after its caller stopped waiting reaches the assistant's inbox as a
// receipt of a background run; a task's own runs do not (the task follows them itself).
TEST_F(CoreInboxTest, ADetachedChatRunIsPostedAsAJobDoneReceipt) {
  const auto hooks = orvex_codemode_host::codemode::hooks::hooks_of(*core_);
  hooks->job_done_detached(*core_, "task-t1-r1", 0, Value(orvex_json::Object{}));
  hooks->job_done_detached(*core_, "chat-1a2b", 3, Value(orvex_json::Object{{"answer", Value(42)}}));

  const auto receipts = [&]() -> std::vector<rurodi_inbox::inbox::InboxEvent> {
    auto store = core_->task_db();
    if (!store) return {};
    rurodi_inbox::inbox::InboxQuery query;
    query.kind = "job_done";
    return (*store)->list_inbox_events(query).value_or(std::vector<rurodi_inbox::inbox::InboxEvent>{});
  };
  ASSERT_TRUE(orvex_testing::eventually([&] { return !receipts().empty(); }));
  const std::vector<rurodi_inbox::inbox::InboxEvent> got = receipts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sender, "orvex");
  EXPECT_EQ(got[0].recipient, "system");
  EXPECT_EQ(got[0].subject, "background job chat-1a2b finished");
  EXPECT_TRUE(got[0].wake);  // the assistant is told, not left to find it
  EXPECT_EQ(got[0].payload.string_at("jobId") ? *got[0].payload.string_at("jobId") : "", "chat-1a2b");
  const Value* turn = got[0].payload.find("turn");
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(*turn, Value(3));
}

// The consent layer mirrors its cards into the inbox and settles them there: what it posts is
// pending under its kind until settled, and then no longer.
TEST_F(CoreInboxTest, TheConsentLayerPostsListsAndSettlesItsMirroredCards) {
  const std::shared_ptr<orvex_consent::workbench::Workbench> workbench = core_->workbench();
  ASSERT_NE(workbench, nullptr);
  orvex_wm_types::post::PostArgs args;
  args.kind = "permission_request";
  args.to = "console";
  args.body = "fs.write /tmp/x";
  const orvex_consent::workbench::InboxPosted posted =
      orvex_engine::block_on(engine_, workbench->inbox_post("system", args));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  const std::string id = *posted->string_at("id");

  const auto pending = [&] { return orvex_engine::block_on(engine_, workbench->inbox_pending("permission_request")); };
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(*pending(), std::vector<std::string>{id});

  const orvex_consent::workbench::InboxSettled settled =
      orvex_engine::block_on(engine_, workbench->inbox_settle(id, false, "expired (restart)"));
  ASSERT_TRUE(settled.has_value()) << settled.error().message;
  EXPECT_EQ(*pending(), std::vector<std::string>{});
  auto store = core_->task_db();
  ASSERT_TRUE(store.has_value());
  const auto event = (*store)->inbox_event(id);
  ASSERT_TRUE(event && event->has_value());
  EXPECT_EQ((*event)->state.word(), "failed");

  const orvex_consent::workbench::InboxSettled again =
      orvex_engine::block_on(engine_, workbench->inbox_settle("no-such-event", true, "done"));
  EXPECT_FALSE(again.has_value());
}

// The inbox reaches the windows through the core: their ids in the registry's order, a window's
// workspace (a tab's is its host's), the attention mark, each change pushed to the UI.
TEST_F(CoreInboxTest, TheInboxSeesTheRegistrysWindowsAndMarksThem) {
  orvex_inbox::env::InboxHost& inbox = *core_;
  EXPECT_TRUE(inbox.window_ids().empty());
  {
    auto state = core_->window_registry()->lock();
    orvex_desktop_model::WindowInfo top;
    top.id = "p1";
    top.kind = orvex_desktop_model::WindowKind::Browser;
    top.workspace_id = "w1";
    orvex_desktop_model::WindowInfo tab;
    tab.id = "p2";
    tab.kind = orvex_desktop_model::WindowKind::Browser;
    tab.host_id = "p1";
    state->windows.push_back(top);
    state->windows.push_back(tab);
  }
  EXPECT_EQ(inbox.window_ids(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(inbox.workspace_of_window("p1"), "w1");
  EXPECT_EQ(inbox.workspace_of_window("p2"), "w1");
  EXPECT_EQ(inbox.workspace_of_window("p9"), std::nullopt);

  orvex_host::events::EventBus::Receiver rx = core_->bus().subscribe();
  const auto pushed = [&] {
    for (auto got = rx.try_recv(); got; got = rx.try_recv()) {
      if (got->name() == "state.changed") return true;
    }
    return false;
  };
  const auto marked = [&] { return core_->window_registry()->lock()->find("p1")->attention; };
  inbox.set_attention("p1", true);
  EXPECT_TRUE(marked());
  ASSERT_TRUE(orvex_testing::eventually(pushed));
  inbox.set_attention("p1", false);
  EXPECT_FALSE(marked());
  inbox.push_state();
  ASSERT_TRUE(orvex_testing::eventually(pushed));
}

}  // namespace
}  // namespace orvex_desktop::api
