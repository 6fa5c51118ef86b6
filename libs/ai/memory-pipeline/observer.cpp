#include "libs/ai/memory-pipeline/observer.h"

#include <string_view>
#include <unordered_map>

#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-pipeline/schema_parts.h"

namespace memory_pipeline::observer {

namespace {

using memory_domain::state::MemoryState;
using memory_domain::dag::payload::ObservationDraft;
using orvex_json::Value;

}  // namespace

bool Observer::should_run_in(const MemoryState& state, const memory_domain::config::MemoryConfig& config, bool force,
                             const std::optional<std::string>& conversation) const {
  const std::size_t n = state.unobserved_in(stage::scope_of(conversation)).size();
  if (force || n == 0) return n > 0;
  return n >= config.thresholds.observe_after_messages;
}

ObserverInput build_input(const MemoryState& state, const std::optional<std::string>& conversation) {
  std::unordered_map<std::string_view, std::string_view> titles;
  titles.reserve(state.conversations.size());
  for (const auto& c : state.conversations) titles.try_emplace(c.id, c.title);

  ObserverInput out;
  const auto batch = state.unobserved_in(stage::scope_of(conversation));
  out.batch.reserve(batch.size());
  orvex_json::Array messages;
  for (const auto* message : batch) {
    out.batch.push_back(message->id);
    if (message->audience) continue;
    orvex_json::Object item;
    item.push_back("id", message->id);
    Value title;
    if (message->conversation_id) {
      if (auto it = titles.find(*message->conversation_id); it != titles.end()) title = Value(it->second);
    }
    item.push_back("conversation", std::move(title));
    item.push_back("role", orvex_json::to_value(message->role));
    item.push_back("timestamp", memory_domain::ids::isoformat(message->created_at));
    item.push_back("content", message->content);
    messages.push_back(Value(std::move(item)));
  }
  out.shown = messages.size();
  orvex_json::Array open;
  for (const auto* observation : state.open_observations_in(stage::scope_of(conversation))) {
    orvex_json::Object item;
    item.push_back("id", observation->id);
    item.push_back("text", observation->text);
    open.push_back(Value(std::move(item)));
  }
  orvex_json::Object input;
  input.push_back("messages", Value(std::move(messages)));
  input.push_back("open_observations", Value(std::move(open)));
  out.input = Value(std::move(input));
  return out;
}

orvex_engine::Task<stage::StageResult<stage::StageOutcome>> Observer::run(const stage::StageContext& context) const {
  ObserverInput built =
      context.state.read([&](const MemoryState& state) { return build_input(state, context.conversation); });
  const std::size_t n = built.batch.size();
  if (built.shown == 0) {
    auto folded = co_await context.commit(memory_domain::dag::payload::Observations{std::move(built.batch), {}});
    if (!folded) co_return std::unexpected(std::move(folded.error()));
    co_return stage::StageOutcome{"observer", true,
                                  std::to_string(n) + " messages covered, none of them the host's"};
  }
  auto reply = co_await context.call_json<ObserverOutput>("observer", context.config.observer, "observations",
                                                          schema(), std::move(built.input), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto bad = stage::check_units("observer", "certainty", reply->observations, &ObservationDraft::certainty))
    co_return std::unexpected(std::move(*bad));
  auto folded = co_await context.commit(
      memory_domain::dag::payload::Observations{std::move(built.batch), std::move(reply->observations)});
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  const std::uint64_t created = stage::change_count(folded->change, "created");
  const bool fast = stage::change_flag(folded->change, "fast");
  context.emit_folded(*folded);
  std::string summary = std::to_string(n) + " messages -> " + std::to_string(created) + " observations";
  if (fast) summary += " (fast lane)";
  co_return stage::StageOutcome{"observer", true, std::move(summary)};
}

orvex_json::Value schema() {
  using namespace schema_parts;
  orvex_json::Object item;
  item.push_back("text", typed("string"));
  item.push_back("kind", observation_kinds());
  item.push_back("speaker", string_enum({"user", "assistant", "tool"}));
  item.push_back("certainty", typed("number"));
  item.push_back("source_message_ids", string_list());
  orvex_json::Object top;
  top.push_back("observations", array_of(stage::strict_object(Value(std::move(item)))));
  return stage::strict_object(Value(std::move(top)));
}

}  // namespace memory_pipeline::observer
