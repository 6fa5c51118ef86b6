// The Codex models the signed-in ChatGPT account serves: a process-wide list fetched from the
// account in the background, and the mapping of a requested model name onto one it serves.
//
// The list is replaced as a whole by each successful fetch and kept through failed ones; readers
// copy it under a lock and never wait on the network. Only one fetch asks the account at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_provider::codex_catalog {

inline constexpr std::string_view kLogTarget = "orvex_provider::codex_catalog";
inline constexpr std::string_view kProviderId = "openai-codex";
// How long the account may take to answer a fetch.
inline constexpr std::chrono::seconds kAskLimit{10};

// The model ids the account serves, in the order it answered them, and when they were fetched.
struct Catalog {
  std::vector<std::string> models;
  orvex_clock::SteadyTime fetched_at{};
};

// The adapter whose model list is the account's.
using AdapterSource =
    std::function<std::expected<orvexcode_provider::SharedLanguageModel, orvexcode_provider::error::ProviderError>()>;

// The Codex adapter of the model "codex" on the local ChatGPT sign-in.
std::expected<orvexcode_provider::SharedLanguageModel, orvexcode_provider::error::ProviderError> local_codex_adapter();

// The list of model ids `source`'s adapter serves, in its order (empty when the adapter cannot
// list models), or the error's text.
orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> ask_adapter(AdapterSource source);

class CatalogCache {
 public:
  struct Options {
    std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
    AdapterSource adapter = local_codex_adapter;
    // Why the ChatGPT sign-in is known to be unusable; none when it is not. The default reads the
    // process-wide sign-in state.
    std::function<std::optional<std::string>()> expired;
    // Masks the error texts that go into the log; the default masks the known key shapes.
    std::function<std::string(std::string_view)> redact;
  };

  // A cache with nothing stored. It must outlive the fetches it runs.
  CatalogCache();
  explicit CatalogCache(Options options);
  CatalogCache(const CatalogCache&) = delete;
  CatalogCache& operator=(const CatalogCache&) = delete;

  // The account's model ids, or an error text.
  orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> ask() const;
  // Refreshes the stored list from the account, unless the sign-in is known expired or another
  // fetch is running; failures, a time-out after `kAskLimit` and an empty answer are warnings
  // that keep the stored list. Never reports to the caller; must run on an engine.
  orvex_engine::Task<void> fetch();

  // A copy of the stored ids; none when nothing is stored.
  std::optional<std::vector<std::string>> served() const;
  // A copy of the stored catalogue.
  std::optional<Catalog> cached() const;
  // Replaces the stored list, fetched now.
  void store(std::vector<std::string> models);
  // Forgets the stored list (a refresh that finds the account signed out).
  void clear();
  // Whether a fetch is asking the account now.
  bool fetching() const noexcept { return fetching_.load(std::memory_order_acquire); }

 private:
  Options options_;
  mutable std::shared_mutex mu_;
  std::optional<Catalog> catalog_;
  std::atomic<bool> fetching_{false};
};

// The process-wide cache, made on first use.
CatalogCache& global();

// `ask`, `fetch` and `served` of the process-wide cache.
orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> ask();
orvex_engine::Task<void> fetch();
std::optional<std::vector<std::string>> served();

// The model id to use for `requested` given the account's list: the name itself when no list is
// known (or it is empty), the first served id for "codex" and "codex-latest", else the first
// served id naming the same model (a built-in model's aliases count); an error naming every
// served id when none does.
std::expected<std::string, std::string> resolve(std::string_view requested,
                                                const std::optional<std::vector<std::string>>& served);

// `resolve` against the process-wide list for "openai-codex"; the name unchanged for every other
// provider.
std::expected<std::string, std::string> resolve_for(std::string_view provider_id, std::string_view requested);

}  // namespace orvex_provider::codex_catalog
