// The keys of annotation resources.
//   - canonical_url: `canonical_url` of a page URL with capitals, a default port, a trailing slash,
//     a query and a fragment, beside the URL parse alone of the same text, alternating. Goals:
//     p50 ≤ 2 µs and ≤ 1.2 × the parse. Counters p50_ns, p95_ns of both and p50_ratio.
//   - file_key_cached: `resource::file` of an unchanged 10 MB file whose digest is remembered.
//     Goal p95 ≤ 5 µs. Counters p50_us, p95_us.
//   - file_key_uncached: the same with the remembered digest dropped before each call, beside
//     `sha256sum` of the file run as a program, alternating. Goal p50 ≤ 1.1 × sha256sum.
//     Counters p50_ms of both and p50_ratio.
// The file holds random bytes in a temp folder; after the first rounds it is in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "desktop/canvas/resources.h"
#include "libs/platform/url/url.h"
#include "libs/testing/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace resource = orvex_canvas::annotations::resource;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 10 * 1000 * 1000;
const std::string kUrl = "  HTTPS://Docs.Example.COM:443/guide/chapter-3/?lang=en&v=2#install  ";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

double since(Clock::time_point start, double unit) {
  return std::chrono::duration<double>(Clock::now() - start).count() / unit;
}

struct BigFile {
  BigFile() : dir("orvex-bench-resources"), path(dir.path() / "big.bin") {
    orvex_testing::write_file(path, orvex_testing::random_bytes(kFileSize, 11));
  }
  orvex_testing::TempDir dir;
  fs::path path;
};

BigFile& big_file() {
  static BigFile file;
  return file;
}

void BM_CanonicalUrl(benchmark::State& state) {
  std::vector<double> canonical;
  std::vector<double> parsed;
  auto time_canonical = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(orvex_canvas::annotations::canonical_url(kUrl));
    canonical.push_back(since(start, 1e-9));
  };
  auto time_parse = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(orvex_url::parse(kUrl));
    parsed.push_back(since(start, 1e-9));
  };
  orvex_bench::alternating(state, time_canonical, time_parse);
  const double c50 = orvex_bench::percentile(canonical, 50);
  const double p50 = orvex_bench::percentile(parsed, 50);
  state.counters["p50_ns"] = c50;
  state.counters["p95_ns"] = orvex_bench::percentile(canonical, 95);
  state.counters["parse_p50_ns"] = p50;
  state.counters["parse_p95_ns"] = orvex_bench::percentile(parsed, 95);
  state.counters["p50_ratio"] = p50 > 0 ? c50 / p50 : 0;
}
BENCHMARK(BM_CanonicalUrl)->Iterations(200000);

void BM_FileKeyCached(benchmark::State& state) {
  const fs::path& path = big_file().path;
  if (!resource::file(path)) fail("cannot key " + path.string());
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto key = resource::file(path);
    took.push_back(since(start, 1e-6));
    if (!key) fail(key.error().message);
    benchmark::DoNotOptimize(key);
  }
  state.counters["p50_us"] = orvex_bench::percentile(took, 50);
  state.counters["p95_us"] = orvex_bench::percentile(took, 95);
}
BENCHMARK(BM_FileKeyCached)->Iterations(20000);

void run_sha256sum(const fs::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string file = path.string();
  char program[] = "sha256sum";
  std::vector<char*> argv{program, const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) fail("sha256sum did not start");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("sha256sum failed");
}

void BM_FileKeyUncached(benchmark::State& state) {
  const fs::path& path = big_file().path;
  const std::string canonical = fs::canonical(path).string();
  std::vector<double> keyed;
  std::vector<double> summed;
  auto time_key = [&] {
    {
      std::lock_guard lock(resource::HASHES.mutex);
      resource::HASHES.entries.erase(canonical);
    }
    const auto start = Clock::now();
    auto key = resource::file(path);
    keyed.push_back(since(start, 1e-3));
    if (!key) fail(key.error().message);
  };
  auto time_sum = [&] {
    const auto start = Clock::now();
    run_sha256sum(path);
    summed.push_back(since(start, 1e-3));
  };
  orvex_bench::alternating(state, time_key, time_sum);
  const double k50 = orvex_bench::percentile(keyed, 50);
  const double s50 = orvex_bench::percentile(summed, 50);
  state.counters["p50_ms"] = k50;
  state.counters["p95_ms"] = orvex_bench::percentile(keyed, 95);
  state.counters["sha256sum_p50_ms"] = s50;
  state.counters["sha256sum_p95_ms"] = orvex_bench::percentile(summed, 95);
  state.counters["p50_ratio"] = s50 > 0 ? k50 / s50 : 0;
}
BENCHMARK(BM_FileKeyUncached)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
