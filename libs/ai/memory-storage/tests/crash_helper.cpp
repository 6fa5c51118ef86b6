// The writer that the crash tests kill: it works on a memory folder and reports on standard
// output what it is about to do and what was acknowledged, one line at a time.
//
//   ledger <folder>     creates the memory, commits genesis, a conversation and messages through
//                       the ledger: "appending" before each node's write, "acked <id>" after
//                       each commit returns; the state is saved after every fourth commit
//   state <folder>      saves states of rising turns with a wiki of many pages: "saving <turn>"
//   snapshot <folder>   appends snapshots with states: "appending <index>"
//   open <folder>       "opening", then opens the store (the test has put an older snapshot file there)
//   reserved <folder>   creates the memories r0, r1, … below the folder under their reserved ids:
//                       "creating <n>" before each
#include <cstdio>
#include <string>

#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/ai/memory-storage/tests/crash_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/reporting_child.h"

namespace {

using namespace memory_storage;
using memory_domain::dag::payload::Payload;
using orvex_testing::report_progress;
namespace payload = memory_domain::dag::payload;

// The memory service's node store: each node appended to "dag.jsonl" with a sync.
class StoreNodes final : public memory_domain::dag::ledger::NodeStore {
 public:
  explicit StoreNodes(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
  std::expected<void, std::string> persist(const Node& node) override {
    report_progress("appending");
    auto appended = store_->append_node(node);
    if (!appended) return std::unexpected(appended.error().display());
    return {};
  }

 private:
  std::shared_ptr<MemoryStore> store_;
};

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

int ledger(const std::filesystem::path& folder) {
  auto store = store::FsMemoryStore::create(folder, memory_crash::fixed_meta(folder.filename().string()));
  if (!store) return fail(store.error().display());
  memory_domain::shared::SharedState state;
  orvex_clock::SystemClock clock;
  auto nodes = std::make_shared<StoreNodes>(*store);
  auto led = memory_domain::dag::ledger::Ledger::create(state, nodes, "crash", {}, clock);
  const auto commit = [&](Payload p) {
    auto folded = led->commit(std::move(p));
    if (!folded) return false;
    report_progress("acked " + led->heads().at(0).text);
    return true;
  };
  if (!commit(Payload(payload::Genesis{"m", {}}))) return fail("genesis");
  if (!commit(Payload(payload::ConversationStarted{"T", "live", {}, {}}))) return fail("conversation");
  const std::string conversation = state.read([](const auto& s) { return s.conversations.back().id; });
  for (int i = 0; i < 2000; ++i) {
    payload::Message m{conversation,
                       i % 2 == 0 ? memory_domain::models::Speaker::User : memory_domain::models::Speaker::Assistant,
                       "message " + std::to_string(i),
                       {},
                       i % 2 == 0};
    if (!commit(Payload(std::move(m)))) return fail("message");
    if (i % 4 == 3)
      if (auto saved = (*store)->save_state(state.snapshot()); !saved) return fail(saved.error().display());
  }
  return 0;
}

int states(const std::filesystem::path& folder) {
  auto store = store::FsMemoryStore::open(folder);
  if (!store) return fail(store.error().display());
  for (std::uint64_t turn = 1; turn < 100000; ++turn) {
    report_progress("saving " + std::to_string(turn));
    if (auto saved = (*store)->save_state(memory_crash::state_of_turn(turn)); !saved)
      return fail(saved.error().display());
  }
  return 0;
}

int snapshot_appends(const std::filesystem::path& folder) {
  auto store = store::FsMemoryStore::open(folder);
  if (!store) return fail(store.error().display());
  for (std::uint64_t i = 0; i < 100000; ++i) {
    report_progress("appending " + std::to_string(i));
    SnapshotRecord record;
    record.index = i;
    record.label = "s";
    if (auto stored = (*store)->append_snapshot(record, memory_crash::state_of_turn(i).to_text()); !stored)
      return fail(stored.error().display());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: crash_helper <mode> <folder>");
  const std::string mode = argv[1];
  const std::filesystem::path folder = argv[2];
  if (mode == "ledger") return ledger(folder);
  if (mode == "state") return states(folder);
  if (mode == "snapshot") return snapshot_appends(folder);
  if (mode == "open") {
    report_progress("opening");
    auto store = store::FsMemoryStore::open(folder);
    if (!store) return fail(store.error().display());
    report_progress("opened");
    return 0;
  }
  if (mode == "reserved") {
    for (int i = 0; i < 100000; ++i) {
      const std::filesystem::path memory = folder / ("r" + std::to_string(i));
      report_progress("creating " + std::to_string(i));
      auto made = store::FsMemoryStore::create_reserved(memory, memory_crash::fixed_meta(memory.filename().string()));
      if (!made) return fail(made.error().display());
    }
    return 0;
  }
  return fail("unknown mode " + mode);
}
