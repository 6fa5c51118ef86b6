// `app.exec` of `true` from package code against starting the same binary bare: kCalls runs
// through `op_app_exec` (the options read, the environment and binary chosen, the manifest's entry
// matched, the run offloaded to the engine, the program started in a group of its own with both
// outputs and its exit watched, the answer's text) awaited in a script loop of a real runtime,
// against kCalls of posix_spawn of /usr/bin/true with the null device for its streams and waitpid,
// rounds alternating. Counters: ours_/spawn_ p50 and p99 of a round in milliseconds, ours_call_ms
// (a round's p50 over kCalls; goal under 5) and ratio_p50 (goal: at most 1.5).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/package_runtime.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/exec.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

extern char** environ;

namespace {

constexpr int kCalls = 20;

bool spawn_round() {
  bool ok = true;
  for (int i = 0; i < kCalls; ++i) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    char arg0[] = "/usr/bin/true";
    char* argv[] = {arg0, nullptr};
    pid_t pid = -1;
    ok &= ::posix_spawn(&pid, "/usr/bin/true", &actions, nullptr, argv, environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ok &= ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

void BM_TrueThroughTheOp(benchmark::State& state) {
  static auto* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  const orvex_testing::TempDir folder{"orvex-bench-app-exec"};
  auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "notes";
  ctx->manifest.permissions.exec = {"true"};
  ctx->folder = folder.path();
  ctx->env = orvex_testing::FakeAppHostEnv::make();
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::exec::add_to(bodies);
  const std::unique_ptr<orvex_v8::Runtime> runtime =
      orvex_bench::package_runtime(state, *engine, std::move(bodies), ctx);
  if (!runtime) return;
  const std::string loop =
      "(async () => { for (let i = 0; i < " + std::to_string(kCalls) +
      "; i++) { const t = await __ops.op_app_exec('[\"true\"]', '{}'); if (!t.startsWith('{\"code\":0,')) throw new "
      "Error(t); } })().catch((e) => { globalThis.failed = String(e); });";
  if (!runtime->execute_script("<check>", "globalThis.failed = '';") || !spawn_round()) {
    orvex_bench::fail(state, "true did not run");
    return;
  }
  const double ours_p50 = orvex_bench::paired_script_rounds(state, *runtime, loop, "spawn_", spawn_round);
  state.counters["ours_call_ms"] = ours_p50 / kCalls;
}
BENCHMARK(BM_TrueThroughTheOp)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
