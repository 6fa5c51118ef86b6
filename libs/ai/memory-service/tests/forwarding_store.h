// A memory store that hands every operation to a real one; tests override what they watch.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/ai/memory-storage/store.h"

namespace memory_service::testing {

class ForwardingStore : public memory_storage::MemoryStore {
 public:
  template <class T>
  using Result = memory_storage::Result<T>;
  explicit ForwardingStore(std::shared_ptr<memory_storage::MemoryStore> real) : real_(std::move(real)) {}

  std::string id() const override { return real_->id(); }
  std::string location() const override { return real_->location(); }
  Result<memory_storage::MemoryMeta> load_meta() const override { return real_->load_meta(); }
  Result<void> save_meta(const memory_storage::MemoryMeta& meta) override { return real_->save_meta(meta); }
  Result<std::vector<memory_storage::QueueItem>> load_queue() const override { return real_->load_queue(); }
  Result<void> save_queue(const std::vector<memory_storage::QueueItem>& q) override { return real_->save_queue(q); }
  Result<std::optional<memory_storage::MemoryState>> load_state() const override { return real_->load_state(); }
  std::optional<std::uint64_t> load_state_folded() const override { return real_->load_state_folded(); }
  std::vector<std::string> set_aside_at_open() const override { return real_->set_aside_at_open(); }
  Result<std::string> set_aside(std::string_view name) override { return real_->set_aside(name); }
  Result<std::string> save_state(const memory_storage::MemoryState& s) override { return real_->save_state(s); }
  Result<std::vector<memory_storage::Event>> load_events() override { return real_->load_events(); }
  Result<void> append_event(const memory_storage::Event& event) override { return real_->append_event(event); }
  Result<std::uint64_t> last_event_seq() override { return real_->last_event_seq(); }
  Result<std::vector<memory_storage::Node>> load_nodes() override { return real_->load_nodes(); }
  bool ledger_lines_set_aside() const override { return real_->ledger_lines_set_aside(); }
  Result<memory_storage::LedgerRead> read_nodes(memory_storage::NodeReader& reader) override {
    return real_->read_nodes(reader);
  }
  Result<void> append_node(const memory_storage::Node& node) override { return real_->append_node(node); }
  Result<void> replace_nodes(const std::vector<memory_storage::Node>& nodes) override {
    return real_->replace_nodes(nodes);
  }
  std::vector<memory_storage::SnapshotRecord> snapshot_index() const override { return real_->snapshot_index(); }
  Result<memory_storage::SnapshotRecord> append_snapshot(memory_storage::SnapshotRecord r, std::string_view s) override {
    return real_->append_snapshot(std::move(r), s);
  }
  Result<std::pair<memory_storage::MemoryState, std::uint64_t>> read_snapshot_state(std::uint64_t p) override {
    return real_->read_snapshot_state(p);
  }
  Result<void> save_transcript(std::string_view id, const memory_storage::Transcript& t) override {
    return real_->save_transcript(id, t);
  }
  Result<memory_storage::Transcript> load_transcript(std::string_view id) const override {
    return real_->load_transcript(id);
  }

 protected:
  std::shared_ptr<memory_storage::MemoryStore> real_;
};

}  // namespace memory_service::testing
