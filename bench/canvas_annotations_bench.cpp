// The annotation store and its report on real files in a temp folder:
//   - `Store::add` to a store file already holding 1,000 annotations, beside a bare parse of the
//     same file plus `write_file_atomic` of the same bytes, each timed inside one iteration,
//     alternating which goes first; the file is put back to its 1,000 annotations between
//     iterations, untimed (goal: at most 1.3 times; counters "ratio", "p50_us", "p95_us");
//   - `export_::build` of 1,000 annotations over 10 resources and 12 open views (goal: at most
//     2 ms; counters "p50_us", "p95_us");
//   - at 1,000, 10,000 and 100,000 annotations over a tenth as many resources: reading one
//     resource's annotations and one annotation by id, each timed apart (goal: at most 2 ms at
//     100,000 and within 2 times of the 1,000 figure; counters "resource_p50_us", "get_p50_us"), and
//     adding one annotation after another to that store (counter "add_p50_us").
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/canvas/annotation_export.h"
#include "desktop/canvas/annotation_store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace ann = orvex_canvas::annotations;
using Clock = std::chrono::steady_clock;

constexpr int kAnnotations = 1000;
constexpr int kResources = 10;

ann::Annotation sample(int i, const std::string& key) {
  ann::Annotation a;
  a.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
  a.resource = key;
  a.text = fmt::format("Comment {} on the heading of the section, with a few words more", i);
  a.created = "2025-03-04T05:06:07Z";
  a.updated = a.created;
  a.author = "ann";
  if (i % 3 == 0) {
    a.anchor = ann::Anchor{ann::RegionAnchor{.page = static_cast<std::uint32_t>(i % 40), .xf = 0.125, .yf = 0.5,
                                             .wf = 0.2, .hf = 0.1, .viewport = {}}};
  } else {
    a.anchor = ann::Anchor{ann::ElementAnchor{.selector = fmt::format("main > section:nth-child({}) > h2", i % 17),
                                              .label = "Section heading", .viewport = {}}};
  }
  if (i % 5 == 0) a.replies = {ann::Reply{.operation_id = {}, .text = "agreed", .author = "bo", .created = a.created}};
  return a;
}

ann::StoreFile sample_file(int annotations = kAnnotations, int resources = kResources) {
  ann::StoreFile f;
  for (int i = 0; i < annotations; ++i) {
    const std::string key = fmt::format("url:https://example.com/page/{}", i % resources);
    auto [it, fresh] = f.resources.try_emplace(key, ann::records::fresh(key, key.substr(4)));
    it->second.annotations.push_back(sample(i, key));
  }
  return f;
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};
Percentiles percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)]};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_StoreAddBesideParseAndAtomicWrite(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-annotations-bench");
  const fs::path folder = dir.path() / "annotations";
  fs::create_directories(folder);
  const std::string baseline = ann::records::serialize(sample_file());
  const fs::path store_file = folder / "store.json";
  const fs::path bare = dir.path() / "bare.json";
  const ann::Store store(folder);
  bool ok = true;
  bool add_first = true;
  std::vector<double> adds, bares;
  Clock::duration add_total{}, bare_total{};
  for (auto _ : state) {
    state.PauseTiming();
    ok = ok && orvex_fs::write_file_atomic(store_file, baseline).has_value();
    state.ResumeTiming();
    const auto add = [&] {
      ann::records::NewAnnotation n;
      n.anchor = ann::Anchor{ann::ElementAnchor{.selector = "#new", .label = "New", .viewport = {}}};
      n.text = "a new comment";
      const auto start = Clock::now();
      ok = ok && store.add("url:https://example.com/page/3", "", std::move(n)).has_value();
      const auto took = Clock::now() - start;
      add_total += took;
      adds.push_back(micros(took));
    };
    const auto parse_and_write = [&] {
      const auto start = Clock::now();
      auto text = orvex_fs::read_file(store_file);
      auto parsed = text ? orvex_json::read(*text) : std::unexpected(orvex_json::Error{"unread", {}});
      ok = ok && parsed && orvex_fs::write_file_atomic(bare, *text).has_value();
      const auto took = Clock::now() - start;
      bare_total += took;
      bares.push_back(micros(took));
    };
    if (add_first) {
      add();
      parse_and_write();
    } else {
      parse_and_write();
      add();
    }
    add_first = !add_first;
  }
  if (!ok) orvex_bench::fail(state, "an add, a parse or a write failed");
  state.counters["ratio"] = std::chrono::duration<double>(add_total) / std::chrono::duration<double>(bare_total);
  const auto a = percentiles(adds);
  const auto b = percentiles(bares);
  state.counters["p50_us"] = a.p50;
  state.counters["p95_us"] = a.p95;
  state.counters["bare_p50_us"] = b.p50;
  state.counters["bare_p95_us"] = b.p95;
}
BENCHMARK(BM_StoreAddBesideParseAndAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportBuildOfAThousand(benchmark::State& state) {
  const ann::StoreFile file = sample_file();
  std::vector<ann::Resource> resources;
  for (const auto& [key, r] : file.resources) resources.push_back(r);
  std::vector<ann::export_::OpenView> views;
  for (int i = 0; i < 12; ++i) {
    views.push_back({.window = fmt::format("w{}", i), .key = fmt::format("url:https://example.com/page/{}", (i * 7) % 13),
                     .title = i % 2 == 0 ? std::optional<std::string>(fmt::format("Page {}", i)) : std::nullopt});
  }
  std::vector<double> took;
  std::size_t count = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto e = ann::export_::build(resources, views);
    took.push_back(micros(Clock::now() - start));
    count = e.count;
    benchmark::DoNotOptimize(e.markdown.data());
  }
  if (count != kAnnotations) orvex_bench::fail(state, "the report lost annotations");
  const auto p = percentiles(took);
  state.counters["p50_us"] = p.p50;
  state.counters["p95_us"] = p.p95;
}
BENCHMARK(BM_ExportBuildOfAThousand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One resource and one id read out of a store of `state.range(0)` annotations, then five
// annotations added to it one after another, each timed apart.
void BM_ReadsAndAddsAtScale(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  orvex_testing::TempDir dir("orvex-annotations-scale");
  const fs::path folder = dir.path() / "annotations";
  fs::create_directories(folder);
  bool ok = orvex_fs::write_file_atomic(folder / "store.json", ann::records::serialize(sample_file(n, n / 10))).has_value();
  const ann::Store store(folder);
  // The first read of a file is a whole parse wherever it is kept; what is timed is the reads after it.
  ok = ok && store.get("none").has_value();
  std::vector<double> resources, gets, adds;
  int round = 0;
  for (auto _ : state) {
    const int at = (round * 7919) % n;
    const std::string key = fmt::format("url:https://example.com/page/{}", at % (n / 10));
    const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", at);
    auto start = Clock::now();
    const auto listed = store.annotations(key);
    resources.push_back(micros(Clock::now() - start));
    start = Clock::now();
    const auto got = store.get(id);
    gets.push_back(micros(Clock::now() - start));
    ok = ok && listed && listed->size() == 10 && got && *got;
    ++round;
  }
  // After the timed loop: the benchmark's own time leaves these out.
  for (int i = 0; i < 5; ++i) {
    ann::records::NewAnnotation added;
    added.anchor = ann::Anchor{ann::ElementAnchor{.selector = "#new", .label = "New", .viewport = {}}};
    added.text = "a new comment";
    const auto start = Clock::now();
    ok = ok && store.add("url:https://example.com/added", "", std::move(added)).has_value();
    adds.push_back(micros(Clock::now() - start));
  }
  if (!ok) orvex_bench::fail(state, "a read or an add failed");
  state.counters["resource_p50_us"] = percentiles(resources).p50;
  state.counters["get_p50_us"] = percentiles(gets).p50;
  state.counters["add_p50_us"] = percentiles(adds).p50;
}
BENCHMARK(BM_ReadsAndAddsAtScale)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
