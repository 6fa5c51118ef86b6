// Package isolates started for real (V8, esbuild, a thread each) against the test environment:
// their start and its failures, requests answered by the package's handlers, and each way an
// isolate ends and who hears it.
#include "desktop/app-host/isolate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/v8/ops.h"
#include "libs/testing/eventually.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/processes.h"

namespace orvex_app_host {
namespace {

using orvex_apps::running::RunningApp;
using orvex_json::Value;
using namespace std::chrono_literals;

// Whether no thread of a package isolate is left.
bool no_isolate_thread() {
  const auto names = orvex_testing::thread_names();
  return std::none_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("wm-app-"); });
}

class IsolateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An agent package's start writes the hook relay into the per-user folder of HOME.
    ::setenv("HOME", apps_.path().c_str(), 1);
    env_->error_log = &errors_;
    env_->fake_host->set_settings(settings_.get());
  }

  // Writes the package and starts it.
  env::Result<std::shared_ptr<RunningApp>> start(const std::string& id, const std::string& entry,
                                                 orvex_json::Object manifest = {}) {
    auto written = orvex_testing::packages::write(apps_.path(), id, entry, std::move(manifest));
    if (!written) return std::unexpected(written.error());
    return orvex_engine::block_on(engine_, spawn(env_, written->manifest, written->folder, std::nullopt, id + "@global"));
  }

  std::expected<Value, orvex_wm_types::error::ApiError> send(RunningApp& app, std::string kind,
                                                             std::optional<std::string> name = std::nullopt,
                                                             Value payload = Value()) {
    return orvex_engine::block_on(engine_, app.send(std::move(kind), std::move(name), std::move(payload), std::nullopt));
  }

  // The environment's record lines that begin with `prefix`.
  std::vector<std::string> seen(std::string_view prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  }

  // Waits until the environment heard the end of an isolate.
  bool ended() {
    return orvex_testing::eventually([&] { return !seen("isolate_ended").empty(); });
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir apps_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(apps_.path() / "settings.json");
  orvex_apps::dev::ErrorLog errors_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
};

constexpr std::string_view kNotes = R"(
app.define({
  commands: {
    add: (payload: { a: number; b: number }) => ({ sum: payload.a + payload.b }),
    refuse: () => { const e = new Error("not today") as Error & { code: string }; e.code = "invalid_args"; throw e; },
    hang: () => { app.status("hanging"); return new Promise(() => {}); },
    stray: () => { Promise.reject(new Error("nobody waits for this")); return null; },
    grow: () => { const kept: string[] = []; for (;;) kept.push("x".repeat(1024) + kept.length); },
  },
});
)";

TEST_F(IsolateTest, ARunningPackageAnswersItsCommandsAndEndsWhenTerminated) {
  auto app = start("notes", std::string(kNotes));
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(seen("isolate_started"), std::vector<std::string>{"isolate_started notes -"});

  EXPECT_EQ(send(**app, "command", "add", orvex_json::read(R"({"a": 2, "b": 40})").value()),
            orvex_json::read(R"({"sum": 42})").value());
  EXPECT_EQ(send(**app, "ping"), orvex_json::read(R"({"pong": true})").value());
  auto refused = send(**app, "command", "refuse");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message, "notes.refuse: not today");
  auto unknown = send(**app, "command", "nothing");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("unknown command: nothing"), std::string::npos) << unknown.error().message;

  // A request in handling when the isolate ends hears at once that it was dropped. Its handler has
  // run (the status it sets is seen): a request only listed as pending may not have reached the
  // isolate yet, and one the ended isolate never took is refused as not running instead.
  auto hanging = orvex_engine::spawn(engine_, (*app)->send("command", "hang", Value(), std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto activity = env_->registry.activity("notes");
    return activity && activity->status == "hanging";
  }));
  EXPECT_EQ((*app)->pending_requests(), 1u);
  (*app)->terminate();
  auto dropped = hanging.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, "app_error");
  EXPECT_EQ(dropped.error().message, "app dropped the request");
  ASSERT_TRUE(ended());
  const std::vector<std::string> ends = seen("isolate_ended");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].find("execution terminated"), std::string::npos) << ends[0];
  // A termination is no failure: nothing for the developer tools, the terminals left alone.
  EXPECT_TRUE(errors_.recent("notes").empty());
  EXPECT_TRUE(seen("release_ptys").empty());
  // Once ended, the instance answers that it is not running; a second terminate does nothing.
  auto after = send(**app, "ping");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "not_ready");
  (*app)->terminate();
}

TEST_F(IsolateTest, AFailedStartSaysWhichScriptFailedAndTheEnvironmentHearsIt) {
  struct Case {
    const char* name;
    std::string entry;
    std::string starts;  // what the error begins with
  };
  const Case cases[] = {
      {"an entry that throws gives the runtime's text alone", "throw new Error('broken');", "Uncaught Error: broken"},
      {"an entry that takes the pump away fails the pump", "delete (globalThis as any).__wmAppStart;",
       "app pump failed: "},
      {"an import cannot run in a classic script", "import { x } from './other.ts';\nconsole.log(x);",
       "Uncaught SyntaxError"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "broken" + std::to_string(n++);
    auto app = start(id, c.entry);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, "app_error");
    EXPECT_TRUE(app.error().message.starts_with(c.starts)) << app.error().message;
    const std::vector<std::string> heard = seen("isolate_started " + id);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find(app.error().message), std::string::npos) << heard[0];
  }
  EXPECT_TRUE(seen("isolate_ended").empty());
}

// The command-API bootstrap runs first when the environment offers code mode's set-up.
class ThrowingBootstrap final : public env::WmIsolate {
 public:
  env::Result<std::string> bootstrap_js() override { return std::string("throw new Error('no wm here');"); }
  std::vector<orvex_v8::Extension> extensions() override { return {}; }
  void install(orvex_v8::OpState&, std::string_view, std::string_view, std::shared_ptr<orvex_policy::PolicySlot>) override {
    ++installs;
  }
  int installs = 0;
};

TEST_F(IsolateTest, TheCommandApiBootstrapRunsFirstAndWithoutItIsSkipped) {
  ThrowingBootstrap wm;
  env_->isolate = &wm;
  auto failed = start("with-wm", "app.define({});");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("bootstrap failed: Uncaught Error: no wm here"))
      << failed.error().message;
  EXPECT_EQ(wm.installs, 1);

  env_->isolate = nullptr;
  auto started = start("without-wm", "app.define({});");
  ASSERT_TRUE(started) << started.error().message;
  (*started)->terminate();
}

TEST_F(IsolateTest, AnUnhandledRejectionEndsTheIsolateAsAFailure) {
  auto app = start("notes", std::string(kNotes));
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(send(**app, "command", "stray"), Value());
  // The terminals are released last.
  ASSERT_TRUE(orvex_testing::eventually([&] { return !seen("release_ptys").empty(); }));
  const std::vector<std::string> ends = seen("isolate_ended");
  EXPECT_NE(ends[0].find("nobody waits for this"), std::string::npos) << ends[0];
  const auto reported = errors_.recent("notes");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].phase, "isolate");
}

TEST_F(IsolateTest, ACrashOfTheHostCodeEndsOnlyThatIsolate) {
  auto other = start("other", std::string(kNotes));
  ASSERT_TRUE(other) << other.error().message;
  // Without a settings store the environment throws while the isolate is set up.
  env_->fake_host->set_settings(nullptr);
  auto crashed = start("notes", std::string(kNotes));
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().code, "internal");
  EXPECT_EQ(crashed.error().message, "app thread died during startup");
  // The terminals are released last.
  ASSERT_TRUE(orvex_testing::eventually([&] { return !seen("release_ptys").empty(); }));
  EXPECT_NE(seen("isolate_ended notes")[0].find("the package notes's isolate crashed and was contained"),
            std::string::npos);
  const auto reported = errors_.recent("notes");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].phase, "isolate");
  // The other instance goes on.
  EXPECT_EQ(send(**other, "ping"), orvex_json::read(R"({"pong": true})").value());
  (*other)->terminate();
}

TEST_F(IsolateTest, AnEndlessAllocationIsTerminatedNearTheHeapLimit) {
  auto app = start("notes", std::string(kNotes));
  ASSERT_TRUE(app) << app.error().message;
  auto grown = send(**app, "command", "grow");
  ASSERT_FALSE(grown);
  ASSERT_TRUE(ended());
  EXPECT_NE(seen("isolate_ended")[0].find("execution terminated"), std::string::npos);
  EXPECT_TRUE(errors_.recent("notes").empty());
  // Its thread ends too, once the grown heap is given back.
  EXPECT_TRUE(orvex_testing::eventually(no_isolate_thread));
}

TEST_F(IsolateTest, AHookTokenIsMintedOnlyOnceTheCommandPortListens) {
  const orvex_json::Object agent{{"agent", Value(orvex_json::Object{})}};
  auto before = start("agent-a", "app.define({});", agent);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ((*before)->hook_token(), std::nullopt);

  env_->on_ws_port = [] { return std::optional<std::uint16_t>(4242); };
  auto after = start("agent-b", "app.define({});", agent);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_TRUE((*after)->hook_token());
  EXPECT_TRUE(env_->tokens.matches("agent-b", *(*after)->hook_token()));

  // A start that fails leaves no token that would still open the package's hook endpoint.
  auto failed = start("agent-c", "throw new Error('no');", agent);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(env_->tokens.holds("agent-c"));
  (*before)->terminate();
  (*after)->terminate();
}

TEST_F(IsolateTest, ManyInstancesStartAndEndTogetherAndLeaveNoThreadBehind) {
  constexpr int kInstances = 32;
  std::vector<orvex_engine::Task<env::Result<std::shared_ptr<RunningApp>>>> starts;
  for (int i = 0; i < kInstances; ++i) {
    const std::string id = "many" + std::to_string(i);
    auto written = orvex_testing::packages::write(apps_.path(), id, "app.define({ commands: { id: () => '" + id + "' } });");
    ASSERT_TRUE(written) << written.error().message;
    starts.push_back(spawn(env_, written->manifest, written->folder, std::nullopt, id + "@global"));
  }
  // All started at once, each as a task of its own, from a plain thread.
  std::vector<orvex_engine::JoinHandle<env::Result<std::shared_ptr<RunningApp>>>> running;
  for (auto& task : starts) running.push_back(orvex_engine::spawn(engine_, std::move(task)));
  std::vector<std::shared_ptr<RunningApp>> apps;
  for (auto& handle : running) {
    auto app = handle.get();
    ASSERT_TRUE(app) << app.error().message;
    apps.push_back(*app);
  }
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_EQ(send(*apps[i], "command", "id"), Value("many" + std::to_string(i)));
  }
  for (auto& app : apps) app->terminate();
  EXPECT_TRUE(orvex_testing::eventually(no_isolate_thread));
}

// Hostile package code: bounded in memory beside its heap as a code-mode script is.
TEST_F(IsolateTest, AnArrayBufferFloodIsRefusedAndThePackageGoesOn) {
  struct Case {
    const char* name;
    const char* fill;  // one allocation of 64 MiB, as a statement that keeps it in `kept`
  };
  const Case cases[] = {
      {"typed arrays", "kept.push(new Uint8Array(64 * 1024 * 1024));"},
      {"array buffers", "kept.push(new ArrayBuffer(64 * 1024 * 1024));"},
      {"copies of one typed array", "kept.push(new Float64Array(kept.length ? kept[0] : 8 * 1024 * 1024));"},
  };
  const std::size_t bound = orvex_codemode_host::codemode::heap::Bounds{}.buffer_bytes;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "flood" + std::to_string(n++);
    auto app = start(id, std::string("const kept: any[] = [];\napp.define({ commands: {\n"
                                     "  flood: () => { for (let i = 0; i < 64; i++) { ") +
                             c.fill + " } return kept.length; },\n  held: () => kept.length,\n} });");
    ASSERT_TRUE(app) << app.error().message;
    auto flooded = send(**app, "command", "flood");
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().code, "app_error");
    EXPECT_NE(flooded.error().message.find("Array buffer allocation failed"), std::string::npos)
        << flooded.error().message;
    // What the package holds is what its allocator counts: never more than the bound.
    const std::shared_ptr<orvex_apps::running::IsolateView> view = (*app)->isolate();
    ASSERT_TRUE(view);
    EXPECT_LE(view->buffer_bytes(), bound);
    EXPECT_GT(view->buffer_bytes(), 0u);
    // The refusal is the script's error, not the end of the package.
    EXPECT_EQ(send(**app, "command", "held"), Value(1));
    (*app)->terminate();
  }
}

// Packages started through the lifecycle, whose requests wait on a clock of the test's.
class StuckPackageTest : public IsolateTest {
 protected:
  void SetUp() override {
    IsolateTest::SetUp();
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps_.path().c_str(), 1);
    env_->instance_clock_in_use = clock_;
    // The fixture's own environment, through `this`: a copy of it held by its own hook would keep
    // it (and the isolate threads it waits for) alive past the test.
    env_->on_spawn = [this](orvex_wm_types::manifest::AppManifest manifest, std::filesystem::path folder,
                            std::optional<orvex_desktop_model::Workspace> workspace, std::string key) {
      return spawn(env_, std::move(manifest), std::move(folder), std::move(workspace), std::move(key));
    };
  }
  void TearDown() override { env_->registry.stop_all(); }

  std::shared_ptr<RunningApp> started(const std::string& id, const std::string& entry) {
    auto written = orvex_testing::packages::write(apps_.path(), id, entry);
    EXPECT_TRUE(written) << written.error().message;
    auto answer = orvex_engine::block_on(engine_, orvex_apps::start(*env_, id));
    EXPECT_TRUE(answer) << answer.error().message;
    return env_->registry.get(id + "@global");
  }

  // The "app.error" events published so far, as JSON texts.
  std::vector<std::string> app_errors() {
    while (auto event = bus_.try_recv()) {
      std::string text = event->to_json();
      if (text.find(R"("event":"app.error")") != std::string::npos) errors_seen_.push_back(std::move(text));
    }
    return errors_seen_;
  }

  orvex_testing::SavedEnv saved_apps_{"VAVOVEZ_ER_APPS_DIR"};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_host::events::EventBus::Receiver bus_ = env_->bus().subscribe();
  std::vector<std::string> errors_seen_;
};

constexpr std::string_view kStuck = R"(
app.define({
  commands: {
    spin: () => { app.status("busy"); for (;;) {} },
    spinLater: async () => { await null; app.status("busy"); for (;;) {} },
    wait: () => { app.status("busy"); return new Promise(() => {}); },
    add: (p: { a: number; b: number }) => p.a + p.b,
  },
});
)";

TEST_F(StuckPackageTest, ACommandPastItsTimeLimitStopsAStuckScriptAndThePackageStartsAgain) {
  struct Case {
    const char* command;
    bool stuck;  // the script keeps its thread: stopped, reported and started again
  };
  const Case cases[] = {
      {"spin", true},
      {"spinLater", true},
      {"wait", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string id = "stuck" + std::to_string(n++);
    const std::shared_ptr<RunningApp> first = started(id, std::string(kStuck));
    ASSERT_TRUE(first);
    const std::shared_ptr<orvex_apps::running::IsolateView> view = first->isolate();
    ASSERT_TRUE(view);
    const std::uint64_t mark = view->progress();
    // The alarms of earlier requests stay set until the clock moves: the time limit of this one is
    // the next alarm. The handler may run before the sender has set it.
    const std::size_t alarms_before = clock_->alarms();
    auto waiting = orvex_engine::spawn(engine_, first->send("command", c.command, Value(), std::nullopt));
    // The handler runs, and the request's time limit is set.
    ASSERT_TRUE(orvex_testing::eventually([&] {
      const auto activity = env_->registry.activity(id);
      return activity && activity->status == "busy" && clock_->alarms() > alarms_before;
    }));
    // A package that only waits has got back to its requests before its time runs out: the clock
    // moves at once here, where a real one gives it 30 s.
    if (!c.stuck) ASSERT_TRUE(orvex_testing::eventually([&] { return !view->stuck_since(mark); }));
    clock_->advance(orvex_apps::running::RunningApp::kReplyWait + 1s);
    auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "timeout");

    if (!c.stuck) {
      // A package that waits for something is left running: the same instance answers.
      EXPECT_EQ(env_->registry.get(id + "@global"), first);
      EXPECT_EQ(send(*first, "command", "add", orvex_json::read(R"({"a": 1, "b": 2})").value()), Value(3));
      EXPECT_TRUE(app_errors().empty());
      continue;
    }
    // Reported once, as the package's error, and the script's thread given back.
    ASSERT_TRUE(orvex_testing::eventually([&] { return !app_errors().empty(); }));
    const std::vector<std::string> reported = app_errors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(R"("phase":"isolate")"), std::string::npos) << reported[0];
    EXPECT_NE(reported[0].find("outran its time limit of 30 s"), std::string::npos) << reported[0];
    ASSERT_TRUE(orvex_testing::eventually([&] { return !seen("isolate_ended " + id).empty(); }));
    EXPECT_NE(seen("isolate_ended " + id)[0].find("execution terminated"), std::string::npos);
    // Started again under its key: the new instance answers.
    ASSERT_TRUE(orvex_testing::eventually([&] {
      const auto now = env_->registry.get(id + "@global");
      return now && now != first;
    }));
    const std::shared_ptr<RunningApp> second = env_->registry.get(id + "@global");
    EXPECT_EQ(send(*second, "command", "add", orvex_json::read(R"({"a": 2, "b": 40})").value()), Value(42));
    auto gone = send(*first, "ping");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "not_ready");
    errors_seen_.clear();
  }
}

}  // namespace
}  // namespace orvex_app_host
