// The runtime layer's fixed costs on every code-mode run: a bare V8 isolate made, running `1+1`
// and disposed of, against a runtime made with one op, calling it once and dropped; then the cost
// of one op call inside a live runtime, synchronous and asynchronous.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <v8.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/platform.h"
#include "libs/platform/v8/runtime.h"

namespace {

using namespace orvex_v8;

constexpr int kBatch = 1000;

benchmark::Counter per_op(benchmark::State& state, int batch) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

Extension one_op() {
  return Extension{
      .name = "bench", .ops = {Op::sync("op_answer", [](OpArgs&) -> OpResult { return 1.0; })}, .scripts = {}};
}

orvex_engine::Task<OpResult> answer_later() { co_return Value(1.0); }

void BM_BareIsolateOnePlusOne(benchmark::State& state) {
  initialize();
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  for (auto _ : state) {
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator.get();
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
      const v8::Isolate::Scope isolate_scope(isolate);
      const v8::HandleScope handles(isolate);
      const v8::Local<v8::Context> context = v8::Context::New(isolate);
      const v8::Context::Scope context_scope(context);
      const v8::Local<v8::Script> script =
          v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "1+1")).ToLocalChecked();
      benchmark::DoNotOptimize(script->Run(context).ToLocalChecked()->Int32Value(context).FromJust());
    }
    dispose_isolate(isolate);
  }
}
BENCHMARK(BM_BareIsolateOnePlusOne)->Unit(benchmark::kMicrosecond);

void BM_RuntimeOneSyncOpCall(benchmark::State& state) {
  for (auto _ : state) {
    auto runtime = Runtime::create(RuntimeOptions{.max_heap_bytes = 64 << 20, .extensions = {one_op()}});
    if (!runtime || !(*runtime)->execute_script("<bench>", "__ops.op_answer()")) {
      state.SkipWithError("the runtime failed");
      return;
    }
  }
}
BENCHMARK(BM_RuntimeOneSyncOpCall)->Unit(benchmark::kMicrosecond);

void BM_SyncOpCall(benchmark::State& state) {
  auto runtime = Runtime::create(RuntimeOptions{.extensions = {one_op()}});
  const std::string loop = "for (let i = 0; i < " + std::to_string(kBatch) + "; i++) __ops.op_answer();";
  for (auto _ : state) {
    if (!runtime || !(*runtime)->execute_script("<bench>", loop)) {
      state.SkipWithError("the runtime failed");
      return;
    }
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_SyncOpCall);

// An asynchronous op's round trip: the call, the task on the engine, the completion posted back
// and the promise settled by the event loop, one after the other.
void BM_AsyncOpRoundTrip(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  Extension extension{
      .name = "bench",
      .ops = {Op::async(
          "op_later", [](OpArgs&) -> std::expected<orvex_engine::Task<OpResult>, OpError> { return answer_later(); })},
      .scripts = {}};
  auto runtime = Runtime::create(RuntimeOptions{.extensions = {std::move(extension)}, .engine = &engine});
  const std::string chain =
      "(async () => { for (let i = 0; i < " + std::to_string(kBatch) + "; i++) await __ops.op_later(); })();";
  for (auto _ : state) {
    if (!runtime || !(*runtime)->execute_script("<bench>", chain) || !(*runtime)->run_event_loop()) {
      state.SkipWithError("the runtime failed");
      return;
    }
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_AsyncOpRoundTrip)->UseRealTime();

}  // namespace
