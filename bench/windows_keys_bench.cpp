// The key monitor's work for one key press (goal: at most 30 µs), on a fake host with the registry
// and a settings store holding the built-in bindings and two sequences of the person's: a chord no
// binding has (offered to the browser windows before and after the bindings), a built-in chord that
// runs, a two-chord sequence, and a plain letter that passes at once. The bare peer is the key
// map's decision alone over bindings read beforehand.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/settings/bindings.h"
#include "desktop/settings/settings.h"
#include "desktop/windows/key_monitor.h"
#include "desktop/windows/tests/registry_host.h"

namespace {

namespace km = orvex_windows::keymonitor;
using orvex_settings::settings::Binding;

km::Press key(std::uint8_t modifiers, std::string name) {
  km::Press p;
  p.modifiers = modifiers;
  p.key = std::move(name);
  return p;
}

struct Bench {
  orvex_windows::testing::RegistryHost h;
  std::shared_ptr<km::Monitor> monitor;

  Bench() {
    auto saved = h.settings->update([](orvex_settings::settings::Settings& s) {
      s.bindings = {Binding::command("Ctrl+X F", "open a file", "test.open"),
                    Binding::command("Ctrl+X Ctrl+S", "save", "test.save")};
    });
    if (!saved) throw std::runtime_error("settings not saved");
    monitor = std::make_shared<km::Monitor>(h.host->arc(), h.registry->clock_handle());
  }
};

void BM_KeyMonitorUnboundChord(benchmark::State& state) {
  Bench b;
  const km::Press press = key(km::kCtrl | km::kAlt, "z");
  for (auto _ : state) benchmark::DoNotOptimize(b.monitor->on_key_down(press));
}
BENCHMARK(BM_KeyMonitorUnboundChord);

void BM_KeyMonitorBuiltInChordRuns(benchmark::State& state) {
  Bench b;
  const km::Press press = key(km::kCtrl, "k");
  for (auto _ : state) benchmark::DoNotOptimize(b.monitor->on_key_down(press));
}
BENCHMARK(BM_KeyMonitorBuiltInChordRuns);

// Two presses per iteration: the first chord waits, the plain key completes the sequence.
void BM_KeyMonitorSequenceOfTwo(benchmark::State& state) {
  Bench b;
  const km::Press first = key(km::kCtrl, "x");
  const km::Press second = key(0, "f");
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.monitor->on_key_down(first));
    benchmark::DoNotOptimize(b.monitor->on_key_down(second));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyMonitorSequenceOfTwo);

void BM_KeyMonitorPlainLetter(benchmark::State& state) {
  Bench b;
  const km::Press press = key(0, "a");
  for (auto _ : state) benchmark::DoNotOptimize(b.monitor->on_key_down(press));
}
BENCHMARK(BM_KeyMonitorPlainLetter);

// The peer: the decision alone, the bindings' sequences read once.
void BM_KeymapDecideAlone(benchmark::State& state) {
  Bench b;
  std::vector<orvex_desktop_chrome::keymap::Sequence> triggers;
  for (const Binding& binding : b.h.settings->get()->keymap()) triggers.push_back(binding.sequence());
  const std::vector<orvex_desktop_chrome::keymap::Chord> pending;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvex_desktop_chrome::keymap::decide(pending, triggers, "Ctrl+Alt+z"));
  }
}
BENCHMARK(BM_KeymapDecideAlone);

}  // namespace
