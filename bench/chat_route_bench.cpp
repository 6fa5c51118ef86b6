// Routing runs once before a task's first step, over every installed package: deciding among 100
// installed packages (and 20 known ones) for a text that one package fits by job, for one that
// nothing fits (every package's keys and index are searched), and with the candidates built from
// the 100 manifests first, as the run loop does for each task.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat-lanes/route.h"
#include "desktop/chat/core.h"
#include "desktop/wm-types/manifest.h"

namespace {

namespace route = orvex_chat_lanes::lanes::route;
using orvex_wm_types::manifest::AppManifest;

constexpr int kInstalled = 100;
constexpr int kKnown = 20;

constexpr std::string_view kThemes[] = {"recipe", "garden",  "weather", "podcast", "budget",
                                        "flight", "fitness", "library", "translation"};
// The one package about invoices.
constexpr int kInvoices = 42;

// A package with six commands, each with a line of help; the packages share nine themes but one.
AppManifest manifest_of(int i) {
  const std::string n = std::to_string(i);
  const std::string theme(i == kInvoices ? "invoice" : kThemes[static_cast<std::size_t>(i) % std::size(kThemes)]);
  AppManifest m;
  m.id = "pkg-" + n;
  m.name = "Package " + n + " " + theme + " keeper";
  m.description = "Keeps every " + theme + " record of the team, with history and sharing " + n;
  if (i % 7 == 0) m.provider.emplace();
  for (const char* verb : {"list", "get", "create", "update", "archive", "export"}) {
    orvex_wm_types::manifest::CommandSpec command;
    command.help = std::string("Does ") + verb + " on one " + theme + " entry (by id). Slow for big ones";
    m.commands.emplace(std::string(verb) + "Entry" + n, std::move(command));
  }
  return m;
}

std::vector<AppManifest> manifests() {
  std::vector<AppManifest> out;
  for (int i = 0; i < kInstalled; ++i) out.push_back(manifest_of(i));
  return out;
}

std::vector<route::Candidate> installed(const std::vector<AppManifest>& manifests) {
  std::vector<route::Candidate> out;
  for (const AppManifest& m : manifests) out.push_back(route::Candidate::installed(m));
  return out;
}

std::vector<route::Candidate> known() {
  std::vector<route::Candidate> out;
  for (int i = 0; i < kKnown; ++i) {
    out.push_back(route::Candidate::known(orvex_chat::core::KnownPackage{
        "known-" + std::to_string(i), "Known tool " + std::to_string(i), "Helps with sketches and diagrams"}));
  }
  return out;
}

constexpr std::string_view kFitsOne = "Please archive last month's invoices and export a sheet of the unpaid ones";
constexpr std::string_view kFitsNone = "Find me a cheap hotel in Porto for the second week of May, near the river";

// Whether the plan is the one the text is meant to give.
bool expected(std::string_view text, const route::Plan& plan) {
  if (text == kFitsNone) return std::holds_alternative<route::NoPackage>(plan.kind);
  const auto* use = std::get_if<route::UsePackage>(&plan.kind);
  return use != nullptr && use->package == "pkg-" + std::to_string(kInvoices);
}

void decide_over(benchmark::State& state, std::string_view text) {
  const auto list = installed(manifests());
  const auto offered = known();
  if (!expected(text, route::decide(text, list, offered))) orvex_bench::fail(state, "unexpected plan");
  for (auto _ : state) benchmark::DoNotOptimize(route::decide(text, list, offered));
  state.counters["installed"] = kInstalled;
}

void BM_DecideFitsOne(benchmark::State& state) { decide_over(state, kFitsOne); }
void BM_DecideFitsNone(benchmark::State& state) { decide_over(state, kFitsNone); }

void BM_CandidatesAndDecide(benchmark::State& state) {
  const auto list = manifests();
  const auto offered = known();
  for (auto _ : state) benchmark::DoNotOptimize(route::decide(kFitsOne, installed(list), offered));
  state.counters["installed"] = kInstalled;
}

}  // namespace

BENCHMARK(BM_DecideFitsOne);
BENCHMARK(BM_DecideFitsNone);
BENCHMARK(BM_CandidatesAndDecide);
