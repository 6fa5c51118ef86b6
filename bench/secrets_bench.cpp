// A secret `set`: read the vault, change it, replace it atomically. The store also takes the
// vault's lock across processes and checks its folder; the second row does the same work without
// them, so the two rows of one run show what the lock costs. Every row is timed in real time: a
// replacement waits on the disk's flush, which no CPU clock sees.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "desktop/host/secrets.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

namespace fs = std::filesystem;

// A folder of the run's own with a vault of 50 entries.
struct Vault {
  Vault() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-bench-secrets-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    path = folder / "secrets.json";
    orvex_host::secrets::Secrets store(path, std::nullopt, nullptr);
    for (int i = 0; i < 50; ++i) (void)store.set("pkg", fmt::format("key{}", i), std::string(40, 's'));
  }
  ~Vault() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder, path;
};

void BM_SecretSet(benchmark::State& state) {
  Vault vault;
  orvex_host::secrets::Secrets store(vault.path, std::nullopt, nullptr);
  int i = 0;
  for (auto _ : state) {
    auto done = store.set("pkg", fmt::format("key{}", i++ % 50), std::string(40, 'n'));
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_SecretSet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SecretSetWithoutLock(benchmark::State& state) {
  Vault vault;
  int i = 0;
  for (auto _ : state) {
    auto map = orvex_host::secrets::FileBackend::load(vault.path);
    map.insert_or_assign(orvex_host::secrets::entry_address("pkg", fmt::format("key{}", i++ % 50)),
                         std::string(40, 'n'));
    orvex_json::Object object;
    for (const auto& [name, secret] : map) object.push_back(name, orvex_json::Value(secret));
    std::string text;
    orvex_json::write_pretty(text, orvex_json::Value(std::move(object)));
    auto done = orvex_fs::write_file_atomic(vault.path, text, 0600);
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_SecretSetWithoutLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenStore(benchmark::State& state) {
  Vault vault;
  for (auto _ : state) {
    orvex_host::secrets::Secrets store(vault.path, std::nullopt, nullptr);
    benchmark::DoNotOptimize(&store);
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
