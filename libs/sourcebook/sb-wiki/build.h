// The wiki builder of one book: its records, the model calls every wiki step makes (a structured
// call with a plain-JSON fallback, one delayed retry when the model is unavailable), the
// embeddings, and the tidy step that places unplaced pages on the map and rewrites the dirty
// summaries group by group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-llm/llm.h"
#include "libs/sourcebook/sb-store/store.h"
#include "libs/sourcebook/sb-wiki/search.h"

namespace sb_wiki::build {

inline constexpr std::string_view kTarget = "sb_wiki::build";

// Placement and summary batching.
inline constexpr std::size_t kPlaceBatch = 60;
inline constexpr std::size_t kSummaryBytes = 24000;
inline constexpr std::size_t kBlockChildren = 60;
inline constexpr std::size_t kBlockClaims = 50;

struct BuildError {
  struct Unreadable {
    std::string detail;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  std::variant<sb_llm::LlmError, sb_store::StoreError, Unreadable> error;

  // The model's or the store's own text, or "the model's answer could not be read (<detail>)".
  std::string to_string() const;
  friend bool operator==(const BuildError&, const BuildError&) = default;
};

template <class T>
using Result = std::expected<T, BuildError>;

// Tokens of every reply read by one build or one refresh.
struct Tally {
  std::int64_t input = 0;
  std::int64_t output = 0;
};

// One page in a summary batch: its id and its block.
using SummaryBatch = std::vector<std::pair<std::string, std::string>>;

class Builder {
 public:
  // `jobs` builds of the book may run at once (at least one). Waits go by `clock`.
  static std::shared_ptr<Builder> create(std::shared_ptr<sb_store::Store> store,
                                         std::shared_ptr<const sb_embed::Embedder> embedder,
                                         std::shared_ptr<sb_llm::LlmProvider> llm, std::size_t jobs,
                                         std::shared_ptr<const orvex_clock::Clock> clock);

  // One model call that must answer JSON: the reply's value, whatever its type.
  orvex_engine::Task<Result<orvex_json::Value>> call(std::string system, std::string purpose, std::string user,
                                                     sb_llm::Schema schema, Tally& tally);
  // One completion, sent once more 2 s later when the model is unavailable.
  orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> complete(sb_llm::Request request);
  // One vector per text from the blocking pool; none when the embedder fails.
  orvex_engine::Task<std::optional<std::vector<sb_embed::Vector>>> embed(std::vector<std::string> texts);

  orvex_engine::Task<Result<void>> tidy(Tally& tally);
  orvex_engine::Task<Result<void>> place_unplaced(Tally& tally);
  orvex_engine::Task<Result<void>> refresh_summaries(Tally& tally);
  orvex_engine::Task<Result<void>> refresh(std::vector<std::string> kinds, Tally& tally);
  orvex_engine::Task<Result<void>> summarise(SummaryBatch batch, Tally& tally);

  // Starts a refresh task (tidy with a fresh tally) when called on a thread of the runtime.
  void refresh_later();

  // The titles the extraction should reuse; the map's areas as "- Domain > Area" lines.
  std::vector<std::string> titles_for(std::string_view text, std::span<const std::string> extra) const;
  std::vector<std::string> map_lines() const;

  const std::shared_ptr<sb_store::Store>& store() const noexcept { return store_; }
  orvex_engine::AsyncMutex& write_lock() noexcept { return write_lock_; }
  // The keys of the recorded tasks, in key order.
  std::vector<std::string> task_keys() const;

 private:
  Builder() = default;
  void record_task(std::string key, std::shared_ptr<orvex_engine::detail::TaskLife> life);

  std::weak_ptr<Builder> me_;
  std::shared_ptr<sb_store::Store> store_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
  std::shared_ptr<sb_llm::LlmProvider> llm_;
  std::optional<search::Searcher> searcher_;
  std::size_t permits_ = 1;
  mutable std::mutex tasks_mutex_;
  std::map<std::string, std::shared_ptr<orvex_engine::detail::TaskLife>> tasks_;
  orvex_engine::AsyncMutex write_lock_;
  orvex_engine::AsyncMutex summary_lock_;
  orvex_engine::AsyncMutex place_lock_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

}  // namespace sb_wiki::build
