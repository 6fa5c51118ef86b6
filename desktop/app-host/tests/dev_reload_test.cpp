// The staged reload against real package isolates (V8, esbuild, a thread each) in a temp apps
// folder: what each stage's failure reports and locates, what a failed start leaves running, the
// swap and its announcements, reloads of one package queued behind each other, a start whose top
// level never ends, and a request in flight on the instance being replaced.
#include "desktop/apps/dev_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/app-host/isolate.h"
#include "desktop/app-host/scripts.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/processes.h"

namespace orvex_app_host {
namespace {

using orvex_apps::dev_loop::ReloadReport;
using orvex_json::Object;
using orvex_json::Value;
using namespace std::chrono_literals;

Object members(std::string_view json) {
  auto read = orvex_json::read(json);
  return read && read->is_object() ? read->as_object() : Object{};
}

// A package that records what it is sent; `hold` answers once `release` is called, and "stop"
// waits for a held request to be answered first.
constexpr std::string_view kPackage = R"(
globalThis.seen = [];
let held: Promise<string> | undefined;
let release: ((text: string) => void) | undefined;
app.define({
  commands: {
    seen: () => globalThis.seen,
    version: () => "VERSION",
    hold: () => { globalThis.seen.push("hold"); return (held = new Promise((done) => { release = done; })); },
    release: () => { release?.("released"); return true; },
  },
  onOpen: (payload: any) => { globalThis.seen.push("open " + payload.windowId); },
  onStop: async () => { if (held) { release?.("answered before the end"); await held; } },
});
)";

std::string entry_of(std::string_view version) {
  std::string text(kPackage);
  text.replace(text.find("VERSION"), 7, version);
  return text;
}

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace w;
  w.id = std::move(id);
  w.name = w.id;
  return w;
}

class DevReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    env_->error_log = &errors_;
    env_->fake_host->set_settings(settings_.get());
    env_->on_check_entry = [](const orvex_wm_types::manifest::AppManifest& manifest,
                              const std::filesystem::path& folder) { return scripts::check_entry(manifest, folder); };
    env_->on_spawn = [this](orvex_wm_types::manifest::AppManifest manifest, std::filesystem::path folder,
                            std::optional<orvex_desktop_model::Workspace> in, std::string key) {
      return spawned(std::move(manifest), std::move(folder), std::move(in), std::move(key));
    };
    env_->on_windows = [this] {
      std::lock_guard lock(mu_);
      return windows_;
    };
    env_->on_workspace_of_window = [this](std::string_view id) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      for (const auto& [window, in] : window_workspaces_) {
        if (window == id) return in;
      }
      return std::nullopt;
    };
    env_->on_enriched_workspace = [](std::string_view id) {
      return std::expected<orvex_desktop_model::Workspace, orvex_wm_types::error::ApiError>(workspace(std::string(id)));
    };
  }
  void TearDown() override {
    env_->registry.stop_all();
    orvex_apps::dev_loop::state().set_timing(std::make_shared<orvex_clock::SystemClock>(),
                                            orvex_apps::dev_loop::kStartLimit);
  }

  // The real spawn, refused for the key in `refuse_`, and held at `gate_` when one is set.
  orvex_engine::Task<orvex_apps::env::AppsEnv::Spawned> spawned(orvex_wm_types::manifest::AppManifest manifest,
                                                                std::filesystem::path folder,
                                                                std::optional<orvex_desktop_model::Workspace> in,
                                                                std::string key) {
    std::optional<orvex_engine::OneShotReceiver<bool>> gate;
    {
      std::lock_guard lock(mu_);
      spawn_keys_.push_back(key);
      if (gate_) gate = std::exchange(gate_, std::nullopt);
    }
    static const orvex_clock::SystemClock system;
    if (gate) (void)co_await gate->wait(system, std::nullopt);
    if (key == refuse_) co_return std::unexpected(orvex_wm_types::error::ApiError("internal", "no room for " + key));
    co_return co_await spawn(env_, std::move(manifest), std::move(folder), std::move(in), std::move(key));
  }

  std::filesystem::path apps() const { return home_.path() / "apps"; }
  void write(const std::string& id, std::string_view entry, std::string_view manifest = R"({"version": "1.0.0"})") {
    auto written = orvex_testing::packages::write(apps(), id, entry, members(manifest));
    ASSERT_TRUE(written) << written.error().message;
  }
  void start(const std::string& id) {
    auto answer = orvex_engine::block_on(engine_, orvex_apps::start(*env_, id));
    ASSERT_TRUE(answer) << answer.error().message;
  }
  ReloadReport reload(const std::string& id) {
    return orvex_engine::block_on(engine_, orvex_apps::dev_loop::reload(*env_, id, "requested"));
  }
  Value call(const std::string& key, const std::string& command) {
    auto instance = env_->registry.get(key);
    if (!instance) return Value("not running");
    auto answer = orvex_engine::block_on(engine_, instance->send("command", command, Value(), std::nullopt));
    return answer ? *answer : Value(answer.error().code + ": " + answer.error().message);
  }
  void show(std::string window_id, std::string package_id, std::optional<std::string> in) {
    orvex_desktop_model::WindowInfo window;
    window.id = window_id;
    window.kind = orvex_desktop_model::WindowKind::App;
    window.app_id = std::move(package_id);
    std::lock_guard lock(mu_);
    windows_.push_back(std::move(window));
    window_workspaces_.emplace_back(std::move(window_id), std::move(in));
  }
  // Whether the instance still answers a request.
  bool answers(const std::shared_ptr<orvex_apps::running::RunningApp>& instance) {
    return orvex_engine::block_on(engine_, instance->send("ping", std::nullopt, Value(), std::nullopt)).has_value();
  }
  std::vector<std::string> spawn_keys() {
    std::lock_guard lock(mu_);
    return spawn_keys_;
  }
  static std::string text(const Value& value) { return orvex_json::to_string(value); }
  static const orvex_apps::dev_loop::Stage& last_stage(const ReloadReport& report) { return report.stages.back(); }

  orvex_testing::SavedEnv saved_home_{"HOME"};
  orvex_testing::SavedEnv saved_apps_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir home_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  orvex_apps::dev::ErrorLog errors_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::mutex mu_;
  std::vector<orvex_desktop_model::WindowInfo> windows_;
  std::vector<std::pair<std::string, std::optional<std::string>>> window_workspaces_;
  std::vector<std::string> spawn_keys_;
  std::string refuse_;
  std::optional<orvex_engine::OneShotReceiver<bool>> gate_;
};

TEST_F(DevReloadTest, EachFailedStageSaysWhereAndWhetherThePreviousVersionRuns) {
  struct Case {
    const char* name;
    bool running;          // the good version runs before the broken one is reloaded
    const char* manifest;  // of the broken version
    const char* entry;
    const char* stage;
    const char* code;
    const char* location;  // the stage's location as JSON, "" for none
    const char* message_start;
  };
  const Case cases[] = {
      {"another id in the manifest", false, R"({"id": "other", "version": "2.0.0"})", "app.define({});", "validate",
       "invalid_args", "", R"(reload of pkg failed in validate: manifest.json says id "other", but this is "pkg")"},
      {"another id while the old version runs", true, R"({"id": "other", "version": "2.0.0"})", "app.define({});",
       "validate", "invalid_args", "", "reload of pkg failed in validate: "},
      {"a transpile error in the entry", true, R"({"version": "2.0.0"})", "const a = 1;\nconst b = 2;\nconst ;\n",
       "transpile", "transpile_error", R"({"file":"main.ts","line":3,"column":7})",
       "reload of pkg failed in transpile at main.ts:3:7: TypeScript parse error: "},
      {"a throw at the top level", true, R"({"version": "2.0.0"})", "const a = 1;\nthrow new Error(\"broken\");\n",
       "start", "app_error", R"({"file":"main.ts","line":2,"column":7,"transpiled":true})",
       "reload of pkg failed in start at main.ts:2:7: Uncaught Error: broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->registry.stop_all();
    write("pkg", entry_of("1.0.0"));
    if (c.running) start("pkg");
    const auto before = env_->registry.get("pkg@global");

    // The broken version over the good one, manifest and entry.
    write("pkg", c.entry, c.manifest);

    const ReloadReport report = reload("pkg");
    EXPECT_FALSE(report.ok);
    const auto& failed = last_stage(report);
    EXPECT_EQ(failed.name, c.stage);
    EXPECT_EQ(failed.code, c.code);
    EXPECT_EQ(failed.location ? text(failed.location->to_value()) : "", c.location) << *failed.error;
    EXPECT_TRUE(report.instances.empty());
    EXPECT_EQ(report.version, c.running ? std::optional<std::string>("1.0.0") : std::nullopt);
    EXPECT_EQ(report.kept_previous, c.running);
    if (std::string_view(c.stage) == "validate") {
      EXPECT_EQ(report.attempted_version, std::nullopt);
      EXPECT_EQ(report.permissions, std::nullopt);
    } else {
      EXPECT_EQ(report.attempted_version, "2.0.0");
    }
    const orvex_wm_types::error::ApiError error = report.to_error();
    EXPECT_EQ(error.code, c.code);
    EXPECT_TRUE(error.message.starts_with(c.message_start)) << error.message;
    EXPECT_EQ(error.message.ends_with("; the previous version keeps running"), c.running) << error.message;
    // The old instance still runs and answers; the failure is in the developer log.
    EXPECT_EQ(env_->registry.get("pkg@global"), before);
    if (c.running) EXPECT_EQ(call("pkg@global", "version"), Value("1.0.0"));
    const auto logged = errors_.recent("pkg");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().phase, std::string("reload:") + c.stage);
    EXPECT_EQ(logged.back().message, error.message);
    // The last report is kept.
    EXPECT_EQ(orvex_apps::dev_loop::state().last("pkg"), report.to_value());
  }
}

TEST_F(DevReloadTest, AStartErrorIsLocatedInTheTranspiledMainScript) {
  write("pkg", "const a = 1;\nconst b = 2;\nnull.boom;\n");
  const ReloadReport report = reload("pkg");
  const auto& failed = last_stage(report);
  ASSERT_EQ(failed.name, "start");
  ASSERT_TRUE(failed.location) << *failed.error;
  EXPECT_EQ(failed.location->file, "main.ts");
  EXPECT_TRUE(failed.location->transpiled);
  EXPECT_FALSE(report.kept_previous);
}

TEST_F(DevReloadTest, ASuccessfulReloadSwapsTheInstancesAndAnnouncesThemToEveryWindow) {
  write("pkg", entry_of("1.0.0"));
  start("pkg");
  const auto before = env_->registry.get("pkg@global");
  show("win-1", "pkg", std::nullopt);
  write("pkg", entry_of("2.0.0"), R"({"version": "2.0.0"})");
  auto events = env_->bus().subscribe();
  // A window of a package that does not run is announced to nobody.
  show("win-9", "other", std::nullopt);
  EXPECT_FALSE(orvex_apps::dev::reannounce(*env_, "other", "win-9"));

  auto answer = orvex_engine::block_on(engine_, orvex_apps::dev::reload(*env_, "pkg", "requested"));
  ASSERT_TRUE(answer) << answer.error().message;
  const Object& report = answer->as_object();
  EXPECT_TRUE(report.find("ok")->as_bool());
  EXPECT_EQ(report.members().back().first, "reloaded");
  EXPECT_EQ(*report.find("reloaded"), Value("pkg"));
  EXPECT_EQ(*report.find("version"), Value("2.0.0"));
  EXPECT_EQ(text(*report.find("instances")), R"(["pkg@global"])");
  EXPECT_EQ(text(*report.find("windows")), R"(["win-1"])");
  std::vector<std::string> names;
  for (const Value& stage : report.find("stages")->as_array()) names.push_back(*stage.string_at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"validate", "transpile", "start", "announce"}));

  // The new version serves; the old one was stopped; the window got one "open" and a fresh page.
  const auto after = env_->registry.get("pkg@global");
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(call("pkg@global", "version"), Value("2.0.0"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return !answers(before); }));
  EXPECT_EQ(text(call("pkg@global", "seen")), R"(["open win-1"])");
  const auto calls = env_->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reload_content win-1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "deliver_pending pkg"), calls.end());
  bool announced = false;
  while (auto event = events.try_recv()) {
    if (event->to_json().find(R"("event":"app.reloaded")") != std::string::npos) {
      announced = event->to_json().find(R"("reason":"requested")") != std::string::npos;
    }
  }
  EXPECT_TRUE(announced);
}

TEST_F(DevReloadTest, IfTheSecondOfThreeStartsFailsTheFirstIsEndedAndTheOldOnesRun) {
  env_->on_active_or_default = [] { return std::optional(workspace("w1")); };
  write("pkg", entry_of("1.0.0"));
  start("pkg");
  const auto before = env_->registry.get("pkg@w1");
  ASSERT_TRUE(before);
  show("win-2", "pkg", "w2");
  show("win-3", "pkg", "w3");
  refuse_ = "pkg@w2";
  const ReloadReport report = reload("pkg");
  EXPECT_EQ(last_stage(report).name, "start");
  EXPECT_EQ(last_stage(report).error, "no room for pkg@w2");
  EXPECT_TRUE(report.instances.empty());
  EXPECT_TRUE(report.kept_previous);
  // The third was never started; only the old instance is registered and it still answers.
  EXPECT_EQ(spawn_keys(), (std::vector<std::string>{"pkg@w1", "pkg@w1", "pkg@w2"}));
  EXPECT_EQ(env_->registry.running_ids(), std::vector<std::string>{"pkg@w1"});
  EXPECT_EQ(env_->registry.get("pkg@w1"), before);
  EXPECT_EQ(call("pkg@w1", "version"), Value("1.0.0"));
  // No isolate of the failed start is left: the old one's thread is the package's only one.
  refuse_.clear();
  const ReloadReport again = reload("pkg");
  EXPECT_TRUE(again.ok) << again.to_error().message;
  EXPECT_EQ(again.instances, (std::vector<std::string>{"pkg@w1", "pkg@w2", "pkg@w3"}));
}

TEST_F(DevReloadTest, TwoReloadsOfOnePackageRunOneAfterTheOther) {
  write("pkg", entry_of("1.0.0"));
  auto [open, gate] = orvex_engine::one_shot<bool>();
  {
    std::lock_guard lock(mu_);
    gate_ = std::move(gate);
  }
  auto first = orvex_engine::spawn(engine_, orvex_apps::dev_loop::reload(*env_, "pkg", "first"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return spawn_keys().size() == 1; }));
  auto second = orvex_engine::spawn(engine_, orvex_apps::dev_loop::reload(*env_, "pkg", "second"));
  // The second waits for the lock the first holds while its start is held: it starts nothing.
  open.send(true);
  const ReloadReport one = first.get();
  const ReloadReport two = second.get();
  EXPECT_TRUE(one.ok) << one.to_error().message;
  EXPECT_TRUE(two.ok) << two.to_error().message;
  EXPECT_EQ(spawn_keys().size(), 2u);
  // The second began once the first had ended: it found the first's instance running.
  EXPECT_EQ(one.version, "1.0.0");
  EXPECT_EQ(two.version, "1.0.0");
  EXPECT_GE(two.at_ms, one.at_ms);
  EXPECT_EQ(*orvex_apps::dev_loop::state().last("pkg")->string_at("reason"), "second");
}

TEST_F(DevReloadTest, AStartThatNeverFinishesTimesOutAndTheNextReloadRuns) {
  const auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_apps::dev_loop::state().set_timing(clock, 5s);
  write("pkg", "while (true) {}\n");
  auto reloading = orvex_engine::spawn(engine_, orvex_apps::dev_loop::reload(*env_, "pkg", "requested"));
  // Once the start waits on the clock and the script loops on its thread, time passes.
  const auto looping = [] {
    const auto names = orvex_testing::thread_names();
    return std::find(names.begin(), names.end(), "wm-app-pkg") != names.end();
  };
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock->alarms() > 0 && looping(); }));
  clock->advance(5s);
  const ReloadReport report = reloading.get();
  ASSERT_EQ(last_stage(report).name, "start");
  EXPECT_EQ(last_stage(report).code, "timeout");
  EXPECT_EQ(last_stage(report).error, "pkg did not finish starting within 5 s");
  EXPECT_TRUE(env_->registry.running_ids().empty());
  // The looping script was stopped: its thread ends.
  EXPECT_TRUE(orvex_testing::eventually([&] { return !looping(); }));

  write("pkg", entry_of("1.0.0"));
  const ReloadReport next = reload("pkg");
  EXPECT_TRUE(next.ok) << next.to_error().message;
}

TEST_F(DevReloadTest, ARequestInFlightOnTheOldInstanceIsAnsweredBeforeItIsRetired) {
  write("pkg", entry_of("1.0.0"));
  start("pkg");
  const auto old = env_->registry.get("pkg@global");
  auto holding = orvex_engine::spawn(engine_, old->send("command", "hold", Value(), std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return text(call("pkg@global", "seen")) == R"(["hold"])"; }));
  const std::size_t calls_before = env_->calls_seen().size();
  const ReloadReport report = reload("pkg");
  EXPECT_TRUE(report.ok) << report.to_error().message;
  auto answered = holding.get();
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, Value("answered before the end"));
  EXPECT_NE(env_->registry.get("pkg@global"), old);
  // Without windows the announce stage passes, having handed nothing over.
  EXPECT_TRUE(report.windows.empty());
  EXPECT_EQ(last_stage(report).name, "announce");
  const auto calls = env_->calls_seen();
  EXPECT_EQ(std::find(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end(), "deliver_pending pkg"),
            calls.end());
}

}  // namespace
}  // namespace orvex_app_host
