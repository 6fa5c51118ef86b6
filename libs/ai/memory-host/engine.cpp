#include "libs/ai/memory-host/engine.h"

#include <utility>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/service.h"

namespace memory_host {
namespace {

namespace runtime = dudo_memory_runtime;
using memory_service::error::ServiceError;
using runtime::ServiceFailure;
using runtime::ServiceResult;

// A memory the store does not hold (no folder, or one without its metadata) is not found however
// the service names it.
ServiceFailure failure(const ServiceError& error) {
  using Kind = memory_storage::error::StorageError::Kind;
  const auto* storage = std::get_if<memory_service::error::service_error::Storage>(&error.value);
  const bool damaged = storage != nullptr && storage->error.kind == Kind::Corrupt;
  const bool missing = error.is<memory_service::error::service_error::NotFound>() ||
                       (storage != nullptr && storage->error.kind == Kind::NotFound);
  return ServiceFailure{error.to_string(), missing, damaged};
}

// The runtime's calls on the profile's memory service; each runs on the blocking pool already, so
// the memory's own work is done here on that thread, not handed to another.
class ServicePort final : public runtime::MemoryServicePort {
 public:
  explicit ServicePort(std::unique_ptr<memory_service::service::MemoryService> service) : service_(std::move(service)) {}

  ServiceResult<std::vector<std::string>> memory_ids() override {
    auto ids = service_->memory_ids();
    if (!ids) return std::unexpected(failure(ids.error()));
    return std::move(*ids);
  }
  ServiceResult<std::vector<memory_domain::memory::MemoryMeta>> inventory() override {
    auto ids = service_->memory_ids();
    if (!ids) return std::unexpected(failure(ids.error()));
    std::vector<memory_domain::memory::MemoryMeta> metas;
    metas.reserve(ids->size());
    for (const std::string& id : *ids) {
      auto memory = service_->get(id);
      if (!memory) return std::unexpected(failure(memory.error()));
      metas.push_back(memory->meta());
    }
    return metas;
  }
  ServiceResult<runtime::MemoryHandle> get(const std::string& id) override {
    auto memory = service_->get(id);
    if (!memory) return std::unexpected(failure(memory.error()));
    return std::make_shared<memory_service::memory::Memory>(std::move(*memory));
  }
  ServiceResult<void> create_reserved(const memory_domain::memory::MemoryMeta& meta) override {
    auto made = service_->create_reserved(meta);
    if (!made) return std::unexpected(failure(made.error()));
    return {};
  }
  ServiceResult<void> interrupt_unfinished_attempts(const runtime::MemoryHandle& memory) override {
    auto done = memory->interrupt_unfinished_attempts_now();
    if (!done) return std::unexpected(failure(done.error()));
    return {};
  }
  ServiceResult<void> set_config(const runtime::MemoryHandle& memory,
                                 const memory_domain::config::MemoryConfig& config) override {
    auto done = memory->set_config_now(config);
    if (!done) return std::unexpected(failure(done.error()));
    return {};
  }
  ServiceResult<std::string> set_aside(const std::string& id) override {
    auto moved = service_->set_aside(id);
    if (!moved) return std::unexpected(failure(moved.error()));
    return std::move(*moved);
  }
  ServiceResult<std::vector<memory_storage::SetAsideEntry>> set_aside_entries() override {
    auto entries = service_->set_aside_entries();
    if (!entries) return std::unexpected(failure(entries.error()));
    return std::move(*entries);
  }
  ServiceResult<std::string> trashed_id(const std::string& entry) override {
    auto id = service_->trashed_id(entry);
    if (!id) return std::unexpected(failure(id.error()));
    return std::move(*id);
  }
  ServiceResult<std::string> restore(const std::string& entry) override {
    auto id = service_->restore(entry);
    if (!id) return std::unexpected(failure(id.error()));
    return std::move(*id);
  }
  void close() override { service_->close(); }

 private:
  std::unique_ptr<memory_service::service::MemoryService> service_;
};

// The same configuration for the engine: the desktop's provider and every stage named.
bool ready_as(const memory_domain::config::MemoryConfig& stored, const memory_domain::config::MemoryConfig& wanted) {
  return stored.llm == wanted.llm && !stored.require_inference();
}

}  // namespace

runtime::BuildService service_builder() {
  return [](runtime::ServiceParts parts) -> std::expected<std::shared_ptr<runtime::MemoryServicePort>, std::string> {
    auto providers = memory_service::providers::ProviderRegistry::with(
        memory_service::providers::ProviderRegistry::empty("orvex"), "orvex", std::move(parts.provider));
    memory_importers::registry::ImportSettings imports{parts.import_home, {}, {}};
    auto service = memory_service::service::MemoryService::create_owned(
        std::move(parts.catalog), std::move(providers), std::move(imports), std::move(parts.root),
        std::const_pointer_cast<orvexcode_conversation::writer::WriterLease>(std::move(parts.owner)));
    return std::make_shared<ServicePort>(std::move(service));
  };
}

orvex_engine::Task<std::expected<Engine, std::string>> Engine::open(std::filesystem::path root,
                                                                    memory_domain::config::MemoryConfig config,
                                                                    std::shared_ptr<const llm::StageModels> models,
                                                                    runtime::RuntimeOptions profile) {
  auto provider = std::make_shared<llm::HostLlm>(std::move(models));
  auto opened = co_await runtime::MemoryRuntime::open_with(std::move(root), std::move(provider), std::move(profile),
                                                            service_builder());
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<runtime::MemoryRuntime> rt = std::move(*opened);

  auto catalogue = co_await rt->catalogue();
  if (!catalogue) co_return std::unexpected(std::move(catalogue.error()));
  const std::string id = catalogue->default_memory;

  auto memory = co_await rt->get(id);
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  if (!ready_as((*memory)->config(), config)) {
    auto configured = co_await rt->configure(id, std::move(config));
    if (!configured) co_return std::unexpected(std::move(configured.error()));
  }

  auto again = co_await rt->get(id);
  if (!again) co_return std::unexpected(std::move(again.error()));
  // Learning a stop cut short is taken up again now, without waiting for the next message.
  (*again)->resume();
  co_return Engine{std::move(rt), std::move(*again)};
}

}  // namespace memory_host
