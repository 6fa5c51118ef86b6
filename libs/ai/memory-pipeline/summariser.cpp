#include "libs/ai/memory-pipeline/summariser.h"

#include <algorithm>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-pipeline/schema_parts.h"
#include "libs/platform/text/white_space.h"

namespace memory_pipeline::summariser {

namespace {

using memory_domain::turns::Turn;
using orvex_json::Value;

}  // namespace

std::string joined(const Turn& turn, bool user) {
  std::string out;
  bool first = true;
  for (const auto& message : turn.messages) {
    if ((message.role == memory_domain::models::Speaker::User) != user) continue;
    if (!first) out += '\n';
    first = false;
    out += memory_domain::text::take_chars(message.content, kMessageChars);
  }
  return out;
}

orvex_json::Value batch_input(std::span<const Turn> turns) {
  orvex_json::Array items;
  for (const auto& turn : turns) {
    orvex_json::Object item;
    item.push_back("turn", turn.number);
    item.push_back("user", joined(turn, true));
    item.push_back("assistant", joined(turn, false));
    items.push_back(Value(std::move(item)));
  }
  orvex_json::Object out;
  out.push_back("turns", Value(std::move(items)));
  return Value(std::move(out));
}

orvex_json::Value summariser_schema() {
  using namespace schema_parts;
  orvex_json::Object item;
  item.push_back("turn", typed("integer"));
  item.push_back("summary", typed("string"));
  orvex_json::Object top;
  top.push_back("summaries", array_of(stage::strict_object(Value(std::move(item)))));
  return stage::strict_object(Value(std::move(top)));
}

orvex_engine::Task<stage::StageResult<std::vector<std::uint64_t>>> summarise_turns(const stage::StageContext& context,
                                                                                   std::string conversation_id) {
  const std::vector<Turn> chosen = context.state.read([&](const memory_domain::state::MemoryState& state) {
    return memory_domain::turns::awaiting_summary(state, conversation_id);
  });
  std::vector<std::uint64_t> done;
  for (std::size_t start = 0; start < chosen.size(); start += kTurnsPerRequest) {
    const std::span<const Turn> batch(chosen.data() + start, std::min(kTurnsPerRequest, chosen.size() - start));
    auto reply = co_await context.call_json_prompt<SummariserOutput>(
        "summariser", "summariser", context.config.summariser, "turn_summaries", summariser_schema(),
        batch_input(batch), std::nullopt);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    memory_domain::dag::payload::TurnSummaries records;
    for (const auto& draft : reply->summaries) {
      const auto turn = std::find_if(batch.begin(), batch.end(), [&](const Turn& t) {
        return draft.turn >= 0 && t.number == static_cast<std::uint64_t>(draft.turn);
      });
      if (turn == batch.end() || orvex_text::trim(draft.summary).empty()) continue;
      const std::string line = memory_domain::text::one_line(draft.summary);
      records.summaries.push_back(
          {std::string(turn->key()), std::string(memory_domain::text::take_chars(line, kSummaryChars))});
      done.push_back(turn->number);
    }
    if (records.summaries.empty()) continue;
    auto folded = co_await context.commit(std::move(records));
    if (!folded) co_return std::unexpected(std::move(folded.error()));
  }
  co_return done;
}

}  // namespace memory_pipeline::summariser
