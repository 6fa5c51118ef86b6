// Op bodies handed to the engine: a body still running when its isolate ends is stopped there, a
// body the engine drops answers that the call did not finish, and a body that throws ends its own
// package instance as a crash and no other. With real package isolates where the isolate's end is
// what is tested, and a bare runtime with a separate engine for the bodies where the engine's
// shutdown is.
#include "desktop/app-host/offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/isolate.h"
#include "desktop/app-host/op_tabs.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/app-host/wm_policy.h"
#include "desktop/apps/dev.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_app_host {
namespace {

using orvex_apps::running::RunningApp;
using orvex_json::Value;

using testing::hang;
using testing::Probe;

orvex_engine::Task<env::Result<Value>> blow_up() {
  co_await orvex_engine::yield();
  throw std::runtime_error("the dispatcher blew up");
}

orvex_engine::Task<env::Result<Value>> windows() { co_return orvex_json::read(R"({"windows": ["w1"]})").value(); }

constexpr std::string_view kEntry = R"(
app.define({ commands: { list: async () => await app.wm.windows() } });
)";

class OffloadTest : public ::testing::Test {
 protected:
  // The context of the package "notes", granted `wm`, on this test's environment.
  std::shared_ptr<AppCtx> wm_package() {
    auto ctx = std::make_shared<AppCtx>();
    ctx->manifest.id = "notes";
    ctx->manifest.permissions.wm.value = true;
    ctx->env = env_;
    return ctx;
  }
  void SetUp() override {
    env_->error_log = &errors_;
    env_->fake_host->set_settings(settings_.get());
    ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& s) {
      s.approved_permissions["notes"] = {"wm"};
      s.approved_permissions["clock"] = {"wm"};
    }));
  }

  std::shared_ptr<RunningApp> start(const std::string& id) {
    auto written = orvex_testing::packages::write(apps_.path(), id, std::string(kEntry),
                                                  orvex_json::Object{{"permissions", Value(orvex_json::Object{{"wm", Value(true)}})}});
    EXPECT_TRUE(written);
    if (!written) return nullptr;
    auto started =
        orvex_engine::block_on(engine_, spawn(env_, written->manifest, written->folder, std::nullopt, id + "@global"));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? *started : nullptr;
  }

  std::vector<std::string> seen(std::string_view prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir apps_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(apps_.path() / "settings.json");
  orvex_apps::dev::ErrorLog errors_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
};

TEST_F(OffloadTest, AStoppedPackageStopsTheBodyItWaitsFor) {
  auto probe = std::make_shared<Probe>();
  env_->on_dispatch = [probe](std::string_view, std::string_view, Value) { return hang(probe); };
  const std::shared_ptr<RunningApp> app = start("notes");
  ASSERT_TRUE(app);
  auto listed = orvex_engine::spawn(engine_, app->send("command", "list", Value(), std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return probe->started.load(); }));

  app->terminate();
  ASSERT_TRUE(orvex_testing::eventually([&] { return probe->freed.load(); }));
  const auto answer = listed.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "app dropped the request");
  ASSERT_TRUE(orvex_testing::eventually([&] { return !seen("isolate_ended").empty(); }));
  EXPECT_NE(seen("isolate_ended")[0].find("execution terminated"), std::string::npos) << seen("isolate_ended")[0];
}

TEST_F(OffloadTest, ABodyThatThrowsEndsOnlyItsOwnInstanceAsACrash) {
  env_->on_dispatch = [](std::string_view package, std::string_view, Value) {
    return package == "notes" ? blow_up() : windows();
  };
  const std::shared_ptr<RunningApp> notes = start("notes");
  const std::shared_ptr<RunningApp> clock = start("clock");
  ASSERT_TRUE(notes && clock);

  const auto crashed = orvex_engine::block_on(engine_, notes->send("command", "list", Value(), std::nullopt));
  ASSERT_FALSE(crashed);
  ASSERT_TRUE(orvex_testing::eventually([&] { return !seen("isolate_ended").empty(); }));
  const std::vector<std::string> ends = seen("isolate_ended");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].starts_with("isolate_ended notes")) << ends[0];
  EXPECT_NE(ends[0].find("the dispatcher blew up"), std::string::npos) << ends[0];
  EXPECT_EQ(ends[0].find("execution terminated"), std::string::npos) << ends[0];
  EXPECT_FALSE(errors_.recent("notes").empty());

  // The other package goes on.
  const auto listed = orvex_engine::block_on(engine_, clock->send("command", "list", Value(), std::nullopt));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, orvex_json::read(R"(["w1"])").value());
  EXPECT_EQ(seen("isolate_ended").size(), 1u);
  clock->terminate();
}

TEST_F(OffloadTest, ABodyTheEngineDropsAnswersThatTheCallDidNotFinish) {
  auto probe = std::make_shared<Probe>();
  env_->on_dispatch = [probe](std::string_view, std::string_view, Value) { return hang(probe); };
  const std::shared_ptr<AppCtx> ctx = wm_package();
  orvex_engine::Engine bodies_engine{1};
  app_ext::Bodies bodies;
  op_app_wm::add_to(bodies);
  testing::OpRuntime runtime(std::move(bodies), ctx, engine_, &bodies_engine);

  runtime.start(R"(__ops.op_app_wm("window.list", "{}"))");
  ASSERT_TRUE(orvex_testing::eventually([&] { return probe->started.load(); }));
  bodies_engine.shutdown();
  EXPECT_TRUE(probe->freed);
  ASSERT_EQ(runtime.run(""), "");
  const std::vector<std::string> records = runtime.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::regex_match(records[0], std::regex("threw internal: the call did not finish: task [1-9][0-9]* was cancelled")))
      << records[0];
  EXPECT_EQ(offload::calls(runtime.state())->running(), 0u);
}

TEST_F(OffloadTest, CallsInFlightTogetherAreTasksOfTheirOwn) {
  auto first = std::make_shared<Probe>();
  auto second = std::make_shared<Probe>();
  std::atomic<int> calls{0};
  env_->on_dispatch = [&](std::string_view, std::string_view, Value) { return hang(calls++ == 0 ? first : second); };
  const std::shared_ptr<AppCtx> ctx = wm_package();
  orvex_engine::Engine bodies_engine{1};
  app_ext::Bodies bodies;
  op_app_wm::add_to(bodies);
  testing::OpRuntime runtime(std::move(bodies), ctx, engine_, &bodies_engine);

  runtime.start(R"(__ops.op_app_wm("window.list", "{}"))");
  runtime.start(R"(__ops.op_app_wm("window.list", "{}"))");
  ASSERT_TRUE(orvex_testing::eventually([&] { return first->started && second->started; }));
  EXPECT_EQ(offload::calls(runtime.state())->running(), 2u);
  bodies_engine.shutdown();
  ASSERT_EQ(runtime.run(""), "");
  const std::vector<std::string> records = runtime.records();
  ASSERT_EQ(records.size(), 2u);
  // Each names its own task.
  EXPECT_NE(records[0], records[1]);
}

TEST_F(OffloadTest, TabCallsReadTheirArgumentsFirstAndAnswerCoded) {
  std::vector<std::string> calls;
  auto probe = std::make_shared<Probe>();
  app_ext::Bodies bodies;
  op_app_tabs::add_to(bodies, [&](std::shared_ptr<env::AppHostEnv>, std::string package, std::string verb,
                                  Value args) -> orvex_engine::Task<env::Result<Value>> {
    calls.push_back(package + " " + verb + " " + orvex_json::to_string(args));
    if (verb == "close") return [](Value) -> orvex_engine::Task<env::Result<Value>> {
      co_return std::unexpected(orvex_wm_types::error::ApiError("not_found", "no tab w9"));
    }(std::move(args));
    if (verb == "hang") return hang(probe);
    return [](Value value) -> orvex_engine::Task<env::Result<Value>> { co_return value; }(std::move(args));
  });
  orvex_engine::Engine bodies_engine{1};
  testing::OpRuntime runtime(std::move(bodies), wm_package(), engine_, &bodies_engine);

  EXPECT_EQ(runtime.outcome(R"(__ops.op_app_tabs("list", '{"hostId": "w1"}'))"), R"(ok {"hostId":"w1"})");
  EXPECT_EQ(runtime.outcome(R"(__ops.op_app_tabs("close", '{"windowId": "w9"}'))"), "threw |not_found|no tab w9");
  // Not JSON: refused before any call, with the reader's message.
  EXPECT_EQ(runtime.outcome(R"(__ops.op_app_tabs("open", "{"))"),
            "threw args must be JSON: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(calls, (std::vector<std::string>{R"(notes list {"hostId":"w1"})", R"(notes close {"windowId":"w9"})"}));

  runtime.start(R"(__ops.op_app_tabs("hang", "{}"))");
  ASSERT_TRUE(orvex_testing::eventually([&] { return probe->started.load(); }));
  bodies_engine.shutdown();
  ASSERT_EQ(runtime.run(""), "");
  EXPECT_TRUE(std::regex_match(runtime.records().back(),
                               std::regex("threw \\|internal\\|the call did not finish: task [1-9][0-9]* was cancelled")))
      << runtime.records().back();
}

// A body handed off from a worker of the engine it runs on starts on that worker at once, so one
// answered from what is at hand needs no other thread; a body for another engine starts there.
// Either way the call is forgotten once it has answered.
TEST(OffloadHandOff, ABodyStartsOnTheCallersWorkerOnlyOnItsOwnEngine) {
  orvex_engine::Engine engine{2};
  orvex_engine::Engine other{1};
  struct Seen {
    std::thread::id caller;
    std::thread::id body;
  };
  const auto body = [](Seen& seen) -> orvex_engine::Task<int> {
    seen.body = std::this_thread::get_id();
    co_return 5;
  };
  const auto call = [&body](std::shared_ptr<offload::Calls> calls, Seen& seen) -> orvex_engine::Task<offload::Ended<int>> {
    seen.caller = std::this_thread::get_id();
    co_return co_await offload::detail::hand_off<int>(calls, offload::next_number(), body(seen));
  };
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the caller's engine" : "another engine");
    const std::shared_ptr<offload::Calls> calls = offload::Calls::make(nullptr, own ? &engine : &other);
    Seen seen;
    const offload::Ended<int> answered = orvex_engine::block_on(engine, call(calls, seen));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, 5);
    EXPECT_EQ(seen.body == seen.caller, own);
    EXPECT_EQ(calls->running(), 0u);
  }
}

}  // namespace
}  // namespace orvex_app_host
