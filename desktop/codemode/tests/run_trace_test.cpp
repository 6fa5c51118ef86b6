#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/codemode/run_ctx.h"
#include "desktop/codemode/run_trace.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/testing/json.h"

namespace orvex_codemode_host::codemode {
namespace {

namespace trace = orvex_telemetry::trace;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// The names of a filed trace's spans, in order, the root's first.
std::vector<std::string> span_names(const Value& line) {
  std::vector<std::string> out;
  for (const Value& span : line.find("spans")->as_array()) out.push_back(span.find("name")->as_string());
  return out;
}

Value filed(std::string_view trace_id) {
  const auto line = trace::recorder::tracer().line(trace_id);
  if (line == nullptr) return Value();
  return orvex_testing::json(*line);
}

TEST(RunContext, ClonesShareTheLinesAndTheResultButNotTheirIdentity) {
  const RunCtx run = RunCtx::for_script(std::nullopt, "run-a", Caller::Console{}, nullptr, 3);
  RunCtx clone = run;
  clone.job_id = "run-b";
  clone.person_turn = 4;
  clone.logs->append("from the isolate");
  clone.result->set(Value(5));
  EXPECT_EQ(run.job_id, "run-a");
  EXPECT_EQ(run.person_turn, 3u);
  EXPECT_EQ(run.logs->lines(), std::vector<std::string>{"from the isolate"});
  EXPECT_EQ(run.result->value(), Value(5));
  // A script run's context starts with lines and a result of its own.
  EXPECT_NE(RunCtx::for_script(std::nullopt, "run-c", Caller::Console{}, nullptr, 0).logs, run.logs);
}

TEST(RunTraces, ARunOutsideATraceIsARootNamedAfterItsJob) {
  const std::string job = trace::fresh_id("run");
  {
    run_trace::RunTrace run = run_trace::RunTrace::begin(job, Caller::Console{});
    { auto stage = run.stage("policy"); }
    RunCtx ctx = RunCtx::for_script(run.ctx(), job, Caller::Console{}, nullptr, 0);
    run_trace::queued(ctx, std::chrono::steady_clock::now());
    run.acknowledged(std::chrono::steady_clock::now());
    run.settle(RunOutcome(std::unexpected(ApiError("timeout", "code run exceeded its time limit"))));
  }
  const Value line = filed(job);
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line.find("name")->as_string(), "code.run");
  EXPECT_EQ(line.find("outcome")->as_string(), "timeout");
  EXPECT_EQ(*line.find("labels")->find("run"), Value(job));
  EXPECT_EQ(*line.find("labels")->find("lane"), Value("console"));
  EXPECT_EQ(span_names(line), (std::vector<std::string>{"code.run", "policy", "queue", "ack"}));
}

TEST(RunTraces, ARunInsideARequestKeepsThatTraceOpenUntilItSettles) {
  const std::string request = trace::fresh_id("request");
  std::optional<run_trace::RunTrace> run;
  {
    // A name of its own: the first trace of a name is always kept.
    trace::Root root = trace::begin(trace::TraceKind::Turn, trace::Name(request), request, {});
    trace::scope(root.ctx(), [&] { run.emplace(run_trace::RunTrace::begin("run-inside", Caller::Task{"t-1"})); });
  }
  // The request has answered, but its run goes on.
  EXPECT_EQ(trace::recorder::tracer().line(request), nullptr);
  run->settle(RunOutcome(Value(1)));
  run.reset();
  const Value line = filed(request);
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(span_names(line), (std::vector<std::string>{request, "run"}));
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
