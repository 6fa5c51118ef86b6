// The reach step the dispatcher runs before every command, and what it costs:
//   - NotReached: a command not in the reach list ("system.ping", "window.list",
//     "clipboard.write"): `reach::prepares` alone, and all the dispatcher pays for such a command
//     (the check, the outcome it carries, `offscreen::restore` of no tab, `reach::report` with no
//     note). Timed in batches of 1,000 calls, each batch one sample. Goal: p50 at most 100 ns.
//   - PingOverPort: "system.ping" over the real command port to a real core (a temporary HOME),
//     one POST per connection, from connecting to the whole answer read; the same iteration times
//     a batch of the step for "system.ping" on that core. The program has no way to run without
//     the step, so the figure is computed: ratio = (ping + step) / ping, at p50 and at p95.
//     Goal: at most 1.02.
//   - PingOverPortPaired: the real server over two fake cores that answer "system.ping" alike,
//     one of them running the dispatcher's step first, pinged in alternation: a measured ratio of
//     with over without (a fake core answers faster than the real one, so this ratio is the higher
//     bound of the real one).
//   - Prepare*: `reach::prepare` of "browser.reload" {"windowId": the host} from a task, on a real
//     registry whose host holds a strip of three members showing a live tab whose page is
//     "complete". Goal: p50 at most 20 µs.
//       * PrepareBlockOn: `block_on` of the task from this thread (a trip to an engine worker
//         and back in every call), beside `block_on` of a task that answers at once;
//       * PrepareAwaited: awaited inside a task already on the engine, as the dispatcher does,
//         the prepare alone and the dispatcher's whole step around it (the check, the prepare,
//         the restore and the report);
//       * PrepareBody: the synchronous part alone, `reach::resolve` and `offscreen::is_on_screen`.
// Counters: p50 and p95 in the unit the name says.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/command_port_core.h"
#include "bench/percentile.h"
#include "bench/served_home.h"
#include "desktop/shell/server/server.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/tabs/reach.h"
#include "desktop/tabs/seams.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/workers.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/port_client.h"

namespace {

namespace reach = orvex_tabs::windows::tabs::reach;
namespace offscreen = orvex_tabs::windows::tabs::offscreen;
using Clock = std::chrono::steady_clock;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr int kBatch = 1000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_tabs_reach: %s\n", what.c_str());
  std::exit(1);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void counters(benchmark::State& state, const std::string& prefix, std::vector<double>& values,
              const char* unit) {
  state.counters[prefix + "p50_" + unit] = orvex_bench::percentile(values, 50);
  state.counters[prefix + "p95_" + unit] = orvex_bench::percentile(values, 95);
}

const Value& pong() {
  static const Value answer(orvex_json::Object{{"pong", true}});
  return answer;
}

// What the dispatcher does around a command the reach list does not hold, in its order: the
// check, the outcome looked at, the tab to show again restored and the answer reported. `result` goes through and comes back.
[[gnu::noinline]] DispatchResult step_around(Host& host, const std::string& name, DispatchResult result) {
  reach::Outcome reached = reach::Proceed{};
  if (reach::prepares(name)) fail("the reach list holds " + name);
  if (std::get_if<orvex_wm_types::error::ApiError>(&reached) != nullptr) fail("refused");
  if (std::get_if<reach::Answered>(&reached) != nullptr) fail("answered");
  reach::Proceed proceed = std::get<reach::Proceed>(std::move(reached));
  offscreen::restore(host, proceed.restore);
  return reach::report(std::move(result), proceed.note);
}

// One sample: the mean of `kBatch` step calls for `name`, in nanoseconds.
double step_batch(Host& host, const std::string& name, DispatchResult& result) {
  const auto start = Clock::now();
  for (int i = 0; i < kBatch; ++i) {
    result = step_around(host, name, std::move(result));
    benchmark::DoNotOptimize(result);
  }
  return nanos(Clock::now() - start) / kBatch;
}

// ---- a command not in the list ----

void NotReached(benchmark::State& state, const char* command) {
  const std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  const std::string name = command;
  DispatchResult result = pong();
  std::vector<double> check_ns;
  std::vector<double> step_ns;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(name.data());
      bool prepared = reach::prepares(name);
      benchmark::DoNotOptimize(prepared);
    }
    check_ns.push_back(nanos(Clock::now() - start) / kBatch);
    step_ns.push_back(step_batch(*host, name, result));
  }
  if (result != DispatchResult(pong())) fail("the step changed the answer of " + name);
  counters(state, "prepares_", check_ns, "ns");
  counters(state, "step_", step_ns, "ns");
}
BENCHMARK_CAPTURE(NotReached, system_ping, "system.ping")->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(NotReached, window_list, "window.list")->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(NotReached, clipboard_write, "clipboard.write")->Iterations(3000)->Unit(benchmark::kMicrosecond);

// ---- "system.ping" over the command port ----

constexpr std::string_view kToken = orvex_bench::kPingToken;

const std::string& ping_request() {
  static const std::string bytes = orvex_testing::http_request("POST", "/command", R"({"cmd":"system.ping"})",
                                                               "Bearer " + std::string(kToken));
  return bytes;
}

void expect_pong(const std::string& answer) {
  if (!answer.ends_with(R"({"ok":true,"result":{"pong":true}})")) fail("system.ping answered " + answer);
}

void PingOverPort(benchmark::State& state) {
  orvex_bench::ServedHome served("orvex-reach-bench", std::string(kToken));
  const std::string name = "system.ping";
  DispatchResult result = pong();
  for (int i = 0; i < 50; ++i) expect_pong(served.call(R"({"cmd":"system.ping"})"));
  std::vector<double> ping_us;
  std::vector<double> step_ns;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string answer = served.call(R"({"cmd":"system.ping"})");
    ping_us.push_back(micros(Clock::now() - start));
    expect_pong(answer);
    step_ns.push_back(step_batch(served.core(), name, result));
  }
  counters(state, "ping_", ping_us, "us");
  counters(state, "step_", step_ns, "ns");
  const double ping50 = state.counters["ping_p50_us"] * 1e3;
  const double ping95 = state.counters["ping_p95_us"] * 1e3;
  state.counters["ratio_p50"] = (ping50 + state.counters["step_p50_ns"]) / ping50;
  state.counters["ratio_p95"] = (ping95 + state.counters["step_p95_ns"]) / ping95;
}
BENCHMARK(PingOverPort)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The ping core of the port benchmarks with the dispatcher's step in front of its one command.
std::shared_ptr<orvex_testing::FakeHost> stepping_ping_host() {
  auto host = orvex_testing::FakeHost::make();
  Host* raw = host.get();
  host->set_dispatch([raw](Caller caller, std::string name, Value args) -> orvex_engine::Task<DispatchResult> {
    return [](Host* on, Caller who, std::string command, Value given) -> orvex_engine::Task<DispatchResult> {
      reach::Outcome reached = reach::Proceed{};
      if (reach::prepares(command)) {
        orvex_engine::Task<reach::Outcome> preparing = reach::prepare(*on, command, who, given);
        reached = co_await std::move(preparing);
      }
      if (auto* refusal = std::get_if<orvex_wm_types::error::ApiError>(&reached)) co_return std::unexpected(*refusal);
      reach::Proceed proceed = std::get<reach::Proceed>(std::move(reached));
      DispatchResult answer = command == "system.ping"
                                  ? DispatchResult(pong())
                                  : std::unexpected(orvex_wm_types::error::ApiError("unknown_command", command));
      offscreen::restore(*on, proceed.restore);
      co_return reach::report(std::move(answer), proceed.note);
    }(raw, std::move(caller), std::move(name), std::move(args));
  });
  return host;
}

// The real server over `host` on a port of its own.
class Served {
 public:
  Served(orvex_engine::Engine& engine, std::shared_ptr<Host> host)
      : listener_(*orvex_desktop::ws::bind(engine, 0)) {
    loop_ = orvex_engine::spawn(engine, orvex_desktop::ws::accept_connections(
                                            listener_, std::string(kToken), orvex_desktop::ws::Env{std::move(host), {}, {}}));
  }
  ~Served() {
    listener_.stop();
    loop_.get();
  }
  std::string ping() const { return orvex_testing::http_exchange(listener_.port(), ping_request()); }

 private:
  orvex_desktop::ws::Listener listener_;
  orvex_engine::JoinHandle<void> loop_;
};

void PingOverPortPaired(benchmark::State& state) {
  orvex_engine::Engine engine(orvex_engine::kProcessWorkers);
  {
    const Served with_step(engine, stepping_ping_host());
    const Served without(engine, orvex_bench::ping_host());
    for (int i = 0; i < 50; ++i) {
      expect_pong(with_step.ping());
      expect_pong(without.ping());
    }
    std::vector<double> with_us;
    std::vector<double> without_us;
    bool with_first = true;
    auto timed = [](const Served& server, std::vector<double>& out) {
      const auto start = Clock::now();
      const std::string answer = server.ping();
      out.push_back(micros(Clock::now() - start));
      expect_pong(answer);
    };
    for (auto _ : state) {
      if (with_first) {
        timed(with_step, with_us);
        timed(without, without_us);
      } else {
        timed(without, without_us);
        timed(with_step, with_us);
      }
      with_first = !with_first;
    }
    counters(state, "with_", with_us, "us");
    counters(state, "without_", without_us, "us");
    state.counters["ratio_p50"] = state.counters["with_p50_us"] / state.counters["without_p50_us"];
    state.counters["ratio_p95"] = state.counters["with_p95_us"] / state.counters["without_p95_us"];
  }
  engine.shutdown();
}
BENCHMARK(PingOverPortPaired)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// ---- "browser.reload" on a tabbed window ----

// A browser host h holding the strip [h, p1, p2] and showing p1; every member's view is built and
// its page has loaded.
struct World {
  orvex_windows::testing::ShellFixture s{{"wm-frame-h", "wm-content-h", "wm-content-p1", "wm-content-p2"}};
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  orvex_tabs::seams::TabSeams held{leaves};
  const Caller task = Caller::Task{"t-reach-bench"};
  const Value args = *orvex_json::read(R"({"windowId":"h"})");

  World() {
    s.f.host->put_state(held);
    const std::vector<std::string> members{"h", "p1", "p2"};
    for (const std::string& id : members) {
      WindowInfo& w = s.f.add(id, WindowKind::Browser, {40, 30, 1440, 900});
      w.url = "http://127.0.0.1/" + id;
      if (id != "h") w.host_id = "h";
      s.f.fake_views->answer("wm-content-" + id, "document.readyState",
                             orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<Value>(Value("complete"))));
    }
    auto state = s.f.registry->lock();
    WindowInfo* h = state->find("h");
    h->tabs = members;
    h->active_tab = "p1";
    state->focused = "h";
    for (const std::string& id : members) state->created.insert(id);
  }
  Host& host() { return *s.f.host; }
};

void expect_shown_tab(const reach::Outcome& outcome, const Value& args) {
  const auto* proceed = std::get_if<reach::Proceed>(&outcome);
  if (proceed == nullptr || *proceed != reach::Proceed{"p1", std::nullopt}) fail("prepare did not reach p1 untouched");
  if (args.string_at("windowId") == nullptr || *args.string_at("windowId") != "p1") fail("windowId not rewritten");
}

// A task that answers at once: what `block_on` itself costs.
orvex_engine::Task<int> at_once() { co_return 1; }

// Beside each prepare, in alternating order, a `block_on` of a task that answers at once: the
// trip to the engine and back that any task started from outside it pays.
void PrepareBlockOn(benchmark::State& state) {
  World world;
  std::vector<double> us;
  std::vector<double> bare_us;
  bool prepare_first = true;
  auto prepared = [&] {
    Value args = world.args;
    const auto start = Clock::now();
    const reach::Outcome outcome =
        orvex_engine::block_on(world.s.engine, reach::prepare(world.host(), "browser.reload", world.task, args));
    us.push_back(micros(Clock::now() - start));
    expect_shown_tab(outcome, args);
  };
  auto bare = [&] {
    const auto start = Clock::now();
    const int answered = orvex_engine::block_on(world.s.engine, at_once());
    bare_us.push_back(micros(Clock::now() - start));
    if (answered != 1) fail("the empty task answered " + std::to_string(answered));
  };
  for (auto _ : state) {
    if (prepare_first) {
      prepared();
      bare();
    } else {
      bare();
      prepared();
    }
    prepare_first = !prepare_first;
  }
  counters(state, "", us, "us");
  counters(state, "bare_block_on_", bare_us, "us");
  state.counters["over_bare_p50_us"] = state.counters["p50_us"] - state.counters["bare_block_on_p50_us"];
}
BENCHMARK(PrepareBlockOn)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// `calls` prepares awaited one after another inside one task on the engine; each timed alone, and
// each also inside the dispatcher's whole step.
orvex_engine::Task<void> awaited(World* world, int calls, std::vector<double>* prepare_us, std::vector<double>* step_us) {
  const std::string name = "browser.reload";
  for (int i = 0; i < calls; ++i) {
    Value args = world->args;
    const auto start = Clock::now();
    orvex_engine::Task<reach::Outcome> preparing = reach::prepare(world->host(), name, world->task, args);
    const reach::Outcome outcome = co_await std::move(preparing);
    prepare_us->push_back(micros(Clock::now() - start));
    expect_shown_tab(outcome, args);

    Value again = world->args;
    const auto stepped = Clock::now();
    reach::Outcome reached = reach::Proceed{};
    if (reach::prepares(name)) {
      orvex_engine::Task<reach::Outcome> step = reach::prepare(world->host(), name, world->task, again);
      reached = co_await std::move(step);
    }
    if (std::get_if<reach::Proceed>(&reached) == nullptr) fail("the step did not proceed");
    reach::Proceed proceed = std::get<reach::Proceed>(std::move(reached));
    offscreen::restore(world->host(), proceed.restore);
    DispatchResult reported = reach::report(DispatchResult(pong()), proceed.note);
    step_us->push_back(micros(Clock::now() - stepped));
    if (!reported || reported->string_at("tabId") == nullptr || *reported->string_at("tabId") != "p1") {
      fail("the answer does not name p1");
    }
  }
}

void PrepareAwaited(benchmark::State& state) {
  World world;
  constexpr int kCalls = 100;
  std::vector<double> prepare_us;
  std::vector<double> step_us;
  for (auto _ : state) {
    orvex_engine::block_on(world.s.engine, awaited(&world, kCalls, &prepare_us, &step_us));
  }
  counters(state, "prepare_", prepare_us, "us");
  counters(state, "step_", step_us, "us");
}
BENCHMARK(PrepareAwaited)->Iterations(50)->Unit(benchmark::kMicrosecond);

void PrepareBody(benchmark::State& state) {
  World world;
  std::vector<double> us;
  for (auto _ : state) {
    Value args = world.args;
    const auto start = Clock::now();
    const auto resolved = reach::resolve(world.host(), "browser.reload", args);
    const bool shown = resolved && *resolved && offscreen::is_on_screen(world.host(), **resolved);
    us.push_back(micros(Clock::now() - start));
    if (!shown || **resolved != "p1") fail("resolve did not reach the shown p1");
  }
  counters(state, "", us, "us");
}
BENCHMARK(PrepareBody)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
