#include "libs/ai/memory-domain/memory.h"

#include <utility>

namespace memory_domain::memory {

MemoryMeta MemoryMeta::create(std::string id, std::string name, config::MemoryConfig config) {
  MemoryMeta meta;
  meta.id = std::move(id);
  meta.name = std::move(name);
  meta.created_at = ids::now();
  meta.config = std::move(config);
  return meta;
}

std::string queue_id() { return ids::new_id("q"); }

QueueItem QueueItem::of(const transcript::Transcript& transcript) {
  QueueItem item;
  item.id = queue_id();
  item.title = transcript.title;
  item.source = transcript.source;
  item.path = transcript.path;
  item.turns = transcript.turns().size();
  for (const auto& message : transcript.messages)
    if (message.timestamp && (!item.started_at || *message.timestamp < *item.started_at))
      item.started_at = message.timestamp;
  return item;
}

orvex_json::Object QueueItem::summary() const {
  using orvex_json::Value;
  orvex_json::Object out;
  out.push_back("id", Value(id));
  out.push_back("title", Value(title));
  out.push_back("source", Value(source));
  out.push_back("turns", Value(turns));
  out.push_back("cursor", Value(cursor));
  out.push_back("conversation_id", conversation_id ? Value(*conversation_id) : Value());
  out.push_back("priority", Value(priority));
  out.push_back("skipped", Value(skipped));
  out.push_back("started_at", started_at ? Value(ids::isoformat(*started_at)) : Value());
  return out;
}

}  // namespace memory_domain::memory
