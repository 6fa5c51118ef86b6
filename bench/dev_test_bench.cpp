// `app.devTest` of a package like the ones the developer tools make (the docs' Markdown example
// with its kit: a manifest, main.ts, main.test.ts and a UI), beside the bare `deno test` and
// `bash check-package-api.sh` a shell runs on a twin folder against a kit written once (goal: at
// most 1.2 times). Both sides run inside each iteration, alternating which goes first, so that the
// machine's load falls on both alike. The counter "ratio" is the command's time over the script's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/paired.h"
#include "desktop/apps/dev_kit.h"
#include "desktop/apps/dev_test.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "dev test bench: %s\n", why.c_str());
  std::exit(1);
}

fs::path package_in(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  fs::copy(fs::path(ORVEX_REPOSITORY_DIR) / "desktop/apps/docs/examples/markdown", folder, fs::copy_options::recursive);
  if (!orvex_apps::dev_kit::write_kit(folder)) fail("the kit could not be written into " + folder.string());
  return folder;
}

// The two runs as a shell would make them, with the same PATH and settings as the command's.
void script_test(const fs::path& folder, const fs::path& kit) {
  orvex_process::Spawn spawn{
      .program = "/bin/sh",
      .args = {"-c",
               "set -e; cd \"$1\"; deno test --allow-read=\"$1\" --no-lock main.test.ts >/dev/null 2>&1; "
               "ORVEX_RUNTIME_DIR=\"$2/runtime\" ORVEX_REQUIRE_JS_CHECKS=1 bash \"$2/scripts/check-package-api.sh\" \"$1\" "
               ">/dev/null 2>&1",
               "sh", folder.string(), kit.string()}};
  spawn.env = {{"NO_COLOR", "1"}, {"DENO_NO_UPDATE_CHECK", "1"}};
  const auto ran = orvex_process::run_collecting(std::move(spawn), std::chrono::minutes(5));
  if (!ran || !ran->status || !WIFEXITED(*ran->status) || WEXITSTATUS(*ran->status) != 0) {
    fail("the script failed: " + (ran ? ran->err : ran.error().message()));
  }
}

void BM_DevTestBesideBareDenoTestAndTheCheckScript(benchmark::State& state) {
  orvex_testing::TempDir dir{"orvex-dev-test-bench"};
  const fs::path root = fs::canonical(dir.path());
  ::setenv("VAVOVEZ_ER_APPS_DIR", (root / "apps").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (fs::path(ORVEX_DENO).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  package_in(root / "apps/markdown");
  const fs::path twin = package_in(root / "twin");
  const fs::path kit = root / "kit";
  if (!orvex_apps::dev_kit::write_kit(kit)) fail("the twin's kit could not be written");
  orvex_engine::Engine engine(2);

  const auto command = [&] {
    const auto answer = orvex_engine::block_on(engine, orvex_apps::dev_test::test_with("markdown"));
    if (!answer) fail("app.devTest failed: " + answer.error().message);
    const orvex_json::Value* ok = answer->as_object().find("ok");
    if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) fail("app.devTest did not pass: " + orvex_json::to_string(*answer));
  };
  const auto script = [&] { script_test(twin, kit); };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, command, script);
}
BENCHMARK(BM_DevTestBesideBareDenoTestAndTheCheckScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
