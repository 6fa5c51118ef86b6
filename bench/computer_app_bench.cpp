// Background computer use in a browser window of the real GTK layer (WebKitGTK views) with 20
// browser windows open (bench/windows_gtk_host.h), maximised in its 1440×900 main window, on a
// form page served by nginx on this machine, in one run under an X display
// (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_computer_app). Each pair alternates
// which goes first; times in milliseconds unless said.
//   - screenshot: `computer.appScreenshot` of the window (the capture script in both pages, the
//     element list stored, the picture taken and the visible text read) beside the window capture
//     of the screenshot tools plus the capture script evaluated bare in the page: goal "ratio_p95"
//     at most 1.3 and "ours_p95_ms" at most 150;
//   - click: `computer.appClick` by element index beside the light click of page input at the
//     same point: goal "ratio_p95" at most 1.2 and "ours_p95_ms" at most 8;
//   - type: `computer.appType` of 1,000 characters into a field: goal "ours_p95_ms" at most 12;
//   - element_at: the smallest element under a point among 200 (microseconds): goal at most 2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/paired.h"
#include "bench/windows_gtk_host.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/computer-use/computer/app.h"
#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/json/read.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

namespace computer = orvex_computer_use::computer;
namespace elements = computer::elements;
using orvex_bench::gtk::fail_unless;
using orvex_bench::windows_gtk::go;
using orvex_bench::windows_gtk::run;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using World = orvex_bench::windows_gtk::World;

constexpr std::string_view kBench = "computer app bench";
constexpr int kWarmup = 5;
const Caller kCaller = Caller::Task{"computer-app-bench"};

World* g_world = nullptr;
orvex_testing::Nginx* g_nginx = nullptr;

// 300 buttons, links and fields in a wrapping grid with a paragraph of text, the form a model
// works through; one wide field for typing.
std::string form_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Form</title><style>"
      "main{display:flex;flex-wrap:wrap;gap:2px}main>*{width:60px;height:18px;font:11px sans-serif;margin:0}"
      "#long{width:600px}</style></head><body><input id=\"long\" aria-label=\"Long\"><main>";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0: page += "<button>Do " + n + "</button>"; break;
      case 1: page += "<a href=\"/item/" + n + "\">Item " + n + "</a>"; break;
      default: page += "<input aria-label=\"Field " + n + "\">"; break;
    }
  }
  return page + "</main><p>Every field above takes a short answer.</p></body></html>";
}

Value args_of(const std::string& id, std::string rest = "") {
  std::string text = R"({"app": "browser", "windowId": ")" + id + "\"";
  if (!rest.empty()) text += ", " + rest;
  auto parsed = orvex_json::read(text + "}");
  return parsed ? *parsed : Value();
}

std::pair<orvex_wm_types::error::Result<Value>, double> command(World& world, const std::string& name, Value args) {
  return run(world, computer::app::run(*world.host, kCaller, kCaller.address(), name, std::move(args)));
}

// The window capture of the screenshot tools, on a thread of its own as the blocking pool runs it.
double capture_bare(World& world, const std::string& id) {
  std::atomic<bool> done{false};
  std::string error;
  const auto start = orvex_bench::windows_gtk::Clock::now();
  std::thread worker([&] {
    auto shot = orvex_windows::screenshot::capture_window(*world.host, kCaller, id, std::nullopt);
    if (!shot) error = shot.error().message;
    else std::filesystem::remove(shot->path);
    set_and_wake(done);
  });
  orvex_bench::windows_gtk::loop_until([&] { return done.load(); }, world.bench);
  worker.join();
  return error.empty() ? orvex_bench::gtk::seconds_since(start) : -1;
}

// The index of the first element with that title in the answer's inline lines.
std::optional<std::uint64_t> index_of(const Value& shot, std::string_view title) {
  const Value* lines = shot.find("elements");
  if (lines == nullptr || !lines->is_array()) return std::nullopt;
  for (const Value& line : lines->as_array()) {
    if (!line.is_string() || line.as_string().find("\"" + std::string(title) + "\"") == std::string::npos) continue;
    return std::stoull(line.as_string().substr(1));
  }
  return std::nullopt;
}

struct Window {
  std::string id;
};

Window& prepared() {
  static Window window = [] {
    World& world = *g_world;
    Window w{world.open_ids[0]};
    if (!go(world, w.id, g_nginx->url("/form.html"))) std::abort();
    orvex_windows::windows::maximize(*world.host, w.id);
    const std::string grant[] = {"orvex.browser"};
    computer::session::grant(kCaller.address(), grant, {});
    return w;
  }();
  return window;
}

void BM_AppScreenshotBesideCaptureAndScript(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = prepared().id;
  const std::string script = elements::capture_js();
  std::vector<double> ours;
  std::vector<double> bare;
  Value last;
  const auto screenshot = [&] {
    auto [answer, seconds] = command(world, "computer.appScreenshot", args_of(id));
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
    const double captured = capture_bare(world, id);
    auto [answer, seconds] = run(world, orvex_windows::quiet_eval::browser(*world.host, id, script));
    if (!answer || captured < 0) orvex_bench::fail(state, "the bare capture failed");
    return captured + seconds;
  };
  for (int i = 0; i < kWarmup; ++i) screenshot(), separate();
  fail_unless(state, last.find("image") != nullptr && last.find("image")->is_object(), "the screenshot had no picture");
  if (const Value* frame = last.find("frame")) {
    state.counters["frame_width"] = frame->find("width")->to_f64().value_or(0);
    state.counters["frame_height"] = frame->find("height")->to_f64().value_or(0);
  }
  orvex_bench::alternating(
      state, [&] { ours.push_back(screenshot()); }, [&] { bare.push_back(separate()); });
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_AppScreenshotBesideCaptureAndScript)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppClickBesideLightClick(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = prepared().id;
  auto [shot, took] = command(world, "computer.appScreenshot", args_of(id));
  (void)took;
  fail_unless(state, shot.has_value(), "no screenshot");
  const std::optional<std::uint64_t> index = index_of(*shot, "Do 0");
  fail_unless(state, index.has_value(), "no button in the screenshot");
  const std::optional<elements::Element> button = [&]() -> std::optional<elements::Element> {
    auto capture = computer::session::capture_of(kCaller.address(), id);
    for (const elements::Element& e : capture ? capture->elements : std::vector<elements::Element>{}) {
      if (e.index == *index) return e;
    }
    return std::nullopt;
  }();
  fail_unless(state, button.has_value(), "the button is not in the session");
  const orvex_computer_use::input::CanvasPoint page_point =
      orvex_computer_use::input::light::frame_to_content(*world.host, id, button->x, button->y);
  const std::string summary = R"("elementIndex": )" + std::to_string(*index) + R"(, "actionSummary": "Presses it")";
  std::vector<double> ours;
  std::vector<double> bare;
  const auto click = [&] {
    auto [answer, seconds] = command(world, "computer.appClick", args_of(id, summary));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  const auto light = [&] {
    auto [answer, seconds] = run(world, orvex_computer_use::input::light::pointer(*world.host, id, "click", "left", 1,
                                                                                  page_point, false));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) click(), light();
  orvex_bench::alternating(
      state, [&] { ours.push_back(click()); }, [&] { bare.push_back(light()); });
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_AppClickBesideLightClick)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppTypeThousandCharacters(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = prepared().id;
  auto [shot, took] = command(world, "computer.appScreenshot", args_of(id));
  (void)took;
  fail_unless(state, shot.has_value(), "no screenshot");
  const std::optional<std::uint64_t> index = index_of(*shot, "Long");
  fail_unless(state, index.has_value(), "no field in the screenshot");
  std::string text;
  for (int i = 0; text.size() < 1000; ++i) text += "word" + std::to_string(i % 10) + " ";
  text.resize(1000);
  const std::string rest = R"("elementIndex": )" + std::to_string(*index) + R"(, "mode": "replace", "text": ")" + text +
                           R"(", "actionSummary": "Types the answer")";
  std::vector<double> ours;
  for (int i = 0; i < kWarmup; ++i) (void)command(world, "computer.appType", args_of(id, rest));
  for (auto _ : state) {
    auto [answer, seconds] = command(world, "computer.appType", args_of(id, rest));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    else if (answer->find("length")->to_f64().value_or(0) != 1000) orvex_bench::fail(state, "the field did not take it all");
    ours.push_back(seconds);
  }
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_AppTypeThousandCharacters)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 elements in a grid of nested boxes: rows of buttons inside row containers, as a capture of
// a form holds them.
void BM_ElementAtOverTwoHundred(benchmark::State& state) {
  const std::string key = "element-at-bench";
  computer::session::WindowCapture capture;
  capture.frame_width = 1440;
  capture.frame_height = 900;
  for (std::uint64_t i = 0; i < 200; ++i) {
    elements::Element e;
    e.index = i;
    e.role = i % 10 == 0 ? "AXGroup" : "AXButton";
    e.x = 40 + static_cast<double>(i % 10) * 70;
    e.y = 20 + static_cast<double>(i / 10) * 40;
    e.width = i % 10 == 0 ? 700 : 60;
    e.height = i % 10 == 0 ? 36 : 30;
    if (i % 10 == 0) e.x = 355;
    capture.elements.push_back(std::move(e));
  }
  computer::session::with(key, [&](computer::session::Session& s) { s.captures["w"] = capture; });
  double x = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    const double px = 40 + std::fmod(x, 700);
    const double py = 20 + std::fmod(x * 0.37, 780);
    if (auto hit = computer::session::element_at(key, "w", px, py)) found += hit->index;
    x += 13;
  }
  benchmark::DoNotOptimize(found);
  computer::session::forget(key);
}
BENCHMARK(BM_ElementAtOverTwoHundred)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-computer-app-home", [](const std::filesystem::path& home) {
    orvex_testing::Nginx nginx;
    orvex_testing::write_file(nginx.root() / "form.html", form_page());
    g_nginx = &nginx;
    World world(home, kBench);
    orvex_browser::browser_parity::State state;
    world.host->put_state(state);
    orvex_windows::screenshot::CaptureShell capture;
    capture.set(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(world.views));
    world.host->put_state(capture);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    g_nginx = nullptr;
  });
}
