// `providers.saveKey` writes one key into provider-credentials.json: under the file's lock across
// processes, on a fresh read, replaced atomically. The second row writes the same bytes with a
// bare atomic replace, so the two rows of one run show what the lock and the fresh read cost.
//
// Goal: the save at most 1.2 times the bare write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/fail.h"
#include "desktop/settings/credentials.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"

namespace {

namespace fs = std::filesystem;
namespace credentials = orvex_settings::provider;

// A folder of the run's own, named to the credentials store through the environment, with the
// six keyed rows saved.
struct KeyFile {
  KeyFile() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-bench-keys-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    path = folder / "provider-credentials.json";
    ::setenv("VAVOVEZ_ER_CREDENTIALS", path.c_str(), 1);
    for (const char* row : {"anthropic", "openai", "xai", "quillmark", "custom", "fal"}) {
      (void)credentials::update_credentials(
          [&](credentials::Credentials& c) { c.api_keys.insert_or_assign(row, std::string(48, 'k')); });
    }
  }
  ~KeyFile() {
    ::unsetenv("VAVOVEZ_ER_CREDENTIALS");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder, path;
};

void BM_SaveKeyUnderTheLock(benchmark::State& state) {
  KeyFile file;
  int i = 0;
  for (auto _ : state) {
    const std::string key = fmt::format("sk-{:045}", ++i);
    auto saved = credentials::update_credentials(
        [&](credentials::Credentials& c) { c.api_keys.insert_or_assign("openai", key); });
    if (!saved) orvex_bench::fail(state, "the save failed");
  }
}
BENCHMARK(BM_SaveKeyUnderTheLock);

void BM_BareAtomicWriteOfTheSameBytes(benchmark::State& state) {
  KeyFile file;
  credentials::Credentials current = credentials::load_credentials();
  int i = 0;
  for (auto _ : state) {
    current.api_keys.insert_or_assign("openai", fmt::format("sk-{:045}", ++i));
    const std::string bytes = orvex_json::to_pretty_string(orvex_json::to_value(current));
    auto written = orvex_fs::write_file_atomic(file.path, bytes, 0600);
    if (!written) orvex_bench::fail(state, "the write failed");
  }
}
BENCHMARK(BM_BareAtomicWriteOfTheSameBytes);

}  // namespace
