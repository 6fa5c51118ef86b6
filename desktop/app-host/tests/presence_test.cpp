// The presence ops from package code in a real runtime: messages to the package's windows, the
// status line and summary, window cards, output streams and the agent's name, against the test
// environment (whose window sends and cards are recorded) and a real event bus.
#include "desktop/app-host/presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() {
    env_->fake_host->set_settings(settings_.get());
    // "notes" has three windows; "w-other" is a window of another package.
    env_->on_windows_of_app = [](std::string_view id) {
      return id == "notes" ? std::vector<std::string>{"w1", "w2", "w3"} : std::vector<std::string>{"w-other"};
    };
    ctx_->manifest.id = "notes";
    ctx_->manifest.outputs["log"] = {};
    ctx_->env = env_;
    app_ext::Bodies bodies;
    presence::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  // Runs the script; it must not throw.
  void run(const std::string& script) { ASSERT_EQ(runtime_->run(script), "") << script; }

  // The events published since the last call, as JSON.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto event = bus_.try_recv()) out.push_back(event->to_json());
    return out;
  }

  // The environment's window sends and cards since the last call.
  std::vector<std::string> window_calls() {
    std::vector<std::string> out;
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with("post_to_window") || line.starts_with("set_window_card")) out.push_back(line);
    }
    std::vector<std::string> fresh(out.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, out.size())), out.end());
    seen_ = out.size();
    return fresh;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  orvex_host::events::EventBus::Receiver bus_ = env_->bus().subscribe();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
  std::size_t seen_ = 0;
};

TEST_F(PresenceTest, PostsReachOnlyThePackagesOwnWindowsAndAreAlwaysPublished) {
  struct Case {
    std::string payload;
    std::string window;
    std::vector<std::string> sent;
    std::string event;
  };
  const Case cases[] = {
      // The text is handed on as written (spaces kept), once to each window, in the listed order.
      {R"({"n": 1})", "",
       {R"(post_to_window w1 {"n": 1})", R"(post_to_window w2 {"n": 1})", R"(post_to_window w3 {"n": 1})"},
       R"({"event":"app.message","appId":"notes","payload":{"n":1}})"},
      {R"([true])", "w2", {"post_to_window w2 [true]"},
       R"({"event":"app.message","appId":"notes","windowId":"w2","payload":[true]})"},
      // Another package's window hears nothing, but the event names it.
      {R"("hi")", "w-other", {}, R"({"event":"app.message","appId":"notes","windowId":"w-other","payload":"hi"})"},
      // Text that is not JSON reaches no page and is published as null.
      {"{not json", "", {}, R"({"event":"app.message","appId":"notes","payload":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " to '" + c.window + "'");
    run("__ops.op_app_ui_post(" + orvex_json::quoted(c.payload) + ", " + orvex_json::quoted(c.window) + ");");
    EXPECT_EQ(window_calls(), c.sent);
    EXPECT_EQ(published(), std::vector<std::string>{c.event});
  }
}

TEST_F(PresenceTest, StatusAndSummaryGoToThePackagesActivity) {
  struct Case {
    std::string script;
    std::string event;
  };
  const Case cases[] = {
      {R"(app.status("Syncing"))", R"({"event":"app.activity","appId":"notes","busy":false,"status":"Syncing"})"},
      {R"(app.status(""))", R"({"event":"app.activity","appId":"notes","busy":false})"},
      {R"(app.summary(["1", "2", "3", "4", "5", "6", "7"]))",
       R"({"event":"app.activity","appId":"notes","busy":false,"summary":["1","2","3","4","5","6"]})"},
      {R"(app.summary([]))", R"({"event":"app.activity","appId":"notes","busy":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    run(c.script + ";");
    EXPECT_EQ(published(), std::vector<std::string>{c.event});
  }

  // Anything but an array of texts clears the summary.
  for (const std::string lines : {"null", "[\"a\", 1]", "{\"0\": \"a\"}", "not json"}) {
    SCOPED_TRACE(lines);
    run(R"(app.summary(["kept"]);)");
    EXPECT_EQ(ctx_->env->apps().activity("notes")->summary, std::vector<std::string>{"kept"});
    run("__ops.op_app_summary(" + orvex_json::quoted(lines) + ");");
    EXPECT_EQ(ctx_->env->apps().activity("notes")->summary, std::nullopt);
    (void)published();
  }
}

TEST_F(PresenceTest, CardsReadOnlyWhatTheyCanBeAndOnlyForThePackagesWindows) {
  struct Case {
    std::string card;
    env::WindowCard read;
  };
  const Case cases[] = {
      {R"({"lines": ["a", "b"], "state": "working", "startedAt": 1700000000000})",
       {{"a", "b"}, "working", 1700000000000}},
      // States are compared exactly.
      {R"({"lines": ["a"], "state": "Working"})", {{"a"}, std::nullopt, std::nullopt}},
      {R"({"lines": ["a", 2], "state": 3, "startedAt": "1"})", {{}, std::nullopt, std::nullopt}},
      {R"({"startedAt": 1500.75})", {{}, std::nullopt, 1500}},
      // A count of milliseconds cannot be negative or past 64 bits.
      {R"({"startedAt": -1})", {{}, std::nullopt, std::nullopt}},
      {R"({"startedAt": 1e30})", {{}, std::nullopt, std::nullopt}},
      {"not json", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    EXPECT_EQ(presence::card_of(c.card), c.read);
  }

  // Whose window it is, the card store judges: a card for another window reaches it too.
  run(R"(app.gadget({ lines: ["one"], state: "idle" }, "w1"); __ops.op_app_window_card("w-other", "{}");)");
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"set_window_card w1", "set_window_card w-other"}));
}

TEST_F(PresenceTest, OnlyDeclaredOutputsStream) {
  run(R"(app.emit("log", "line 1"); app.emit("secret", "x"); app.emit("Log", "y");)");
  EXPECT_EQ(published(), std::vector<std::string>{R"({"event":"app.stream","appId":"notes","name":"log","chunk":"line 1"})"});
}

TEST_F(PresenceTest, TheAgentsNameIsPlainTextAndItsNamesAnArray) {
  ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& next) {
    next.prompt.behavior.personas.clear();
    next.prompt.behavior.configured_name = "  Ada ";
    next.prompt.behavior.legacy_names = {"Old"};
  }));
  EXPECT_EQ(runtime_->outcome("__ops.op_app_agent_name()"), "ok Ada");
  EXPECT_EQ(runtime_->outcome("app.agentName()"), "ok Ada");
  EXPECT_EQ(runtime_->outcome("__ops.op_app_agent_names()"), R"(ok ["Ada","Old"])");
}

}  // namespace
}  // namespace orvex_app_host
