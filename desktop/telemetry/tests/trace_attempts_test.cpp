#include "desktop/telemetry/trace_attempts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop/telemetry/tests/trace_test_support.h"
#include "libs/platform/json/read.h"

namespace orvex_telemetry::trace::attempts {
namespace {

using testing::children;
using testing::filed;
using testing::json;
using testing::named;
using testing::num;
using testing::str;

orvex_json::Value detail(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : orvex_json::Value();
}

// Runs the reports inside a fresh trace and answers its filed line and the root span's wire id.
struct Observed {
  orvex_json::Value line;
  std::string root_span;
};

Observed observe_in(const std::string& trace_id, const std::vector<std::pair<std::string, std::string>>& reports) {
  Root root = begin(TraceKind::Turn, Name(fmt::format("test.attempts.{}", trace_id)), trace_id, Labels{});
  Observed out;
  out.root_span = root.ctx()->span->wire();
  scope(root.ctx(), [&] {
    for (const auto& [event, body] : reports) observe(event, detail(body));
  });
  root = Root();
  out.line = filed(trace_id);
  return out;
}

TEST(TraceAttempts, RetryAndHedgeRowsEndOrStartNow) {
  const double before = now_ms();
  const Observed o = observe_in("attempts-wait", {{"retry", R"({"waitMs":1500,"reason":"rate limited"})"},
                                                  {"hedge", R"({"afterMs":8000,"reason":"slow first byte"})"},
                                                  {"retry", R"({"waitMs":"soon"})"}});
  const double after = now_ms();
  const auto retries = named(o.line, "retry");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(num(retries[0], "durMs"), 1500.0);
  EXPECT_GE(num(retries[0], "startMs"), round_ms(before));
  EXPECT_LE(num(retries[0], "startMs"), round_ms(after));
  EXPECT_EQ(str(retries[0], "kind"), "wait");
  EXPECT_EQ(str(retries[0], "outcome"), "ok");
  EXPECT_EQ(str(retries[0], "parent"), o.root_span);
  EXPECT_EQ(json(retries[0], "labels"), R"({"detail":"rate limited"})");
  EXPECT_EQ(num(retries[1], "durMs"), 0.0);  // a mistyped key counts as absent
  EXPECT_EQ(json(retries[1], "labels"), "{}");

  const auto hedge = named(o.line, "hedge");
  ASSERT_EQ(hedge.size(), 1u);
  EXPECT_EQ(str(hedge[0], "outcome"), "timeout");
  EXPECT_EQ(num(hedge[0], "durMs"), 8000.0);
  const double end = num(hedge[0], "startMs") + num(hedge[0], "durMs");
  EXPECT_GE(end, round_ms(before) - 0.001);
  EXPECT_LE(end, round_ms(after) + 0.001);
}

TEST(TraceAttempts, AttemptOutcomeWords) {
  struct Case {
    const char* report;
    const char* outcome;
  } cases[] = {
      {R"({"n":1,"outcome":"ok"})", "ok"},
      {R"({"n":1,"outcome":"cancelled"})", "cancelled"},
      {R"({"n":1,"outcome":"stalled"})", "timeout"},
      {R"({"n":1,"outcome":"exploded"})", "error"},
      {R"({"n":1,"outcome":7})", "error"},
      {R"({"n":1})", "error"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const Observed o = observe_in(fmt::format("attempts-outcome-{}", i++), {{"attempt", c.report}});
    const auto rows = named(o.line, "attempt 1");
    ASSERT_EQ(rows.size(), 1u) << c.report;
    EXPECT_EQ(str(rows[0], "outcome"), c.outcome) << c.report;
    EXPECT_EQ(str(rows[0], "kind"), "wait");
  }
}

TEST(TraceAttempts, AFullAttemptWithPhasesAndMilestones) {
  const Observed o = observe_in(
      "attempts-full",
      {{"attempt", R"({"n":2,"startMs":1000,"durMs":900,"outcome":"ok","errorKind":"Overloaded","reason":"retry later",
                       "phases":[{"name":"connect","startMs":1000,"durMs":40},
                                 {"name":"headers","durMs":60,"status":"200","requestId":"req_1"},
                                 "not a phase",
                                 {"status":"500","requestId":"req_2"}],
                       "firstEventMs":120,"firstProgressMs":250,"lastEventMs":700,
                       "events":{"delta":41,"stop":"end_turn"}})"}});
  const auto attempt = named(o.line, "attempt 2");
  ASSERT_EQ(attempt.size(), 1u);
  EXPECT_EQ(str(attempt[0], "parent"), o.root_span);
  EXPECT_EQ(num(attempt[0], "startMs"), 1000.0);
  EXPECT_EQ(num(attempt[0], "durMs"), 900.0);
  EXPECT_EQ(json(attempt[0], "labels"), R"({"status":"200","error":"other","detail":"retry later","requestId":"req_1"})");
  const std::string attempt_id = str(attempt[0], "spanId");

  const auto kids = children(o.line);
  std::vector<std::string> names;
  for (const auto& k : kids) {
    if (str(k, "parent") == attempt_id) names.push_back(str(k, "name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"connect", "headers", "phase", "firstEvent", "firstProgress", "lastEvent"}));

  const auto headers = named(o.line, "headers")[0];
  EXPECT_EQ(num(headers, "startMs"), 1000.0);  // the attempt's start
  EXPECT_EQ(json(headers, "labels"), R"({"status":"200","requestId":"req_1"})");
  const auto phase = named(o.line, "phase")[0];
  EXPECT_EQ(num(phase, "durMs"), 0.0);
  EXPECT_EQ(json(phase, "labels"), R"({"status":"500","requestId":"req_2"})");
  const auto first = named(o.line, "firstEvent")[0];
  EXPECT_EQ(num(first, "startMs"), 1000.0);
  EXPECT_EQ(num(first, "durMs"), 120.0);
  EXPECT_EQ(str(first, "outcome"), "ok");
  EXPECT_EQ(num(named(o.line, "firstProgress")[0], "durMs"), 250.0);
  const auto last = named(o.line, "lastEvent")[0];
  EXPECT_EQ(num(last, "startMs"), 1700.0);
  EXPECT_EQ(num(last, "durMs"), 200.0);
  EXPECT_EQ(json(last, "labels"), R"({"detail":"delta=41,stop=\"end_turn\""})");
}

TEST(TraceAttempts, MissingMilestonesBecomeTimeouts) {
  const Observed o = observe_in(
      "attempts-missing", {{"attempt", R"({"n":3,"startMs":5000,"durMs":30000,"outcome":"stalled","lastEventMs":31000})"},
                           {"attempt", R"({"n":4,"startMs":5000,"durMs":12.5,"error":"socket closed","reason":"x"})"}});
  const auto first = named(o.line, "firstEvent");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(num(first[0], "durMs"), 30000.0);
  EXPECT_EQ(str(first[0], "outcome"), "timeout");
  EXPECT_EQ(json(first[0], "labels"), R"({"detail":"no stream event after 30000 ms"})");
  EXPECT_EQ(json(named(o.line, "firstProgress")[0], "labels"), R"({"detail":"no output progress after 30000 ms"})");
  EXPECT_EQ(json(first[1], "labels"), R"({"detail":"no stream event after 12.5 ms"})");
  const auto last = named(o.line, "lastEvent");
  ASSERT_EQ(last.size(), 1u);  // only the attempt that reported one
  EXPECT_EQ(num(last[0], "startMs"), 36000.0);
  EXPECT_EQ(num(last[0], "durMs"), 0.0);
  EXPECT_EQ(json(last[0], "labels"), "{}");
  EXPECT_EQ(json(named(o.line, "attempt 4")[0], "labels"), R"({"detail":"socket closed"})");
}

TEST(TraceAttempts, NothingOutsideATraceOrForOtherEvents) {
  observe("retry", detail(R"({"waitMs":10})"));  // no context: nothing to attach to, nothing fails
  const Observed o = observe_in("attempts-other", {{"progress", R"({"waitMs":10})"}, {"Retry", "{}"}});
  EXPECT_TRUE(children(o.line).empty());

  // A context that only names a trace: the whole report is dropped.
  Root root = begin(TraceKind::Task, "test.attempts.nospan", "attempts-nospan", Labels{});
  scope(TraceCtx{root.ctx()->trace, std::nullopt}, [] { observe("attempt", detail(R"({"n":1,"durMs":5})")); });
  root = Root();
  EXPECT_TRUE(children(filed("attempts-nospan")).empty());
}

TEST(TraceAttempts, PushHangsUnderTheExplicitParentOrTheContextSpan) {
  Root root = begin(TraceKind::Task, "test.attempts.push", "attempts-push", Labels{});
  const TraceCtx ctx = *root.ctx();
  const SpanId a = push(ctx, std::nullopt, Name(std::string("owned")), Outcome::Ok, Labels{}, 10.0004, -3);
  const SpanId b = push(ctx, a, "static", Outcome::Error, Labels{.error = std::string("Bad")}, 10.0, 2.0);
  const SpanId c = push(TraceCtx{ctx.trace, std::nullopt}, std::nullopt, "dropped", Outcome::Ok, Labels{}, 0, 1);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  root = Root();
  const auto line = filed("attempts-push");
  const auto owned = named(line, "owned");
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(str(owned[0], "spanId"), a.wire());
  EXPECT_EQ(str(owned[0], "parent"), ctx.span->wire());
  EXPECT_EQ(num(owned[0], "startMs"), 10.0);
  EXPECT_EQ(num(owned[0], "durMs"), 0.0);
  const auto stat = named(line, "static");
  ASSERT_EQ(stat.size(), 1u);
  EXPECT_EQ(str(stat[0], "parent"), a.wire());
  EXPECT_EQ(json(stat[0], "labels"), R"({"error":"other"})");
  EXPECT_TRUE(named(line, "dropped").empty());
}

}  // namespace
}  // namespace orvex_telemetry::trace::attempts
