// Grant lookups with 1,000 stored grants of a kind: the answer a caller waits for before every
// file, network and command call that a grant may allow. The asked subject matches no grant, so
// every lookup scans the whole list.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "desktop/consent/grants.h"

namespace {

using orvex_consent::grants::GrantStore;
using orvex_consent::grants::PermissionScope;

constexpr int kGrants = 1000;

void BM_PathLookup(benchmark::State& state) {
  GrantStore store;
  for (int i = 0; i < kGrants; ++i) {
    store.record_grant(PermissionScope::Session, "fs.write", fmt::format("/home/person/projects/p{}", i), "pkg",
                       std::nullopt);
  }
  const std::filesystem::path asked = "/home/person/projects/other/src/main.cpp";
  for (auto _ : state) benchmark::DoNotOptimize(store.allows("fs.read", asked, std::nullopt));
}
BENCHMARK(BM_PathLookup);

void BM_HostLookup(benchmark::State& state) {
  GrantStore store;
  for (int i = 0; i < kGrants; ++i) {
    store.record_host_grant(PermissionScope::Session, fmt::format("h{}.example.com", i), "pkg", std::nullopt);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.allows_host("api.other.example.com", std::nullopt));
}
BENCHMARK(BM_HostLookup);

void BM_CommandLookup(benchmark::State& state) {
  GrantStore store;
  for (int i = 0; i < kGrants; ++i) {
    store.record_command_grant(PermissionScope::Workspace, "cmd:tabs.open", fmt::format("https://s{}.test/", i),
                               "pkg", "ws-1");
  }
  const std::optional<std::string> workspace = "ws-1";
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.allows_command("cmd:tabs.open", "https://none.test/", "pkg", workspace));
  }
}
BENCHMARK(BM_CommandLookup);

}  // namespace
