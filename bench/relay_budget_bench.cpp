// The relay budget of the send path over a chain of nine messages in a task database on the real
// disk (/tmp, write-ahead log, synchronous FULL), store reads included. An answer with budget left
// costs the parent's hop read and the thread count; a refused answer also walks the chain, parks
// its alert (the same dedupe key after the first, so the inbox answers the parked one) and counts
// the sender as muted. Goal for both: under 300 µs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/fail.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/relay.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace {

struct Fixture {
  orvex_testing::TempDir dir{"orvex-relay-budget-bench"};
  std::filesystem::path db = dir.path() / "tasks.db";
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(db);

  // Nine messages, each answering the one before, the newest with `last_hops`: its id.
  std::string chain(std::int64_t last_hops) const {
    std::string parent;
    std::string root;
    for (int i = 0; i < 9; ++i) {
      rurodi_inbox::inbox::NewInboxEvent event;
      event.kind = "message";
      event.workspace_id = "ws1";
      event.sender = i % 2 == 0 ? "claude/owl" : "claude/fox";
      event.recipient = i % 2 == 0 ? "claude/fox" : "claude/owl";
      event.body = "and another thing";
      auto posted = rurodi_inbox::store::inbox::InboxStore(store->db()).post_inbox_event_recorded(event, {});
      if (!posted) throw std::runtime_error(posted.error().to_string());
      const std::string id = posted->event.id;
      if (root.empty()) root = id;
      std::string update = "UPDATE inbox_events SET hops = " + std::to_string(i == 8 ? last_hops : 9 - i);
      if (!parent.empty()) update += ", reply_to = '" + parent + "', thread_root = '" + root + "'";
      orvex_testing::sqlite3_run(db, update + " WHERE id = '" + id + "';");
      parent = id;
    }
    return parent;
  }
};

orvex_wm_types::args::agents::SendArgs answering(std::string parent) {
  orvex_wm_types::args::agents::SendArgs args;
  args.to = "claude/owl";
  args.text = "one more reply";
  args.reply_to = std::move(parent);
  return args;
}

void BM_BudgetPasses(benchmark::State& state) {
  Fixture f;
  const auto args = answering(f.chain(4));
  for (auto _ : state) {
    auto budget = orvex_delivery::relay::budget(*f.host, "claude/fox", "claude/owl", args, true);
    if (!budget) orvex_bench::fail(state, budget.error().message.c_str());
  }
}
BENCHMARK(BM_BudgetPasses)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BudgetRefuses(benchmark::State& state) {
  Fixture f;
  const auto args = answering(f.chain(1));
  for (auto _ : state) {
    auto budget = orvex_delivery::relay::budget(*f.host, "claude/fox", "claude/owl", args, true);
    if (budget) orvex_bench::fail(state, "the send passed");
  }
}
BENCHMARK(BM_BudgetRefuses)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
