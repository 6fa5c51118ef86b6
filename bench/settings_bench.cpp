// Reading and changing the settings: a snapshot taken by many threads at once, and a typed update
// of a document of realistic size: the file's lock, the fresh read of the file (unchanged by
// another writer here, so it is compared, not decoded) and the atomic save.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "desktop/settings/store.h"

namespace {

namespace fs = std::filesystem;
using orvex_settings::settings::Settings;
using orvex_settings::settings::SettingsStore;

// A folder of the run's own with a store holding a document of 20 workspaces and a few hundred
// entries in its lists.
struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-bench-settings-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    store = SettingsStore::empty(folder / "settings.json");
    (void)store->update([](Settings& s) {
      for (int w = 0; w < 20; ++w) {
        orvex_desktop_model::Workspace workspace;
        workspace.id = fmt::format("ws-{}", w);
        workspace.name = fmt::format("Workspace {}", w);
        workspace.sources.push_back({"local", fmt::format("/home/person/src/project-{}", w), true, std::nullopt});
        s.workspaces.push_back(std::move(workspace));
      }
      for (int i = 0; i < 200; ++i) {
        s.granted_paths.push_back(fmt::format("/home/person/src/project-{}/data", i));
        s.granted_hosts.push_back(fmt::format("host-{}.example.org", i));
      }
      s.instructions = std::string(2000, 'i');
    });
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::shared_ptr<SettingsStore> store;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SettingsGet(benchmark::State& state) {
  SettingsStore& store = *fixture().store;
  for (auto _ : state) {
    auto snapshot = store.get();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_SettingsGet)->Threads(1)->Threads(8)->UseRealTime();

void BM_SettingsRead(benchmark::State& state) {
  SettingsStore& store = *fixture().store;
  for (auto _ : state) {
    auto onboarded = store.read([](const Settings& s) { return s.onboarded; });
    benchmark::DoNotOptimize(onboarded);
  }
}
BENCHMARK(BM_SettingsRead)->Threads(8)->UseRealTime();

void BM_SettingsUpdateAndSave(benchmark::State& state) {
  SettingsStore& store = *fixture().store;
  bool flag = false;
  for (auto _ : state) {
    flag = !flag;
    auto done = store.update([flag](Settings& s) { s.onboarded = flag; });
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_SettingsUpdateAndSave)->Unit(benchmark::kMicrosecond);

}  // namespace
