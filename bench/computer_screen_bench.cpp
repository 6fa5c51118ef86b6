// Full-screen computer use on the real GTK layer (WebKitGTK views, 20 browser windows open,
// bench/windows_gtk_host.h) with the X11 poster installed as the windowed program installs it, in
// one run under an X display (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_computer_screen).
// Each pair alternates which goes first; times in milliseconds.
//   - left_click: `computer.leftClick` at a point of the last screenshot (the full-control gate,
//     the frame, the screen point, the point's guard, the front check, the click) beside the real
//     input layer's own click at the same screen point: goal "ratio_p95" at most 1.2 and
//     "ours_p95_ms" at most 3;
//   - screenshot: `computer.screenshot` of the main window at scale 0.5 beside the screenshot
//     tools' capture of the main window and its shrink: goal "ratio_p95" at most 1.2 and
//     "ours_p95_ms" at most 120;
//   - batch: `computer.batch` of 10 `mouseMove` steps beside 10 single `computer.mouseMove`
//     commands: goal "ratio_p95" at most 1.2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/computer-use/computer/screen/commands.h"
#include "desktop/computer-use/computer/screen/input.h"
#include "desktop/computer-use/computer/screen/view.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/json/read.h"

namespace {

namespace screen = orvex_computer_use::computer::screen;
namespace session = orvex_computer_use::computer::session;
using orvex_bench::gtk::fail_unless;
using orvex_bench::windows_gtk::run;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using World = orvex_bench::windows_gtk::World;

constexpr std::string_view kBench = "computer screen bench";
constexpr int kWarmup = 5;
const Caller kCaller = Caller::Task{"computer-screen-bench"};

World* g_world = nullptr;

Value json(const std::string& text) {
  auto parsed = orvex_json::read(text);
  return parsed ? *parsed : Value();
}

// A blocking call on a thread of its own while the main thread runs the loop, as the blocking pool
// runs it; seconds.
template <class Work>
double on_thread(World& world, Work work) {
  std::atomic<bool> done{false};
  const auto start = orvex_bench::windows_gtk::Clock::now();
  std::thread worker([&] {
    work();
    set_and_wake(done);
  });
  orvex_bench::windows_gtk::loop_until([&] { return done.load(); }, world.bench);
  worker.join();
  return orvex_bench::gtk::seconds_since(start);
}

// Full control with a grant, and a first screenshot for the frame.
void prepare(benchmark::State& state, World& world) {
  session::with(kCaller.address(), [](session::Session& s) {
    s.full_control = true;
    s.granted.insert("orvex");
  });
  // Real input needs the workbench in front; the bench's X server has no window manager to give it.
  // The loop turns until the X server has given it the focus, however long a loaded machine takes
  // (the command's own look, a few tries 40 ms apart, is for a window already on its way).
  auto& real = orvex_computer_use::input::platform::real_input(*world.host);
  orvex_computer_use::input::hard::platform::activate(real);
  orvex_bench::windows_gtk::loop_until([&] { return orvex_computer_use::input::hard::platform::frontmost(real); },
                                       world.bench);
  auto [forward, waited] = run(world, orvex_computer_use::input::hard::bring_forward(real));
  (void)waited;
  fail_unless(state, forward.has_value(), "the workbench did not come to the front");
  auto [shot, seconds] = run(world, screen::screenshot(*world.host, kCaller, kCaller.address(), Value(orvex_json::Object{})));
  (void)seconds;
  fail_unless(state, shot.has_value(), "no first screenshot");
}

// Points on the canvas away from every window, so that the clicks land on no page.
Value point_json(int i) { return json(R"({"coordinate": [)" + std::to_string(1300 + i % 40) + ", 860]}"); }

void BM_LeftClickBesideHardClick(benchmark::State& state) {
  World& world = *g_world;
  prepare(state, world);
  auto& real = orvex_computer_use::input::platform::real_input(*world.host);
  const auto origin = orvex_windows::windows::main_window_origin(*world.host);
  fail_unless(state, origin.has_value(), "no main window origin");
  std::vector<double> ours;
  std::vector<double> bare;
  int i = 0;
  const auto ours_click = [&] {
    const Value at = point_json(i);
    const auto start = orvex_bench::windows_gtk::Clock::now();
    auto answer = screen::click(*world.host, kCaller.address(), at, "left", 1);
    const double took = orvex_bench::gtk::seconds_since(start);
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return took;
  };
  const auto bare_click = [&] {
    const orvex_computer_use::input::platform::ScreenPoint at{origin->x + 1300 + i % 40, origin->y + 860};
    const auto start = orvex_bench::windows_gtk::Clock::now();
    auto clicked = orvex_computer_use::input::hard::click(real, "left", 1, {}, at);
    const double took = orvex_bench::gtk::seconds_since(start);
    if (!clicked) orvex_bench::fail(state, clicked.error().message.c_str());
    return took;
  };
  for (int w = 0; w < kWarmup; ++w) ours_click(), bare_click();
  orvex_bench::alternating(
      state, [&] { ours.push_back(ours_click()); }, [&] { bare.push_back(bare_click()); },
      [&] {
        ++i;
        orvex_bench::windows_gtk::loop_until([] { return true; }, world.bench);  // the events drain
      });
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_LeftClickBesideHardClick)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenshotBesideCaptureAndShrink(benchmark::State& state) {
  World& world = *g_world;
  prepare(state, world);
  const Value half = json(R"({"scale": 0.5})");
  std::vector<double> ours;
  std::vector<double> bare;
  Value last;
  const auto shot = [&] {
    auto [answer, seconds] = run(world, screen::screenshot(*world.host, kCaller, kCaller.address(), half));
    if (!answer) {
      orvex_bench::fail(state, answer.error().message.c_str());
      return 0.0;
    }
    if (const Value* image = answer->find("image"); image != nullptr && image->is_object()) {
      std::filesystem::remove(*image->string_at("path"));
    }
    last = std::move(*answer);
    return seconds;
  };
  const auto separate = [&] {
    bool failed = false;
    const double took = on_thread(world, [&] {
      auto captured = orvex_windows::screenshot::capture_main_window(*world.host, kCaller, std::nullopt);
      if (!captured) {
        failed = true;
        return;
      }
      auto size = orvex_windows::screenshot::png_size(*captured);
      auto shrunk = orvex_windows::screenshot::shrink(*world.host, kCaller, *captured, std::nullopt, "bench-",
                                                      size ? size->width / 2 : 1);
      std::filesystem::remove(*captured);
      if (shrunk) std::filesystem::remove(*shrunk);
      failed = !shrunk;
    });
    if (failed) orvex_bench::fail(state, "the bare capture failed");
    return took;
  };
  for (int w = 0; w < kWarmup; ++w) shot(), separate();
  if (const Value* frame = last.find("frame")) {
    state.counters["frame_width"] = frame->find("width")->to_f64().value_or(0);
    state.counters["frame_height"] = frame->find("height")->to_f64().value_or(0);
  }
  orvex_bench::alternating(
      state, [&] { ours.push_back(shot()); }, [&] { bare.push_back(separate()); });
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_ScreenshotBesideCaptureAndShrink)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchOfTenMovesBesideTenCommands(benchmark::State& state) {
  World& world = *g_world;
  prepare(state, world);
  std::string steps;
  for (int i = 0; i < 10; ++i) {
    steps += std::string(i ? ", " : "") + R"({"action": "mouseMove", "coordinate": [)" + std::to_string(1300 + i) +
             ", 860]}";
  }
  const Value batch = json(R"({"actions": [)" + steps + "]}");
  std::vector<double> ours;
  std::vector<double> bare;
  const auto batched = [&] {
    auto [answer, seconds] = run(world, screen::batch(*world.host, kCaller, kCaller.address(), batch));
    if (!answer || *answer->string_at("result") != "success") orvex_bench::fail(state, "the batch did not succeed");
    return seconds;
  };
  const auto singles = [&] {
    double total = 0;
    for (int i = 0; i < 10; ++i) {
      auto [answer, seconds] = run(world, screen::run(*world.host, kCaller, kCaller.address(), "computer.mouseMove",
                                                      point_json(i)));
      if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
      total += seconds;
    }
    return total;
  };
  for (int w = 0; w < kWarmup; ++w) batched(), singles();
  orvex_bench::alternating(
      state, [&] { ours.push_back(batched()); }, [&] { bare.push_back(singles()); });
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_BatchOfTenMovesBesideTenCommands)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-computer-screen-home", [](const std::filesystem::path& home) {
    World world(home, kBench);
    orvex_windows::screenshot::CaptureShell capture;
    capture.set(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(world.views));
    world.host->put_state(capture);
    orvex_computer_use::input::platform::RealInput real(std::make_shared<orvex_clock::SystemClock>());
    world.host->put_state(real);
    orvex_computer_use::gtk::install_real_input(*world.host, world.views, world.window);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    session::forget(kCaller.address());
  });
}
