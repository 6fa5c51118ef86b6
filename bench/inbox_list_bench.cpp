// One inbox page as readers get it, against the store's page query alone.
//
// 100,000 events from 20 running agents, written once into a task database on the real disk
// (/tmp, write-ahead log). `list` asks for the newest 50 open events of one workspace: the page
// query, one freshness snapshot of the 20 agents (their last activity in one query) and the
// serialisation with previews and classes. The baseline runs the same page query through the
// store and nothing else. Goal: `list` within 1.5 times the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/inbox_events_fill.h"
#include "desktop/inbox/list.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

namespace inbox = rurodi_inbox::inbox;

constexpr int kEvents = 100'000;
constexpr int kAgents = 20;
constexpr std::uint32_t kPage = 50;

struct Fixture {
  orvex_testing::TempDir dir{"orvex-inbox-list-bench"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store;

  Fixture() {
    store = host->open_store(dir.path() / "tasks.db");
    host->set_workspaces({{.id = "w1", .name = "One"}, {.id = "w2", .name = "Two"}});
    host->set_active_workspace("w1");
    for (int n = 0; n < kAgents; ++n) {
      const std::string id = std::to_string(n);
      host->add_instance(
          {.name = "claude/agent-" + id, .agent = "agent-" + id, .package_id = "claude", .window_id = "w-" + id},
          n % 4 == 0 ? "w2" : "w1");
    }
    // Mostly open mail from the agents to the system, every eleventh settled, every ninth in w2.
    orvex_bench::fill_inbox_events(*store, kEvents, kAgents);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InboxList(benchmark::State& state) {
  Fixture& f = fixture();
  orvex_inbox::inbox::ListArgs args;
  args.limit = kPage;
  for (auto _ : state) {
    auto page = orvex_inbox::inbox::list(*f.host, args);
    if (!page || page->find("events")->as_array().size() != kPage) {
      orvex_bench::fail(state, page ? "the page is short" : page.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_InboxList)->Unit(benchmark::kMicrosecond);

void BM_StorePageAlone(benchmark::State& state) {
  Fixture& f = fixture();
  inbox::InboxQuery query;
  query.workspace_id = "w1";
  query.limit = kPage;
  const std::vector<inbox::InboxState> open = {inbox::InboxState::Pending, inbox::InboxState::Claimed,
                                               inbox::InboxState::Deferred};
  for (auto _ : state) {
    auto page = f.store->list_inbox_page(query, open, 0);
    if (!page || page->events.size() != kPage) {
      orvex_bench::fail(state, page ? "the page is short" : page.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_StorePageAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
