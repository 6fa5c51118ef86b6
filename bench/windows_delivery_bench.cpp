// Delivery of package messages to one page on the fake native layer (goal: every batch handed to
// the page within 20 ms of its first message, p95). Each iteration posts 10,000 messages of 200
// bytes to one package window, one every 50 µs from one thread (about half a second, so the
// flusher makes a few dozen batches), and waits until the page took all of them. A batch's
// latency runs from the post of its first message to the page's evaluation of its script, both on
// the steady clock; the registry's clock is the system clock, so the flusher's 16 ms are real.
//
// Counters, in milliseconds over all batches of the run: "p50_ms", "p95_ms", "max_ms"; "batches"
// per iteration and "per_batch" messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/app_delivery.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace {

namespace ad = orvex_windows::windows::app_delivery;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessages = 10000;
constexpr std::size_t kMessageBytes = 200;
constexpr std::chrono::microseconds kPace{50};
constexpr std::string_view kMarker = "{\\\"i\\\":";  // how each message begins inside the script

// A message of exactly 200 bytes: {"i":<index>,"p":"xxx…"}.
std::string message(std::size_t index) {
  std::string text = "{\"i\":" + std::to_string(index) + ",\"p\":\"";
  text.append(kMessageBytes - text.size() - 2, 'x');
  text += "\"}";
  return text;
}

std::size_t count_of(const std::string& script) {
  std::size_t n = 0;
  for (std::size_t at = script.find(kMarker); at != std::string::npos; at = script.find(kMarker, at + 1)) ++n;
  return n;
}

double at_quantile(std::vector<double> ms, double q) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
}

struct Page {
  orvex_windows::testing::RegistryHost r;
  std::shared_ptr<orvex_testing::FakeNativeViews> fake = std::make_shared<orvex_testing::FakeNativeViews>();
  std::shared_ptr<orvex_windows::testing::EvalRecorder> views =
      std::make_shared<orvex_windows::testing::EvalRecorder>(fake);
  orvex_windows::api::NativeShell shell;
  orvex_engine::Engine engine{2};
  std::shared_ptr<ad::Batcher> batcher = ad::Batcher::create([this] { return &engine; });

  Page() {
    r.registry = orvex_windows::windows::WindowRegistry::create(std::make_shared<orvex_clock::SystemClock>(),
                                                               &r.main_queue);
    r.host->put_state(r.registry);
    shell.set(views, std::make_shared<orvex_testing::FakeMainWindow>());
    r.host->put_state(shell);
    r.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    fake->set_default_answer(orvex_native_views::EvalAnswer(orvex_json::Value()));
    r.add("P", orvex_desktop_model::WindowKind::App);
    orvex_native_views::ViewSpec spec;
    spec.label = orvex_windows::windows::content_label("P");
    if (!fake->add_child(spec)) throw std::runtime_error("the fake views refused the page");
  }
  ~Page() { engine.shutdown(); }

  std::uint64_t delivered() const {
    const orvex_json::Value report = batcher->stats().report();
    return report.find("payloads")->to_u64().value_or(0);
  }
};

void BM_DeliverToOnePage(benchmark::State& state) {
  Page page;
  std::vector<std::string> messages;
  messages.reserve(kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) messages.push_back(message(i));

  std::vector<double> latencies_ms;
  std::size_t batches = 0;
  std::size_t seen = 0;  // evaluations already read
  std::uint64_t expected = 0;
  for (auto _ : state) {
    std::vector<Clock::time_point> posted(kMessages);
    const Clock::time_point began = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i) {
      const Clock::time_point slot = began + kPace * static_cast<long>(i);
      while (Clock::now() < slot) {
      }
      posted[i] = Clock::now();
      page.batcher->post(page.r.host, "P", messages[i]);
    }
    expected += kMessages;
    while (page.delivered() < expected) std::this_thread::yield();
    const auto evaluations = page.views->evaluations();
    std::size_t first = 0;
    for (std::size_t k = seen; k < evaluations.size(); ++k) {
      const std::size_t n = count_of(evaluations[k].script);
      if (first < kMessages) {
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(evaluations[k].at - posted[first]).count());
      }
      first += n;
      ++batches;
    }
    seen = evaluations.size();
  }
  state.counters["p50_ms"] = at_quantile(latencies_ms, 0.50);
  state.counters["p95_ms"] = at_quantile(latencies_ms, 0.95);
  state.counters["max_ms"] = at_quantile(latencies_ms, 1.0);
  state.counters["batches"] = static_cast<double>(batches) / static_cast<double>(state.iterations());
  state.counters["per_batch"] =
      batches == 0 ? 0 : static_cast<double>(kMessages * state.iterations()) / static_cast<double>(batches);
}
BENCHMARK(BM_DeliverToOnePage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
