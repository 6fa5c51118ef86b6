// The seat's action list: `actions::parse` of a call of 20 actions of every common kind (clicks by
// ref and by point, a ⌘-click, typing, keys rewritten into verbs, a scroll, a drag, a select, a
// file input, a dialog answer and a navigation), already read as a JSON value as the command
// receives it. Goal: at most 20 µs.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "desktop/computer-use/seat/actions.h"
#include "libs/platform/json/value.h"
#include "libs/testing/json.h"

namespace {

namespace actions = orvex_computer_use::seat::actions;

const orvex_json::Value kCall = orvex_testing::json(R"({
  "leaseId": "lease-7f3a",
  "actionSummary": "Fills in the shipping form, picks express delivery and goes on to payment",
  "actions": [
    {"click": {"ref": "e12"}},
    {"type": "Ada Lovelace", "into": {"ref": "e13"}},
    {"key": "Tab"},
    {"type": "12 St James's Square\nLondon", "into": {"ref": "e14"}},
    {"select": {"ref": "e15"}, "value": "United Kingdom"},
    {"click": {"x": 412.5, "y": 318, "space": "image"}},
    {"scroll": {"ref": "e20"}, "dy": 480},
    {"click": {"ref": "e21"}, "button": "left", "count": 2},
    {"key": "a", "mods": ["cmd"]},
    {"key": "c", "mods": ["cmd"]},
    {"click": {"ref": "e22"}, "mods": ["Cmd"]},
    {"hover": {"ref": "e23"}},
    {"drag": {"from": {"ref": "e24"}, "to": {"x": 640, "y": 200, "windowId": "w-2"}}},
    {"file": {"ref": "e25"}, "paths": ["/home/ada/Documents/invoice.pdf"]},
    {"key": "v", "mods": ["cmd"]},
    {"dialog": "accept", "text": "yes"},
    {"click": {"x": 90, "y": 700}, "button": "right"},
    {"key": "Enter", "mods": ["shift"]},
    {"navigate": "https://shop.example.com/checkout/payment"},
    {"back": true}
  ]
})");

void BM_ParseTwentyActions(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = actions::parse(kCall);
    if (!parsed || parsed->actions.size() != 20) orvex_bench::fail(state, "the call did not parse");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseTwentyActions)->Unit(benchmark::kMicrosecond);

}  // namespace
