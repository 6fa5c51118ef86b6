// Package terminal output reaching the package, against the terminal manager's own delivery: a
// line typed into `cat` in a real pseudo-terminal (echo off) comes back as output, which
// - ours: the package terminal's relay records as a trace, queues as a "ptyData" request, and the
//   request pump of a real package isolate hands to the package's `onPtyData` (which answers with
//   an empty `app.pty.write`, the sign the round is over);
// - peer: a plain sink route of the same terminal manager receives.
// Rounds alternate. Counters: ours_/sink_ p50 and p99 of a round in milliseconds, ratio_p50, and
// over_p50_ms, ours minus the sink's at p50 (goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/isolate.h"
#include "desktop/app-host/pty.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/manager.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace {

using orvex_apps::running::RunningApp;
using orvex_json::Value;
using std::chrono::milliseconds;

constexpr std::string_view kCommand = "stty -echo; exec cat";

// Counts of something that happened, waited for from the benchmark's thread.
class Counter {
 public:
  void bump() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, milliseconds limit = milliseconds(10'000)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// The test host with a real terminal manager; each "pty.write" the package makes counts a round.
class TerminalEnv : public orvex_testing::FakeAppHostEnv {
 public:
  orvex_terminal::pty::PtyManager terminals;
  Counter heard;

  std::expected<void, std::string> pty_open(std::string pty_id, PtySink sink, std::optional<std::string> cwd,
                                            std::optional<std::string> command, bool agent,
                                            std::vector<std::pair<std::string, std::string>> env) override {
    orvex_terminal::pty::SinkRoute route = std::move(sink);
    return terminals.open_with_env(std::move(pty_id), std::move(route), std::move(cwd), std::move(command), agent,
                                   std::move(env));
  }
  void pty_write(std::string_view pty_id, std::string_view data) override { (void)terminals.write(pty_id, data); }
  void pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) override {
    (void)terminals.resize(pty_id, cols, rows);
  }
  bool pty_close(std::string_view pty_id) override {
    terminals.close(pty_id);
    return true;
  }
  void release_ptys(orvex_apps::running::Ptys& ptys) override { orvex_app_host::pty::release(*this, ptys); }
  void trace(std::string_view, std::string_view event, const Value&) override {
    if (event == "pty.write") heard.bump();
  }
};

// Each complete line the terminal prints is answered with an empty write.
constexpr std::string_view kPackage = R"(
let pending = "";
app.define({
  commands: { open: (opts: any) => app.pty.open(opts).ptyId },
  onPtyData: ({ ptyId, data }: { ptyId: string; data: string }) => {
    pending += data;
    let end = pending.indexOf("\n");
    while (end >= 0) {
      pending = pending.slice(end + 1);
      app.pty.write(ptyId, "");
      end = pending.indexOf("\n");
    }
  },
});
)";

void BM_OutputToOnPtyData(benchmark::State& state) {
  static auto* engine = new orvex_engine::Engine(2);  // kept: its workers outlive main's return
  const orvex_testing::TempDir home{"orvex-bench-app-pty"};
  setenv("HOME", home.path().c_str(), 1);
  setenv("SHELL", "/bin/bash", 1);
  auto settings = orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  (void)settings->update([](orvex_settings::settings::Settings& s) { s.approved_permissions["term"] = {"pty"}; });
  auto env = std::make_shared<TerminalEnv>();
  env->fake_host->set_settings(settings.get());
  auto written = orvex_testing::packages::write(
      home.path() / "apps", "term", std::string(kPackage),
      orvex_json::Object{{"permissions", orvex_json::read(R"({"pty": true})").value()}});
  if (!written) return orvex_bench::fail(state, "the package could not be written");
  auto started = orvex_engine::block_on(
      *engine, orvex_app_host::spawn(env, written->manifest, written->folder, std::nullopt, "term@global"));
  if (!started) return orvex_bench::fail(state, "the package did not start");
  std::shared_ptr<RunningApp> app = *started;

  auto opened = orvex_engine::block_on(
      *engine, app->send("command", "open", Value(orvex_json::Object{{"command", Value(std::string(kCommand))}}),
                         std::nullopt));
  if (!opened || !opened->is_string()) return orvex_bench::fail(state, "the package terminal did not open");
  const std::string ours_id = opened->as_string();

  // The peer: the same manager, a plain sink that counts complete lines.
  auto lines = std::make_shared<Counter>();
  auto buffer = std::make_shared<std::string>();
  orvex_terminal::pty::SinkRoute sink = [lines, buffer](orvex_terminal::pty::PtyEvent event) {
    if (event.kind != orvex_terminal::pty::PtyEvent::Kind::Output) return;
    buffer->append(event.text);
    for (std::size_t end = buffer->find('\n'); end != std::string::npos; end = buffer->find('\n')) {
      buffer->erase(0, end + 1);
      lines->bump();
    }
  };
  const std::string peer_id = "bench-sink";
  if (!env->terminals.open_with_env(peer_id, std::move(sink), std::nullopt, std::string(kCommand), false, {})) {
    return orvex_bench::fail(state, "the sink terminal did not open");
  }

  // Both terminals settle first: a few lines through each before the timing starts.
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const std::size_t ours_before = env->heard.count();
    (void)env->terminals.write(ours_id, "warm\n");
    ok &= env->heard.wait_for(ours_before + 1);
    const std::size_t peer_before = lines->count();
    (void)env->terminals.write(peer_id, "warm\n");
    ok &= lines->wait_for(peer_before + 1);
  }
  if (!ok) return orvex_bench::fail(state, "the terminals did not answer");

  std::vector<double> ours_ms;
  std::vector<double> sink_ms;
  bool ours_first = true;
  int n = 0;
  for (auto _ : state) {
    const std::string line = "line-" + std::to_string(++n) + "\n";
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms,
        [&] {
          const std::size_t before = env->heard.count();
          (void)env->terminals.write(ours_id, line);
          ok &= env->heard.wait_for(before + 1);
        },
        sink_ms,
        [&] {
          const std::size_t before = lines->count();
          (void)env->terminals.write(peer_id, line);
          ok &= lines->wait_for(before + 1);
        });
  }
  if (!ok) orvex_bench::fail(state, "a line did not come back");
  const double ours_p50 = orvex_bench::percentile(ours_ms, 50);
  const double sink_p50 = orvex_bench::percentile(sink_ms, 50);
  orvex_bench::report_pair_ms(state, ours_ms, "sink_", sink_ms);
  state.counters["over_p50_ms"] = ours_p50 - sink_p50;

  env->terminals.close(peer_id);
  env->release_ptys(*app->ptys());
  app->terminate();
}
BENCHMARK(BM_OutputToOnPtyData)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
