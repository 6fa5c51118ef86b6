// The review gates on every script call: classifying one call against the gated-command table
// (goal: under 1 µs), and the canonical JSON text that approvals are bound to, over a 1 MB
// document next to the compact writer on the same value (goal: at least half its throughput).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "desktop/consent/gated_commands.h"
#include "libs/platform/json/canonical.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

using orvex_desktop_permissions::provenance::Origin;

orvex_json::Value parsed(std::string_view text) { return *orvex_json::read(text); }

// One call per row: a fixed row with a target, a fixed row with generic keys, a grouped rule, and
// a name that is not gated (the most common case).
void BM_Classify(benchmark::State& state) {
  static const std::pair<const char*, const char*> kCalls[] = {
      {"app.linear.edit", R"({"issue":"ENG-12","text":"Fix the build","reason":"asked"})"},
      {"app.gmail.thread", R"({"threadId":"18c2f0a9","format":"full"})"},
      {"memory.node", R"({"id":"n-42","depth":2})"},
      {"wm.windows.list", R"({"workspace":"w-1"})"},
  };
  const auto& [command, text] = kCalls[state.range(0)];
  const orvex_json::Value args = parsed(text);
  const std::optional<Origin> origin = Origin::package("notes", std::nullopt);
  const std::filesystem::path root = "/nonexistent-workspace";
  for (auto _ : state) {
    auto m = orvex_consent::gates::table::classify(command, args, origin, root);
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(command);
}
BENCHMARK(BM_Classify)->DenseRange(0, 3);

// About 1 MB of records whose keys are not in byte order, with escapes, non-ASCII text, numbers
// and nested objects and lists.
const orvex_json::Value& document() {
  static const orvex_json::Value doc = [] {
    std::mt19937_64 rng(42);
    const char* words[] = {"window", "agent", "café", "task", "line\nbreak", "quote\"d", "workspace", "日本語"};
    auto word = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[rng() % 8];
      }
      return s;
    };
    orvex_json::Array records;
    std::size_t size = 0;
    while (size < 1'000'000) {
      orvex_json::Object rec;
      rec.push_back("title", word(1 + static_cast<int>(rng() % 8)));
      rec.push_back("id", "w-" + std::to_string(rng() % 100000));
      rec.push_back("rect", orvex_json::Object{{"y", static_cast<double>(rng() % 2000) / 7.0},
                                               {"x", static_cast<int>(rng() % 2000)},
                                               {"width", 640},
                                               {"height", 480}});
      rec.push_back("focused", rng() % 2 == 0);
      rec.push_back("tags", orvex_json::Array{word(1), word(1), nullptr});
      rec.push_back("kind", "terminal");
      rec.push_back("createdAt", static_cast<std::int64_t>(rng() % 2'000'000'000'000));
      records.push_back(orvex_json::Value(std::move(rec)));
      size += orvex_json::compact_size(records.back()) + 1;
    }
    return orvex_json::Value(std::move(records));
  }();
  return doc;
}

void BM_CompactWriter(benchmark::State& state) {
  const orvex_json::Value& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = orvex_json::to_string(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CompactWriter)->Unit(benchmark::kMillisecond);

void BM_CanonicalJson(benchmark::State& state) {
  const orvex_json::Value& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = orvex_json::canonical_json(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMillisecond);

}  // namespace
