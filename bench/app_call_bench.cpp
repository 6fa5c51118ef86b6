// `app.call` to a running callee against one `RunningApp::send` of the same command: kCalls calls
// of `op_app_call` (the caller's checks, the installed manifest looked up, the serving instance
// found, the callee's manifest check, the busy mark, the send and its wait, the answer's text)
// awaited in a script loop of a real runtime, against kCalls sends to the same instance from a
// task on the engine, rounds alternating. The callee answers every command at once from a thread
// of its own. Counters: ours_/send_ p50 and p99 of a round in milliseconds, ours_call_ms (a
// round's p50 over kCalls; goal under 1) and ratio_p50 (goal: at most 2).
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/package_runtime.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/package_call.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace {

namespace running = orvex_apps::running;
using orvex_json::Value;
using orvex_testing::FakeAppHostEnv;
using orvex_wm_types::error::ApiError;

constexpr int kCalls = 100;
constexpr std::string_view kArgs = R"({"workspaceId":"ws-1"})";

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  return ws;
}

orvex_engine::Task<FakeAppHostEnv::Spawned> ready(std::shared_ptr<running::RunningApp> app) { co_return app; }

orvex_engine::Task<bool> send_round(std::shared_ptr<running::RunningApp> callee) {
  bool ok = true;
  for (int i = 0; i < kCalls; ++i) {
    auto answer = co_await callee->send("command", "echo", *orvex_json::read(kArgs), std::nullopt);
    ok &= answer.has_value();
  }
  co_return ok;
}

void BM_CallOfARunningCallee(benchmark::State& state) {
  static auto* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  const orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR"};
  const orvex_testing::TempDir root{"orvex-bench-app-call"};
  ::setenv("VAVOVEZ_ER_APPS_DIR", root.path().c_str(), 1);
  if (!orvex_testing::packages::notes(root.path())) {
    orvex_bench::fail(state, "the callee could not be written");
    return;
  }

  // The callee: started by the first call, answering from its own thread until the bench ends.
  std::atomic<bool> stopping = false;
  std::optional<std::thread> answering;
  auto env = FakeAppHostEnv::make();
  env->on_workspace = [](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
    return workspace(std::string(id));
  };
  env->on_enriched_workspace = env->on_workspace;
  env->on_spawn = [&](orvex_wm_types::manifest::AppManifest manifest, std::filesystem::path,
                      std::optional<orvex_desktop_model::Workspace> ws,
                      std::string) -> orvex_engine::Task<FakeAppHostEnv::Spawned> {
    auto [sender, receiver] = running::request_queue();
    auto pending = std::make_shared<running::Pending>();
    auto app = std::make_shared<running::RunningApp>(std::move(manifest), std::move(ws), std::move(sender), pending,
                                                     std::nullopt, std::make_shared<orvex_clock::SystemClock>());
    answering.emplace([&stopping, receiver = std::move(receiver), pending]() mutable {
      while (!stopping) {
        if (auto request = receiver.recv_for(std::chrono::milliseconds(20))) {
          pending->complete(request->id, Value(orvex_json::Object{}));
        }
      }
    });
    return ready(std::move(app));
  };

  auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "launcher";
  ctx->manifest.permissions.apps = {"notes"};
  ctx->env = env;
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::package_call::add_to(bodies);
  const std::unique_ptr<orvex_v8::Runtime> runtime =
      orvex_bench::package_runtime(state, *engine, std::move(bodies), ctx);
  if (!runtime) return;
  const std::string loop = "(async () => { for (let i = 0; i < " + std::to_string(kCalls) +
                           "; i++) { const t = await __ops.op_app_call('notes', 'echo', '" + std::string(kArgs) +
                           "'); if (t !== '{}') throw new Error(t); } })()"
                           ".catch((e) => { globalThis.failed = String(e); });";
  std::shared_ptr<running::RunningApp> callee;
  if (runtime->execute_script("<check>", "globalThis.failed = '';") &&
      orvex_bench::script_round(*runtime, loop)) {
    callee = env->registry.get("notes@ws-1");
  }
  if (!callee) {
    orvex_bench::fail(state, "the first call did not start the callee");
  } else {
    const double ours_p50 = orvex_bench::paired_script_rounds(
        state, *runtime, loop, "send_", [&] { return orvex_engine::block_on(*engine, send_round(callee)); });
    state.counters["ours_call_ms"] = ours_p50 / kCalls;
  }
  stopping = true;
  if (answering) answering->join();
}
BENCHMARK(BM_CallOfARunningCallee)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
