#include "desktop/telemetry/timed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/write.h"

namespace perf = orvex_telemetry::perf;
namespace trace = orvex_telemetry::trace;
using namespace std::chrono_literals;

namespace {

std::uint64_t calls_of(std::string_view name) {
  const auto totals = perf::recorder().op_totals(name);
  return totals ? totals->calls : 0;
}

std::uint64_t stage_calls(std::string_view stage) {
  const std::string_view labels[] = {stage};
  return *perf::messages::distributions(labels, true).find(stage)->find("calls")->to_u64();
}

std::vector<std::string> listed_ops() {
  std::vector<std::string> out;
  const auto snapshot = perf::inflight::snapshot();
  for (const char* group : {"main", "elsewhere"}) {
    for (const auto& e : snapshot.find(group)->as_array()) out.push_back(e.find("op")->as_string());
  }
  return out;
}

// A root of a fresh trace for one test; the names of the spans its trace has so far.
class Traced {
 public:
  explicit Traced(std::string id) : id_(std::move(id)), root_(trace::begin(trace::TraceKind::Workbench, "test.root", id_, {})) {}
  std::optional<trace::TraceCtx> ctx() const { return root_.ctx(); }
  std::vector<std::string> span_names() {
    std::vector<std::string> names;
    auto locked = trace::recorder::tracer().lock();
    auto it = locked.inner.open.find(id_);
    if (it == locked.inner.open.end()) return names;
    for (const auto& s : it->second.spans) names.emplace_back(s.name.view());
    return names;
  }

 private:
  std::string id_;
  trace::Root root_;
};

}  // namespace

TEST(Timed, OnlyUiLabelsStayOutOfTheTrace) {
  const std::pair<std::string_view, bool> labels[] = {
      {"ui.window.move", false}, {"ui.", false},     {"ui", true},   {"u", true},
      {"uix.focus", true},       {"ui-x.focus", true}, {"app.open.window", true},
  };
  for (const auto& [label, traced] : labels) {
    SCOPED_TRACE(label);
    Traced root(fmt::format("wb-timed-{}{}", label.size(), label));
    ASSERT_TRUE(root.ctx());
    const auto before = calls_of(label);
    bool listed = false;
    trace::scope(root.ctx(), [&] {
      perf::timed(label, [&] {
        const auto ops = listed_ops();
        listed = std::find(ops.begin(), ops.end(), label) != ops.end();
      });
    });
    EXPECT_TRUE(listed);
    EXPECT_EQ(calls_of(label), before + 1);
    EXPECT_EQ(root.span_names(), traced ? std::vector<std::string>{std::string(label)} : std::vector<std::string>{});
  }
}

TEST(Timed, OutsideATraceTheSampleIsRecordedWithoutASpan) {
  ASSERT_FALSE(trace::current());
  const auto before = calls_of("app.open.manifest");
  auto result = perf::timed("app.open.manifest", [] { return std::make_unique<int>(7); });  // move-only
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(calls_of("app.open.manifest"), before + 1);
  EXPECT_TRUE(listed_ops().empty());

  int target = 1;
  int& same = perf::timed("app.open.payload", [&]() -> int& { return target; });  // references pass through
  EXPECT_EQ(&same, &target);
}

TEST(Timed, ABodyThatThrowsLeavesNoEntryAndNoSampleButEndsItsSpan) {
  Traced root("wb-timed-throws");
  const auto before = calls_of("app.open.window");
  trace::scope(root.ctx(), [&] {
    EXPECT_THROW(perf::timed("app.open.window", []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  });
  EXPECT_TRUE(listed_ops().empty());
  EXPECT_EQ(calls_of("app.open.window"), before);
  EXPECT_EQ(root.span_names(), std::vector<std::string>{"app.open.window"});
}

TEST(Timed, MessageStagesGoToTheMessageStoreOnly) {
  Traced root("wb-timed-messages");
  const auto before = stage_calls("msg.send.route");
  std::vector<std::string> listed_inside;
  const int answer = trace::scope(root.ctx(), [&] {
    return perf::messages::timed("msg.send.route", [&] {
      listed_inside = listed_ops();
      return 42;
    });
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(stage_calls("msg.send.route"), before + 1);
  EXPECT_TRUE(listed_inside.empty());
  EXPECT_FALSE(perf::recorder().op_totals("msg.send.route"));
  EXPECT_TRUE(root.span_names().empty());

  EXPECT_THROW(perf::messages::timed("msg.send.route", []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(stage_calls("msg.send.route"), before + 1);
}
