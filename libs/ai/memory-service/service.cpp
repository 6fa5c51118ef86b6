#include "libs/ai/memory-service/service.h"

#include <algorithm>
#include <utility>

#include "libs/ai/memory-llm/traced.h"
#include "libs/platform/json/json.h"

namespace memory_service::providers {

ProviderRegistry ProviderRegistry::with(ProviderRegistry registry, std::string name,
                                        std::shared_ptr<memory_llm::LlmProvider> provider) {
  auto traced = memory_llm::traced::TracedProvider::create(name, std::move(provider));
  registry.providers_.insert_or_assign(std::move(name), std::move(traced));
  return registry;
}

std::expected<std::shared_ptr<memory_llm::LlmProvider>, error::ServiceError> ProviderRegistry::get(
    std::string_view name) const {
  if (auto it = providers_.find(name); it != providers_.end()) return it->second;
  std::string known;
  for (const auto& [n, p] : providers_) known += (known.empty() ? "" : ", ") + n;
  return std::unexpected(
      error::ServiceError::bad_request("unknown LLM provider '" + std::string(name) + "' (known: " + known + ")"));
}

}  // namespace memory_service::providers

namespace memory_service::service {

using error::ServiceError;
using memory::Memory;

MemoryService::MemoryService(std::shared_ptr<memory_storage::MemoryCatalog> catalog,
                             providers::ProviderRegistry providers,
                             memory_importers::registry::ImportSettings import_settings, std::filesystem::path root,
                             std::shared_ptr<void> owner)
    : providers_(std::move(providers)),
      import_settings_(std::move(import_settings)),
      root_(std::move(root)),
      catalog_(std::move(catalog)),
      importers_(memory_importers::registry::ImporterRegistry::create(import_settings_)),
      owner_(std::move(owner)) {}

ServiceResult<std::vector<std::string>> MemoryService::memory_ids() const {
  auto ids = catalog_->list_ids();
  if (!ids) return std::unexpected(ServiceError::storage(std::move(ids.error())));
  return std::move(*ids);
}

ServiceResult<Memory> MemoryService::get(const std::string& id) {
  {
    std::lock_guard lock(memories_mu_);
    if (auto it = memories_.find(id); it != memories_.end()) return it->second;
  }
  auto ids = memory_ids();
  if (!ids) return std::unexpected(std::move(ids.error()));
  const ServiceError missing = ServiceError::not_found("memory " + id + " not found");
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) return std::unexpected(missing);
  auto store = catalog_->open(id);
  if (!store) {
    // A folder that stopped being a memory is one that is not there; a file that cannot be read
    // (a damaged queue or snapshot index) is named, as a damaged ledger is when it is loaded.
    if (store.error().kind == memory_storage::StorageError::Kind::NotFound) return std::unexpected(missing);
    return std::unexpected(ServiceError::storage(std::move(store.error())));
  }
  auto meta = (*store)->load_meta();
  if (!meta) return std::unexpected(ServiceError::storage(std::move(meta.error())));
  auto provider = providers_.get(meta->config.llm);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto loaded = Memory::load(std::move(*store), std::move(*provider));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto owned = Memory::with_lifetime_owner(std::move(*loaded), owner_);
  if (!owned) return std::unexpected(std::move(owned.error()));
  std::lock_guard lock(memories_mu_);
  return memories_.try_emplace(id, std::move(*owned)).first->second;
}

ServiceResult<std::string> MemoryService::set_aside(const std::string& id) {
  {
    std::lock_guard lock(memories_mu_);
    memories_.erase(id);
  }
  auto moved = catalog_->set_aside(id);
  if (!moved) return std::unexpected(ServiceError::storage(std::move(moved.error())));
  return std::move(*moved);
}

ServiceResult<std::vector<memory_storage::SetAsideEntry>> MemoryService::set_aside_entries() const {
  auto entries = catalog_->set_aside_entries();
  if (!entries) return std::unexpected(ServiceError::storage(std::move(entries.error())));
  return std::move(*entries);
}

ServiceResult<std::string> MemoryService::trashed_id(const std::string& entry) const {
  auto id = catalog_->trashed_id(entry);
  if (!id) return std::unexpected(ServiceError::storage(std::move(id.error())));
  return std::move(*id);
}

ServiceResult<std::string> MemoryService::restore(const std::string& entry) {
  auto id = catalog_->restore(entry);
  if (!id) return std::unexpected(ServiceError::storage(std::move(id.error())));
  std::lock_guard lock(memories_mu_);
  memories_.erase(*id);
  return std::move(*id);
}

void MemoryService::close() { catalog_->close(); }

ServiceResult<Memory> MemoryService::create_reserved(memory_domain::memory::MemoryMeta meta) {
  return create_from_meta(std::move(meta), orvex_json::Value(orvex_json::Object{}), true);
}

ServiceResult<Memory> MemoryService::create_from_meta(memory_domain::memory::MemoryMeta meta, orvex_json::Value extra,
                                                      bool reserved) {
  if (auto invalid = meta.config.validate()) return std::unexpected(ServiceError::bad_request(std::move(*invalid)));
  auto provider = providers_.get(meta.config.llm);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto store = reserved ? catalog_->create_reserved(meta.id, meta) : catalog_->create(meta.id, meta);
  if (!store) return std::unexpected(ServiceError::storage(std::move(store.error())));
  const std::string id = meta.id;
  orvex_json::Object announced;
  announced.push_back("name", meta.name);
  announced.push_back("config", orvex_json::to_value(meta.config));
  auto created = Memory::create(std::move(*store), std::move(*provider), std::move(meta));
  if (!created) return std::unexpected(std::move(created.error()));
  auto owned = Memory::with_lifetime_owner(std::move(*created), owner_);
  if (!owned) return std::unexpected(std::move(owned.error()));
  {
    std::lock_guard lock(memories_mu_);
    memories_.insert_or_assign(id, *owned);
  }
  if (const auto* fields = extra.if_object()) {
    for (const auto& [key, value] : fields->members()) announced.set(key, value);
  }
  owned->emit("memory.created", orvex_json::Value(std::move(announced)));
  return std::move(*owned);
}

}  // namespace memory_service::service
