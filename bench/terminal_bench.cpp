// Terminal sessions of `PtyManager` on real bash in real pseudo-terminals, each beside the same
// shell started the same way on a bare pair that this file writes and reads by hand with plain
// blocking calls. Both arms of a pair run in the same iteration, alternating which goes first;
// times in milliseconds. The shells run with HOME in an empty temporary folder, so that no
// person's start-up files are timed. Needs no display; about half a minute with
// `build-bench/bin/bench_terminal --benchmark_min_time=2`.
//   - keystroke: "x" typed at a settled `$ ` prompt until the bus's "terminal.output" holds its
//     echo from bash's line editor, beside a write of "x" to the bare master and a read until the
//     echo; the backspace that erases it, and its echo, stay outside the timing. "gap_ms" is the
//     pause after that echo before the next key (0: keys back to back, each meeting the pump's
//     8 ms spacing of deliveries; 20: a fast typist). Goal "ours_p50_ms" at most 1.5 ×
//     "bare_p50_ms" and under 2;
//   - output: 64 MiB of "a" (no line ends, so the terminal adds no carriage returns) from the
//     first byte to "terminal.exited" on the bus, every byte counted, beside the same command on a
//     bare pair read until EIO. Goal "ours_MBps" at least 0.7 × "bare_MBps";
//   - open: `open_in` with a callback until its first output, beside `forkpty` and exec of the
//     same login shell with the same environment read until its first byte; both shells ended
//     outside the timing. Goal "ratio_p50" at most 1.2 and "ours_p50_ms" under 30;
//   - crowd: 16 sessions each printing a line about every millisecond for 1,000 lines, beside one
//     such session alone: the gaps between consecutive output deliveries of a session, p99 over
//     all sessions. Goal "crowd_p99_ms" at most 2 × "alone_p99_ms";
//   - exec: `exec::run` of `true` at a settled prompt, on the engine, until its answer (the end
//     marker seen on the bus), beside typing the same marked line into a bare pair and reading
//     until its end marker. Goal "ours_p50_ms" at most 1.3 × "bare_p50_ms" and under 20.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/terminal/device.h"
#include "desktop/terminal/exec.h"
#include "desktop/terminal/launch.h"
#include "desktop/terminal/manager.h"
#include "desktop/terminal/pump.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/fs/file.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace {

namespace pty = orvex_terminal::pty;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 5;
constexpr std::size_t kPayload = 64u * 1024 * 1024;
constexpr int kCrowd = 16;
// What a session's shell is told to do first: a plain prompt, nothing run before it, and a line
// whose output (not its echo) says the prompt that follows is the settled one.
constexpr std::string_view kSettle = "PS1='$ '; PROMPT_COMMAND=''; echo settled-$((6*7))\n";
constexpr std::string_view kSettled = "settled-42";
const std::string kPrintMiB = "head -c " + std::to_string(kPayload) + " /dev/zero | tr '\\0' a";
const std::string kPrintLines = "for i in $(seq 1000); do echo line$i; sleep 0.001; done";

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

using orvex_bench::report_ms;

// A few warm-up rounds of both arms, then one timed sample of each per iteration, alternating
// which goes first; false as soon as either arm fails.
template <class Ours, class Bare>
bool paired_samples(benchmark::State& state, Ours& ours_arm, Bare& bare_arm, std::vector<double>& ours,
                    std::vector<double>& bare) {
  for (int i = 0; i < kWarmup; ++i) {
    if (!ours_arm() || !bare_arm()) return false;
  }
  bool failed = false;
  bool ours_first = true;
  for (auto _ : state) {
    if (failed) break;
    orvex_bench::run_alternating(
        ours_first,
        [&] {
          const std::optional<double> ms = ours_arm();
          failed = failed || !ms;
          if (ms) ours.push_back(*ms);
        },
        [&] {
          const std::optional<double> ms = bare_arm();
          failed = failed || !ms;
          if (ms) bare.push_back(*ms);
        });
  }
  return !failed;
}

// HOME in an empty temporary folder while a benchmark runs, so that the login shells read no
// person's start-up files (the system's still run): what is timed is the terminal, not a profile.
struct TempHome {
  TempHome() { ::setenv("HOME", folder.path().c_str(), 1); }
  orvex_testing::SavedEnv saved{"HOME"};
  orvex_testing::TempDir folder{"orvex-bench-terminal"};
};

// A reader of the bus: the "terminal.output" data of one window, waited for on this thread.
class BusText {
 public:
  BusText(orvex_host::events::EventBus& bus, std::string window) : rx_(bus.subscribe()), window_(std::move(window)) {}

  // Reads events until the data not yet matched holds `pattern`, and drops the data up to its end:
  // false when the session ended, or an event was lost, first.
  bool until(std::string_view pattern) {
    for (;;) {
      if (const std::size_t at = text_.find(pattern); at != std::string::npos) {
        text_.erase(0, at + pattern.size());
        return true;
      }
      if (!next()) return false;
    }
  }

  // The next event of the window: its data appended; false at its end or on a lost event.
  bool next() {
    for (;;) {
      auto got = rx_.recv_blocking();
      if (!got) {
        lost_ = got.error().kind == orvex_engine::BroadcastError::Kind::lagged;
        return false;
      }
      if (const auto* output = std::get_if<orvex_desktop_model::events::TerminalOutput>(&got->event)) {
        if (output->window_id != window_) continue;
        text_ += output->data;
        return true;
      }
      if (const auto* exited = std::get_if<orvex_desktop_model::events::TerminalExited>(&got->event)) {
        if (exited->window_id == window_) return false;
      }
    }
  }

  std::string& text() { return text_; }
  bool lost() const { return lost_; }
  const std::string& window() const { return window_; }

 private:
  orvex_host::events::EventBus::Receiver rx_;
  std::string window_;
  std::string text_;
  bool lost_ = false;
};

// A shell on a pair of its own, started as the manager starts one and read by hand.
struct BareShell {
  pty::PtyPair pair;
  pty::spawn::SpawnedChild child;

  static std::optional<BareShell> start(const std::optional<std::string>& command) {
    auto pair = pty::PtyPair::open(pty::PtySize{});
    if (!pair) return std::nullopt;
    auto child = pty::ShellLaunch::build(std::nullopt, command, false, {}).spawn(*pair);
    if (!child) return std::nullopt;
    return BareShell{std::move(*pair), std::move(*child)};
  }
  int master() const { return pair.master(); }
};

// A bare master read with plain blocking reads, as `BusText` reads the bus.
class MasterText {
 public:
  explicit MasterText(int master) : master_(master) {}

  bool until(std::string_view pattern) {
    char chunk[pty::kReadChunk];
    for (;;) {
      if (const std::size_t at = text_.find(pattern); at != std::string::npos) {
        text_.erase(0, at + pattern.size());
        return true;
      }
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      text_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int master_;
  std::string text_;
};

using orvex_fs::write_all;

// Our session under `bus`'s window on the host's bus and a bare shell, both settled at their `$ `
// prompt; false, with the benchmark stopped, when either did not settle.
bool settle_both(benchmark::State& state, pty::PtyManager& manager, const std::shared_ptr<orvex_testing::FakeHost>& host,
                 BusText& bus, std::optional<BareShell>& bare_shell, std::optional<MasterText>& master) {
  const std::string& id = bus.window();
  if (!manager.open_in(id, pty::BusRoute{host}, std::nullopt, std::nullopt) || !manager.write(id, kSettle) ||
      !bus.until(kSettled) || !bus.until("$ ")) {
    orvex_bench::fail(state, "our session did not settle at its prompt");
    return false;
  }
  bare_shell = BareShell::start(std::nullopt);
  if (bare_shell) master.emplace(bare_shell->master());
  if (!bare_shell || !write_all(bare_shell->master(), kSettle) || !master->until(kSettled) || !master->until("$ ")) {
    orvex_bench::fail(state, "the bare shell did not settle at its prompt");
    return false;
  }
  return true;
}

// ---- keystroke ----

void BM_KeystrokeEchoBesideBarePair(benchmark::State& state) {
  const TempHome home;
  const auto gap = std::chrono::milliseconds(state.range(0));
  auto host = orvex_testing::FakeHost::make();
  BusText bus(host->bus(), "k");
  pty::PtyManager manager;
  std::optional<BareShell> bare_shell;
  std::optional<MasterText> master;
  if (!settle_both(state, manager, host, bus, bare_shell, master)) return;

  std::vector<double> ours;
  std::vector<double> bare;
  // One key and its erasure; the time to the key's echo in milliseconds, none when an echo did
  // not come.
  auto ours_key = [&]() -> std::optional<double> {
    std::this_thread::sleep_for(gap);
    const auto start = Clock::now();
    if (!manager.write("k", "x") || !bus.until("x")) return std::nullopt;
    const double ms = ms_since(start);
    if (!manager.write("k", "\x7f") || !bus.until("\b")) return std::nullopt;
    return ms;
  };
  auto bare_key = [&]() -> std::optional<double> {
    std::this_thread::sleep_for(gap);
    const auto start = Clock::now();
    if (!write_all(bare_shell->master(), "x") || !master->until("x")) return std::nullopt;
    const double ms = ms_since(start);
    if (!write_all(bare_shell->master(), "\x7f") || !master->until("\b")) return std::nullopt;
    return ms;
  };
  const bool failed = !paired_samples(state, ours_key, bare_key, ours, bare);
  manager.close("k");
  (void)bare_shell->child.kill();
  if (failed) {
    orvex_bench::fail(state, "a keystroke's echo did not come");
    return;
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", bare);
}
BENCHMARK(BM_KeystrokeEchoBesideBarePair)
    ->ArgName("gap_ms")
    ->Arg(0)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- 64 MiB of output ----

struct Drained {
  std::size_t bytes = 0;
  std::size_t payload = 0;  // of them, the "a"s
  double seconds = 0;       // from the first byte to the end
};

// Our session running the command, its output read off the bus until the session's end.
std::optional<Drained> ours_drain(const std::shared_ptr<orvex_testing::FakeHost>& host, pty::PtyManager& manager) {
  BusText bus(host->bus(), "c");
  if (!manager.open_in("c", pty::BusRoute{host}, std::nullopt, kPrintMiB)) return std::nullopt;
  Drained drained;
  std::optional<Clock::time_point> first;
  while (bus.next()) {
    if (!first) first = Clock::now();
    drained.bytes += bus.text().size();
    drained.payload += static_cast<std::size_t>(std::count(bus.text().begin(), bus.text().end(), 'a'));
    bus.text().clear();
  }
  const auto end = Clock::now();
  manager.close("c");
  if (bus.lost() || !first) return std::nullopt;
  drained.seconds = std::chrono::duration<double>(end - *first).count();
  return drained;
}

// The same command on a bare pair, read with blocking reads until the terminal hangs up.
std::optional<Drained> bare_drain() {
  std::optional<BareShell> shell = BareShell::start(kPrintMiB);
  if (!shell) return std::nullopt;
  Drained drained;
  std::optional<Clock::time_point> first;
  std::vector<char> chunk(pty::kReadChunk);
  for (;;) {
    const ssize_t got = ::read(shell->master(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the last slave descriptor is closed
    if (!first) first = Clock::now();
    drained.bytes += static_cast<std::size_t>(got);
    drained.payload += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + got, 'a'));
  }
  const auto end = Clock::now();
  (void)shell->child.wait();
  if (!first) return std::nullopt;
  drained.seconds = std::chrono::duration<double>(end - *first).count();
  return drained;
}

void BM_Output64MiBToTheBusBesideBarePair(benchmark::State& state) {
  const TempHome home;
  auto host = orvex_testing::FakeHost::make();
  pty::PtyManager manager;
  std::vector<double> ours_rates;
  std::vector<double> bare_rates;
  std::size_t ours_extra = 0;
  bool ours_first = true;
  std::string fault;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        ours_first,
        [&] {
          const std::optional<Drained> got = ours_drain(host, manager);
          if (!got) {
            fault = "our session's output was lost or never came";
          } else if (got->payload != kPayload) {
            fault = "our session delivered " + std::to_string(got->payload) + " of " + std::to_string(kPayload) +
                    " bytes";
          } else {
            ours_extra = got->bytes - got->payload;
            ours_rates.push_back(static_cast<double>(kPayload) / 1e6 / got->seconds);
          }
        },
        [&] {
          const std::optional<Drained> got = bare_drain();
          if (!got) {
            fault = "the bare pair's output never came";
          } else if (got->payload != kPayload) {
            fault = "the bare pair read " + std::to_string(got->payload) + " of " + std::to_string(kPayload) + " bytes";
          } else {
            bare_rates.push_back(static_cast<double>(kPayload) / 1e6 / got->seconds);
          }
        });
    if (!fault.empty()) break;
  }
  if (!fault.empty()) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  const double ours = orvex_bench::percentile(ours_rates, 50);
  const double bare = orvex_bench::percentile(bare_rates, 50);
  state.counters["ours_MBps"] = ours;
  state.counters["bare_MBps"] = bare;
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
  // Bytes besides the payload (what the login shell printed before it): 0 when nothing.
  state.counters["ours_other_bytes"] = static_cast<double>(ours_extra);
}
BENCHMARK(BM_Output64MiBToTheBusBesideBarePair)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- open to the first prompt byte ----

// Signalled once with the time of a session's first output. The route shares it: the session's
// output thread may still deliver after the session was closed.
struct FirstOutput : std::enable_shared_from_this<FirstOutput> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> at;

  pty::SinkRoute route() {
    return [self = shared_from_this()](pty::PtyEvent event) {
      if (event.kind != pty::PtyEvent::Kind::Output) return;
      const auto now = Clock::now();
      {
        std::lock_guard lock(self->mu);
        if (self->at) return;
        self->at = now;
      }
      self->cv.notify_all();
    };
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return at.has_value(); });
    return at;
  }
};

// `forkpty` and exec of the shell the manager starts, as it starts it; the time until the first
// byte read from the master, or none.
std::optional<double> forkpty_first_byte() {
  const auto start = Clock::now();
  const pty::ShellLaunch launch = pty::ShellLaunch::build(std::nullopt, std::nullopt, false, {});
  std::vector<std::string> entries;
  for (const auto& [name, value] : launch.environment()) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const char* folder = launch.folder ? launch.folder->c_str() : nullptr;
  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (folder != nullptr && ::chdir(folder) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  char byte = 0;
  ssize_t got = -1;
  do {
    got = ::read(master, &byte, 1);
  } while (got < 0 && errno == EINTR);
  const double ms = ms_since(start);
  ::kill(pid, SIGHUP);
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got == 1 ? std::optional<double>(ms) : std::nullopt;
}

void BM_OpenToFirstPromptByteBesideForkpty(benchmark::State& state) {
  const TempHome home;
  pty::PtyManager manager;
  // Our session opened until its first output, then closed; milliseconds, none without output.
  auto ours_open = [&]() -> std::optional<double> {
    auto first = std::make_shared<FirstOutput>();
    const auto start = Clock::now();
    const bool opened = manager.open_in("o", first->route(), std::nullopt, std::nullopt).has_value();
    const std::optional<Clock::time_point> at = opened ? first->wait() : std::nullopt;
    manager.close("o");
    if (!at) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*at - start).count();
  };
  std::vector<double> ours;
  std::vector<double> bare;
  if (!paired_samples(state, ours_open, forkpty_first_byte, ours, bare)) {
    orvex_bench::fail(state, "a shell printed nothing");
    return;
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", bare);
}
BENCHMARK(BM_OpenToFirstPromptByteBesideForkpty)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- sixteen busy sessions ----

// The delivery times of one session's output, and its end; shared by the route, which outlives a
// session that did not end in time.
struct Deliveries : std::enable_shared_from_this<Deliveries> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;  // written by the session's output thread alone until `ended`
  bool ended = false;

  pty::SinkRoute route() {
    return [self = shared_from_this()](pty::PtyEvent event) {
      if (event.kind == pty::PtyEvent::Kind::Output) {
        self->at.push_back(Clock::now());
        return;
      }
      {
        std::lock_guard lock(self->mu);
        self->ended = true;
      }
      self->cv.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
  }
};

// `sessions` sessions printing at once: the gaps between consecutive deliveries of each, in
// milliseconds, all together; none when a session did not end.
std::optional<std::vector<double>> delivery_gaps(pty::PtyManager& manager, int sessions) {
  std::vector<std::shared_ptr<Deliveries>> seen;
  for (int i = 0; i < sessions; ++i) {
    seen.push_back(std::make_shared<Deliveries>());
    if (!manager.open_in("p" + std::to_string(i), seen.back()->route(), std::nullopt, kPrintLines)) return std::nullopt;
  }
  bool ended = true;
  for (auto& one : seen) ended = one->wait() && ended;
  manager.close_all();
  if (!ended) return std::nullopt;
  std::vector<double> gaps;
  for (auto& one : seen) {
    for (std::size_t i = 1; i < one->at.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::milli>(one->at[i] - one->at[i - 1]).count());
    }
  }
  return gaps;
}

void BM_SixteenSessionsDeliveryGapBesideOne(benchmark::State& state) {
  const TempHome home;
  pty::PtyManager manager;
  std::vector<double> crowd;
  std::vector<double> alone;
  bool crowd_first = true;
  bool failed = false;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        crowd_first,
        [&] {
          if (failed) return;
          auto gaps = delivery_gaps(manager, kCrowd);
          failed = !gaps;
          if (gaps) crowd.insert(crowd.end(), gaps->begin(), gaps->end());
        },
        [&] {
          if (failed) return;
          auto gaps = delivery_gaps(manager, 1);
          failed = !gaps;
          if (gaps) alone.insert(alone.end(), gaps->begin(), gaps->end());
        });
  }
  if (failed) {
    orvex_bench::fail(state, "a printing session did not end");
    return;
  }
  state.counters["crowd_gaps"] = static_cast<double>(crowd.size());
  state.counters["alone_gaps"] = static_cast<double>(alone.size());
  const double crowd_p99 = orvex_bench::percentile(crowd, 99);
  const double alone_p99 = orvex_bench::percentile(alone, 99);
  state.counters["crowd_p50_ms"] = orvex_bench::percentile(crowd, 50);
  state.counters["crowd_p99_ms"] = crowd_p99;
  state.counters["alone_p50_ms"] = orvex_bench::percentile(alone, 50);
  state.counters["alone_p99_ms"] = alone_p99;
  state.counters["ratio_p99"] = alone_p99 > 0 ? crowd_p99 / alone_p99 : 0;
}
BENCHMARK(BM_SixteenSessionsDeliveryGapBesideOne)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- terminal.exec ----

// 32 hexadecimal digits of a fresh random UUID, as a run's nonce.
std::string fresh_nonce() {
  std::string text = orvex_hash::Uuid::new_v4().to_string();
  std::erase(text, '-');
  return text;
}

void BM_ExecTrueBesideBareMarkedLine(benchmark::State& state) {
  const TempHome home;
  auto host = orvex_testing::FakeHost::make();
  pty::PtyManager manager;
  orvex_engine::Engine engine{2};
  std::optional<BareShell> bare_shell;
  std::optional<MasterText> master;
  {
    BusText bus(host->bus(), "e");
    if (!settle_both(state, manager, host, bus, bare_shell, master)) return;
  }

  const pty::exec::BuildGuard allow = [](orvex_host::host::Host&, std::string_view,
                                         const std::optional<std::string>&) -> orvex_wm_types::error::Result<void> {
    return {};
  };
  const orvex_json::Value finished = pty::exec::answer(pty::exec::Finished{"", 0}, "e", 0);
  std::string fault;
  // One run to its answer, in milliseconds; none unless it answered that `true` ran and exited 0.
  auto ours_run = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    const auto got = orvex_engine::block_on(
        engine, pty::exec::run(host, manager, pty::exec::ExecArgs{"e", "true", std::nullopt}, std::nullopt, allow));
    const double ms = ms_since(start);
    if (!got || *got != finished) {
      fault = got ? "our run did not finish with status 0" : "our run failed: " + got.error().debug_string();
      return std::nullopt;
    }
    return ms;
  };
  auto bare_run = [&]() -> std::optional<double> {
    const std::string nonce = fresh_nonce();
    const std::string end = "\x1b]777;orvex;" + nonce + ";end;";
    const auto start = Clock::now();
    if (!write_all(bare_shell->master(), pty::exec::wrap("true", nonce)) || !master->until(end)) {
      fault = "the bare shell's end marker did not come";
      return std::nullopt;
    }
    return ms_since(start);
  };
  std::vector<double> ours;
  std::vector<double> bare;
  const bool failed = !paired_samples(state, ours_run, bare_run, ours, bare);
  manager.close("e");
  (void)bare_shell->child.kill();
  if (failed) {
    orvex_bench::fail(state, fault.c_str());
    return;
  }
  orvex_bench::report_pair_ms(state, ours, "bare_", bare);
}
BENCHMARK(BM_ExecTrueBesideBareMarkedLine)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
