// Delivery of a running package's messages to the page of its window.
//
// The desktop wiring posts each message here (any thread; `post` only queues it). Messages for a
// window are collected for at most 16 ms after the first one arrives, or less once the window's
// pending text reaches 4 MiB, and then handed to the page in one script, evaluated quietly (no
// user gesture) in the page's own world of the window's content web view, that calls the page's
// `window.__wmDeliverBatch` with all of them in posting order. Batches of different windows go in
// the order in which the windows first had pending messages.
//
// The flusher is an engine task that waits on the clock of the posting host's registry; it exists
// only while something is pending, so a quiet system costs nothing. It hands the batches over one
// at a time and waits for each page's answer, so that a batch is counted as delivered only when
// its page took the script: a missing window or view, a refused evaluation or no answer counts the
// batch as undelivered. A window's pending text is capped at 16 MiB, the oldest messages dropped
// first, so that nothing grows without bound while no flusher runs or a page is slow to answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/value.h"

namespace orvex_engine {
class Engine;
}
namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::app_delivery {

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::app_delivery";
// How long the first pending message waits for others to join it.
inline constexpr std::chrono::milliseconds kFlushWindow{16};
// A window's pending text from which its messages go at once.
inline constexpr std::uint64_t kFlushNowBytes = 0x400000;
// The most pending text one window keeps; past it the oldest messages are dropped.
inline constexpr std::uint64_t kPendingCapBytes = 0x1000000;
// How many batch sizes the statistics remember for the percentiles.
inline constexpr std::size_t kRememberedBatches = 256;

// The script that hands `messages` (each one JSON text) to the page in one call:
// "window.__wmDeliverBatch&&window.__wmDeliverBatch(JSON.parse(" + L + "))", L being the text
// "[" + m1 + "," + m2 + … + "]" as a JSON string literal (U+2028 and U+2029 escaped too). None for
// no messages.
std::optional<std::string> batch_script(const std::vector<std::string>& messages);

namespace stats {

// What the flusher handed over: delivered messages and batches, the sizes of the latest 256
// delivered batches, and the batches that did not reach their page. Any thread.
class Stats {
 public:
  void delivered(std::size_t messages);
  void undelivered();
  // {"payloads", "batches", "p50", "p95", "max", "undelivered"}: the percentile p of the sorted
  // remembered sizes is the one at index ((n − 1) × p) / 100, 0 when none is remembered.
  orvex_json::Value report() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t payloads_ = 0;     // saturating; guarded by mu_
  std::uint64_t batches_ = 0;      // guarded by mu_
  std::uint64_t undelivered_ = 0;  // guarded by mu_
  std::deque<std::uint64_t> sizes_;  // oldest first; guarded by mu_
};

}  // namespace stats

// One window's messages, taken out for one flush.
struct Batch {
  std::string window_id;
  std::vector<std::string> messages;
  std::shared_ptr<orvex_host::host::Host> host;
};

// The pending messages of every window and the flusher that delivers them. The process keeps one
// (`post`, `report`); tests make their own.
class Batcher : public std::enable_shared_from_this<Batcher> {
 public:
  // Where the flusher runs: asked each time one has to start; none means none can start.
  using EngineOf = std::function<orvex_engine::Engine*()>;

  // The flusher on the calling thread's engine, else the process's.
  static std::shared_ptr<Batcher> create();
  static std::shared_ptr<Batcher> create(EngineOf engine_of);

  // Queues one message for the window and returns at once. The message goes with the host given
  // with the window's first pending message.
  void post(std::shared_ptr<orvex_host::host::Host> host, std::string window_id, std::string message);

  const stats::Stats& stats() const noexcept { return stats_; }

  // What is pending now: the window's messages and their bytes (0 for a window with none).
  std::size_t pending_messages(std::string_view window_id) const;
  std::uint64_t pending_bytes(std::string_view window_id) const;

  struct Token {};
  Batcher(Token, EngineOf engine_of);

 private:
  struct Pending {
    std::deque<std::string> messages;
    std::shared_ptr<orvex_host::host::Host> host;
    std::uint64_t bytes = 0;  // saturating
  };
  struct State {
    std::optional<orvex_clock::SteadyTime> pending_since;
    // The clock the pending time was taken on (the registry's of the host that posted first).
    std::shared_ptr<const orvex_clock::Clock> clock;
    std::vector<std::string> window_order;
    IdMap<Pending> pending;
    bool flush_now = false;
    bool flusher_running = false;
    bool start_failed = false;  // the last try to start the flusher failed (logged once)
    // The sleeping flusher's wake-up, while it sleeps.
    std::optional<orvex_engine::OneShotSender<bool>> wake;
  };
  // Clears the running mark when the flusher's frame goes without having cleared it (its engine
  // stopped), so that the next post starts a new one.
  class RunningMark;

  static orvex_engine::Task<void> flush_loop(std::shared_ptr<Batcher> self, RunningMark mark);
  orvex_engine::Task<void> deliver(Batch batch);
  void start_flusher();

  EngineOf engine_of_;
  mutable std::mutex mu_;
  State state_;  // guarded by mu_
  stats::Stats stats_;
};

// ---- the process's batcher ----

// Queues one message for the window's page (the batcher is made on the first post).
void post(std::shared_ptr<orvex_host::host::Host> host, std::string window_id, std::string message);
// The process's delivery statistics (all 0 before the first post).
orvex_json::Value report();
// `report` in the form of the performance report's hook (the key is not looked at): what the
// start-up installs as `orvex_telemetry::hooks::APP_DELIVERY_REPORT`.
orvex_json::Value report_for(std::string_view key);

}  // namespace orvex_windows::windows::app_delivery
