// The runtime layer's fixed costs on every code-mode run: a bare V8 isolate made, running `1+1`
// and disposed of, against a runtime made with one op, calling it once and dropped; the cost of one
// op call inside a live runtime, synchronous and asynchronous, beside the bare hand-off between two
// threads that bounds the asynchronous one; and `code.run` of `return 1+1` end to end through the
// dispatcher.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <v8.h>

#include <unistd.h>

#include "bench/fail.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/spin.h"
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
      orvex_bench::fail(state, "the runtime failed");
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
      orvex_bench::fail(state, "the runtime failed");
      return;
    }
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_SyncOpCall);

// An asynchronous op's round trip: the call, the task on the engine, the completion posted back
// and the promise settled by the event loop, one after the other. With `here`, the op's first step
// (which has its answer at once) runs on the isolate's thread as it is called.
void async_op_round_trip(benchmark::State& state, bool here) {
  orvex_engine::Engine engine(2);
  const auto later = [](OpArgs&) -> std::expected<orvex_engine::Task<OpResult>, OpError> { return answer_later(); };
  Extension extension{.name = "bench", .ops = {here ? Op::async_here("op_later", later) : Op::async("op_later", later)},
                      .scripts = {}};
  auto runtime = Runtime::create(RuntimeOptions{.extensions = {std::move(extension)}, .engine = &engine});
  const std::string chain =
      "(async () => { for (let i = 0; i < " + std::to_string(kBatch) + "; i++) await __ops.op_later(); })();";
  for (auto _ : state) {
    if (!runtime || !(*runtime)->execute_script("<bench>", chain) || !(*runtime)->run_event_loop()) {
      orvex_bench::fail(state, "the runtime failed");
      return;
    }
  }
  state.counters["per_op"] = per_op(state, kBatch);
}
void BM_AsyncOpRoundTrip(benchmark::State& state) { async_op_round_trip(state, false); }
BENCHMARK(BM_AsyncOpRoundTrip)->UseRealTime();
void BM_AsyncOpFirstStepHereRoundTrip(benchmark::State& state) { async_op_round_trip(state, true); }
BENCHMARK(BM_AsyncOpFirstStepHereRoundTrip)->UseRealTime();

// The floor under an op's round trip: one thread hands a value to another and waits for it back,
// each waking the other through a mutex and a condition variable, as the engine's queue and the
// isolate's task queue do. An async op costs two such wake-ups today (the task onto a worker, the
// completion back to the isolate): twice this figure is what no rework of the hand-off beats
// without running the op's step on the isolate's own thread.
void BM_ThreadHandOffRoundTrip(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable changed;
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stop || sent != answered; });
      if (stop) return;
      answered = sent;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::unique_lock lock(mu);
      ++sent;
      changed.notify_all();
      changed.wait(lock, [&] { return answered == sent; });
    }
  }
  {
    const std::lock_guard lock(mu);
    stop = true;
  }
  changed.notify_all();
  peer.join();
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_ThreadHandOffRoundTrip)->UseRealTime();

// The same round trip with both sides spinning (`orvex_engine::spin_until`, as the engine's workers
// and the isolate's op wait do) before they park: while both threads are busy, a hand-off is a
// cache-line transfer rather than a wake-up. A side parks only after the spin found nothing; the
// other side wakes it then, through the condition variable, after seeing it counted as asleep.
void BM_ThreadHandOffRoundTripSpinning(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable changed;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> answered{0};
  std::atomic<int> asleep{0};
  std::atomic<bool> stop{false};
  // Waits until `ready`, spinning first, then asleep on the condition variable.
  const auto wait_for = [&](auto ready) {
    if (orvex_engine::spin_until(ready)) return;
    std::unique_lock lock(mu);
    asleep.fetch_add(1);
    changed.wait(lock, ready);
    asleep.fetch_sub(1);
  };
  // Wakes a side that went to sleep; the value it waits for was stored (seq_cst) before.
  const auto wake = [&] {
    if (asleep.load() == 0) return;
    { const std::lock_guard lock(mu); }
    changed.notify_all();
  };
  std::thread peer([&] {
    std::uint64_t seen = 0;
    for (;;) {
      wait_for([&] { return stop.load() || sent.load() != seen; });
      if (stop.load()) return;
      seen = sent.load();
      answered.store(seen);
      wake();
    }
  });
  std::uint64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      sent.store(++round);
      wake();
      wait_for([&] { return answered.load() == round; });
    }
  }
  stop.store(true);
  wake();
  peer.join();
  state.counters["per_op"] = per_op(state, kBatch);
}
BENCHMARK(BM_ThreadHandOffRoundTripSpinning)->UseRealTime();

// `code.run` of `return 1+1` end to end through the dispatcher: transpile, isolate, bootstrap,
// result; the core lives in a temporary profile.
void BM_CodeRunOnePlusOne(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvex-bench-code-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "profile");
  setenv("VAVOVEZ_ER_SETTINGS", (dir / "profile" / "settings.json").c_str(), 1);
  setenv("DOZAVUZ_IZ_ERIZE_RE", (dir / "tasks.sqlite").c_str(), 1);
  orvex_engine::Engine engine(4);
  orvex_engine::Engine::install(engine);
  auto core = orvex_desktop::api::Core::new_arc_with_secrets(
      orvex_settings::settings::SettingsStore::empty(dir / "profile" / "settings.json"),
      std::shared_ptr<orvex_host::secrets::Secrets>(
          new orvex_host::secrets::Secrets(dir / "profile" / "secrets.json", std::nullopt, nullptr)));
  const orvex_json::Value args(orvex_json::Object{{"source", "return 1+1"}});
  for (auto _ : state) {
    auto answer = orvex_engine::block_on(
        engine, orvex_desktop::api::Core::dispatch_as(core, orvex_wm_types::caller::Caller::External{}, "code.run", args));
    if (!answer) {
      orvex_bench::fail(state, answer.error().message.c_str());
      break;
    }
  }
  core.reset();
  engine.shutdown();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CodeRunOnePlusOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
