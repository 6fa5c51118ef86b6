// A package fetch of 1 MiB of text from nginx on 127.0.0.1 against the HTTP client alone reading
// the same body, both in one alternating loop. The fetch adds the host check, the body's decoding
// and the answer's JSON (its text capped at 256 KiB). Each fetch makes a client of its own (no
// connection of one call serves another); the client alone does the same with Arg 1, and keeps
// one client, and so one warm connection, for every round with Arg 0.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/fail.h"
#include "bench/paired.h"
#include "desktop/app-host/fetch.h"
#include "libs/platform/engine/engine.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

void BM_PackageFetchOverClientAlone(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.txt", std::string(1 << 20, 'a'));
  const std::string url = nginx.url("/page.txt");
  orvex_engine::Engine engine{2};
  auto env = orvex_testing::FakeAppHostEnv::make();
  auto manifest = std::make_shared<orvex_wm_types::manifest::AppManifest>();
  manifest->id = "bench";
  manifest->permissions.http = {"127.0.0.1"};
  const orvex_http::Client client = *orvex_http::Client::create();

  const auto by_package = [&] {
    orvex_app_host::fetch::Call call{.env = env, .manifest = manifest, .workspace = std::nullopt, .trace = std::nullopt, .url = url, .init = "{}"};
    auto answer = orvex_engine::block_on(engine, orvex_app_host::fetch::run(std::move(call)));
    if (!answer || answer->size() < 262'144) orvex_bench::fail(state, "the fetch failed");
    benchmark::DoNotOptimize(answer);
  };
  const auto by_client = [&] {
    auto read = orvex_engine::block_on(
        engine, [](orvex_http::Response response) -> orvex_engine::Task<std::size_t> {
          auto head = co_await response.head();
          if (!head) co_return 0;
          std::size_t bytes = 0;
          for (;;) {
            orvex_http::Chunk chunk = co_await response.next_chunk();
            if (!chunk.is_bytes()) break;
            bytes += chunk.bytes().size();
          }
          co_return bytes;
        }((fresh ? *orvex_http::Client::create() : client).send({.url = url})));
    if (read != std::size_t{1} << 20) orvex_bench::fail(state, "the client's read failed");
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, by_package, by_client);
}
BENCHMARK(BM_PackageFetchOverClientAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
