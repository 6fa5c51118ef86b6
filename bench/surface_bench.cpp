// The result contract check on a surface of realistic size (424 catalogue entries, about 150
// declared interfaces): a plain result that passes, and a field result holding a list.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/surface/contract.h"
#include "libs/platform/json/read.h"

namespace {

using orvex_json::Value;
using orvex_surface::CatalogueEntry;
using orvex_surface::Shape;
using orvex_surface::Surface;
using orvex_wm_types::error::Result;

// Generated declarations and catalogue; the surface's views point into `texts`.
struct Fixture {
  std::deque<std::string> texts;
  std::vector<std::string_view> shared;
  std::vector<CatalogueEntry> catalogue;
  Surface surface;

  std::string_view keep(std::string s) { return texts.emplace_back(std::move(s)); }

  Fixture() {
    std::string types;
    for (int i = 0; i < 150; ++i) {
      types += fmt::format(
          "/** Record {0}. */\nexport interface Record{0} {{\n  id: string;\n  name: string;\n  size: number;\n"
          "  note?: string;\n  parent: string | null;\n  meta: {{\n    when: number;\n  }};\n  flags: string[];\n}}\n\n",
          i);
    }
    shared.push_back(keep(std::move(types)));
    for (int i = 0; i < 424; ++i) {
      const std::string_view wire = keep(fmt::format("ns{}.verb{}", i % 40, i));
      const std::string_view signature = keep(fmt::format("(args: {{ id: string }}): Promise<Record{}>", i % 150));
      catalogue.push_back(CatalogueEntry{.shape = Shape::plain, .field = {}, .wire = wire, .name = wire,
                                         .signature = signature, .summary = "A verb.",
                                         .effect = orvex_wm_types::effect::Effect::Read});
    }
    // The last entry returns a list in a field, like `window.list`.
    catalogue.back().shape = Shape::field;
    catalogue.back().field = "records";
    catalogue.back().signature = "(): Promise<Record7[]>";
    surface = Surface{.shared_types = shared, .compact = {}, .head = {}, .catalogue = catalogue, .undeclared = {}};
    orvex_surface::contract::install(surface);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Value read(std::string_view text) { return std::move(*orvex_json::read(text)); }

constexpr std::string_view kRecord =
    R"({"id":"r1","name":"first","size":12,"parent":null,"meta":{"when":1},"flags":["a"]})";

// A plain result of a command near the end of the catalogue, through the process-wide form.
void BM_EnforcePlainPasses(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string_view command = f.catalogue[420].wire;
  Result<Value> result = read(kRecord);
  for (auto _ : state) {
    result = orvex_surface::contract::enforce(command, std::move(result));
    benchmark::DoNotOptimize(result);
  }
  if (!result) state.SkipWithError("the plain result did not pass");
}
BENCHMARK(BM_EnforcePlainPasses);

// A field result whose list holds `n` records, each checked.
void BM_EnforceFieldListPasses(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string_view command = f.catalogue.back().wire;
  std::string text = R"({"records":[)";
  for (int i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ',';
    text += kRecord;
  }
  text += "]}";
  Result<Value> result = read(text);
  for (auto _ : state) {
    result = orvex_surface::contract::enforce(command, std::move(result));
    benchmark::DoNotOptimize(result);
  }
  if (!result) state.SkipWithError("the list result did not pass");
}
BENCHMARK(BM_EnforceFieldListPasses)->Arg(1)->Arg(20)->Arg(200);

// Building the required-field map from the types text: the one-time cost of the first check.
void BM_RequiredFieldsBuild(benchmark::State& state) {
  const std::string text = orvex_surface::contract::declared_types(fixture().surface);
  for (auto _ : state) benchmark::DoNotOptimize(orvex_surface::contract::required_fields(text));
}
BENCHMARK(BM_RequiredFieldsBuild);

}  // namespace
