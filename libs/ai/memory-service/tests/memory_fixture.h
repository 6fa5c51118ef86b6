// A memory in the test's own folder on the real store, a store that can refuse appends and counts
// what is read through it, and a memory-bound model whose answers the test releases.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/tests/forwarding_store.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/files.h"
#include "libs/testing/process_engine.h"

namespace memory_service::testing {

namespace fs = std::filesystem;
namespace payload = memory_domain::dag::payload;
using memory_domain::memory::MemoryMeta;
using memory_storage::MemoryStore;

// Appends of events (snapshots) fail while `refuse_events` (`refuse_snapshots`) is set; reads of
// the whole event log are counted.
class TestStore final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::atomic<bool> refuse_events{false};
  std::atomic<bool> refuse_snapshots{false};
  std::atomic<int> event_loads{0};

  Result<std::vector<memory_storage::Event>> load_events() override {
    ++event_loads;
    return real_->load_events();
  }
  Result<void> append_event(const memory_storage::Event& event) override {
    if (refuse_events) return std::unexpected(memory_storage::StorageError::not_found("the event log"));
    return real_->append_event(event);
  }
  Result<memory_storage::SnapshotRecord> append_snapshot(memory_storage::SnapshotRecord r, std::string_view s) override {
    if (refuse_snapshots) return std::unexpected(memory_storage::StorageError::not_found("the snapshot log"));
    return real_->append_snapshot(std::move(r), s);
  }
};

// A memory-bound model: it answers as the fake does, each call only once the test opens the gate
// for it (when gated), and it tells how many calls are waiting at the gate.
class GatedProvider final : public orvex_testing::FakeLlmProvider {
 public:
  bool gated = false;
  std::atomic<int> waiting{0};
  orvex_engine::Channel<int> gate{16};

  std::shared_ptr<memory_llm::LlmProvider> for_memory(memory_llm::MemoryScope) override { return self.lock(); }
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(const memory_llm::LlmRequest& request) override {
    co_await pass_gate();
    co_return co_await FakeLlmProvider::complete(request);
  }
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) override {
    co_await pass_gate();
    co_return co_await FakeLlmProvider::complete_streaming_checked(request, observer);
  }
  orvex_engine::Task<orvex_json::Value> status() override { co_return orvex_json::Value("gated status"); }
  orvex_engine::Task<std::vector<std::string>> models() override { co_return std::vector<std::string>{"m1", "m2"}; }

  std::weak_ptr<GatedProvider> self;
  orvex_engine::Task<void> pass_gate() {
    if (!gated) co_return;
    ++waiting;
    (void)co_await gate.recv();
    --waiting;
  }
  static std::shared_ptr<GatedProvider> make() {
    auto p = std::make_shared<GatedProvider>();
    p->self = p;
    return p;
  }
};

// A memory folder of the real store, in the test's own temporary folder.
struct Folder {
  orvex_testing::TempDir dir;
  fs::path path = dir.path() / "memories" / "mem1";
  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::FakeLlmProvider> llm = std::make_shared<orvex_testing::FakeLlmProvider>();

  MemoryMeta meta(std::string name = "Mine") const { return MemoryMeta::create("mem1", std::move(name), {}); }
  // The store of a new folder (meta, an empty state and queue written).
  std::shared_ptr<memory_storage::store::FsMemoryStore> made() {
    auto store = memory_storage::store::FsMemoryStore::create(path, meta());
    EXPECT_TRUE(store) << store.error().display();
    return *store;
  }
  std::shared_ptr<memory_storage::store::FsMemoryStore> opened(memory_storage::snapshots::Options options = {}) {
    auto store = memory_storage::store::FsMemoryStore::open(path, options);
    EXPECT_TRUE(store) << store.error().display();
    return *store;
  }
  // A new memory: the store made, then the memory created on it.
  memory::Memory created() {
    auto memory = memory::Memory::create(made(), llm, meta());
    EXPECT_TRUE(memory) << memory.error().to_string();
    return std::move(*memory);
  }
  memory::ServiceResult<memory::Memory> load(std::shared_ptr<MemoryStore> store = nullptr) {
    return memory::Memory::load(store ? std::move(store) : opened(), llm);
  }
  memory::Memory loaded(std::shared_ptr<MemoryStore> store = nullptr) {
    auto memory = load(std::move(store));
    EXPECT_TRUE(memory) << memory.error().to_string();
    return std::move(*memory);
  }
  std::vector<std::string> kinds() {
    auto nodes = opened()->load_nodes();
    EXPECT_TRUE(nodes);
    std::vector<std::string> out;
    for (const auto& n : *nodes) out.emplace_back(n.payload.name());
    return out;
  }
  template <class T>
  T wait(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine, std::move(task));
  }
};

// The engine background workers run on, installed once for the test process.
inline orvex_engine::Engine& background_engine() { return orvex_testing::process_engine(); }

// Whether the memory's pipeline scheduler has nothing pending and no worker.
inline bool pipeline_idle(const memory::Memory& m) {
  std::lock_guard lock(m.inner()->background_mu);
  return !m.inner()->background.worker && !m.inner()->background.requested;
}

inline void commit(const memory::Memory& m, payload::Payload p) {
  auto made = m.commit(std::move(p));
  ASSERT_TRUE(made) << made.error().to_string();
}

}  // namespace memory_service::testing
