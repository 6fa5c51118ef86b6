// The package asset checks against the libraries under them, in the same run:
// - `sanitize_svg_bytes` of a 512 KiB document of 20,000 elements against a bare libxml2 reader
//   loop over the same bytes with the same options (goal: ≤ 1.5 times, "ratio_median");
// - `sanitize_svg_bytes` of a 2 KiB icon (goal: p99 < 100 µs);
// - `inspect_font` of DejaVuSans.ttf against a bare FreeType open and close of the same bytes
//   (goal: ≤ 1.2 times, "ratio_median").
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "libs/leafsmith/leafsmith_brand/font.h"
#include "libs/leafsmith/leafsmith_brand/svg.h"
#include "libs/testing/files.h"

namespace {

std::string svg_of(std::size_t target_bytes, std::size_t elements) {
  std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><g>)";
  for (std::size_t i = 0; i + 2 < elements; ++i) {
    text += R"(<rect x="1" y="2"/>)";
  }
  const std::string tail = "</g></svg>";
  if (text.size() + tail.size() + 7 < target_bytes) {
    text += "<!--" + std::string(target_bytes - text.size() - tail.size() - 7, 'x') + "-->";
  }
  return text + tail;
}

// The bare reader: every node read, nothing looked at.
void bare_read(const std::string& text) {
  xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                               XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  xmlTextReaderSetStructuredErrorHandler(reader, [](void*, xmlErrorPtr) {}, nullptr);
  int nodes = 0;
  while (xmlTextReaderRead(reader) == 1) ++nodes;
  benchmark::DoNotOptimize(nodes);
  xmlFreeTextReader(reader);
}

// Our call and the bare one, alternating, each timed, with both spreads and their ratio.
template <class Ours, class Bare>
void against_bare(benchmark::State& state, Ours&& ours, Bare&& bare) {
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  for (auto _ : state) orvex_bench::time_alternating_ms(ours_first, ours_ms, ours, bare_ms, bare);
  orvex_bench::report_pair_spread_ms(state, ours_ms, "bare_", bare_ms);
}

void BM_SanitiseLargeAgainstBareReader(benchmark::State& state) {
  const std::string text = svg_of(leafsmith_brand::svg::kMaxSvgBytes, 20'000);
  xmlInitParser();
  against_bare(
      state,
      [&] {
        auto result = leafsmith_brand::svg::sanitize_svg_bytes(text);
        if (!result) std::abort();
        benchmark::DoNotOptimize(result);
      },
      [&] { bare_read(text); });
}
BENCHMARK(BM_SanitiseLargeAgainstBareReader)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SanitiseIcon(benchmark::State& state) {
  const std::string text = svg_of(2048, 20);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = leafsmith_brand::svg::sanitize_svg_bytes(text);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
}
BENCHMARK(BM_SanitiseIcon)->Unit(benchmark::kMicrosecond);

void bare_face(const std::string& bytes) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         0, &face) != 0) {
    std::abort();
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

void BM_InspectFontAgainstBareFreeType(benchmark::State& state) {
  const std::string bytes = orvex_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  against_bare(
      state,
      [&] {
        auto info = leafsmith_brand::font::inspect_font(bytes);
        if (!info) std::abort();
        benchmark::DoNotOptimize(info);
      },
      [&] { bare_face(bytes); });
}
BENCHMARK(BM_InspectFontAgainstBareFreeType)->Unit(benchmark::kMillisecond);

}  // namespace
