#include "desktop/provider/codex_catalog.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/provider/chatgpt_signin.h"
#include "libs/agent/provider/orvexcode-provider/codex.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"

namespace orvex_provider::codex_catalog {

namespace {

using Answer = std::expected<std::vector<std::string>, std::string>;

orvex_engine::Task<void> answer_into(AdapterSource source, orvex_engine::OneShotSender<Answer> reply) {
  reply.send(co_await ask_adapter(std::move(source)));
}

std::string mask_keys(std::string_view text) {
  return orvex_crash_reports::redact::redact_with(text, std::span<const std::string_view>());
}

}  // namespace

std::expected<orvexcode_provider::SharedLanguageModel, orvexcode_provider::error::ProviderError>
local_codex_adapter() {
  return orvexcode_provider::SharedLanguageModel(orvexcode_provider::codex::CodexProvider::with_local_auth(
      orvexcode_provider::registry::get_model_info("codex", kProviderId)));
}

orvex_engine::Task<Answer> ask_adapter(AdapterSource source) {
  auto adapter = source();
  if (!adapter) co_return std::unexpected(adapter.error().to_string());
  auto listed = co_await (*adapter)->discover_models();
  if (!listed) co_return std::unexpected(listed.error().to_string());
  std::vector<std::string> ids;
  if (*listed) {
    ids.reserve((*listed)->size());
    for (const auto& model : **listed) ids.push_back(model.id);
  }
  co_return ids;
}

CatalogCache::CatalogCache() : CatalogCache(Options{}) {}

CatalogCache::CatalogCache(Options options) : options_(std::move(options)) {
  if (!options_.expired) options_.expired = [] { return codex_auth::state().expired_cached(); };
  if (!options_.redact) options_.redact = mask_keys;
}

orvex_engine::Task<Answer> CatalogCache::ask() const { return ask_adapter(options_.adapter); }

orvex_engine::Task<void> CatalogCache::fetch() {
  if (options_.expired()) co_return;
  if (fetching_.exchange(true, std::memory_order_acq_rel)) co_return;
  // The question runs as a task of its own so that the wait can end at the limit; one that
  // answers late finds nobody listening.
  auto [reply, wait] = orvex_engine::one_shot<Answer>();
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine != nullptr) (void)orvex_engine::spawn(*engine, answer_into(options_.adapter, std::move(reply)));
  const orvex_clock::Clock& clock = *options_.clock;
  auto got = co_await wait.wait(clock, orvex_clock::deadline_after(clock, kAskLimit));
  fetching_.store(false, std::memory_order_release);
  if (!got) {
    if (got.error() == orvex_engine::OneShotEnd::timeout) {
      ORVEX_LOG_WARN(kLogTarget, "Codex: the account's model catalog did not answer in time");
    } else {
      ORVEX_LOG_WARN(kLogTarget, "Codex: could not read the account's model catalog: the question ended unanswered");
    }
    co_return;
  }
  if (!*got) {
    ORVEX_LOG_WARN(kLogTarget, "Codex: could not read the account's model catalog: {}", options_.redact(got->error()));
    co_return;
  }
  if ((*got)->empty()) {
    ORVEX_LOG_WARN(kLogTarget, "Codex: the account's model catalog was empty");
    co_return;
  }
  store(std::move(**got));
}

std::optional<std::vector<std::string>> CatalogCache::served() const {
  std::shared_lock lock(mu_);
  if (!catalog_) return std::nullopt;
  return catalog_->models;
}

std::optional<Catalog> CatalogCache::cached() const {
  std::shared_lock lock(mu_);
  return catalog_;
}

void CatalogCache::store(std::vector<std::string> models) {
  Catalog catalog{std::move(models), options_.clock->steady_now()};
  std::unique_lock lock(mu_);
  catalog_ = std::move(catalog);
}

void CatalogCache::clear() {
  std::unique_lock lock(mu_);
  catalog_.reset();
}

CatalogCache& global() {
  static CatalogCache* const cache = new CatalogCache();
  return *cache;
}

orvex_engine::Task<Answer> ask() { return global().ask(); }

orvex_engine::Task<void> fetch() { return global().fetch(); }

std::optional<std::vector<std::string>> served() { return global().served(); }

std::expected<std::string, std::string> resolve(std::string_view requested,
                                                const std::optional<std::vector<std::string>>& served) {
  if (!served || served->empty()) return std::string(requested);
  if (requested == "codex" || requested == "codex-latest") return served->front();
  const auto* entry = orvexcode_provider::registry::find_model_for(requested, kProviderId);
  for (const std::string& id : *served) {
    if (id == requested || (entry != nullptr && id == entry->id)) return id;
  }
  return std::unexpected(fmt::format(
      "your ChatGPT account's Codex does not serve {}. Choose one it does in Settings ▸ Model: {}.", requested,
      fmt::join(*served, ", ")));
}

std::expected<std::string, std::string> resolve_for(std::string_view provider_id, std::string_view requested) {
  if (provider_id != kProviderId) return std::string(requested);
  return resolve(requested, served());
}

}  // namespace orvex_provider::codex_catalog
