#include "libs/ai/memory-domain/dag_stage_work.h"

#include <algorithm>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/platform/json/same.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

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

namespace {

using orvexcode_message::attempt_record::Phase;
constexpr std::size_t kRetained = 16u << 20;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

bool allowed_move(Phase from, Phase to) {
  switch (from) {
    case Phase::Queued:
      return to == Phase::Running || to == Phase::Stopped || to == Phase::Failed || to == Phase::Interrupted;
    case Phase::Running:
      return to == Phase::Stopped || to == Phase::Completed || to == Phase::Failed || to == Phase::Interrupted;
    default: return false;
  }
}

// The stage model a processing stage's request must carry; null for any other stage.
const config::StageModel* stage_model(const config::MemoryConfig& config, std::string_view stage) {
  if (stage == "splitter" || stage == "gardener") return &config.promoter;
  if (stage == "observer" || stage == "reflector" || stage == "promoter" || stage == "summariser")
    return config.stage(stage);
  return nullptr;
}

std::expected<void, std::string> captured(const state::MemoryState& state, const CapturedStageWork& w) {
  constexpr std::string_view kFormat = "Stage work identity or format is invalid";
  if (w.request_format != 1) return refuse(kFormat);
  auto id = identity(w);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id != w.id) return refuse(kFormat);
  if (blank(w.memory_id) || blank(w.binding.provider) || blank(w.binding.account_ref)) return refuse(kFormat);
  if (orvex_json::compact_size(orvex_json::to_value(w)) > kRetained)
    return refuse("Stage work exceeds the retained-record limit");
  if (auto failure = w.config.validate()) return std::unexpected(std::move(*failure));
  if (auto failure = w.config.require_inference()) return std::unexpected(std::move(*failure));
  const auto* request = w.request.if_object();
  if (request == nullptr) return refuse("Stage work needs a request object");
  static constexpr std::string_view kKeys[] = {"stage", "system", "messages", "schema_name",
                                               "json_schema", "tools", "model", "effort"};
  for (const auto& [key, _] : request->members())
    if (std::ranges::find(kKeys, key) == std::end(kKeys)) return refuse("Stage request contains fields outside its owned format");
  const auto* stage = request->find("stage");
  if (stage == nullptr || !stage->is_string()) return refuse("Stage name is missing");
  const auto* model = stage_model(w.config, stage->as_string());
  if (model == nullptr) return refuse("Only memory processing stages use stage work");
  const auto text_is = [&](std::string_view key, const std::string& want) {
    const auto* v = request->find(key);
    return v != nullptr && v->is_string() && v->as_string() == want;
  };
  const auto* system = request->find("system");
  const auto* messages = request->find("messages");
  const auto* schema = request->find("json_schema");
  const auto* tools = request->find("tools");
  if (!text_is("model", model->model) || !text_is("effort", model->effort) || system == nullptr ||
      !system->is_string() || messages == nullptr || !messages->is_array() || messages->as_array().empty() ||
      schema == nullptr || !schema->is_object() || tools == nullptr || !tools->is_array())
    return refuse("Stage request does not match its captured configuration");
  if (!state.memory_id || *state.memory_id != w.memory_id || !state.memory_binding || *state.memory_binding != w.binding ||
      state.node_of.contains(w.id) || attempt::reserved(state, w.id))
    return refuse("Stage work does not match the saved memory authority or identity");
  return {};
}

std::expected<void, std::string> changed(const state::MemoryState& state, const payload::StageWorkChanged& c) {
  const auto* entry = state.stage_work.find(c.work_id);
  if (entry == nullptr) return refuse("Unknown stage work");
  if (entry->revision != c.expected_revision || c.expected_revision == std::numeric_limits<std::uint64_t>::max() ||
      c.phase == Phase::AwaitingApproval || !allowed_move(entry->phase, c.phase))
    return refuse("Stage work revision or phase transition is invalid");
  const bool wants_error = c.phase == Phase::Failed || c.phase == Phase::Interrupted;
  if (c.result.has_value() != (c.phase == Phase::Completed) || c.error.has_value() != wants_error ||
      (c.error && (blank(*c.error) || c.error->size() > 16384)))
    return refuse("Stage work terminal evidence is inconsistent");
  if (c.result) {
    if (auto ok = bounded(*c.result); !ok) return ok;
    const auto* result = c.result->if_object();
    const auto* request = entry->captured.request.if_object();
    const orvex_json::Value* got = result ? result->find("model") : nullptr;
    const orvex_json::Value* want = request ? request->find("model") : nullptr;
    const bool models_agree = (got == nullptr && want == nullptr) ||
                              (got != nullptr && want != nullptr && orvex_json::same_json(*got, *want));
    const auto* text = result ? result->find("text") : nullptr;
    const auto* usage = result ? result->find("usage") : nullptr;
    if (!models_agree || text == nullptr || !text->is_string() || usage == nullptr || !usage->is_object())
      return refuse("Stage result does not match its request");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> bounded(const orvex_json::Value& value) {
  if (orvex_json::compact_size(value) > kRetained) return refuse("Stage work exceeds the retained-record limit");
  return {};
}

std::expected<void, std::string> validate(const state::MemoryState& state, const payload::Payload& payload) {
  const auto* capture = payload.get<payload::StageWorkCaptured>();
  const auto* change = payload.get<payload::StageWorkChanged>();
  if ((capture != nullptr || (change != nullptr && change->phase == Phase::Running)) &&
      std::ranges::any_of(state.stage_work, [](const auto& e) { return e.second.phase == Phase::Interrupted; }))
    return refuse("Memory processing has an uncertain request and requires explicit recovery");
  if (capture != nullptr) return captured(state, *capture->captured);
  if (change != nullptr) return changed(state, *change);
  if (const auto* base = payload.get<payload::Base>()) {
    const auto& theirs = base->state->stage_work;
    if (theirs != state.stage_work) return refuse("Base cannot fabricate or alter committed stage work");
  }
  return {};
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
