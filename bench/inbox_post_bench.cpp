// Posting, claiming and settling through the inbox, beside the store's own operations.
//
// A task database on the real disk (/tmp, write-ahead log, synchronous FULL). `post` of a message
// does the whole road: provenance, the store's transaction with its "posted" ledger row, the wake
// flags and the hand-off to the presentation worker. The baseline is the store's
// `post_inbox_event_recorded` with the same ledger row and nothing else. Claim plus settle goes
// through the inbox (the live-chat log, the delivery ledger's settlement rows) beside the store's
// claim and settle alone. Goal for both: the inbox's rate at least 0.7 times the store's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/fail.h"
#include "desktop/delivery/delivery.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

namespace inbox = rurodi_inbox::inbox;
using rurodi_inbox::store::inbox::InboxStore;

struct Fixture {
  orvex_testing::TempDir dir{"orvex-inbox-post-bench"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store = host->open_store(dir.path() / "tasks.db");
};

orvex_wm_types::post::PostArgs message() {
  orvex_wm_types::post::PostArgs args;
  args.to = "claude/fox";
  args.body = "The build is green again; the flaky test was the clock.";
  return args;
}

inbox::NewInboxEvent stored_message() {
  inbox::NewInboxEvent event;
  event.kind = "message";
  event.workspace_id = "global";
  event.sender = "console";
  event.recipient = "claude/fox";
  event.body = message().body;
  event.payload = orvex_json::Value();
  return event;
}

void BM_Post(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto posted = orvex_inbox::inbox::post(*f.host, "console", message());
    if (!posted) orvex_bench::fail(state, posted.error().message.c_str());
  }
}
BENCHMARK(BM_Post)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StorePost(benchmark::State& state) {
  Fixture f;
  const InboxStore store(f.store->db());
  const inbox::NewInboxEvent event = stored_message();
  for (auto _ : state) {
    auto posted = store.post_inbox_event_recorded(event, [](const inbox::InboxEvent& e, bool created) {
      return orvex_delivery::delivery::posted_entry(orvex_json::to_value(e), created);
    });
    if (!posted) orvex_bench::fail(state, posted.error().to_string().c_str());
  }
}
BENCHMARK(BM_StorePost)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Posts one message outside the timed region and answers its id.
std::string post_untimed(benchmark::State& state, const InboxStore& store) {
  state.PauseTiming();
  std::string id = store.post_inbox_event_recorded(stored_message(), {}).value().event.id;
  state.ResumeTiming();
  return id;
}

void BM_ClaimSettle(benchmark::State& state) {
  Fixture f;
  const InboxStore store(f.store->db());
  for (auto _ : state) {
    const std::string id = post_untimed(state, store);
    auto lease = orvex_inbox::inbox::claim(*f.host, "app:claude", id);
    auto settled = orvex_inbox::inbox::settle(*f.host, id, inbox::InboxState::Done, std::string("read"));
    if (!lease || !settled) orvex_bench::fail(state, "claim or settle failed");
  }
}
BENCHMARK(BM_ClaimSettle)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StoreClaimSettle(benchmark::State& state) {
  Fixture f;
  const InboxStore store(f.store->db());
  for (auto _ : state) {
    const std::string id = post_untimed(state, store);
    auto lease = store.claim_inbox_event_recorded(id, "app:claude", 60, 5, std::nullopt);
    auto settled = store.settle_inbox_event(id, inbox::InboxState::Done, "read", std::nullopt);
    if (!lease || !settled) orvex_bench::fail(state, "claim or settle failed");
  }
}
BENCHMARK(BM_StoreClaimSettle)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
