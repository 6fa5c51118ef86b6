// `op_app_wm` from package code in a real runtime: which commands the manifest's `wm` and `perf`
// grants admit, how arguments and failures reach the script, and that the dispatch runs as the
// package on the engine.
#include "desktop/app-host/wm_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app-host/offload.h"
#include "desktop/app-host/pump.h"
#include "desktop/telemetry/tests/trace_test_support.h"
#include "desktop/telemetry/trace.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_wm_types::manifest::WmScope;

orvex_engine::Task<env::Result<Value>> answered(env::Result<Value> result) { co_return result; }

constexpr std::string_view kNotCovered =
    " (allowed: window.list, tabs.list, tabs.activate, tabs.close, tabs.move, window.move, window.resize, "
    "window.setRect, window.focus, window.close, workspace.current, workspace.list, system.viewport)";
constexpr std::string_view kDenied = "threw |denied|window management: the manifest does not request the wm permission";

class WmOpTest : public ::testing::Test {
 protected:
  WmOpTest() {
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
    // Every command answers its name and arguments, except "window.focus", which finds no window.
    env_->on_dispatch = [](std::string_view, std::string_view command, Value args) {
      if (command == "window.focus") {
        return answered(std::unexpected(orvex_wm_types::error::ApiError("not_found", "no window w9")));
      }
      return answered(Value(orvex_json::Object{{"ran", Value(std::string(command))}, {"args", std::move(args)}}));
    };
  }

  // What `__ops.op_app_wm(command, args)` settles with under a manifest granting `wm` and `perf`.
  template <class Wm>
  std::string call(Wm wm, bool perf, std::string_view command, std::string_view args = "{}") {
    ctx_->manifest.permissions.wm.value = wm;
    ctx_->manifest.permissions.perf.value = perf;
    app_ext::Bodies bodies;
    op_app_wm::add_to(bodies);
    testing::OpRuntime runtime(std::move(bodies), ctx_, engine_);
    return runtime.outcome("__ops.op_app_wm(" + orvex_json::quoted(command) + ", " + orvex_json::quoted(args) + ")");
  }

  std::vector<std::string> dispatched() {
    std::vector<std::string> out;
    for (const std::string& line : env_->calls_seen()) {
      if (line.starts_with("dispatch")) out.push_back(line);
    }
    return out;
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
};

TEST_F(WmOpTest, ThePerfGrantAdmitsOnlyThePerfCommands) {
  struct Case {
    std::string_view command;
    std::string outcome;
  };
  const Case cases[] = {
      {"perf.live", R"(ok {"ran":"perf.live","args":{}})"},
      {"system.latency", R"(ok {"ran":"system.latency","args":{}})"},
      {"window.list", std::string(kDenied)},
      {"perf.Live", std::string(kDenied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(false, true, c.command), c.outcome);
  }
}

TEST_F(WmOpTest, TheWmGrantAdmitsTheThirteenWindowCommandsWrittenExactly) {
  struct Case {
    std::string_view command;
    std::string outcome;
  };
  const Case cases[] = {
      {"window.list", R"(ok {"ran":"window.list","args":{}})"},
      {"system.viewport", R"(ok {"ran":"system.viewport","args":{}})"},
      {"perf.live", R"(threw the wm permission does not cover "perf.live")" + std::string(kNotCovered)},
      {"Window.list", R"(threw the wm permission does not cover "Window.list")" + std::string(kNotCovered)},
      {"wm.window.list", R"(threw the wm permission does not cover "wm.window.list")" + std::string(kNotCovered)},
      {"window.list ", R"(threw the wm permission does not cover "window.list ")" + std::string(kNotCovered)},
      {"a\"b\\c", R"(threw the wm permission does not cover "a\"b\\c")" + std::string(kNotCovered)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(true, false, c.command), c.outcome);
  }
  // A scope object grants as true does.
  EXPECT_EQ(call(WmScope{.apps = {"clock"}}, false, "window.list"), R"(ok {"ran":"window.list","args":{}})");
}

TEST_F(WmOpTest, AdmissionComesBeforeTheArgumentsAndBadArgumentsDispatchNothing) {
  // Neither grant: refused before the arguments are read.
  EXPECT_EQ(call(false, false, "window.list", ""), kDenied);
  EXPECT_EQ(call(false, false, "perf.live", "not json"), kDenied);
  for (const std::string_view args : {"", "{", "{} {}"}) {
    SCOPED_TRACE(args);
    const std::string outcome = call(true, false, "window.move", args);
    EXPECT_TRUE(outcome.starts_with("threw args must be JSON: ")) << outcome;
    EXPECT_GT(outcome.size(), std::string_view("threw args must be JSON: ").size()) << outcome;
  }
  EXPECT_EQ(dispatched(), std::vector<std::string>{});
}

TEST_F(WmOpTest, TheCommandRunsAsThePackageAndItsErrorsReadCodeColonMessage) {
  EXPECT_EQ(call(true, false, "window.move", R"({"windowId": "w1", "x": 5})"),
            R"(ok {"ran":"window.move","args":{"windowId":"w1","x":5}})");
  EXPECT_EQ(call(true, false, "window.focus"), "threw not_found: no window w9");
  EXPECT_EQ(dispatched(), (std::vector<std::string>{"dispatch notes window.move", "dispatch notes window.focus"}));
}

TEST_F(WmOpTest, TheBootstrapsWindowMethodsGoThroughTheOp) {
  env_->on_dispatch = [](std::string_view, std::string_view command, Value) {
    return answered(command == "window.list" ? Value(orvex_json::Object{{"windows", Value(orvex_json::Array{Value("w1")})}})
                                             : Value(orvex_json::Object{{"id", Value("ws-1")}}));
  };
  EXPECT_EQ(call(true, false, "window.list"), R"(ok {"windows":["w1"]})");
  ctx_->manifest.permissions.wm.value = true;
  app_ext::Bodies bodies;
  op_app_wm::add_to(bodies);
  testing::OpRuntime runtime(std::move(bodies), ctx_, engine_);
  EXPECT_EQ(runtime.outcome("app.wm.windows()"), R"(ok ["w1"])");
  EXPECT_EQ(runtime.outcome("app.wm.workspace()"), R"(ok {"id":"ws-1"})");
}

// A call's trace entry is closed and recorded, with its outcome, by the time its answer reaches
// the script: the request's trace, ended as soon as the call has settled, holds the call's span.
TEST_F(WmOpTest, TheCallsTraceEntryIsRecordedBeforeItsAnswerArrives) {
  namespace trace = orvex_telemetry::trace;
  struct Case {
    std::string_view trace_id;
    std::string_view command;
    std::string_view outcome;
  };
  const Case cases[] = {
      {"test-wm-op-entry-answered", "window.list", "ok"},
      {"test-wm-op-entry-refused", "window.focus", "error"},
  };
  ctx_->manifest.permissions.wm.value = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    app_ext::Bodies bodies;
    op_app_wm::add_to(bodies);
    testing::OpRuntime runtime(std::move(bodies), ctx_, engine_);
    trace::Root request =
        trace::begin(trace::TraceKind::PackageCall, "test.wm_op.request", std::string(c.trace_id), {});
    ASSERT_TRUE(request.ctx());
    pump::inflight(runtime.runtime().op_state())->traces.insert("request-1", *request.ctx());
    (void)runtime.outcome("__ops.op_app_wm(" + orvex_json::quoted(c.command) + ", '{}')");
    request = trace::Root();
    const auto spans = trace::testing::named(trace::testing::filed(c.trace_id), "op_app_wm");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(trace::testing::str(spans[0], "outcome"), c.outcome);
  }
}

// A dispatch still waiting when the isolate goes is freed with the call's task, and the call's
// trace entry is recorded as a call that did not finish.
TEST_F(WmOpTest, AnIsolateThatGoesMidCallFreesTheDispatchAndMarksItsEntry) {
  namespace trace = orvex_telemetry::trace;
  const auto probe = std::make_shared<testing::Probe>();
  env_->on_dispatch = [probe](std::string_view, std::string_view, Value) { return testing::hang(probe); };
  ctx_->manifest.permissions.wm.value = true;
  app_ext::Bodies bodies;
  op_app_wm::add_to(bodies);
  testing::OpRuntime runtime(std::move(bodies), ctx_, engine_);
  constexpr std::string_view kTrace = "test-wm-op-entry-isolate-gone";
  trace::Root request = trace::begin(trace::TraceKind::PackageCall, "test.wm_op.request", std::string(kTrace), {});
  ASSERT_TRUE(request.ctx());
  pump::inflight(runtime.runtime().op_state())->traces.insert("request-1", *request.ctx());
  runtime.start(R"(__ops.op_app_wm("window.list", "{}"))");
  ASSERT_TRUE(orvex_testing::eventually([&] { return probe->started.load(); }));
  EXPECT_EQ(offload::calls(runtime.state())->running(), 1u);

  runtime.drop();
  EXPECT_TRUE(probe->freed);
  request = trace::Root();
  const auto spans = trace::testing::named(trace::testing::filed(kTrace), "op_app_wm");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(trace::testing::str(spans[0], "outcome"), "error");
  const orvex_json::Value* labels = spans[0].find("labels");
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(trace::testing::str(*labels, "package"), "notes");
  EXPECT_EQ(trace::testing::str(*labels, "error"), "internal");
}

}  // namespace
}  // namespace orvex_app_host
