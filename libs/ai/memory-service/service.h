// The one owner of a profile's open memories: it lists what the catalogue holds, loads a memory on
// first use and keeps it, creates new ones, and gives each the model interface its configuration
// names. Every operation blocks on files: call it from the blocking pool.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/ai/memory-importers/registry.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/providers.h"
#include "libs/ai/memory-storage/catalog.h"

namespace memory_service::service {

using memory::ServiceResult;

class MemoryService {
 public:
  MemoryService(std::shared_ptr<memory_storage::MemoryCatalog> catalog, providers::ProviderRegistry providers,
                memory_importers::registry::ImportSettings import_settings, std::filesystem::path root,
                std::shared_ptr<void> owner = nullptr);
  // The same, with every memory handed out keeping the owner alive.
  static std::unique_ptr<MemoryService> create_owned(std::shared_ptr<memory_storage::MemoryCatalog> catalog,
                                                     providers::ProviderRegistry providers,
                                                     memory_importers::registry::ImportSettings import_settings,
                                                     std::filesystem::path root, std::shared_ptr<void> owner) {
    return std::make_unique<MemoryService>(std::move(catalog), std::move(providers), std::move(import_settings),
                                           std::move(root), std::move(owner));
  }

  ServiceResult<std::vector<std::string>> memory_ids() const;
  // The cached memory, else the listed one loaded and kept (the first insert wins).
  ServiceResult<memory::Memory> get(const std::string& id);
  ServiceResult<memory::Memory> create_reserved(memory_domain::memory::MemoryMeta meta);
  // Creates the store and the memory, caches it (replacing) and announces "memory.created" with
  // "name", "config" and the extra fields.
  ServiceResult<memory::Memory> create_from_meta(memory_domain::memory::MemoryMeta meta, orvex_json::Value extra,
                                                 bool reserved);
  // Moves what is left of a memory that cannot be opened to the trash (`MemoryCatalog::set_aside`)
  // and forgets it: the trashed folder's path.
  ServiceResult<std::string> set_aside(const std::string& id);
  // What the catalogue holds set aside (`MemoryCatalog::set_aside_entries`).
  ServiceResult<std::vector<memory_storage::SetAsideEntry>> set_aside_entries() const;
  // The id of the memory the trash holds under `entry`; moving it back (`MemoryCatalog::restore`).
  ServiceResult<std::string> trashed_id(const std::string& entry) const;
  ServiceResult<std::string> restore(const std::string& entry);
  // Closes the catalogue: no memory writes anything more.
  void close();

  const std::shared_ptr<memory_importers::registry::ImporterRegistry>& importers() const noexcept { return importers_; }
  const std::filesystem::path& root() const noexcept { return root_; }

 private:
  providers::ProviderRegistry providers_;
  memory_importers::registry::ImportSettings import_settings_;
  std::filesystem::path root_;
  std::shared_ptr<memory_storage::MemoryCatalog> catalog_;
  std::shared_ptr<memory_importers::registry::ImporterRegistry> importers_;
  std::mutex memories_mu_;
  std::unordered_map<std::string, memory::Memory> memories_;
  std::shared_ptr<void> owner_;
};

}  // namespace memory_service::service
