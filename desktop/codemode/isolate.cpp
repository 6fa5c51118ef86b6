#include "desktop/codemode/isolate.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "desktop/codemode/heap.h"
#include "desktop/codemode/wm_ext.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_codemode_host::codemode {

namespace {

namespace trace = orvex_telemetry::trace;

// The script runs as the body of an async function, so that a top-level `return` gives its value
// and a top-level `await` works; the tail reports how the body settled.
constexpr std::string_view kHead = "(async () => {\n";
constexpr std::string_view kTail =
    "\n})().then((v) => { globalThis.__ops.op_wm_result(JSON.stringify(v === undefined ? null : v)); }, "
    "(e) => { globalThis.__ops.op_wm_error(String(e && (e.stack || e.message) || e)); });";

// Stops the script when its time is up, unless told first that the run ended. Its thread is a
// plain one, left unnamed.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<orvex_v8::IsolateHandle> handle, std::uint64_t limit_ms)
      : thread_([ended = ended_, timed_out = timed_out_, handle = std::move(handle), limit_ms] {
          orvex_thread::ensure_signal_stack();
          // Nothing in time, or the run's side gone without a word: the time is up. (A limit of 0
          // never gets here: such a run does not start.)
          if (!ended->recv_for(std::chrono::duration<std::uint64_t, std::milli>(limit_ms))) {
            timed_out->store(true);
            handle->terminate();
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stop(); }

  // Tells the watchdog the run ended and waits for its thread; whether it had fired.
  bool stop() {
    if (thread_.joinable()) {
      ended_->try_send(true);
      thread_.join();
    }
    return timed_out_->load();
  }

 private:
  std::shared_ptr<orvex_engine::Channel<bool>> ended_ = std::make_shared<orvex_engine::Channel<bool>>(1);
  std::shared_ptr<std::atomic<bool>> timed_out_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

std::optional<std::string> failure_of(const std::expected<void, std::string>& ran) {
  if (ran) return std::nullopt;
  return ran.error();
}

}  // namespace

std::optional<std::string> execute_in_isolate(IsolateRun run) { return run_in_isolate(std::move(run)).answer; }

IsolateEnded run_in_isolate(IsolateRun run) {
  // The guard is kept alive by the runtime's callback as long as the runtime lives.
  heap::Bounded bounded;
  std::unique_ptr<orvex_v8::Runtime>& runtime = bounded.runtime;
  std::shared_ptr<RunCtx> ctx;
  {
    const auto span = trace::span("isolate.new");
    auto made = heap::make_bounded(orvex_v8::RuntimeOptions{
        .extensions = {wm_ext::ext()},
        .engine = run.engine,
        .snapshot = run.snapshot,
    });
    if (!made) return {"runtime init failed: " + made.error(), nullptr};
    bounded = std::move(*made);
    if (run.handle_sender) run.handle_sender->send(runtime->handle());
    ctx = std::make_shared<RunCtx>(std::move(run.ctx));
    orvex_v8::OpState& state = runtime->op_state();
    state.put(ctx);
    state.put(std::move(run.host));
    state.put(std::move(run.slot));
    state.put(std::move(run.calls));
    state.put(std::move(run.table));
  }

  // No time at all: nothing runs. (The watchdog's thread would stop the isolate at once, but the
  // script could finish before that thread got to it.)
  if (run.time_limit_ms == 0) return {std::string(kTimedOut), std::move(runtime)};
  Watchdog watchdog(runtime->handle(), run.time_limit_ms);

  std::optional<std::string> failure;
  if (run.snapshot == nullptr) {
    const auto span = trace::span("bootstrap");
    const auto booted = runtime->execute_script(kBootstrapName, run.bootstrap);
    if (!booted) failure = "bootstrap failed: " + booted.error();
  }
  {
    auto span = trace::span("execute");
    if (auto at = span.ctx()) ctx->trace = std::move(at);
    if (!failure) {
      std::string wrapped;
      wrapped.reserve(kHead.size() + run.script.size() + kTail.size());
      wrapped.append(kHead).append(run.script).append(kTail);
      failure = failure_of(runtime->execute_script("<wm:script>", wrapped));
      if (!failure) failure = failure_of(runtime->run_event_loop());
      span.set_result(failure ? std::expected<void, std::string>(std::unexpected(*failure))
                              : std::expected<void, std::string>());
    }
  }

  const bool timed_out = watchdog.stop();
  if (bounded.out_of_memory()) failure = std::string(kOutOfMemory);
  else if (timed_out) failure = std::string(kTimedOut);
  return {std::move(failure), std::move(runtime)};
}

}  // namespace orvex_codemode_host::codemode
