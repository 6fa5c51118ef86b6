// The earlier turns of the current conversation for a model whose prompt carries only the last
// few: numbered, shown as one-line summaries or in full, searched by keyword, recalled when they
// match the question (noting a question asked before), and the header that says which turns the
// prompt holds. A snapshot of one conversation, built anew for every prompt; only its summaries
// can be brought up to date.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-domain/turns.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/platform/json/value.h"

namespace memory_retrieval::short_term {

inline constexpr std::string_view kRemoved = "[removed at the user's request]";

struct Recalled {
  std::string text;
  std::uint64_t turn = 0;
  bool repeated = false;  // the user asked nearly the same in that turn
  friend bool operator==(const Recalled&, const Recalled&) = default;
};

using TermSet = std::unordered_set<std::string>;

// {"type": "integer", "description": …}.
orvex_json::Value int_param(std::string_view description);
// get_turns and search_turns.
std::vector<memory_llm::ToolSpec> tool_specs();
// A whole number as Python's int() reads the argument (every "_" of a string removed); none for
// anything else.
std::optional<std::int64_t> py_int(const orvex_json::Value* value);

class ShortTermMemory {
 public:
  ShortTermMemory(const memory_domain::state::MemoryState& state, std::string_view conversation_id,
                  memory_domain::config::ShortTermConfig config);

  // Takes the state's current summaries for these turns; the caller holds its read lock.
  void refresh(const memory_domain::state::MemoryState& state);

  std::expected<std::string, std::string> execute(std::string_view tool, const orvex_json::Value& arguments) const;
  std::expected<std::string, std::string> get_turns(std::int64_t from, std::int64_t to, std::string_view detail) const;
  std::string search_turns(std::string_view query) const;
  std::vector<Recalled> recall(std::string_view question, std::uint64_t before, std::size_t limit,
                               std::size_t answer_chars) const;
  std::string context_text(std::uint64_t first_shown, std::uint64_t summary_lines) const;
  std::optional<std::uint64_t> turn_of(std::string_view message_id) const;

  std::string summary(const memory_domain::turns::Turn& turn) const;
  std::string summary_line(const memory_domain::turns::Turn& turn) const;
  std::string full(const memory_domain::turns::Turn& turn) const;
  std::string recalled(const memory_domain::turns::Turn& turn, const TermSet& question_terms,
                       std::size_t answer_chars) const;

  const std::vector<memory_domain::turns::Turn>& turns() const noexcept { return turns_; }
  // Counts every turn's search document once, for a short-term memory kept across calls: the
  // searches then score the counted documents (the same answers). `refresh` drops the counts.
  void index();
  // Brings a memory kept across calls up to a later state of the same conversation: the messages
  // added since join their turns or make new ones, summaries and forgotten messages are read
  // again, and only the turns that changed are counted again. False, the memory unchanged, when
  // the conversation no longer begins with the messages it holds (build it anew then).
  bool advance(const memory_domain::state::MemoryState& state, std::string_view conversation_id);
  bool removed(const memory_domain::turns::Turn& turn) const;

 private:
  // The candidates' search documents, scored against the query, best first.
  std::vector<std::pair<const memory_domain::turns::Turn*, std::vector<std::string>>> scored(
      std::string_view query, const std::vector<const memory_domain::turns::Turn*>& candidates) const;

  std::vector<memory_domain::turns::Turn> turns_;
  memory_domain::config::ShortTermConfig config_;
  memory_domain::turns::MessageIds forgotten_;
  memory_domain::OrderedMap<std::string, std::string> summaries_;
  struct SearchIndex {
    std::vector<bm25::TermCounts> documents;  // one per turn
    bm25::Postings postings;                  // the same, by token
  };
  void count_again(std::size_t turn);
  std::optional<SearchIndex> index_;  // once indexed
};

}  // namespace memory_retrieval::short_term
