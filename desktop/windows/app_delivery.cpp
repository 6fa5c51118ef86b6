#include "desktop/windows/app_delivery.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows::app_delivery {

using orvex_host::host::Host;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The clock a host's waits run on: its registry's, else the system's.
std::shared_ptr<const orvex_clock::Clock> clock_of(Host& host) {
  static const std::shared_ptr<const orvex_clock::Clock> system = std::make_shared<orvex_clock::SystemClock>();
  WindowRegistry* registry = api::win(host);
  return registry != nullptr ? registry->clock_handle() : system;
}

}  // namespace

std::optional<std::string> batch_script(const std::vector<std::string>& messages) {
  if (messages.empty()) return std::nullopt;
  std::size_t size = 2 + messages.size();
  for (const std::string& m : messages) size += m.size();
  std::string array;
  array.reserve(size);
  array.push_back('[');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) array.push_back(',');
    array.append(messages[i]);
  }
  array.push_back(']');

  constexpr std::string_view kHead = "window.__wmDeliverBatch&&window.__wmDeliverBatch(JSON.parse(";
  constexpr std::string_view kTail = "))";
  std::string script;
  script.reserve(kHead.size() + array.size() + array.size() / 8 + 8 + kTail.size());
  script.append(kHead);
  std::string literal;
  literal.reserve(array.size() + array.size() / 8 + 2);
  orvex_json::write_string(literal, array);
  orvex_json::escape_line_separators(literal);
  script.append(literal);
  script.append(kTail);
  return script;
}

// ---- statistics ----

namespace stats {

void Stats::delivered(std::size_t messages) {
  std::lock_guard lock(mu_);
  payloads_ = saturating_add(payloads_, messages);
  batches_ = saturating_add(batches_, 1);
  if (sizes_.size() == kRememberedBatches) sizes_.pop_front();
  sizes_.push_back(messages);
}

void Stats::undelivered() {
  std::lock_guard lock(mu_);
  undelivered_ = saturating_add(undelivered_, 1);
}

orvex_json::Value Stats::report() const {
  std::vector<std::uint64_t> sorted;
  std::uint64_t payloads = 0;
  std::uint64_t batches = 0;
  std::uint64_t undelivered = 0;
  {
    std::lock_guard lock(mu_);
    sorted.assign(sizes_.begin(), sizes_.end());
    payloads = payloads_;
    batches = batches_;
    undelivered = undelivered_;
  }
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  auto percentile = [&](std::size_t p) -> std::uint64_t { return n == 0 ? 0 : sorted[((n - 1) * p) / 100]; };
  orvex_json::Object out;
  out.push_back("payloads", payloads);
  out.push_back("batches", batches);
  out.push_back("p50", percentile(50));
  out.push_back("p95", percentile(95));
  out.push_back("max", n == 0 ? std::uint64_t{0} : sorted.back());
  // Not a member of the delivered figures: batches whose page never took them.
  out.push_back("undelivered", undelivered);
  return orvex_json::Value(std::move(out));
}

}  // namespace stats

// ---- the batcher ----

class Batcher::RunningMark {
 public:
  explicit RunningMark(std::shared_ptr<Batcher> batcher) noexcept : batcher_(std::move(batcher)) {}
  RunningMark(RunningMark&& other) noexcept : batcher_(std::move(other.batcher_)) {}
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  RunningMark& operator=(RunningMark&&) = delete;
  ~RunningMark() {
    if (!batcher_) return;
    std::optional<orvex_engine::OneShotSender<bool>> wake;
    {
      std::lock_guard lock(batcher_->mu_);
      batcher_->state_.flusher_running = false;
      wake = std::move(batcher_->state_.wake);
      batcher_->state_.wake.reset();
    }
  }
  // The loop cleared the mark itself, under the lock.
  void release() noexcept { batcher_.reset(); }

 private:
  std::shared_ptr<Batcher> batcher_;
};

Batcher::Batcher(Token, EngineOf engine_of) : engine_of_(std::move(engine_of)) {}

std::shared_ptr<Batcher> Batcher::create() {
  return create([] { return orvex_engine::Engine::current_or_global(); });
}

std::shared_ptr<Batcher> Batcher::create(EngineOf engine_of) {
  return std::make_shared<Batcher>(Token{}, std::move(engine_of));
}

void Batcher::post(std::shared_ptr<Host> host, std::string window_id, std::string message) {
  if (!host) return;
  std::shared_ptr<const orvex_clock::Clock> clock = clock_of(*host);
  const orvex_clock::SteadyTime now = clock->steady_now();
  const std::uint64_t length = message.size();
  std::size_t dropped = 0;
  std::string dropped_for;
  bool start = false;
  std::optional<orvex_engine::OneShotSender<bool>> wake;
  {
    std::lock_guard lock(mu_);
    State& s = state_;
    if (length > kPendingCapBytes) {
      dropped = 1;
      dropped_for = window_id;
    } else {
      if (!s.pending_since) {
        s.pending_since = now;
        s.clock = std::move(clock);
      }
      auto it = s.pending.find(window_id);
      if (it == s.pending.end()) {
        s.window_order.push_back(window_id);
        it = s.pending.emplace(std::move(window_id), Pending{{}, std::move(host), 0}).first;
      }
      Pending& entry = it->second;
      entry.messages.push_back(std::move(message));
      entry.bytes = saturating_add(entry.bytes, length);
      // Oldest first, never the message just queued (it fits on its own).
      while (entry.bytes > kPendingCapBytes) {
        entry.bytes -= entry.messages.front().size();
        entry.messages.pop_front();
        if (++dropped == 1) dropped_for = it->first;
      }
      if (entry.bytes >= kFlushNowBytes && !s.flush_now) {
        s.flush_now = true;
        wake = std::move(s.wake);
        s.wake.reset();
      }
      if (!s.flusher_running) {
        s.flusher_running = true;
        start = true;
      }
    }
  }
  if (dropped > 0) {
    ORVEX_LOG_WARN(kLogTarget, "app delivery: dropped {} message(s) for window {}: its pending text passed {} bytes",
                   dropped, dropped_for, kPendingCapBytes);
  }
  if (wake) wake->send(true);
  if (start) start_flusher();
}

void Batcher::start_flusher() {
  orvex_engine::Engine* engine = engine_of_ ? engine_of_() : nullptr;
  if (engine == nullptr) {
    bool first = false;
    {
      std::lock_guard lock(mu_);
      state_.flusher_running = false;
      first = !std::exchange(state_.start_failed, true);
    }
    // Messages keep being queued (within the cap) and go once a later post finds an engine.
    if (first) ORVEX_LOG_ERROR(kLogTarget, "app delivery: could not start the flusher: no engine to run it on");
    return;
  }
  {
    std::lock_guard lock(mu_);
    state_.start_failed = false;
  }
  // Detached: the loop ends by itself once nothing is pending.
  RunningMark mark(shared_from_this());
  orvex_engine::JoinHandle<void> flusher =
      orvex_engine::spawn(*engine, flush_loop(shared_from_this(), std::move(mark)));
}

orvex_engine::Task<void> Batcher::flush_loop(std::shared_ptr<Batcher> self, RunningMark mark) {
  for (;;) {
    std::vector<Batch> batches;
    std::optional<orvex_engine::OneShotReceiver<bool>> woken;
    std::shared_ptr<const orvex_clock::Clock> clock;
    std::optional<orvex_clock::SteadyTime> until;
    {
      std::lock_guard lock(self->mu_);
      State& s = self->state_;
      if (!s.pending_since) {
        s.flusher_running = false;
        mark.release();
        co_return;
      }
      clock = s.clock;
      const orvex_clock::SteadyTime due = *s.pending_since + kFlushWindow;
      if (s.flush_now || clock->steady_now() >= due) {
        s.pending_since.reset();
        s.clock.reset();
        s.flush_now = false;
        s.wake.reset();
        IdMap<Pending> taken = std::exchange(s.pending, {});
        std::vector<std::string> order = std::exchange(s.window_order, {});
        batches.reserve(order.size());
        for (std::string& id : order) {
          auto it = taken.find(id);
          if (it == taken.end()) continue;
          Batch batch;
          batch.messages.assign(std::make_move_iterator(it->second.messages.begin()),
                                std::make_move_iterator(it->second.messages.end()));
          batch.host = std::move(it->second.host);
          batch.window_id = std::move(id);
          batches.push_back(std::move(batch));
        }
      } else {
        auto [sender, receiver] = orvex_engine::one_shot<bool>();
        s.wake.emplace(std::move(sender));
        woken.emplace(std::move(receiver));
        until = due;
      }
    }
    if (woken) {
      // Woken early by a window crossing the flush-now size, or at the end of the window.
      (void)co_await woken->wait(*clock, until);
      continue;
    }
    for (Batch& batch : batches) co_await self->deliver(std::move(batch));
  }
}

orvex_engine::Task<void> Batcher::deliver(Batch batch) {
  std::optional<std::string> script = batch_script(batch.messages);
  if (!script) co_return;
  const std::size_t count = batch.messages.size();
  const auto started = std::chrono::steady_clock::now();
  bool taken = false;
  std::expected<std::string, ApiError> label = get_content_webview(*batch.host, batch.window_id);
  std::shared_ptr<orvex_native_views::NativeViews> views = label ? api::views(*batch.host) : nullptr;
  if (views != nullptr) {
    const std::optional<std::string> page_world;
    constexpr orvex_native_views::Gesture quiet = orvex_native_views::Gesture::Without;
    orvex_native_views::EvalAnswer answer =
        co_await views->evaluate(std::move(*label), std::move(*script), page_world, quiet);
    taken = answer.has_value() && answer->has_value();
  }
  orvex_telemetry::perf::record("ui.app.deliver", std::chrono::steady_clock::now() - started);
  if (taken) {
    stats_.delivered(count);
  } else {
    stats_.undelivered();
  }
}

std::size_t Batcher::pending_messages(std::string_view window_id) const {
  std::lock_guard lock(mu_);
  auto it = state_.pending.find(window_id);
  return it == state_.pending.end() ? 0 : it->second.messages.size();
}

std::uint64_t Batcher::pending_bytes(std::string_view window_id) const {
  std::lock_guard lock(mu_);
  auto it = state_.pending.find(window_id);
  return it == state_.pending.end() ? 0 : it->second.bytes;
}

// ---- the process's batcher ----

namespace {

std::mutex BATCHER_MU;
std::shared_ptr<Batcher> BATCHER;  // guarded by BATCHER_MU; made on the first post

std::shared_ptr<Batcher> batcher(bool make) {
  std::lock_guard lock(BATCHER_MU);
  if (!BATCHER && make) BATCHER = Batcher::create();
  return BATCHER;
}

}  // namespace

void post(std::shared_ptr<Host> host, std::string window_id, std::string message) {
  batcher(true)->post(std::move(host), std::move(window_id), std::move(message));
}

orvex_json::Value report() {
  std::shared_ptr<Batcher> made = batcher(false);
  if (made) return made->stats().report();
  const stats::Stats none;
  return none.report();
}

orvex_json::Value report_for(std::string_view) { return report(); }

}  // namespace orvex_windows::windows::app_delivery
