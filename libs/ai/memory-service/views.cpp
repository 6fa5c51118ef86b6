// Snapshots and the read-only views of an open memory: its summary, one ledger node and the
// ledger's node summaries.
#include <exception>
#include <utility>

#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"

namespace memory_service::memory {

namespace {

constexpr std::string_view kTarget = "memory_service::memory";
using memory_domain::models::ConversationStatus;

}  // namespace

orvex_engine::Task<void> Memory::snapshot(std::string label) const {
  const Memory self = *this;
  const std::string memory_id = id();
  auto span = orvex_span::Span::open(orvex_log::Level::debug, kTarget, "memory.snapshot", {"label", "memory.id"});
  span.record("label", label);
  span.record("memory.id", memory_id);
  auto body = [](Memory memory, std::string memory_id, std::string label) -> orvex_engine::Task<void> {
    const auto stats = memory.state().read([](const auto& s) { return s.stats(std::nullopt); });
    std::optional<std::string> text = co_await memory.save_state();
    memory_domain::memory::SnapshotRecord record;
    {
      std::lock_guard lock(memory.inner_->snapshots_mu);
      record.index = memory.inner_->snapshots.size();
    }
    record.seq = memory.events()->len() + 1;
    record.label = label;
    record.stats = stats;
    const std::uint64_t index = record.index;
    auto store = memory.store();
    auto shared_text = std::make_shared<std::optional<std::string>>(std::move(text));
    auto shared_record = std::make_shared<memory_domain::memory::SnapshotRecord>(std::move(record));
    std::optional<memory_storage::Result<memory_domain::memory::SnapshotRecord>> appended;
    std::string failure;
    try {
      appended = co_await orvex_engine::blocking([store, shared_text, shared_record] {
        return store->append_snapshot(*shared_record, shared_text->has_value() ? std::string_view(**shared_text)
                                                                               : std::string_view());
      });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!appended) {
      ORVEX_LOG_ERROR(kTarget, "{}: snapshot task failed: {}", memory_id, failure);
    } else if (!*appended) {
      ORVEX_LOG_ERROR(kTarget, "{}: could not append snapshot: {}", memory_id, appended->error().display());
    } else {
      std::lock_guard lock(memory.inner_->snapshots_mu);
      memory.inner_->snapshots.push_back(std::move(**appended));
    }
    orvex_json::Object announced;
    announced.push_back("index", index);
    announced.push_back("label", label);
    announced.push_back("stats", orvex_json::to_value(stats));
    memory.emit("turn.snapshot", orvex_json::Value(std::move(announced)));
  };
  co_await span.enter(body(self, memory_id, std::move(label)));
}

orvex_json::Value Memory::summary() const {
  std::uint64_t cursor = 0;
  std::uint64_t total = 0;
  {
    std::lock_guard lock(inner_->queue_mu);
    for (const auto& item : inner_->queue) {
      if (item.skipped) continue;
      cursor += item.cursor;
      total += item.turns;
    }
  }
  Status status;
  {
    std::lock_guard lock(inner_->status_mu);
    status = inner_->status;
  }
  struct Counts {
    std::uint64_t turn = 0;
    std::uint64_t conversations = 0;
    std::optional<std::string> active;
  };
  const Counts counts = inner_->state.read([](const auto& s) {
    Counts c{s.turn, s.conversations.size(), std::nullopt};
    for (const auto& conversation : s.conversations) {
      if (conversation.status == ConversationStatus::Active) c.active = conversation.id;
    }
    return c;
  });
  orvex_json::Value meta_json = orvex_json::to_value(meta());
  orvex_json::Object out = meta_json.is_object() ? meta_json.as_object() : orvex_json::Object{};
  orvex_json::Array queue;
  {
    std::lock_guard lock(inner_->queue_mu);
    for (const auto& item : inner_->queue) queue.push_back(orvex_json::Value(item.summary()));
  }
  std::uint64_t snapshots = 0;
  {
    std::lock_guard lock(inner_->snapshots_mu);
    snapshots = inner_->snapshots.size();
  }
  bool replaying = false;
  {
    std::lock_guard lock(inner_->replay_mu);
    replaying = inner_->replay.has_value();  // nothing fills the slot yet
  }
  const bool processing = !inner_->pipeline_lock.try_lock().has_value();
  out.set("status", orvex_json::Value(std::string(status_text(status.code))));
  out.set("last_error", status.last_error ? orvex_json::Value(*status.last_error) : orvex_json::Value());
  out.set("turn", orvex_json::Value(counts.turn));
  out.set("conversations", orvex_json::Value(counts.conversations));
  out.set("active_conversation", counts.active ? orvex_json::Value(*counts.active) : orvex_json::Value());
  out.set("queue", orvex_json::Value(std::move(queue)));
  out.set("replay_cursor", orvex_json::Value(cursor));
  out.set("replay_total", orvex_json::Value(total));
  out.set("events", orvex_json::Value(inner_->events->len()));
  out.set("snapshots", orvex_json::Value(snapshots));
  out.set("replaying", orvex_json::Value(replaying));
  out.set("processing", orvex_json::Value(processing));
  return orvex_json::Value(std::move(out));
}

ServiceResult<orvex_json::Value> Memory::dag_node(std::string_view wanted) const {
  auto nodes = inner_->store->load_nodes();
  if (!nodes) return std::unexpected(ServiceError::storage(std::move(nodes.error())));
  for (const auto& node : *nodes) {
    if (node.id.text != wanted && node.id.short_id() != wanted) continue;
    orvex_json::Value value = orvex_json::to_value(node);
    const auto* base = node.payload.get<memory_domain::dag::payload::Base>();
    orvex_json::Object* object = value.if_object();
    orvex_json::Value* p = object != nullptr ? object->find("payload") : nullptr;
    if (base != nullptr && p != nullptr && p->is_object()) {
      const auto& s = *base->state;
      orvex_json::Object counts;
      counts.push_back("conversations", static_cast<std::uint64_t>(s.conversations.size()));
      counts.push_back("messages", static_cast<std::uint64_t>(s.messages.size()));
      counts.push_back("observations", static_cast<std::uint64_t>(s.observations.size()));
      counts.push_back("reflections", static_cast<std::uint64_t>(s.reflections.size()));
      counts.push_back("wiki_pages", static_cast<std::uint64_t>(s.wiki.pages.size()));
      counts.push_back("turn", s.turn);
      p->as_object().set("state", orvex_json::Value(std::move(counts)));
    }
    return value;
  }
  return std::unexpected(ServiceError::not_found("no node " + std::string(wanted)));
}

std::vector<memory_domain::dag::summary::NodeSummary> Memory::dag_summaries() const { return inner_->ledger->summaries(); }

}  // namespace memory_service::memory
