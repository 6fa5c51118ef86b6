// The idle reaper over instances whose request queue a thread of the test reads, on a clock the
// test moves: why an instance is kept, which instances a pass stops and how (the "stop" request and
// its grace, the terminals, delivery, the info line), instances used or replaced in the middle of
// a pass, and the loop's minute.
#include "desktop/apps/idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps::idle {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;
using running::AppRequest;
using running::RunningApp;

AppManifest manifest(std::string id = "notes") {
  AppManifest m;
  m.id = std::move(id);
  m.ui = "ui/index.html";
  return m;
}

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  return ws;
}

WindowInfo window(std::string id, std::string app, std::optional<std::string> workspace_id) {
  WindowInfo info;
  info.id = std::move(id);
  info.kind = WindowKind::App;
  info.app_id = std::move(app);
  info.workspace_id = std::move(workspace_id);
  return info;
}

// One instance and the isolate's side of it, played by the test: every request recorded, "stop"
// answered at once unless told not to.
class Instance {
 public:
  Instance(AppManifest manifest, std::optional<orvex_desktop_model::Workspace> ws,
           std::shared_ptr<orvex_clock::ManualClock> clock, bool answers_stop = true)
      : played_(orvex_testing::ScriptedIsolate::instance(
            std::move(manifest), std::move(clock),
            [answers_stop](const AppRequest& request) -> std::optional<running::Reply> {
              if (request.kind == "stop" && answers_stop) return running::Reply(Value());
              return std::nullopt;
            },
            std::move(ws), std::optional<std::string>("hook-1"))),
        app(played_.app) {}

  bool terminated() const { return played_.isolate->ended(); }
  std::vector<std::string> kinds() const { return played_.isolate->kinds(); }

 private:
  orvex_testing::ScriptedIsolate::Played played_;

 public:
  std::shared_ptr<RunningApp> app;
};

class IdleTest : public ::testing::Test {
 protected:
  std::unique_ptr<Instance> add(const std::string& key, AppManifest m, std::optional<std::string> ws,
                                bool answers_stop = true) {
    auto made = std::make_unique<Instance>(std::move(m), ws ? std::optional(workspace(*ws)) : std::nullopt, clock_,
                                           answers_stop);
    env_->registry.insert(key, made->app);
    return made;
  }

  std::vector<std::string> reap() { return orvex_engine::block_on(engine_, reap_once(*env_, kQuiet)); }

  static std::vector<std::string> reaper_lines() {
    std::vector<std::string> lines;
    for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) lines.push_back(line.text);
    }
    return lines;
  }

  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
};

TEST_F(IdleTest, TheFirstRuleThatHoldsKeepsTheInstance) {
  struct Case {
    const char* name;
    std::function<void(AppManifest&)> shape;
    std::optional<std::string> ws;
    std::vector<WindowInfo> windows;
    std::function<void(RunningApp&)> hold;
    std::chrono::seconds quiet_for;
    std::optional<std::string> reason;
  };
  auto none = [](auto&) {};
  const std::chrono::seconds long_ago = 600s;
  const std::vector<WindowInfo> open_here{window("w1", "notes", "ws-1")};
  const Case cases[] = {
      {"global", [](AppManifest& m) { m.scope = "global"; }, "ws-1", open_here, none, long_ago, "a global package"},
      {"agent", [](AppManifest& m) { m.agent.emplace(); }, "ws-1", {}, none, long_ago, "an agent package"},
      {"no ui", [](AppManifest& m) { m.ui.reset(); }, "ws-1", {}, none, long_ago, "a package without a window"},
      {"context", [](AppManifest& m) { m.commands["context"] = {}; }, "ws-1", {}, none, long_ago,
       "a context provider"},
      {"no workspace", none, std::nullopt, {}, none, long_ago, "no workspace"},
      {"window here", none, "ws-1", open_here, none, long_ago, "a window is open"},
      {"window in no workspace", none, "ws-1", {window("w1", "notes", std::nullopt)}, none, long_ago,
       "a window is open"},
      {"tab hosted here", none, "ws-1", {window("t1", "notes", "ws-2")}, none, long_ago, "a window is open"},
      {"window elsewhere", none, "ws-1", {window("w2", "notes", "ws-2")}, none, long_ago, std::nullopt},
      {"another package's window", none, "ws-1", {window("w3", "mail", "ws-1")}, none, long_ago, std::nullopt},
      {"live terminal", none, "ws-1", {}, [](RunningApp& a) { a.ptys()->ids = {"pty-dead", "pty-live"}; }, long_ago,
       "a terminal is open"},
      {"dead terminal", none, "ws-1", {}, [](RunningApp& a) { a.ptys()->ids = {"pty-dead"}; }, long_ago, std::nullopt},
      {"pending request", none, "ws-1", {},
       [](RunningApp& a) { a.pending()->insert("notes-9", orvex_engine::one_shot<running::Reply>().first); },
       long_ago, "a request is pending"},
      {"ops in flight", none, "ws-1", {}, [](RunningApp& a) { a.idleness()->add_ops(2); }, long_ago,
       "2 op(s) in flight"},
      {"pending and ops", none, "ws-1", {},
       [](RunningApp& a) {
         a.idleness()->add_ops(1);
         a.pending()->insert("notes-9", orvex_engine::one_shot<running::Reply>().first);
       },
       long_ago, "a request is pending"},
      {"socket", [](AppManifest& m) { m.id = "sock"; }, "ws-1", {}, none, long_ago, "a socket is open"},
      {"browser view", [](AppManifest& m) { m.id = "browse"; }, "ws-1", {}, none, long_ago,
       "a browser view is open"},
      {"nine quiet minutes", none, "ws-1", {}, none, 540s, "used 540s ago"},
      {"ten quiet minutes", none, "ws-1", {}, none, 600s, std::nullopt},
  };
  env_->on_pty_alive = [](std::string_view id) { return id == "pty-live"; };
  env_->on_socket_held_by = [](std::string_view id) { return id == "sock"; };
  env_->on_browser_views_open = [](std::string_view id) { return id == "browse"; };
  env_->on_host_of = [](std::string_view id) -> std::optional<WindowInfo> {
    if (id == "t1") return window("w-host", "notes", "ws-1");
    if (id == "w2") return window("w2", "notes", std::nullopt);  // a host without a workspace: the window's own
    return std::nullopt;
  };
  for (const Case& c : cases) {
    AppManifest m = manifest();
    c.shape(m);
    Instance instance(m, c.ws ? std::optional(workspace(*c.ws)) : std::nullopt, clock_);
    c.hold(*instance.app);
    env_->on_windows = [&] { return c.windows; };
    clock_->advance(c.quiet_for);
    EXPECT_EQ(keep_reason(*env_, *instance.app, kQuiet), c.reason) << c.name;
    instance.app->pending()->clear();
  }
}

TEST_F(IdleTest, APassStopsWhatNothingHoldsAndLeavesTheRest) {
  (void)reaper_lines();
  std::unique_ptr<Instance> elsewhere = add("notes@ws-1", manifest(), "ws-1");
  std::unique_ptr<Instance> watched = add("notes@ws-2", manifest(), "ws-2");
  env_->on_windows = [] { return std::vector<WindowInfo>{window("w1", "notes", "ws-2")}; };
  clock_->advance(540s);
  std::unique_ptr<Instance> recent = add("mail@ws-1", manifest("mail"), "ws-1");
  clock_->advance(61s);

  EXPECT_EQ(idle_instances(*env_, kQuiet).size(), 1u);
  EXPECT_EQ(reap(), std::vector<std::string>{"notes@ws-1"});

  EXPECT_EQ(env_->registry.running_ids(), (std::vector<std::string>{"mail@ws-1", "notes@ws-2"}));
  EXPECT_TRUE(orvex_testing::eventually([&] { return elsewhere->kinds() == std::vector<std::string>{"stop"}; }));
  EXPECT_TRUE(elsewhere->terminated());
  EXPECT_TRUE(elsewhere->app->ptys()->closed);
  EXPECT_FALSE(watched->terminated());
  EXPECT_FALSE(recent->terminated());
  EXPECT_EQ(watched->kinds(), std::vector<std::string>{});
  // Terminals released and delivery told; the hook token stays.
  EXPECT_EQ(env_->calls_seen(),
            (std::vector<std::string>{"release_ptys", "handler_stopped " + running::run_of(*elsewhere->app)}));
  // The seconds are those before the "stop" request, which is a use of its own.
  EXPECT_EQ(reaper_lines(), std::vector<std::string>{"idle isolate stopped: notes@ws-1 (nothing sent for 601s)"});
}

TEST_F(IdleTest, AnInstanceUsedOrReplacedAfterTheSnapshotIsLeftAlone) {
  struct Case {
    const char* name;
    bool replace;  // else used
  };
  for (const Case c : {Case{"used", false}, Case{"replaced", true}}) {
    env_->registry.stop_all();
    std::unique_ptr<Instance> first = add("notes@ws-1", manifest(), "ws-1");
    clock_->advance(kQuiet);
    std::unique_ptr<Instance> second;
    // The windows are read once for the snapshot, then again just before the removal.
    int reads = 0;
    env_->on_windows = [&] {
      if (++reads == 2) {
        if (c.replace) {
          second = std::make_unique<Instance>(manifest(), workspace("ws-1"), clock_);
          clock_->advance(kQuiet);  // the new one is as quiet: only the identity check saves it
          env_->registry.insert("notes@ws-1", second->app);
        } else {
          first->app->notify("configure", Value());
        }
      }
      return std::vector<WindowInfo>{};
    };
    EXPECT_EQ(reap(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(first->terminated()) << c.name;
    ASSERT_TRUE(env_->registry.get("notes@ws-1")) << c.name;
    EXPECT_EQ(env_->registry.get("notes@ws-1"), c.replace ? second->app : first->app) << c.name;
    EXPECT_FALSE(second && second->terminated()) << c.name;
    env_->on_windows = nullptr;
  }
}

TEST_F(IdleTest, APackageThatIgnoresStopIsEndedAfterThreeSeconds) {
  struct Case {
    const char* name;
    bool answers_stop;
  };
  for (const Case c : {Case{"answers", true}, Case{"ignores", false}}) {
    env_->registry.stop_all();
    std::unique_ptr<Instance> quiet = add("notes@ws-1", manifest(), "ws-1", c.answers_stop);
    clock_->advance(kQuiet);
    orvex_engine::JoinHandle<std::vector<std::string>> pass = orvex_engine::spawn(engine_, reap_once(*env_, kQuiet));
    ASSERT_TRUE(orvex_testing::eventually([&] { return !quiet->kinds().empty(); })) << c.name;
    if (!c.answers_stop) {
      clock_->advance(2999ms);
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(quiet->terminated()) << c.name;
      clock_->advance(1ms);
    }
    EXPECT_TRUE(orvex_testing::eventually([&] { return quiet->terminated(); }, 5s)) << c.name;
    if (!quiet->terminated()) clock_->advance(60s);  // lets a pass that waits too long end
    EXPECT_EQ(pass.get(), std::vector<std::string>{"notes@ws-1"}) << c.name;
  }
  (void)reaper_lines();
}

TEST_F(IdleTest, TheLoopChecksOnceAMinute) {
  std::unique_ptr<Instance> quiet = add("notes@ws-1", manifest(), "ws-1");
  clock_->advance(kQuiet);
  // Spawned from a task of the test's engine, so that the loop runs there.
  orvex_engine::block_on(engine_, [](std::shared_ptr<env::AppsEnv> env,
                                     std::shared_ptr<orvex_clock::ManualClock> clock) -> orvex_engine::Task<void> {
    reap_forever(std::move(env), std::move(clock));
    co_return;
  }(env_, clock_));
  // The loop's first minute runs from when it sleeps.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > 0; }));
  clock_->advance(59s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(env_->registry.get("notes@ws-1"));
  clock_->advance(1s);
  EXPECT_TRUE(orvex_testing::eventually([&] { return !env_->registry.get("notes@ws-1") && quiet->terminated(); }));
  (void)reaper_lines();
}

}  // namespace
}  // namespace orvex_apps::idle
