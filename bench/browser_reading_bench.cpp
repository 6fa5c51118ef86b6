// The browser tools that read and fill pages, in a browser window of the real GTK layer
// (WebKitGTK views, the page half injected as in the program) with 20 browser windows open
// (bench/windows_gtk_host.h), against nginx on this machine, in one run under an X display
// (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_browser_reading). Each pair alternates
// within each iteration; times in milliseconds.
//   - readPage of a page of 2,000 elements beside a bare quiet evaluation of the same page-half
//     walk: goal "ratio_p95" at most 1.3 and "ours_p95_ms" at most 30;
//   - find over those 2,000 elements: goal "ours_p95_ms" at most 20;
//   - getPageText of a page of 1 MB of text: goal "ours_p95_ms" at most 25;
//   - fileUpload of a file just under 10 MiB, staged into the page, beside bare evaluations of the
//     same stage and setFiles calls: goal "ratio" at most 1.5 and "ours_p50_ms" at most 400;
//   - navigate with its load wait beside a bare navigation polled every millisecond until the new
//     document is complete: goal "ours_p50_ms" at most "bare_p50_ms" + 50 (one poll).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/browser/browser_parity/args.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/reading.h"
#include "desktop/browser/browser_parity/filling.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/browser_parity/uploads.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

using orvex_bench::gtk::fail_unless;
using orvex_bench::gtk::percentile;
using orvex_bench::gtk::seconds_since;
using orvex_bench::windows_gtk::go;
using orvex_bench::windows_gtk::run;
using orvex_bench::windows_gtk::set_and_wake;
using orvex_host::host::Host;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;
using World = orvex_bench::windows_gtk::World;
using Clock = std::chrono::steady_clock;
namespace bp = orvex_browser::browser_parity;

constexpr std::string_view kBench = "browser reading bench";
constexpr int kWarmup = 5;

World* g_world = nullptr;
orvex_testing::Nginx* g_nginx = nullptr;

bp::args::TabRef tab_of(const std::string& id) { return bp::args::TabRef{id}; }

std::string big_page() {
  std::string page = "<!doctype html><title>Big</title><main>";
  for (int i = 0; i < 400; ++i) {
    page += "<section><h2>Part " + std::to_string(i) + "</h2><p>Words of part " + std::to_string(i) +
            " <a href='/x" + std::to_string(i) + "'>a link</a></p><button>Do " + std::to_string(i) + "</button></section>";
  }
  return page + "<label>Search <input id=q></label></main>";
}

std::string text_page() {
  std::string page = "<!doctype html><title>Text</title><main>";
  for (int i = 0; page.size() < 1000000; ++i) {
    page += "<p>Paragraph " + std::to_string(i) + " holds ordinary words of ordinary text, as pages have them.</p>";
  }
  return page + "</main>";
}

void BM_ReadPageBesideBareWalk(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[0];
  fail_unless(state, go(world, id, g_nginx->url("/big.html")), "the big page did not load");
  const std::string script = bp::page::script("readPage", {Value(orvex_json::Object{{"filter", "all"},
                                                                                     {"depth", nullptr},
                                                                                     {"refId", nullptr},
                                                                                     {"maxChars", 1000000}})});
  std::vector<double> ours;
  std::vector<double> bare;
  const auto read = [&] {
    bp::args::ReadPageArgs args;
    args.tab_id = tab_of(id);
    args.max_chars = 1000000;
    auto [answer, seconds] = run(world, bp::reading::read_page(*world.host, Caller::Console{}, false, std::move(args)));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  const auto walk = [&] {
    auto [answer, seconds] = run(world, orvex_windows::quiet_eval::browser(*world.host, id, script));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  {
    bp::args::ReadPageArgs args;
    args.tab_id = tab_of(id);
    args.max_chars = 1000000;
    auto [answer, seconds] = run(world, bp::reading::read_page(*world.host, Caller::Console{}, false, std::move(args)));
    (void)seconds;
    const Value* nodes = answer ? answer->find("nodes") : nullptr;
    if (nodes == nullptr || nodes->to_u64().value_or(0) < 2000) {
      std::fprintf(stderr, "%s\n", answer ? orvex_json::to_string(*answer).substr(0, 300).c_str() : answer.error().message.c_str());
      orvex_bench::fail(state, "the tree is not the big page's");
      return;
    }
    state.counters["nodes"] = static_cast<double>(*nodes->to_u64());
  }
  for (int i = 0; i < kWarmup; ++i) read(), walk();
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours.push_back(read());
      bare.push_back(walk());
    } else {
      bare.push_back(walk());
      ours.push_back(read());
    }
    ours_first = !ours_first;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_ReadPageBesideBareWalk)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindOverTwoThousandElements(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[0];
  fail_unless(state, go(world, id, g_nginx->url("/big.html")), "the big page did not load");
  std::vector<double> ours;
  for (auto _ : state) {
    bp::args::FindArgs args{.tab_id = tab_of(id), .query = "search field"};
    auto [answer, seconds] = run(world, bp::reading::find(*world.host, Caller::Console{}, false, std::move(args)));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    ours.push_back(seconds);
  }
  orvex_bench::gtk::report(state, "ours_", ours);
}
BENCHMARK(BM_FindOverTwoThousandElements)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageTextOfOneMegabyte(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[0];
  fail_unless(state, go(world, id, g_nginx->url("/text.html")), "the text page did not load");
  std::vector<double> ours;
  std::vector<double> bare;
  for (auto _ : state) {
    bp::args::TextArgs args{.tab_id = tab_of(id), .max_chars = 2000000};
    auto [answer, seconds] = run(world, bp::reading::page_text(*world.host, Caller::Console{}, false, std::move(args)));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    ours.push_back(seconds);
    // The engine's own text of the same element, brought back the same way.
    auto [text, bare_seconds] =
        run(world, orvex_windows::quiet_eval::browser(*world.host, id, "return document.querySelector('main').innerText"));
    if (!text) orvex_bench::fail(state, text.error().message.c_str());
    bare.push_back(bare_seconds);
  }
  orvex_bench::gtk::report(state, "ours_", ours);
  orvex_bench::gtk::report(state, "bare_", bare);
}
BENCHMARK(BM_PageTextOfOneMegabyte)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileUploadBesideBareStages(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[0];
  fail_unless(state, go(world, id, g_nginx->url("/upload.html")), "the upload page did not load");
  const std::string bytes(10485760 - 4096, 'u');
  auto written = bp::files_adapter::write_scratch("bench-upload.bin", bytes);
  if (!written) {
    orvex_bench::fail(state, written.error().message.c_str());
    return;
  }
  // The file input's ref, as an agent finds it.
  bp::args::FindArgs find_args{.tab_id = tab_of(id), .query = "file upload"};
  auto [found, unused] = run(world, bp::reading::find(*world.host, Caller::Console{}, false, std::move(find_args)));
  (void)unused;
  const Value* matches = found ? found->find("matches") : nullptr;
  if (matches == nullptr || !matches->is_array() || matches->as_array().empty()) {
    orvex_bench::fail(state, "no file input found");
    return;
  }
  const std::string ref = *matches->as_array()[0].string_at("ref");
  const std::string base64 = orvex_text::base64_encode(bytes);

  std::vector<double> ours;
  std::vector<double> bare;
  int n = 0;
  const auto upload = [&] {
    bp::args::FileUploadArgs args{.tab_id = tab_of(id), .paths = {written->string()}, .ref = ref};
    auto [answer, seconds] = run(world, bp::filling::file_upload(*world.host, Caller::Console{}, false, std::move(args)));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  const auto stages = [&] {
    const std::string stage = "bare" + std::to_string(n++);
    auto calls = [](std::shared_ptr<Host> host, std::string id, std::string stage, const std::string& base64,
                    std::string ref) -> orvex_engine::Task<bool> {
      for (std::size_t at = 0; at < base64.size(); at += 1048576) {
        const std::string script = bp::page::script("stage", {Value(stage), Value(base64.substr(at, 1048576))});
        if (!co_await orvex_windows::quiet_eval::browser(*host, id, script)) co_return false;
      }
      const std::string set = bp::page::script(
          "setFiles", {Value(orvex_json::Object{{"ref", ref},
                                                {"files", orvex_json::Array{Value(orvex_json::Object{
                                                              {"stage", stage}, {"name", "bench-upload.bin"},
                                                              {"type", "application/octet-stream"}})}}})});
      co_return static_cast<bool>(co_await orvex_windows::quiet_eval::browser(*host, id, set));
    };
    auto [ok, seconds] = run(world, calls(world.host, id, stage, base64, ref));
    if (!ok) orvex_bench::fail(state, "a bare stage failed");
    return seconds;
  };
  upload();
  stages();
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours.push_back(upload());
      bare.push_back(stages());
    } else {
      bare.push_back(stages());
      ours.push_back(upload());
    }
    ours_first = !ours_first;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_FileUploadBesideBareStages)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NavigateBesideBareLoad(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[1];
  std::vector<double> ours;
  std::vector<double> bare;
  bool flip = false;
  const auto next = [&] {
    flip = !flip;
    return g_nginx->url(flip ? "/a.html" : "/b.html");
  };
  const auto navigate = [&] {
    bp::args::NavigateArgs args{.url = next(), .tab_id = tab_of(id)};
    auto [answer, seconds] = run(world, bp::reading::navigate(*world.host, Caller::Console{}, std::move(args)));
    if (!answer || answer->find("loading") != nullptr) orvex_bench::fail(state, "a navigation did not load");
    return seconds;
  };
  const auto load = [&] {
    auto go_and_poll = [](std::shared_ptr<Host> host, std::string id, std::string url) -> orvex_engine::Task<bool> {
      if (!orvex_windows::windows::browser_navigate(*host, id, url)) co_return false;
      for (int i = 0; i < 10000; ++i) {
        auto state = co_await orvex_windows::quiet_eval::browser(
            *host, id, "return document.readyState === 'complete' && location.href");
        const Value* value = state ? state->find("value") : nullptr;
        if (value != nullptr && value->is_string() && value->as_string() == url) co_return true;
        co_await orvex_engine::sleep_for(std::chrono::milliseconds(1));
      }
      co_return false;
    };
    auto [ok, seconds] = run(world, go_and_poll(world.host, id, next()));
    if (!ok) orvex_bench::fail(state, "a bare navigation did not load");
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) navigate(), load();
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours.push_back(navigate());
      bare.push_back(load());
    } else {
      bare.push_back(load());
      ours.push_back(navigate());
    }
    ours_first = !ours_first;
  }
  orvex_bench::gtk::report(state, "ours_", ours);
  orvex_bench::gtk::report(state, "bare_", bare);
}
BENCHMARK(BM_NavigateBesideBareLoad)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-browser-reading-home", [](const std::filesystem::path& home) {
    orvex_testing::Nginx nginx;
    orvex_testing::write_file(nginx.root() / "big.html", big_page());
    orvex_testing::write_file(nginx.root() / "text.html", text_page());
    orvex_testing::write_file(nginx.root() / "upload.html",
                              std::string("<!doctype html><title>Upload</title><label>Attach <input type=file id=f></label>"));
    orvex_testing::write_file(nginx.root() / "a.html", std::string("<!doctype html><title>A</title><p>a</p>"));
    orvex_testing::write_file(nginx.root() / "b.html", std::string("<!doctype html><title>B</title><p>b</p>"));
    g_nginx = &nginx;
    World world(home, kBench);
    bp::State state;
    world.host->put_state(state);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    g_nginx = nullptr;
  });
}
