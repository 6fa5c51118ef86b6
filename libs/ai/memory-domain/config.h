// A memory's configuration: whether model access is connected, the backend and each pipeline
// stage's model and effort, the thresholds that make stages due, how retrieval picks wiki pages, the
// limits of short-term memory, and whether the wiki keeps entity pages. Every key may be missing on
// reading (each field takes its own default); `validate` checks the ranges.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace memory_domain::config {

enum class ModelAccess : std::uint8_t { Unconfigured, Configured };
inline auto json_words(std::type_identity<ModelAccess>) {
  return orvex_json::words<ModelAccess>(
      {{ModelAccess::Unconfigured, "unconfigured"}, {ModelAccess::Configured, "configured"}});
}

enum class RetrievalStrategy : std::uint8_t { Upfront, Progressive };
inline auto json_words(std::type_identity<RetrievalStrategy>) {
  return orvex_json::words<RetrievalStrategy>(
      {{RetrievalStrategy::Upfront, "upfront"}, {RetrievalStrategy::Progressive, "progressive"}});
}

// The defaults of the reading rules.
std::string default_model();  // "gpt-6.1-sol"
std::string low();            // "low"
std::string orvex();          // "orvex", the system's own provider binding

struct StageModel {
  std::string model = default_model();
  std::string effort = low();

  static StageModel create(std::string model, std::string effort) { return {std::move(model), std::move(effort)}; }

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StageModel>("StageModel", field("model", &StageModel::model, default_model()),
                                          field("effort", &StageModel::effort, low()));
  }
  friend bool operator==(const StageModel&, const StageModel&) = default;
};

StageModel medium_model();      // the promoter's default: effort "medium"
StageModel summariser_model();  // the summariser's default: model "gpt-6-luna"

struct Thresholds {
  std::uint64_t observe_after_messages = 4;
  std::uint64_t keep_recent_messages = 4;
  std::uint64_t keep_recent_tokens = 0;
  std::uint64_t max_context_tokens = 0;  // 0: unset
  std::uint64_t reflect_after_observations = 6;
  double min_promote_confidence = 0.6;
  bool consolidate_on_conversation_end = true;

  static auto json_record() {
    using orvex_json::field;
    using T = Thresholds;
    const T d;
    return orvex_json::record<T>(
        "Thresholds", field("observe_after_messages", &T::observe_after_messages, d.observe_after_messages),
        field("keep_recent_messages", &T::keep_recent_messages, d.keep_recent_messages),
        field("keep_recent_tokens", &T::keep_recent_tokens, d.keep_recent_tokens),
        field("max_context_tokens", &T::max_context_tokens, d.max_context_tokens).skip_if([](std::uint64_t n) {
          return n == 0;
        }),
        field("reflect_after_observations", &T::reflect_after_observations, d.reflect_after_observations),
        field("min_promote_confidence", &T::min_promote_confidence, d.min_promote_confidence),
        field("consolidate_on_conversation_end", &T::consolidate_on_conversation_end,
              d.consolidate_on_conversation_end));
  }
  friend bool operator==(const Thresholds&, const Thresholds&) = default;
};

struct RetrievalConfig {
  RetrievalStrategy strategy = RetrievalStrategy::Upfront;
  std::uint64_t top_k_pages = 4;
  bool include_index = true;
  bool upfront_search = true;
  std::vector<std::string> pinned_pages{"people/user"};
  std::uint64_t max_steps = 8;
  std::uint64_t max_loaded_tokens = 6000;
  bool navigate_reflector = false;

  static auto json_record() {
    using orvex_json::field;
    using R = RetrievalConfig;
    const R d;
    return orvex_json::record<R>("RetrievalConfig", field("strategy", &R::strategy, d.strategy),
                                 field("top_k_pages", &R::top_k_pages, d.top_k_pages),
                                 field("include_index", &R::include_index, d.include_index),
                                 field("upfront_search", &R::upfront_search, d.upfront_search),
                                 field("pinned_pages", &R::pinned_pages, d.pinned_pages),
                                 field("max_steps", &R::max_steps, d.max_steps),
                                 field("max_loaded_tokens", &R::max_loaded_tokens, d.max_loaded_tokens),
                                 field("navigate_reflector", &R::navigate_reflector, d.navigate_reflector));
  }
  friend bool operator==(const RetrievalConfig&, const RetrievalConfig&) = default;
};

struct ShortTermConfig {
  bool enabled = true;
  std::uint64_t summary_lines_in_context = 0;
  std::uint64_t max_full_turns = 8;
  std::uint64_t max_summary_turns = 100;
  std::uint64_t max_message_chars = 3000;  // at least 200
  std::uint64_t search_hits = 6;
  std::uint64_t recall_turns = 2;
  std::uint64_t recall_answer_chars = 800;

  static auto json_record() {
    using orvex_json::field;
    using S = ShortTermConfig;
    const S d;
    return orvex_json::record<S>(
        "ShortTermConfig", field("enabled", &S::enabled, d.enabled),
        field("summary_lines_in_context", &S::summary_lines_in_context, d.summary_lines_in_context),
        field("max_full_turns", &S::max_full_turns, d.max_full_turns),
        field("max_summary_turns", &S::max_summary_turns, d.max_summary_turns),
        field("max_message_chars", &S::max_message_chars, d.max_message_chars),
        field("search_hits", &S::search_hits, d.search_hits), field("recall_turns", &S::recall_turns, d.recall_turns),
        field("recall_answer_chars", &S::recall_answer_chars, d.recall_answer_chars));
  }
  friend bool operator==(const ShortTermConfig&, const ShortTermConfig&) = default;
};

// Whether the wiki keeps entity pages. A "wiki" object without "entities" reads true; a
// configuration without "wiki" (and the default configuration) has false.
struct WikiConfig {
  bool entities = false;

  static auto json_record() {
    return orvex_json::record<WikiConfig>("WikiConfig", orvex_json::field("entities", &WikiConfig::entities, true));
  }
  friend bool operator==(const WikiConfig&, const WikiConfig&) = default;
};

// The stage names, in their fixed order.
inline constexpr std::array<std::string_view, 5> kStages = {"observer", "reflector", "promoter", "responder",
                                                            "summariser"};

struct MemoryConfig {
  std::optional<ModelAccess> model_access;  // none: treated as configured
  std::string llm = orvex();
  StageModel observer;
  StageModel reflector;
  StageModel promoter = medium_model();
  StageModel responder;
  StageModel summariser = summariser_model();
  Thresholds thresholds;
  RetrievalConfig retrieval;
  ShortTermConfig short_term;
  WikiConfig wiki;

  // The default configuration with entity pages, the pinned page "me" and a recent-token budget
  // of 3000.
  static MemoryConfig entity_wiki();
  // `entity_wiki` with model access unconfigured and every stage's model and effort empty.
  static MemoryConfig unconfigured();

  // The model of the stage named exactly so; null for any other name.
  const StageModel* stage(std::string_view name) const noexcept;
  // None when the memory may run model work, else why not.
  std::optional<std::string> require_inference() const;
  // None when the configuration is acceptable, else the first failure.
  std::optional<std::string> validate() const;

  static auto json_record() {
    using orvex_json::field;
    using C = MemoryConfig;
    const C d;
    return orvex_json::record<C>(
        "MemoryConfig", field("model_access", &C::model_access), field("llm", &C::llm, d.llm),
        field("observer", &C::observer, d.observer), field("reflector", &C::reflector, d.reflector),
        field("promoter", &C::promoter, d.promoter), field("responder", &C::responder, d.responder),
        field("summariser", &C::summariser, d.summariser), field("thresholds", &C::thresholds, d.thresholds),
        field("retrieval", &C::retrieval, d.retrieval), field("short_term", &C::short_term, d.short_term),
        field("wiki", &C::wiki, d.wiki));
  }
  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

}  // namespace memory_domain::config
