// The read-only tools through which a model reads a memory's wiki during one exchange: list a
// folder, read a page, keyword search, follow a link, related and recent entities, and, when the
// current conversation's turns are handed over, its two turn tools. The navigator runs the calls,
// remembers which pages the model already has, keeps step and character budgets (characters, not
// bytes) and records every step. Every problem becomes text for the model; nothing here writes
// the state, and its read lock is held for one tool at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/shared.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-retrieval/short_term.h"

namespace memory_retrieval::navigation {

enum class StopReason : std::uint8_t { Answered, MaxSteps, Budget };
inline auto json_words(std::type_identity<StopReason>) {
  return orvex_json::words<StopReason>(
      {{StopReason::Answered, "answered"}, {StopReason::MaxSteps, "max_steps"}, {StopReason::Budget, "budget"}});
}

// One call the model made.
struct NavStep {
  std::uint64_t step = 0;  // from 1
  std::string tool;        // as the model sent it
  orvex_json::Value args = orvex_json::Object{};
  std::uint64_t chars = 0;        // of the text handed to the model
  std::uint64_t total_chars = 0;  // loaded after the call
  bool ok = false;
  std::string note;                // empty, the error, "budget exhausted" or "skipped"
  std::vector<std::string> slugs;  // pages the call put into the model's context

  static auto json_record() {
    using orvex_json::field;
    using S = NavStep;
    return orvex_json::record<S>("NavStep", field("step", &S::step), field("tool", &S::tool), field("args", &S::args),
                                 field("chars", &S::chars), field("total_chars", &S::total_chars),
                                 field("ok", &S::ok), field("note", &S::note), field("slugs", &S::slugs));
  }
  friend bool operator==(const NavStep&, const NavStep&) = default;
};

using Executed = std::pair<std::string, NavStep>;

// What a tool loop needs of a tool set.
class Toolbox {
 public:
  virtual ~Toolbox() = default;
  virtual std::vector<memory_llm::ToolSpec> tools() const = 0;
  virtual Executed execute(const memory_llm::ToolCall& call) = 0;
  virtual orvex_engine::Task<memory_llm::Result<Executed>> execute_checked(const memory_llm::ToolCall& call) {
    co_return execute(call);
  }
  virtual orvex_engine::Task<memory_llm::Result<Executed>> execute_in_context(
      const memory_llm::ToolCall& call, const std::vector<memory_llm::ChatMessage>& conversation) {
    (void)conversation;
    co_return execute(call);
  }
  virtual const std::vector<NavStep>& trail() const = 0;
  virtual std::uint64_t loaded_chars() const = 0;
  virtual std::optional<StopReason> stop_reason() const = 0;
  virtual memory_llm::Usage tool_usage() const { return {}; }
};

// One tool of a single text parameter.
memory_llm::ToolSpec tool(std::string_view name, std::string_view description, std::string_view parameter,
                          std::string_view parameter_description);
// The six wiki tools, in the order they are offered.
std::vector<memory_llm::ToolSpec> wiki_tool_specs();
// The parameter's text from the arguments (Python's str of the value), the empty text when it is
// absent and optional, or the message Python gives for a wrong keyword or a missing argument.
std::expected<std::string, std::string> bind(std::string_view tool, std::string_view parameter, bool optional,
                                             const orvex_json::Value& arguments);

class WikiNavigator final : public Toolbox {
 public:
  // `tool_names`: the wiki tools enabled (none: list_folder, read_page, search, follow_link).
  WikiNavigator(memory_domain::shared::SharedState state, std::uint64_t max_steps, std::uint64_t max_chars,
                std::vector<std::string> pinned, std::optional<std::vector<std::string>> tool_names = std::nullopt,
                std::optional<short_term::ShortTermMemory> short_term = std::nullopt);

  std::vector<memory_llm::ToolSpec> tools() const override;
  // One call of a model's navigation: `step`, and when that call ends the navigation (the steps or
  // the characters used up), the line that tells the model to answer now.
  Executed execute(const memory_llm::ToolCall& call) override;
  // One call, its text as the tool gave it (cut to what is left of the budget), with no word to a
  // model: what a single call outside a model's navigation answers, such as a command's.
  Executed step(const memory_llm::ToolCall& call);
  const std::vector<NavStep>& trail() const override { return trail_; }
  std::uint64_t loaded_chars() const override { return loaded_chars_; }
  std::optional<StopReason> stop_reason() const override { return stop_reason_; }

  // One wiki tool's text and the pages it put into context; the caller holds the read lock.
  std::expected<std::pair<std::string, std::vector<std::string>>, std::string> run_wiki_tool(
      const memory_domain::state::MemoryState& state, std::string_view tool, const orvex_json::Value& arguments) const;
  std::expected<std::pair<std::string, std::vector<std::string>>, std::string> read_page(
      const memory_domain::wiki::Wiki& wiki, std::string_view slug) const;
  std::expected<std::string, std::string> related(const memory_domain::wiki::Wiki& wiki, std::string_view slug) const;
  std::expected<std::string, std::string> recent(const memory_domain::wiki::Wiki& wiki, std::string_view kind) const;

  // What a refused follow_link tells the caller to read a page with instead: the model's own tool,
  // "read_page", unless a caller that is no model (a command of the port) names its own.
  void read_pages_with(std::string name) { reads_with_ = std::move(name); }
  // Likewise what a page not found tells the caller to search with: "search", or the command's.
  void search_pages_with(std::string name) { searches_with_ = std::move(name); }

 private:
  std::vector<NavStep> trail_;
  std::optional<short_term::ShortTermMemory> short_term_;
  memory_domain::shared::SharedState state_;
  std::set<std::string, std::less<>> enabled_;
  std::set<std::string, std::less<>> in_context_;
  std::uint64_t max_steps_;
  std::uint64_t max_chars_;
  bm25::Bm25Retriever retriever_{1.4, 0.75, 2};
  std::uint64_t loaded_chars_ = 0;
  std::optional<StopReason> stop_reason_;
  std::string reads_with_ = "read_page";
  std::string searches_with_ = "search";
};

// A folder path or page slug as the tools take it: trimmed, without surrounding "/".
std::string_view strip_slashes(std::string_view s);
// The same, and for pages (`drop_md`) without a final ".md".
std::string normalise_slug(std::string_view s, bool drop_md);

}  // namespace memory_retrieval::navigation
