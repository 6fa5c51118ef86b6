// One script step of a task agent over the real core, beside what it is made of. The task lane's
// model is a chat-completions server on 127.0.0.1 that streams a 2 KB reply ending in a `<run>`
// (in 64 deltas); the step plans the request, reads the reply, runs the script as a real V8 job
// returning a small object and saves the task to the task database.
//
// A step runs inside a task that prepares and reports, so each iteration carries out two tasks
// that differ by one step (one run then the report, two runs then the report) and takes their
// difference as the step's time; it also times the parts alone, the same stream consumed through
// the task lane's model and the same script run through code mode. The iteration's time is the
// step's; "overhead" is the summed step time over the summed time of the parts, less one. The
// goal: overhead at most 0.20.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/subagent_settle.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace provenance = orvex_desktop_permissions::provenance;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kScript = "return {ok: true, n: [1, 2, 3], name: \"plan\"};";

// The reply as the server streams it: the text in deltas of `piece` bytes, then the usage.
orvex_testing::Reply streamed(std::string_view text, std::size_t piece) {
  std::vector<std::string> events;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string delta = orvex_json::to_string(orvex_json::Value(text.substr(at, piece)));
    events.push_back(orvex_testing::sse_event(
        fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":null}}]}})", delta)));
  }
  events.push_back(orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"));
  events.push_back(
      orvex_testing::sse_event(R"({"choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":520}})"));
  events.push_back(orvex_testing::sse_done());
  return orvex_testing::sse_reply(events);
}

std::string run_reply() {
  std::string text;
  while (text.size() < 2048 - 80) {
    text += "I read the notes folder first and compare what each file says about the release plan. ";
  }
  text += fmt::format("<run>{}</run>", kScript);
  return text;
}

constexpr std::string_view kReport =
    R"(<report>{"status":"done","claims":[{"text":"The plan has three parts.","evidence":"r1.n"}]}</report>)";

// The core as the program builds it, in a temporary home, with the task lane at the server.
struct Bench {
  Bench() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", (home.path() / "profile" / "settings.json").c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (home.path() / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (home.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine);
    core = orvex_desktop::api::Core::new_arc();
    env = core->lanes_env();
    const auto updated = core->settings_store().update([&](orvex_settings::settings::Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "local-model", .demo = false, .base_url = server.url("/v1")};
      s.lanes.task = orvex_settings::lanes::ModelChoice{"custom", "task-model", std::nullopt};
    });
    if (!updated) throw std::runtime_error("the settings did not take the task lane");
  }
  ~Bench() {
    env.reset();
    core.reset();
    engine.shutdown();
  }

  // The run reply and the script through the task lane's model and code mode, without a task.
  bool parts(std::uint64_t n) {
    server.reply(streamed(run_reply(), 32));
    auto made = env->model(orvex_chat_lanes::core::ModelRequest{
        .lane = orvex_settings::lanes::Lane::Task, .attachments = {}, .sink = std::nullopt, .observer = nullptr});
    if (!made) return false;
    const rurodi_model::model::Generated got = orvex_engine::block_on(
        engine, (*made)->generate({}, "You carry out tasks.", "", {rurodi_model::model::UserMessage{"go"}}, {}));
    if (!got) return false;
    const auto ran = orvex_engine::block_on(
        engine, env->run_code(orvex_chat_lanes::core::CodeRun{.source = std::string(kScript),
                                                              .job_id = fmt::format("alone-{}", n),
                                                              .caller = orvex_wm_types::caller::Caller::Task{"alone"}}));
    return ran.has_value();
  }

  // A task that runs the script `runs` times and then reports, timed from its start to its
  // report. Settling (untimed) files its end, so that the next task's prompt does not list it as
  // running; nothing when it did not end done.
  std::optional<double> task(std::string id, int runs) {
    for (int i = 0; i < runs; ++i) server.reply(streamed(run_reply(), 32));
    server.reply(streamed(kReport, 32));
    std::shared_ptr<lanes::registry::Task> task = orvex_chat_lanes::core::registry_of(*env).create(
        std::move(id), "What does the plan say?", 0, false, provenance::Origin::host(provenance::Surface::Chat));
    const Clock::time_point began = Clock::now();
    const lanes::report::Report report = orvex_engine::block_on(engine, lanes::subagent::carry_out(env, task));
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    (void)lanes::subagent::settle(*env, *task, report);
    if (report.status != lanes::report::Status::done) return std::nullopt;
    return took;
  }

  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-task-step-bench"};
  orvex_engine::Engine engine{4};
  orvex_testing::ScriptedServer server;
  std::shared_ptr<orvex_desktop::api::Core> core;
  std::shared_ptr<orvex_chat_lanes::core::LanesCore> env;
};

void BM_TaskStepBesideItsParts(benchmark::State& state) {
  Bench bench;
  std::uint64_t n = 0;
  double parts_total = 0;
  double step_total = 0;
  for (auto _ : state) {
    ++n;
    const Clock::time_point parts_began = Clock::now();
    if (!bench.parts(n)) {
      orvex_bench::fail(state, "the parts alone failed");
      break;
    }
    const double parts = std::chrono::duration<double>(Clock::now() - parts_began).count();
    const std::optional<double> one = bench.task(fmt::format("t{}a", n), 1);
    const std::optional<double> two = bench.task(fmt::format("t{}b", n), 2);
    if (!one || !two) {
      orvex_bench::fail(state, "a task did not end done");
      break;
    }
    parts_total += parts;
    step_total += *two - *one;
    state.SetIterationTime(std::max(*two - *one, 0.0));
  }
  if (parts_total > 0) {
    state.counters["parts_ms"] = benchmark::Counter(parts_total * 1000.0 / static_cast<double>(n));
    state.counters["overhead"] = benchmark::Counter(step_total / parts_total - 1.0);
  }
}
BENCHMARK(BM_TaskStepBesideItsParts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
