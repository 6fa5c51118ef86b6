// One-line summaries of a conversation's finished turns, asked of the summariser model twelve
// turns at a time and recorded one batch per commit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/turns.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::summariser {

struct TurnSummaryDraft {
  std::int64_t turn = 0;
  std::string summary;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TurnSummaryDraft>("TurnSummaryDraft", field("turn", &TurnSummaryDraft::turn),
                                                field("summary", &TurnSummaryDraft::summary));
  }
};

struct SummariserOutput {
  std::vector<TurnSummaryDraft> summaries;
  static auto json_record() {
    return orvex_json::record<SummariserOutput>("SummariserOutput",
                                                orvex_json::field("summaries", &SummariserOutput::summaries));
  }
};

inline constexpr std::size_t kTurnsPerRequest = 12;
inline constexpr std::size_t kMessageChars = 1500;
inline constexpr std::size_t kSummaryChars = 300;

// Summarises the conversation's finished turns that have none yet; the numbers of the turns that
// received one, in the order recorded. Batches committed before a failure stay.
orvex_engine::Task<stage::StageResult<std::vector<std::uint64_t>>> summarise_turns(const stage::StageContext& context,
                                                                                   std::string conversation_id);

// {"summaries": [{"turn": integer, "summary": string}]}, strict.
orvex_json::Value summariser_schema();

// The texts of the turn's user messages (user set) or of its other messages, each cut to its first
// 1500 characters, joined with line breaks.
std::string joined(const memory_domain::turns::Turn& turn, bool user);

// The request input of one batch: {"turns": [{"turn", "user", "assistant"}]}.
orvex_json::Value batch_input(std::span<const memory_domain::turns::Turn> turns);

}  // namespace memory_pipeline::summariser
