// How soon the assistant is woken for a posted message: from `post` returning to the chat being
// handed the wake turn, with the debounce and the floor between turns at 0, over a task database
// (on the real disk) that holds 500 pending messages and 50 run receipts for the assistant. Beside
// it, composing the notice alone over the same mail, the bulk of that road. Each iteration's time
// is one message's; the counters give the median and p95 over the iterations. Goal: the wake's p95
// at most 1.5 times compose's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/notice.h"
#include "desktop/inbox/wake.h"
#include "desktop/settings/store.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

using orvex_json::Value;
using Clock = std::chrono::steady_clock;

constexpr int kPendingMail = 500;
constexpr int kReceipts = 50;

orvex_engine::Task<std::expected<Value, std::string>> carried() { co_return Value(orvex_json::Object{}); }

constexpr const char* kNews = "The nightly build failed on the linker step.";

rurodi_inbox::inbox::NewInboxEvent for_the_assistant(std::string kind, std::string sender, std::string body) {
  rurodi_inbox::inbox::NewInboxEvent event;
  event.kind = std::move(kind);
  event.workspace_id = "global";
  event.sender = std::move(sender);
  event.recipient = "system";
  event.body = std::move(body);
  return event;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(benchmark::State& state, const std::vector<double>& seconds) {
  if (seconds.empty()) return;
  state.counters["p50_us"] = benchmark::Counter(percentile(seconds, 0.5) * 1e6);
  state.counters["p95_us"] = benchmark::Counter(percentile(seconds, 0.95) * 1e6);
}

struct Fixture {
  orvex_testing::TempDir dir{"orvex-inbox-wake-bench"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(dir.path() / "tasks.db");
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  orvex_engine::Engine engine{2};

  std::mutex mu;
  std::condition_variable turned;
  Clock::time_point turned_at;
  std::size_t turns = 0;

  Fixture() {
    orvex_engine::Engine::install(engine);
    host->set_settings(settings.get());
    orvex_inbox::wake::WakeState& wake = host->wake_state();
    wake.debounce = wake.debounce_live = wake.turn_floor = wake.turn_floor_live = std::chrono::milliseconds(0);
    host->set_chat_send([this](std::string, bool) {
      {
        std::lock_guard lock(mu);
        turned_at = Clock::now();
        ++turns;
      }
      turned.notify_all();
      return carried();
    });

    const rurodi_inbox::store::inbox::InboxStore inbox(store->db());
    for (int i = 0; i < kPendingMail + kReceipts; ++i) {
      rurodi_inbox::inbox::NewInboxEvent event =
          i < kPendingMail ? for_the_assistant("message", "console", "Mail number " + std::to_string(i))
                           : for_the_assistant("job_done", "orvex", "");
      if (i >= kPendingMail) {
        event.payload = orvex_json::read(R"({"jobId": "chat-)" + std::to_string(1000 + i) + R"(", "ok": true})").value();
      }
      (void)inbox.post_inbox_event_recorded(event, {}).value();
    }
    // One wake turn first, so that every iteration finds the mail as every later wake does: what
    // was told once is older now.
    wake_for_one();
  }

  // Posts one message that asks for a wake; answers the seconds until the chat was handed the
  // turn, once that turn was judged; none when the post failed or no turn came within 20 s.
  std::optional<double> wake_for_one() {
    orvex_wm_types::post::PostArgs args;
    args.to = "system";
    args.body = kNews;
    args.wake = true;
    std::size_t before = 0;
    {
      std::lock_guard lock(mu);
      before = turns;
    }
    // A stamp of its own: the notice reads the newest 500 of the mail.
    host->manual_clock().advance(std::chrono::milliseconds(1));
    auto posted = orvex_inbox::inbox::post(*host, "console", args);
    const Clock::time_point start = Clock::now();
    if (!posted) return std::nullopt;
    Clock::time_point at;
    {
      std::unique_lock lock(mu);
      if (!turned.wait_for(lock, std::chrono::seconds(20), [&] { return turns > before; })) return std::nullopt;
      at = turned_at;
    }
    const std::string id = *posted->string_at("id");
    while (!host->wake_state().with_told([&](const std::set<std::string>& told) { return told.contains(id); })) {
      std::this_thread::yield();
    }
    return std::chrono::duration<double>(at - start).count();
  }
};

// Times `one` per iteration (its seconds, or none when it failed for the reason `failure`) and
// reports the median and p95.
template <class One>
void measure(benchmark::State& state, One one, const char* failure) {
  std::vector<double> seconds;
  for (auto _ : state) {
    const std::optional<double> took = one();
    if (!took) {
      orvex_bench::fail(state, failure);
      break;
    }
    seconds.push_back(*took);
    state.SetIterationTime(*took);
  }
  report(state, seconds);
}

void BM_PostToWakeTurn(benchmark::State& state) {
  Fixture f;
  measure(state, [&] { return f.wake_for_one(); }, "the post failed or no wake turn followed");
}
BENCHMARK(BM_PostToWakeTurn)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ComposeNotice(benchmark::State& state) {
  Fixture f;
  const rurodi_inbox::store::inbox::InboxStore inbox(f.store->db());
  measure(
      state,
      [&]() -> std::optional<double> {
        // As in a wake: one new message beside the mail told before.
        f.host->manual_clock().advance(std::chrono::milliseconds(1));
        (void)inbox.post_inbox_event_recorded(for_the_assistant("message", "console", kNews), {}).value();
        const Clock::time_point start = Clock::now();
        const std::optional<orvex_inbox::wake::notice::Notice> notice = orvex_inbox::wake::notice::compose(*f.host, false);
        if (!notice) return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - start).count();
      },
      "no notice");
}
BENCHMARK(BM_ComposeNotice)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
