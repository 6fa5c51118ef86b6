// The span API on the path of every traced command: opening and closing a span inside a context
// (goal: under 1 µs including the hand-over to the recorder), the inert span outside any trace,
// reading the current context, a root that is opened and ended without being kept, and a fresh
// trace id.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"

namespace trace = orvex_telemetry::trace;

namespace {

// A root to hang spans under, replaced every 1000 spans (outside the timing) so that every span
// is appended to its trace rather than counted as one over the cap of 2000.
class Rooted {
 public:
  Rooted() { reroot(); }
  ~Rooted() { trace::detail::current_slot().exchange(nullptr); }

  void reroot() {
    root_.reset();
    root_.emplace(trace::begin(trace::TraceKind::Task, "bench.root", trace::fresh_id("bench"), trace::Labels{}));
    ctx_ = *root_->ctx();
    trace::detail::current_slot().exchange(std::make_shared<const trace::TraceCtx>(ctx_));
  }
  const trace::TraceCtx& ctx() const { return ctx_; }

  // Counts one span; every 1000th replaces the root, outside the timing.
  void count(benchmark::State& state) {
    if (++spans_ < 1000) return;
    state.PauseTiming();
    spans_ = 0;
    reroot();
    state.ResumeTiming();
  }

 private:
  std::optional<trace::Root> root_;
  trace::TraceCtx ctx_;
  int spans_ = 0;
};

void BM_SpanOpenCloseInContext(benchmark::State& state) {
  Rooted rooted;
  for (auto _ : state) {
    rooted.count(state);
    trace::SpanGuard g = trace::span("bench.step");
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_SpanOpenCloseInContext);

void BM_SpanWithLabelsInContext(benchmark::State& state) {
  Rooted rooted;
  for (auto _ : state) {
    rooted.count(state);
    trace::SpanGuard g = trace::span_in(rooted.ctx(), "bench.step");
    g.add_labels(trace::Labels{.model = std::string("model-1"), .step = 3});
  }
}
BENCHMARK(BM_SpanWithLabelsInContext);

void BM_InertSpanOutsideAContext(benchmark::State& state) {
  for (auto _ : state) {
    trace::SpanGuard g = trace::span("bench.inert");
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_InertSpanOutsideAContext);

void BM_CurrentInsideAContext(benchmark::State& state) {
  Rooted rooted;
  for (auto _ : state) benchmark::DoNotOptimize(trace::current());
}
BENCHMARK(BM_CurrentInsideAContext);

void BM_CurrentOutsideAContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(trace::current());
}
BENCHMARK(BM_CurrentOutsideAContext);

// A fixed duration of 0 is never slower than the name's recent traces, so only the one in ten
// that sampling keeps is rendered.
void BM_RootOpenEndNotKept(benchmark::State& state) {
  for (auto _ : state) {
    trace::Root root = trace::begin(trace::TraceKind::Workbench, "bench.unkept", "bench-unkept", trace::Labels{});
    root.set_duration_ms(0.0);
  }
}
BENCHMARK(BM_RootOpenEndNotKept);

// Fresh trace ids, 1, 10 and 100 in a row: the id a root opened outside any trace gets.
void BM_FreshId(benchmark::State& state) {
  const std::int64_t ids = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < ids; ++i) benchmark::DoNotOptimize(trace::fresh_id("pkg"));
  }
  state.SetItemsProcessed(state.iterations() * ids);
  state.counters["per_item_us"] =
      benchmark::Counter(static_cast<double>(state.iterations() * ids) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FreshId)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
