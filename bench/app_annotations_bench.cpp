// A package's annotation listing on a real store file of 10,000 annotations, a tenth of them the
// package's and the rest other packages' and pages': `annotations::list` (the whole store read,
// then filtered and keyed) beside the store's own listing of everything (`all`) in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/app-host/annotations.h"
#include "libs/platform/json/value.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/app-host/canvas_annotations.h"
#include "libs/testing/files.h"

namespace {

namespace annotations = orvex_app_host::annotations;
using orvex_json::Object;
using orvex_json::Value;

constexpr int kRecords = 10'000;
constexpr int kPackages = 10;

// The temp folder with its store of kRecords annotations, made once.
struct Filled {
  orvex_testing::TempDir dir{"orvex-annotations-bench"};
  orvex_app_host::canvas_annotations::CanvasStore store{
      [folder = dir.path() / "annotations"] { return orvex_canvas::annotations::Store(folder); }};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();

  Filled() {
    env->annotation_store = &store;
    std::vector<orvex_app_host::env::NewAnnotation> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      const int owner = i % kPackages;
      const std::string key = "doc-" + std::to_string(i % 97);
      const std::string resource = owner == 0   ? "app:notes:" + key
                                   : owner == 1 ? "url:https://example.com/" + key
                                                : "app:notes" + std::to_string(owner) + ":" + key;
      records.push_back(orvex_app_host::env::NewAnnotation{
          .resource = resource,
          .location = key,
          .text = "annotation number " + std::to_string(i) + " on " + key,
          .author = "Ada",
          .anchor = Value(Object{{"kind", Value("resource")}}),
          .status = i % 3 == 0 ? orvex_app_host::env::Status::resolved : orvex_app_host::env::Status::open,
          .created = "2026-01-05T09:00:00Z",
          .legacy_id = std::nullopt,
          .replies = {},
          .context = std::nullopt,
      });
    }
    auto imported = store.import("bench", Value(), std::move(records));
    if (!imported) std::abort();
  }
};

Filled& filled() {
  static Filled made;
  return made;
}

void BM_StoreAll(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) {
    auto all = f.store.all();
    if (!all || all->size() != kRecords) std::abort();
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_StoreAll)->Unit(benchmark::kMillisecond);

void BM_PackageList(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) {
    auto listed = annotations::list(*f.env, "notes", Value());
    if (!listed || listed->as_array().size() != kRecords / kPackages) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_PackageList)->Unit(benchmark::kMillisecond);

}  // namespace
