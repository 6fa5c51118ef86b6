// Reading and writing a 1 MB document of mixed content, against nlohmann-json's ordered_json
// (which, like our value, keeps member order) as the reference; and its canonical text beside the
// plain compact writer.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <string>

#include "libs/platform/json/canonical.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace {

// A deterministic document of about 1 MB: records with texts (some with escapes and non-ASCII),
// integers, floats, booleans, nulls and nested lists and objects.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    auto word = [&](int n) {
      static const char* words[] = {"window", "agent", "café", "task", "line\nbreak", "quote\"d",
                                    "workspace", "日本語", "tab", "a/b/c"};
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[rng() % 10];
      }
      return s;
    };
    nlohmann::ordered_json root = nlohmann::ordered_json::array();
    while (root.dump().size() < 1'000'000 - 2000) {
      for (int i = 0; i < 50; ++i) {
        nlohmann::ordered_json rec;
        rec["id"] = "w-" + std::to_string(rng() % 100000);
        rec["title"] = word(1 + static_cast<int>(rng() % 8));
        rec["rect"] = {{"x", static_cast<double>(rng() % 2000) / 3.0},
                       {"y", static_cast<double>(rng() % 2000) / 7.0},
                       {"width", 640},
                       {"height", 480}};
        rec["focused"] = rng() % 2 == 0;
        rec["parent"] = nullptr;
        rec["count"] = static_cast<std::int64_t>(rng() % 1000000) - 500000;
        rec["tags"] = nlohmann::ordered_json::array({word(1), word(2), word(1)});
        rec["history"] = nlohmann::ordered_json::array();
        for (int j = 0; j < 5; ++j) rec["history"].push_back({{"t", rng() % 100000}, {"ok", true}});
        root.push_back(rec);
      }
    }
    return root.dump();
  }();
  return text;
}

void BM_ReadOrvex(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = orvex_json::read(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadOrvex);

void BM_ReadNlohmannOrdered(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNlohmannOrdered);

void BM_WriteOrvex(benchmark::State& state) {
  const std::string& text = document();
  auto v = orvex_json::read(text);
  for (auto _ : state) {
    std::string out;
    orvex_json::write_value(out, *v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteOrvex);

// The canonical text of the same value: sorting every object's members on top of writing. The goal
// is at most twice BM_WriteOrvex's time.
void BM_CanonicalOrvex(benchmark::State& state) {
  const std::string& text = document();
  auto v = orvex_json::read(text);
  for (auto _ : state) {
    std::string out = orvex_json::canonical_json(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CanonicalOrvex);

// The goal above measured paired: each iteration writes the value compactly and canonically, in
// turn (which goes first alternates), so both sides meet the same load of the machine; the
// counter "ratio" is the canonical text's total time over the compact writer's (goal: at most 2).
void BM_CanonicalOverWrite(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = document();
  auto v = orvex_json::read(text);
  Clock::duration write_time{};
  Clock::duration canonical_time{};
  bool write_first = true;
  const auto write = [&] {
    const Clock::time_point start = Clock::now();
    std::string out;
    orvex_json::write_value(out, *v);
    benchmark::DoNotOptimize(out);
    write_time += Clock::now() - start;
  };
  const auto canonical = [&] {
    const Clock::time_point start = Clock::now();
    std::string out = orvex_json::canonical_json(*v);
    benchmark::DoNotOptimize(out);
    canonical_time += Clock::now() - start;
  };
  for (auto _ : state) {
    if (write_first) {
      write();
      canonical();
    } else {
      canonical();
      write();
    }
    write_first = !write_first;
  }
  state.counters["ratio"] = std::chrono::duration<double>(canonical_time) / std::chrono::duration<double>(write_time);
}
BENCHMARK(BM_CanonicalOverWrite)->Unit(benchmark::kMillisecond);

void BM_WriteNlohmannOrdered(benchmark::State& state) {
  const std::string& text = document();
  auto v = nlohmann::ordered_json::parse(text);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteNlohmannOrdered);

}  // namespace
