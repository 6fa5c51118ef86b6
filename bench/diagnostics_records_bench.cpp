// The diagnostic record rings and the checks that feed the performance report:
// - a mail record pushed on the caller's thread from 8 threads, against serialising the same
//   record and pushing it onto a deque under a bare mutex;
// - 1,000 to 100,000 records through one ring's writer, compactions included, against opening,
//   writing and closing the file once per line;
// - cutting a 1,000-line file to its newest 500, against `tail -n 500 f > t && mv t f`;
// - a stall added while the recorder holds 4,096 recent samples;
// - a kept trace with the Recording sink and file recording on, against no sink;
// - the stacking check of 40 planes, and one glow placement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/kept.h"
#include "bench/percentile.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/perf_reads.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/diagnostics/stalls.h"
#include "desktop/telemetry/glow.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/stacking.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_files.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

orvex_json::Value mail_record(int n) {
  return orvex_json::Object{
      {"at", "2026-01-31T08:15:02.417Z"}, {"id", "msg-" + std::to_string(n)}, {"from", "agent:builder"},
      {"to", "app:notes"},                {"outcome", "slow"},               {"reason", orvex_json::Value()},
      {"attempt", 1},
      {"stagesMs", orvex_json::Object{{"sendRecorded", 0.12}, {"recordedHanded", 1.5}, {"handedDequeued", 140.25},
                                      {"sendDequeued", 141.87}}}};
}

// ---- push on the caller's thread, 8 threads ----

orvex_diagnostics::ring::Ring& push_ring() {
  static orvex_testing::TempDir* dir = [] {
    auto* made = new orvex_testing::TempDir("orvex-bench-ring");
    orvex_bench::remove_at_exit(made->path());
    return made;
  }();
  static orvex_diagnostics::ring::Ring* ring = [] {
    auto* made = new orvex_diagnostics::ring::Ring("mail.jsonl", 500);
    made->attach(dir->path());
    return made;
  }();
  return *ring;
}

struct Bare {
  std::mutex mu;
  std::deque<std::string> lines;
};

Bare& bare() {
  static Bare* the = new Bare();
  return *the;
}

template <class Push>
void timed_pushes(benchmark::State& state, Push push) {
  const orvex_json::Value record = mail_record(state.thread_index());
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    push(record);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}

void BM_RingPush(benchmark::State& state) {
  orvex_diagnostics::ring::Ring& ring = push_ring();
  timed_pushes(state, [&](const orvex_json::Value& record) { ring.push(record); });
  // The writer keeps up between runs: its queue drained, no run meets the last one's backlog.
  if (state.thread_index() == 0) orvex_diagnostics::ring_repository::flush();
}
BENCHMARK(BM_RingPush)->Threads(8)->Iterations(20000)->UseRealTime();

void BM_SerialiseAndBareDequePush(benchmark::State& state) {
  timed_pushes(state, [](const orvex_json::Value& record) {
    std::string line;
    orvex_json::write_value(line, record);
    Bare& b = bare();
    std::lock_guard lock(b.mu);
    if (b.lines.size() >= 500) b.lines.pop_front();
    b.lines.push_back(std::move(line));
  });
}
BENCHMARK(BM_SerialiseAndBareDequePush)->Threads(8)->Iterations(20000)->UseRealTime();

// ---- the writer: 1,000, 10,000 and 100,000 records through one ring ----

// Items processed, and the time per record in microseconds (`spent`: the loop's wall time).
void per_record_us(benchmark::State& state, int records, Clock::duration spent) {
  const auto items = static_cast<double>(state.iterations()) * records;
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  state.counters["per_record_us"] = std::chrono::duration<double, std::micro>(spent).count() / items;
}

// Every 501st record past the first thousand lines cuts the file back to its newest 500, so the
// cuts grow with the records: per_record_us stays flat when the cuts cost what the lines do.
void BM_Writer(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const auto began = Clock::now();
  for (auto _ : state) {
    orvex_testing::TempDir dir("orvex-bench-writer");
    orvex_diagnostics::ring::Ring ring("mail.jsonl", 500);
    ring.attach(dir.path());
    for (int i = 0; i < records; ++i) {
      ring.push(mail_record(i));
      // The queue holds 8,192 jobs: wait for the writer before it would overflow.
      if (i % 4096 == 4095) orvex_diagnostics::ring_repository::flush();
    }
    orvex_diagnostics::ring_repository::flush();
  }
  per_record_us(state, records, Clock::now() - began);
}
BENCHMARK(BM_Writer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenWriteClosePerLine(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) lines.push_back(orvex_json::to_string(mail_record(i)) + "\n");
  const auto began = Clock::now();
  for (auto _ : state) {
    orvex_testing::TempDir dir("orvex-bench-append");
    const fs::path file = dir.path() / "mail.jsonl";
    for (const std::string& line : lines) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
      ::close(fd);
    }
  }
  per_record_us(state, records, Clock::now() - began);
}
BENCHMARK(BM_OpenWriteClosePerLine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- compaction of 1,000 lines to 500 ----

std::string thousand_lines() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += orvex_json::to_string(mail_record(i)) + "\n";
  return text;
}

void BM_Compact1000To500(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-bench-compact");
  const fs::path file = dir.path() / "mail.jsonl";
  const std::string text = thousand_lines();
  for (auto _ : state) {
    state.PauseTiming();
    orvex_testing::write_file(file, text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(orvex_diagnostics::ring_repository::compact(file, 500));
  }
}
BENCHMARK(BM_Compact1000To500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The sync's share: the same rewrite without forcing the bytes to the disk.
void BM_Compact1000To500WithoutSync(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-bench-compact-nosync");
  const fs::path file = dir.path() / "mail.jsonl";
  const fs::path temporary = dir.path() / "mail.jsonl.t";
  const std::string text = thousand_lines();
  for (auto _ : state) {
    state.PauseTiming();
    orvex_testing::write_file(file, text);
    state.ResumeTiming();
    const std::vector<std::string> lines = orvex_diagnostics::ring_repository::read_lines(file);
    std::string kept;
    for (std::size_t i = lines.size() - 500; i < lines.size(); ++i) kept += lines[i] + "\n";
    orvex_testing::write_file(temporary, kept);
    fs::rename(temporary, file);
  }
}
BENCHMARK(BM_Compact1000To500WithoutSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TailAndMove1000To500(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-bench-tail");
  const fs::path file = dir.path() / "mail.jsonl";
  const std::string text = thousand_lines();
  const std::string script = "tail -n 500 '" + file.string() + "' > '" + file.string() + ".t' && mv '" +
                             file.string() + ".t' '" + file.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    orvex_testing::write_file(file, text);
    state.ResumeTiming();
    auto pid = orvex_process::spawn({.program = "/bin/sh", .args = {"-c", script}});
    if (pid) benchmark::DoNotOptimize(orvex_process::wait_for(*pid));
  }
}
BENCHMARK(BM_TailAndMove1000To500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- a stall with 4,096 recent samples ----

void BM_StallsAdd(benchmark::State& state) {
  orvex_clock::SystemClock clock;
  orvex_telemetry::perf::Recorder recorder(clock);
  for (int i = 0; i < 4096; ++i) recorder.record("op." + std::to_string(i % 512), std::chrono::milliseconds(i % 7));
  orvex_diagnostics::stalls::Stalls stalls(clock, nullptr);
  const std::uint64_t now = orvex_telemetry::perf::since_start();
  std::vector<double> us;
  std::uint64_t at = now;
  for (auto _ : state) {
    const auto start = Clock::now();
    stalls.add("main", at, 300, std::nullopt, {}, recorder);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    at += 20;  // one freeze that keeps growing: every add merges and asks the recorder again
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}
BENCHMARK(BM_StallsAdd)->Iterations(2000)->UseRealTime();

// ---- the Recording sink ----

// A failed root is always kept: with the Recording sink (file recording on, its day file in a
// folder of the benchmark's) every one goes to the trace files and to the bus; without a sink it
// is only kept in the ring. Alternating rounds of 200 traces each; goal: ratio_median at most 1.1.
void BM_KeptTraceWithAndWithoutTheRecordingSink(benchmark::State& state) {
  namespace trace = orvex_telemetry::trace;
  orvex_testing::TempDir dir("orvex-bench-recording");
  orvex_telemetry::trace::files_repository::files().configure(
      {.folder = dir.path() / "traces", .days = 7, .enabled = true});
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  auto receiver = bus->subscribe();  // a listener, as the UI's page is one
  auto sink = std::make_shared<orvex_diagnostics::perf_reads::Recording>(bus);
  const auto round = [](const char* name) {
    for (int i = 0; i < 200; ++i) {
      trace::Root root = trace::begin(trace::TraceKind::Workbench, trace::Name::of_static(name), trace::fresh_id("bench"),
                                      trace::Labels{});
      root.set_outcome(trace::Outcome::Error);
      root.set_duration_ms(1.0);
    }
  };
  bool ours_first = true;
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms,
        [&] {
          trace::recorder::tracer().set_sink(sink);
          round("bench.recorded");
        },
        bare_ms,
        [&] {
          trace::recorder::tracer().set_sink(nullptr);
          round("bench.bare");
        });
    while (receiver.try_recv()) {
    }
  }
  trace::recorder::tracer().set_sink(nullptr);
  (void)orvex_telemetry::trace::files_repository::files().flush(std::chrono::seconds(30));
  orvex_bench::report_pair_spread_ms(state, ours_ms, "bare_", bare_ms);
}
BENCHMARK(BM_KeptTraceWithAndWithoutTheRecordingSink)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- stacking and glow ----

void BM_StackingCheck40(benchmark::State& state) {
  std::vector<std::string> labels;
  std::vector<std::optional<std::uint64_t>> positions;
  for (int i = 0; i < 35; ++i) labels.push_back("wm-content-" + std::to_string(i));
  for (const char* overlay : {"wm-effects", "wm-cursor", "wm-pill", "wm-textbar", "wm-palette"}) labels.emplace_back(overlay);
  for (std::uint64_t i = 0; i < labels.size(); ++i) positions.emplace_back(i);
  for (auto _ : state) benchmark::DoNotOptimize(orvex_telemetry::perf::stacking::check(labels, positions));
}
BENCHMARK(BM_StackingCheck40);

void BM_GlowRecord(benchmark::State& state) {
  for (auto _ : state) orvex_telemetry::perf::glow::record(std::chrono::microseconds(850), 0.25);
}
BENCHMARK(BM_GlowRecord);

}  // namespace
