// A package's state write and a blob page, each through its op in a real runtime: the package
// store set of a 64 KiB document against a bare `write_file_atomic` of the same bytes beside it
// (same folder, alternating), and one 3 MiB page of a blob read as a script reads it.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/blob_read.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/package_state.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/v8/runtime.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;

std::unique_ptr<orvex_v8::Runtime> runtime_with(orvex_engine::Engine& engine, std::shared_ptr<orvex_app_host::AppCtx> ctx) {
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::package_state::add_to(bodies);
  orvex_app_host::blob_read::add_to(bodies);
  // The floor of a page: an op handing the script a copy of a ready answer of the same size.
  orvex_v8::Extension bare{.name = "bare", .ops = {}, .scripts = {}};
  bare.ops.push_back(orvex_v8::Op::sync("bare_page", [](orvex_v8::OpArgs&) -> orvex_v8::OpResult {
    static const std::string ready(4'194'400, 'A');
    return orvex_v8::Value(std::string(ready));
  }));
  orvex_v8::RuntimeOptions options;
  options.extensions.push_back(orvex_app_host::app_ext::ext(std::move(bodies)));
  options.extensions.push_back(std::move(bare));
  options.engine = &engine;
  auto runtime = orvex_v8::Runtime::create(std::move(options));
  if (!runtime) return nullptr;
  (*runtime)->op_state().put(std::move(ctx));
  return std::move(*runtime);
}

// A JSON document of 64 KiB: an array of short strings.
std::string document_64k() {
  orvex_json::Array items;
  std::string text = "[]";
  for (int i = 0; text.size() < 65'536 - 40; ++i) {
    items.push_back(orvex_json::Value("item " + std::to_string(i) + " of the package's own state"));
    text = orvex_json::to_string(orvex_json::Value(items));
  }
  return text;
}

// `kRounds` rounds per iteration of ours and the bare side, alternating which goes first; false
// when a run of either failed.
template <class Ours, class Bare>
bool alternate(benchmark::State& state, std::vector<double>& ours_ms, Ours&& ours, std::vector<double>& bare_ms,
               Bare&& bare) {
  bool ours_first = true;
  bool ok = true;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      orvex_bench::time_alternating_ms(ours_first, ours_ms, [&] { ok &= ours(); }, bare_ms, [&] { ok &= bare(); });
    }
  }
  return ok;
}

void BM_StoreSet64KiB(benchmark::State& state) {
  orvex_testing::TempDir root("orvex-bench-state");
  ::setenv("VAVOVEZ_ER_APPS_DIR", (root.path() / "apps").c_str(), 1);
  auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "notes";
  orvex_engine::Engine engine{1};
  auto runtime = runtime_with(engine, ctx);
  const std::string document = document_64k();
  const fs::path folder = root.path() / "state" / "notes";
  if (!runtime ||
      !runtime->execute_script("<bench>", "globalThis.value = " + orvex_json::to_string(orvex_json::Value(document)) +
                                              "; globalThis.ours = () => __ops.op_app_store_set(value); ours();")) {
    orvex_bench::fail(state, "no runtime");
    return;
  }
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  const bool ok = alternate(
      state, ours_ms, [&] { return runtime->execute_script("<ours>", "ours()").has_value(); }, bare_ms,
      [&] { return orvex_fs::write_file_atomic(folder / "bare.json", document).has_value(); });
  if (!ok) orvex_bench::fail(state, "a write failed");
  orvex_bench::report_pair_ms(state, ours_ms, "write_file_atomic_", bare_ms);
  state.counters["bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_StoreSet64KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobPage3MiB(benchmark::State& state) {
  auto env = orvex_testing::FakeAppHostEnv::make();
  auto ctx = std::make_shared<orvex_app_host::AppCtx>();
  ctx->manifest.id = "notes";
  ctx->env = env;
  const std::string bytes = orvex_testing::random_bytes(8 * 1'048'576, 5);
  auto handle = env->blob_store.put("app:notes", "application/octet-stream",
                                    orvex_host::blobs::Bytes(bytes.begin(), bytes.end()));
  orvex_engine::Engine engine{1};
  auto runtime = runtime_with(engine, ctx);
  if (!handle || !runtime ||
      !runtime->execute_script("<bench>", "globalThis.page = () => { if (__ops.op_app_blob_read(" +
                                              orvex_json::to_string(orvex_json::Value(*handle)) +
                                              ", '{\"offset\": 3145728}').length < 4194304) throw 1; };"
                                              "globalThis.bare = () => { if (__ops.bare_page().length < 4194304) throw 1; };"
                                              "page(); bare();")) {
    orvex_bench::fail(state, "no runtime");
    return;
  }
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  const bool ok = alternate(
      state, ours_ms, [&] { return runtime->execute_script("<page>", "page()").has_value(); }, bare_ms,
      [&] { return runtime->execute_script("<bare>", "bare()").has_value(); });
  if (!ok) orvex_bench::fail(state, "a page failed");
  orvex_bench::report_pair_ms(state, ours_ms, "bare_copy_", bare_ms);
}
BENCHMARK(BM_BlobPage3MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
