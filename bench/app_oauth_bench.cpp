// A package's OAuth access token while the stored one is fresh: the record read from a real file
// vault of the secret store, checked for its expiry and answered, with no request to the provider.
// Counter: call_us, the time of one call (goal: under 20).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bench/fail.h"
#include "desktop/app-host/oauth.h"
#include "desktop/host/secrets.h"
#include "libs/platform/engine/engine.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace {

constexpr int kCalls = 100;

void BM_AccessTokenFresh(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-bench-oauth");
  auto secrets = std::make_shared<orvex_host::secrets::Secrets>(dir.path() / "secrets.json", std::nullopt,
                                                                orvex_host::secrets::system_keychain());
  auto env = orvex_testing::FakeAppHostEnv::make();
  env->on_secret_get = [secrets](std::string_view ns, std::string_view key) { return secrets->get(ns, key); };
  const orvex_app_host::oauth::Tokens tokens{.access_token = "tok-" + std::string(40, 'a'),
                                             .refresh_token = "ref-" + std::string(40, 'b'),
                                             .expires_at = std::uint64_t{4'000'000'000},
                                             .scope = "read write"};
  env->on_secret_set = [secrets](std::string_view ns, std::string_view key, std::string_view value) {
    return secrets->set(ns, key, value);
  };
  if (!orvex_app_host::oauth::store(*env, "bench", "gh", tokens)) {
    orvex_bench::fail(state, "the vault could not be written");
    return;
  }
  // The calls are awaited on the engine, as an op awaits them; one hop onto it serves kCalls calls,
  // so that what is timed is the call and not the hop.
  orvex_engine::Engine engine{1};
  const auto calls = [&env]() -> orvex_engine::Task<bool> {
    bool all = true;
    for (int i = 0; i < kCalls; ++i) {
      auto token = co_await orvex_app_host::oauth::access_token(env, "bench", "gh",
                                                                orvex_wm_types::manifest::OAuthProvider{});
      all &= token.has_value();
      benchmark::DoNotOptimize(token);
    }
    co_return all;
  };
  for (auto _ : state) {
    if (!orvex_engine::block_on(engine, calls())) orvex_bench::fail(state, "no token");
  }
  // Microseconds per call.
  state.counters["call_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCalls * 1e-6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AccessTokenFresh)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
