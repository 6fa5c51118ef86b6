// The memory's model per stage request above the provider binding: the host's memory provider
// reads the settings, routes the stage's lane and builds the adapter on the blocking pool, beside
// building the same adapter alone (the peer) and alone on the blocking pool (what the hand-off to
// the pool costs by itself). The settings name the "custom" provider at a loopback address; nothing
// is sent.
//
// The boot's share of start-up: opening the desktop's memory engine on a real profile and the
// chat's transcript record on its default memory, beside `Memory::load` of that memory alone plus
// one `validate_nodes` of its ledger (the peer), both in each iteration. Goal: at most 1.3 times
// the peer with one memory of 10,000 messages; ten memories of 1,000 messages are reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/fail.h"
#include "bench/memory_profile.h"
#include "desktop/memory-engine/llm.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/testing/fake_llm_provider.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace {

orvex_provider::orvexcode::BuildSources quiet_sources() {
  orvex_provider::orvexcode::BuildSources from;
  from.sources.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  from.sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
  from.sources.sign_ins = nullptr;
  return from;
}

constexpr std::string_view kBase = "http://127.0.0.1:9/v1";

struct World {
  orvex_testing::TempDir tmp{"orvex-memory-host-bench"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(tmp.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_engine::Engine engine{2, 2};
  std::shared_ptr<orvex_memory_engine::llm::LaneRouting> routing;

  World() {
    (void)store->update([](orvex_settings::settings::Settings& s) {
      s.provider.provider_id = "custom";
      s.provider.model_id = "main-model";
      s.provider.demo = false;
      s.provider.base_url = std::string(kBase);
      s.lanes.set(orvex_settings::lanes::Lane::Fast,
                  orvex_settings::lanes::ModelChoice{"custom", "fast-model", std::nullopt});
    });
    host->set_settings(store.get());
    routing = std::make_shared<orvex_memory_engine::llm::LaneRouting>(host, quiet_sources());
  }
};

World& world() {
  static World w;
  return w;
}

void BM_LanguageModelFor(benchmark::State& state) {
  const auto from = quiet_sources();
  for (auto _ : state) {
    auto model = orvex_provider::orvexcode::language_model_for("custom", "fast-model", std::string(kBase), from);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LanguageModelFor);

void BM_LanguageModelForOnTheBlockingPool(benchmark::State& state) {
  World& w = world();
  const auto from = quiet_sources();
  for (auto _ : state) {
    auto model = orvex_engine::block_on(w.engine, [&]() -> orvex_engine::Task<bool> {
      auto built = co_await orvex_engine::blocking(
          [&] { return orvex_provider::orvexcode::language_model_for("custom", "fast-model", std::string(kBase), from); });
      co_return built.has_value();
    }());
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LanguageModelForOnTheBlockingPool);

// The settings read, the routing and the build, on the calling thread.
void BM_LaneRouting(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto model = w.routing->model("lane:fast");
    if (!model) orvex_bench::fail(state, "the lane did not route");
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LaneRouting);

// What the host's memory provider does before the binding of each request.
void BM_HostLlmRouting(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto model = orvex_engine::block_on(w.engine, [&]() -> orvex_engine::Task<bool> {
      auto built = co_await orvex_engine::blocking([&] { return w.routing->model("lane:fast"); });
      co_return built.has_value();
    }());
    if (!model) orvex_bench::fail(state, "the lane did not route");
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_HostLlmRouting);

// ---- the boot's share of start-up ----

namespace memory_profile = orvex_bench::memory_profile;

// A memory profile with what the boot and its peer do on it.
struct Profile {
  orvex_testing::TempDir dir{"orvex-memory-boot-bench"};
  std::filesystem::path root = dir.path();
  orvex_engine::Engine engine{2, 4};
  std::filesystem::path default_folder;

  Profile(int memories, int messages) : default_folder(memory_profile::make(engine, root, memories, messages)) {}

  // What the boot does of its own beside attaching the record: the engine, then the record.
  void boot_share(benchmark::State& st) {
    auto opened = memory_profile::open_engine(engine, root);
    if (!opened) orvex_bench::fail(st, opened.error());
    auto made = orvex_engine::block_on(
        engine, memory_profile::DagRecord::open(*opened->memory, memory_profile::Memory::ContinueOrNew{},
                                                memory_profile::no_keys()));
    if (!made) orvex_bench::fail(st, made.error().to_string());
    benchmark::DoNotOptimize((*made)->len());
  }
  // The peer: the default memory loaded alone and its ledger's integrity check once.
  void load_and_validate(benchmark::State& st, const std::shared_ptr<memory_llm::LlmProvider>& llm) {
    auto store = memory_storage::store::FsMemoryStore::open(default_folder);
    if (!store) orvex_bench::fail(st, "the store did not open");
    auto memory = memory_profile::Memory::load(*store, llm);
    if (!memory) orvex_bench::fail(st, memory.error().to_string());
    auto nodes = (*store)->load_nodes();
    if (!nodes) orvex_bench::fail(st, "the ledger did not read");
    benchmark::DoNotOptimize(memory_domain::dag::integrity::validate_nodes(*nodes));
  }
};

// Both sides in every iteration; the waits for the profile's lock between them are not timed.
void boot_beside_load(benchmark::State& st, Profile& profile, std::optional<double> goal) {
  using Clock = std::chrono::steady_clock;
  auto llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  Clock::duration boot{};
  Clock::duration load{};
  for (auto _ : st) {
    auto start = Clock::now();
    profile.boot_share(st);
    boot += Clock::now() - start;
    st.PauseTiming();
    memory_profile::until_free(profile.root);
    st.ResumeTiming();
    start = Clock::now();
    profile.load_and_validate(st, llm);
    load += Clock::now() - start;
  }
  const double n = static_cast<double>(st.iterations());
  const double ratio = std::chrono::duration<double>(boot) / std::chrono::duration<double>(load);
  st.counters["boot_ms"] = std::chrono::duration<double, std::milli>(boot).count() / n;
  st.counters["load_ms"] = std::chrono::duration<double, std::milli>(load).count() / n;
  st.counters["ratio"] = ratio;
  if (goal && ratio > *goal) {
    orvex_bench::fail(st, "the boot's share of start-up is " + std::to_string(ratio) + " times the memory's load");
  }
}

void BM_BootShareOneMemoryOf10kMessages(benchmark::State& st) {
  static Profile profile(1, 10'000);
  boot_beside_load(st, profile, 1.3);
}
BENCHMARK(BM_BootShareOneMemoryOf10kMessages)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BootShareTenMemoriesOf1kMessages(benchmark::State& st) {
  static Profile profile(10, 1'000);
  boot_beside_load(st, profile, std::nullopt);
}
BENCHMARK(BM_BootShareTenMemoriesOf1kMessages)->Unit(benchmark::kMillisecond)->Iterations(10);

// The open of one memory alone (`Memory::load` of the default memory's folder: the ledger read,
// checked and replayed), by the messages it holds; the cost per message shows how it grows. The
// memory's close (freeing the state and the ledger) is not part of the open and is not timed.
void BM_LoadMemoryOfMessages(benchmark::State& st) {
  const int messages = static_cast<int>(st.range(0));
  static std::map<int, std::unique_ptr<Profile>> profiles;
  auto& profile = profiles[messages];
  if (!profile) profile = std::make_unique<Profile>(1, messages);
  auto llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  for (auto _ : st) {
    std::optional store(memory_storage::store::FsMemoryStore::open(profile->default_folder));
    if (!*store) orvex_bench::fail(st, "the store did not open");
    std::optional memory(memory_profile::Memory::load(**store, llm));
    if (!*memory) orvex_bench::fail(st, (*memory).error().to_string());
    benchmark::DoNotOptimize(*memory);
    st.PauseTiming();
    memory.reset();
    store.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * messages);
  st.counters["per_message_us"] =
      benchmark::Counter(static_cast<double>(st.iterations()) * messages * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadMemoryOfMessages)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
