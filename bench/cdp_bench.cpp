// The headless page against the real Chromium of this machine, each operation beside the bare
// DevTools commands it comes down to, on the same pipe and page, alternating within each iteration
// (bench/paired.h):
//   - `eval_js` of "1+1", warm, beside a bare Runtime.evaluate: goal "ratio" at most 1.2 and
//     "p95_ms" at most 2;
//   - `go_to` of an nginx page, warm, beside a bare Page.navigate followed by a wait for the page's
//     load in the page itself: goal "ratio" at most 1.2;
//   - `screenshot` of the 800 × 600 viewport beside a bare Page.captureScreenshot, its Base64
//     decoded and written to a file: goal "ratio" at most 1.2;
//   - a cold start (a new profile) up to the first `content`, beside a bare Chromium started on
//     the pipe up to its first answer: goal "first_content_ms" at most 1500.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "desktop/browser/cdp/cdp.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

using namespace std::chrono_literals;
using orvex_browser::cdp::Access;
using orvex_browser::cdp::Cdp;
using orvex_browser::cdp::Page;
using orvex_json::Object;
using orvex_json::Value;
using Clock = std::chrono::steady_clock;

Access person() { return Access{.reach = {.person = true, .named = {}}}; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double p95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::ranges::sort(samples);
  return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

// One warm page for a whole benchmark.
struct Warm {
  Warm() : cdp(Cdp::create({.temp = tmp.path()})) {
    auto made = orvex_engine::block_on(engine, cdp->ensure_page(std::nullopt, person()));
    if (!made) throw std::runtime_error(made.error().message);
    page = *made;
  }
  ~Warm() { orvex_engine::block_on(engine, cdp->shutdown()); }

  Value bare(std::string method, Value params) {
    auto reply = orvex_engine::block_on(engine, page->connection->call(std::move(method), std::move(params), page->session));
    if (!reply.result) throw std::runtime_error(reply.result.error());
    return std::move(*reply.result);
  }

  orvex_testing::TempDir tmp;
  orvex_engine::Engine engine{2};
  std::shared_ptr<Cdp> cdp;
  std::shared_ptr<Page> page;
};

void BM_EvalJsBesideBareEvaluate(benchmark::State& state) {
  Warm warm;
  std::vector<double> ours;
  const auto eval = [&] {
    const auto start = Clock::now();
    auto answer = orvex_engine::block_on(warm.engine, warm.cdp->eval_js("1+1", person()));
    ours.push_back(ms(Clock::now() - start));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
  };
  const auto bare = [&] {
    (void)warm.bare("Runtime.evaluate", Value(Object{{"expression", "1+1"}, {"returnByValue", true}, {"awaitPromise", true}}));
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, eval, bare);
  state.counters["p95_ms"] = p95(ours);
}
BENCHMARK(BM_EvalJsBesideBareEvaluate)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_GotoBesideBareNavigate(benchmark::State& state) {
  orvex_testing::Nginx nginx;
  std::string body = "<!doctype html><title>bench</title>";
  for (int i = 0; i < 50; ++i) body += "<p>Paragraph " + std::to_string(i) + " of an ordinary page.</p>";
  orvex_testing::write_file(nginx.root() / "a.html", body);
  orvex_testing::write_file(nginx.root() / "b.html", body);
  Warm warm;
  bool flip = false;
  const auto go = [&] {
    flip = !flip;
    auto answer = orvex_engine::block_on(warm.engine, warm.cdp->go_to(nginx.url(flip ? "/a.html" : "/b.html"), person()));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
  };
  const auto bare = [&] {
    flip = !flip;
    (void)warm.bare("Page.navigate", Value(Object{{"url", nginx.url(flip ? "/a.html" : "/b.html")}}));
    // The new document has committed: its load, from inside the page.
    (void)warm.bare("Runtime.evaluate",
                    Value(Object{{"expression",
                                  "new Promise((r) => document.readyState === 'complete' ? r(1) : "
                                  "addEventListener('load', () => r(1)))"},
                                 {"awaitPromise", true},
                                 {"returnByValue", true}}));
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, go, bare);
}
BENCHMARK(BM_GotoBesideBareNavigate)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ScreenshotBesideBareCapture(benchmark::State& state) {
  Warm warm;
  (void)orvex_engine::block_on(warm.engine,
                               warm.cdp->eval_js("document.body.innerHTML = '<h1>Bench</h1><p>' + 'text '.repeat(500)", person()));
  const std::filesystem::path folder = warm.tmp.path() / "bare";
  std::filesystem::create_directories(folder);
  const auto ours = [&] {
    auto shot = orvex_engine::block_on(warm.engine, warm.cdp->screenshot());
    if (!shot) orvex_bench::fail(state, shot.error().message.c_str());
  };
  const auto bare = [&] {
    const Value captured = warm.bare("Page.captureScreenshot", Value(Object{{"format", "png"}}));
    const auto bytes = orvex_text::base64_decode(*captured.string_at("data"));
    const std::filesystem::path file = folder / (orvex_hash::Uuid::new_v4().to_string() + ".png");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    (void)orvex_fs::write_all(fd, *bytes);
    ::close(fd);
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
}
BENCHMARK(BM_ScreenshotBesideBareCapture)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ColdStartToFirstContent(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  std::vector<double> first_content;
  std::vector<double> first_answer;
  for (auto _ : state) {
    orvex_testing::TempDir tmp;
    {
      const std::shared_ptr<Cdp> cdp = Cdp::create({.temp = tmp.path()});
      const auto start = Clock::now();
      auto content = orvex_engine::block_on(engine, cdp->content());
      first_content.push_back(ms(Clock::now() - start));
      if (!content) orvex_bench::fail(state, content.error().message.c_str());
      orvex_engine::block_on(engine, cdp->shutdown());
    }
    {
      // Bare Chromium with the same command line, up to its answer to the first command.
      auto executable = orvex_browser::cdp::find_executable(orvex_browser::cdp::process_environment());
      auto profile = orvex_browser::cdp::make_profile(tmp.path());
      orvex_browser::cdp::LaunchConfig config{.profile = *profile, .headless = true, .no_sandbox = ::geteuid() == 0};
      const auto start = Clock::now();
      auto connection = orvex_browser::cdp::Connection::start(
          orvex_process::Spawn{.program = *executable, .args = orvex_browser::cdp::launch_args(config)}, nullptr);
      auto version = orvex_engine::block_on(engine, (*connection)->call("Browser.getVersion", Value(Object{})));
      first_answer.push_back(ms(Clock::now() - start));
      orvex_engine::block_on(engine, (*connection)->close(3s));
    }
  }
  std::ranges::sort(first_content);
  std::ranges::sort(first_answer);
  state.counters["first_content_ms"] = first_content[first_content.size() / 2];
  state.counters["bare_first_answer_ms"] = first_answer[first_answer.size() / 2];
}
BENCHMARK(BM_ColdStartToFirstContent)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
