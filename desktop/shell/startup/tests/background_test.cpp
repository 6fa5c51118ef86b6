// The session restore and first-run guide task: on a real core in a temporary profile (the guide
// opens as a window of its registry), after the settle gate, with the start-up marks in order; the
// guide's failure on a fake host whose dispatcher refuses.
#include "desktop/shell/startup/background.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/telemetry/housekeeping.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/onboarding.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::background {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

using Strings = std::vector<std::string>;

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    orvex_engine::Engine::install(engine_);
    core_ = orvex_desktop::api::Core::new_arc();
  }
  ~RestoreTest() override {
    core_.reset();
    engine_.shutdown();
  }

  void set_onboarded(bool onboarded) {
    const auto saved =
        core_->settings_store().update([&](orvex_settings::settings::Settings& s) { s.onboarded = onboarded; });
    ASSERT_TRUE(saved.has_value());
  }
  // The kinds of the registry's windows, in opening order.
  std::vector<WindowKind> window_kinds() {
    auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
    std::vector<WindowKind> kinds;
    if (registry == nullptr) return kinds;
    for (const auto& w : (*registry)->lock()->windows) kinds.push_back(w.kind);
    return kinds;
  }
  // Where "restoreStarted" and "sessionRestored" stand among the start-up marks (-1: not marked).
  static std::pair<int, int> mark_places() {
    const auto stages = orvex_telemetry::perf::recorder().startup_stages();
    std::pair<int, int> at{-1, -1};
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (stages[i].first == "restoreStarted") at.first = static_cast<int>(i);
      if (stages[i].first == "sessionRestored") at.second = static_cast<int>(i);
    }
    return at;
  }

  orvex_desktop::api::testing::TempProfile profile_{"orvex-restore"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_desktop::api::Core> core_;
};

// The guide opens only for a person who has not been through it; the marks come either way.
TEST_F(RestoreTest, OpensTheFirstRunGuideUnlessThePersonWasOnboarded) {
  struct Case {
    bool onboarded;
    std::vector<WindowKind> windows;
  };
  const Case cases[] = {{false, {WindowKind::Onboarding}}, {true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onboarded ? "onboarded" : "not onboarded");
    {
      auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
      ASSERT_NE(registry, nullptr);
      (*registry)->lock()->windows.clear();
    }
    set_onboarded(c.onboarded);
    orvex_engine::block_on(engine_, restore_and_greet(core_, {}, Session::Left));
    EXPECT_EQ(window_kinds(), c.windows);
    const auto [started, restored] = mark_places();
    EXPECT_GE(started, 0);
    EXPECT_GT(restored, started);
  }
}

// Nothing happens before the inbox has settled; the wait runs on a blocking thread, never on a
// worker of the engine.
TEST_F(RestoreTest, WaitsForTheSettleGateOnABlockingThread) {
  orvex_diagnostics::housekeeping::Settled settled;
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  std::string thread_name;
  auto wait = [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    waiting.store(true);
    return settled.wait();
  };
  auto run = [](std::shared_ptr<orvex_desktop::api::Core> core, std::function<bool()> wait,
                std::atomic<bool>* done) -> orvex_engine::Task<void> {
    orvex_engine::Task<void> restore = restore_and_greet(std::move(core), std::move(wait), Session::Left);
    co_await std::move(restore);
    done->store(true);
  };
  orvex_engine::JoinHandle<void> task = orvex_engine::spawn(engine_, run(core_, wait, &done));

  ASSERT_TRUE(orvex_testing::eventually([&] { return waiting.load(); }));
  EXPECT_EQ(thread_name, "orvex-blocking");
  EXPECT_FALSE(done.load());
  EXPECT_EQ(window_kinds(), std::vector<WindowKind>{}) << "the guide waits for the gate";

  settled.latch().open();
  task.get();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(window_kinds(), std::vector<WindowKind>{WindowKind::Onboarding});
  const auto [started, restored] = mark_places();
  EXPECT_GE(started, 0);
  EXPECT_GT(restored, started);
}

// Notes the command in `dispatched` and answers `answer` (a coroutine of its own: the fake host
// calls a copy of its handler, which is gone before the task runs).
orvex_engine::Task<orvex_host::host::DispatchResult> answer_with(std::shared_ptr<Strings> dispatched,
                                                                 orvex_host::host::DispatchResult answer, Caller caller,
                                                                 std::string name, orvex_json::Value args) {
  dispatched->push_back(caller.address() + " " + name + " " + orvex_json::to_string(args));
  co_return answer;
}

// The guide is asked for as the person at the console with {}; a refusal is the warning with its
// message, an answer is silent.
TEST(FirstRunGuide, DispatchesAsTheConsoleAndWarnsWhenItFails) {
  struct Case {
    std::string name;
    bool onboarded;
    orvex_host::host::DispatchResult answer;
    Strings dispatched;
    Strings warnings;
  };
  const std::vector<Case> cases = {
      {"opened", false, json(R"({"id": "p1"})"), {"console system.onboarding {}"}, {}},
      {"refused",
       false,
       std::unexpected(orvex_wm_types::error::ApiError("internal", "no app handle")),
       {"console system.onboarding {}"},
       {"could not open the first-run guide: no app handle"}},
      {"onboarded already", true, json("null"), {}, {}},
  };
  orvex_engine::Engine engine(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::TempDir dir("orvex-guide");
    auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
    ASSERT_TRUE(settings->update([&](orvex_settings::settings::Settings& s) { s.onboarded = c.onboarded; }));
    auto host = orvex_testing::FakeHost::make();
    host->set_settings(settings.get());
    auto dispatched = std::make_shared<Strings>();
    host->set_dispatch([dispatched, answer = c.answer](Caller caller, std::string name, orvex_json::Value args) {
      return answer_with(dispatched, answer, std::move(caller), std::move(name), std::move(args));
    });
    orvex_testing::captured_log().take();

    orvex_engine::block_on(engine, orvex_workspaces::onboarding::greet(host));
    EXPECT_EQ(*dispatched, c.dispatched);
    Strings warnings;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == orvex_workspaces::onboarding::kLogTarget && line.level == orvex_log::Level::warn) {
        warnings.push_back(line.text);
      }
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Only a report of windows brought back is printed.
TEST(RestoreReport, PrintsOnlyWhenWindowsCameBack) {
  struct Case {
    const char* report;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"restored": 2, "skipped": 0})", R"([orvex-desktop] session restored: {"restored":2,"skipped":0})"},
      {R"({"restored": 1.0})", R"([orvex-desktop] session restored: {"restored":1.0})"},
      {R"({"restored": 0})", std::nullopt},
      {R"({"restored": -1})", std::nullopt},
      {R"({"restored": 0.5})", std::nullopt},
      {R"({"restored": "3"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restore_report_line(json(c.report)), c.line) << c.report;
  }
}

}  // namespace
}  // namespace orvex_desktop::background
