// The clipboard on GTK: one write and one read back of a short text, from an engine task as the
// commands run, through the main queue to GTK's CLIPBOARD selection (goal: at most 5 ms a round).
// Run by hand under an X display: xvfb-run -a -s "-screen 0 1920x1200x24" env NO_AT_BRIDGE=1
// build/bin/bench_clipboard. The bench's main thread is the GTK thread: it runs GTK's events and
// the main queue until the round is done.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/fail.h"
#include "desktop/native-views/clipboard.h"
#include "desktop/native-views/gtk/clipboard_gtk.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"

namespace {

orvex_engine::Task<void> round_trip(std::shared_ptr<orvex_native_views::clipboard::Board> board,
                                    std::shared_ptr<const orvex_clock::Clock> clock, std::string text,
                                    std::atomic<int>* outcome) {
  std::string written = text;
  auto wrote = co_await orvex_native_views::clipboard::write(board, clock, std::move(written));
  auto read = co_await orvex_native_views::clipboard::read(board, clock);
  outcome->store(wrote && read && *read == text ? 1 : 2);
}

void BM_ClipboardWriteRead(benchmark::State& state) {
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    orvex_bench::fail(state, "no X display: run under xvfb-run");
    return;
  }
  orvex_engine::MainQueue queue;
  orvex_engine::Engine engine(2);
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  orvex_native_views::gtk::eval::Post post = [&queue](std::function<void()> step) {
    const bool posted = queue.post(std::move(step));
    g_main_context_wakeup(nullptr);
    return posted;
  };
  auto board = orvex_native_views::gtk::clipboard_board(std::move(post));
  std::size_t n = 0;
  for (auto _ : state) {
    std::atomic<int> outcome{0};
    auto handle = orvex_engine::spawn(engine, round_trip(board, clock, "clipboard text " + std::to_string(n++), &outcome));
    while (outcome.load() == 0) {
      g_main_context_iteration(nullptr, FALSE);
      queue.run_pending();
    }
    handle.get();
    if (outcome.load() != 1) {
      orvex_bench::fail(state, "the text read back was not the text written");
      return;
    }
  }
}
BENCHMARK(BM_ClipboardWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
