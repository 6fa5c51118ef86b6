// The wiki builder of one book: its records, the background build of each ready source (one task
// per source, at most `jobs` of a book past their permit at once, recorded on the source as
// "queued", "building", "ready" or "failed"), the extraction pass that turns a source window by
// window into cited topic and method pages and writes its source page, the model calls every wiki
// step makes (a structured call with a plain-JSON fallback, one delayed retry when the model is
// unavailable), the embeddings, and the tidy step that places unplaced pages on the map and
// rewrites the dirty summaries group by group.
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
#include "libs/platform/engine/semaphore.h"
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

// The window budget of the extraction pass, in characters.
inline constexpr std::size_t kWindowChars = 24000;
// A method's last step as the next prompt shows it, in characters.
inline constexpr std::size_t kLastStepChars = 160;

// One section's passages in a window.
struct WindowPart {
  std::string key;
  std::string title;
  bool continued = false;  // an earlier part of the section closed an earlier window
  std::vector<sb_domain::model::Chunk> chunks;
  friend bool operator==(const WindowPart&, const WindowPart&) = default;
};
using Window = std::vector<WindowPart>;

// The chunks cut along the source's sections into windows of at most `budget` characters (a
// longer single chunk gets a window of its own).
std::vector<Window> windows(const sb_domain::model::Source& source, std::span<const sb_domain::model::Chunk> chunks,
                            std::size_t budget);
// The ids of the window chunks a "cites" value names: JSON integers 1..n only, each chunk once.
std::vector<std::string> resolve_cites(std::span<const sb_domain::model::Chunk> chunks, const orvex_json::Value& cites);

// What one extraction pass keeps while it runs, and its source page reads.
struct PassState {
  std::uint64_t done = 0;
  std::vector<std::pair<std::string, std::string>> sections;  // (section key, label), first seen first
  std::map<std::string, std::vector<std::string>> summaries;  // by section key, in arrival order
  std::vector<std::pair<std::string, std::string>> methods;   // (title, last step so far)
  std::vector<std::string> made_titles;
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

  // Queues a build of the source, aborting the one already queued or running.
  void schedule(std::string source_id);
  // Aborts the source's build task, if one is recorded, without waiting for it.
  void cancel(std::string_view source_id);
  // Aborts every recorded task, builds and refreshes.
  void stop();
  // Schedules every ready source whose build did not finish; how many.
  std::size_t resume();

  // The extraction pass over one ready source, its source page, then tidy.
  orvex_engine::Task<Result<void>> build(sb_domain::model::Source source, Tally& tally);
  // The source's own page: its summary and one claim per summarised section.
  orvex_engine::Task<Result<void>> source_page(const sb_domain::model::Source& source,
                                               std::span<const sb_domain::model::Chunk> chunks, const PassState& pass,
                                               Tally& tally);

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
  // Whether a recorded build or refresh has not yet ended.
  bool busy() const;

 private:
  Builder() = default;
  void record_task(std::string key, std::shared_ptr<orvex_engine::detail::TaskLife> life, bool prune = false);
  static orvex_engine::Task<void> run(std::shared_ptr<Builder> self, std::string source_id);
  std::string extract_prompt(const sb_domain::model::Source& source, const Window& window, PassState& pass,
                             std::uint64_t total, std::vector<std::pair<std::string, std::string>>& keys) const;
  orvex_engine::Task<Result<void>> apply(const sb_domain::model::Source& source,
                                         const std::vector<sb_domain::model::Chunk>& chunks,
                                         const std::vector<std::pair<std::string, std::string>>& keys,
                                         const orvex_json::Value& reply, PassState& pass);

  std::weak_ptr<Builder> me_;
  std::shared_ptr<sb_store::Store> store_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
  std::shared_ptr<sb_llm::LlmProvider> llm_;
  std::optional<search::Searcher> searcher_;
  std::unique_ptr<orvex_engine::Semaphore> permits_;
  mutable std::mutex tasks_mutex_;
  std::map<std::string, std::shared_ptr<orvex_engine::detail::TaskLife>> tasks_;
  orvex_engine::AsyncMutex write_lock_;
  orvex_engine::AsyncMutex summary_lock_;
  orvex_engine::AsyncMutex place_lock_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

}  // namespace sb_wiki::build
