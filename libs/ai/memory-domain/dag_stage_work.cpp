#include "libs/ai/memory-domain/dag_stage_work.h"

#include <limits>

#include "libs/platform/hash/blake3.h"
#include "libs/platform/hash/hex.h"
#include "libs/platform/json/canonical.h"
#include "libs/platform/json/codec.h"

namespace memory_domain::dag::stage_work {

std::expected<std::string, std::string> identity(const CapturedStageWork& work) {
  orvex_json::ValueSink sink;
  sink.begin_array();
  sink.string(work.memory_id);
  orvex_json::Codec<orvexcode_message::attempt_record::Binding>::encode(sink, work.binding);
  orvex_json::Codec<config::MemoryConfig>::encode(sink, work.config);
  sink.unsigned_integer(work.request_format);
  sink.value(work.request);
  sink.end_array();
  return "stage_" + orvex_hash::to_hex(orvex_hash::blake3(orvex_json::canonical_json(sink.take())));
}

std::expected<CapturedStageWork, std::string> create(std::string memory_id,
                                                     orvexcode_message::attempt_record::Binding binding,
                                                     config::MemoryConfig config, std::vector<node::NodeId> heads,
                                                     orvex_json::Value request) {
  CapturedStageWork work;
  work.memory_id = std::move(memory_id);
  work.binding = std::move(binding);
  work.config = std::move(config);
  work.heads = std::move(heads);
  work.request_format = 1;
  work.request = std::move(request);
  auto id = identity(work);
  if (!id) return std::unexpected(std::move(id.error()));
  work.id = std::move(*id);
  return work;
}

fold::Folded apply(state::MemoryState& state, const payload::Payload& payload) {
  if (const auto* captured = payload.get<payload::StageWorkCaptured>()) {
    StageWorkState entry;
    entry.captured = *captured->captured;
    state.stage_work.insert_or_assign(captured->captured->id, std::move(entry));
  } else if (const auto* changed = payload.get<payload::StageWorkChanged>()) {
    if (auto* entry = state.stage_work.find(changed->work_id)) {
      if (entry->revision != std::numeric_limits<std::uint64_t>::max()) ++entry->revision;
      entry->phase = changed->phase;
      entry->result = changed->result;
      entry->error = changed->error;
    }
  }
  return {};
}

}  // namespace memory_domain::dag::stage_work
