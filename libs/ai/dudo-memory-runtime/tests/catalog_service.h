// The runtime's tests' memory service: the real catalogue of memories on disk (each memory's own
// folder and metadata), with a hook before each call that may look at the files, throw (a failed
// task) or stop the process, and a count of the interrupted attempts per memory. A memory handle
// owns the memory's store and points at nothing: the runtime only hands handles on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/dudo-memory-runtime/runtime.h"

namespace dudo_memory_runtime::test_support {

class CatalogService final : public MemoryServicePort {
 public:
  explicit CatalogService(ServiceParts parts) : parts_(std::move(parts)) {}

  // Called with the call's name ("memory_ids", "inventory", "get", "create_reserved",
  // "created", "interrupt", "set_config", "set_aside") and the id it is about (empty for none).
  std::function<void(std::string_view call, std::string_view id)> before = [](std::string_view, std::string_view) {};

  ServiceResult<std::vector<std::string>> memory_ids() override {
    before("memory_ids", "");
    auto ids = parts_.catalog->list_ids();
    if (!ids) return std::unexpected(ServiceFailure{ids.error().display()});
    return *ids;
  }
  ServiceResult<std::vector<memory_domain::memory::MemoryMeta>> inventory() override {
    before("inventory", "");
    std::vector<memory_domain::memory::MemoryMeta> metas;
    auto ids = parts_.catalog->list_ids();
    if (!ids) return std::unexpected(ServiceFailure{ids.error().display()});
    for (const std::string& id : *ids) {
      auto store = parts_.catalog->open(id);
      if (!store) return std::unexpected(ServiceFailure{store.error().display()});
      auto meta = (*store)->load_meta();
      if (!meta) return std::unexpected(ServiceFailure{meta.error().display()});
      metas.push_back(std::move(*meta));
    }
    return metas;
  }
  ServiceResult<MemoryHandle> get(const std::string& id) override {
    before("get", id);
    using Kind = memory_storage::error::StorageError::Kind;
    const auto failed = [](const memory_storage::error::StorageError& e) {
      return std::unexpected(ServiceFailure{e.display(), e.kind == Kind::NotFound, e.kind == Kind::Corrupt});
    };
    auto store = parts_.catalog->open(id);
    if (!store) return failed(store.error());
    // As the service loads a memory: its metadata and its ledger must read.
    if (auto meta = (*store)->load_meta(); !meta) return failed(meta.error());
    if (auto nodes = (*store)->load_nodes(); !nodes) return failed(nodes.error());
    return MemoryHandle(std::shared_ptr<void>(*store), nullptr);
  }
  ServiceResult<void> create_reserved(const memory_domain::memory::MemoryMeta& meta) override {
    before("create_reserved", meta.id);
    auto made = parts_.catalog->create_reserved(meta.id, meta);
    if (!made) return std::unexpected(ServiceFailure{made.error().display()});
    before("created", meta.id);
    return {};
  }
  ServiceResult<void> interrupt_unfinished_attempts(const MemoryHandle&) override {
    before("interrupt", "");
    std::lock_guard lock(mu_);
    ++interrupted_;
    return {};
  }
  ServiceResult<void> set_config(const MemoryHandle&, const memory_domain::config::MemoryConfig& config) override {
    before("set_config", "");
    std::lock_guard lock(mu_);
    configured_.push_back(config);
    return {};
  }

  ServiceResult<std::string> set_aside(const std::string& id) override {
    before("set_aside", id);
    auto moved = parts_.catalog->set_aside(id);
    if (!moved) {
      return std::unexpected(
          ServiceFailure{moved.error().display(), moved.error().kind == memory_storage::error::StorageError::Kind::NotFound});
    }
    return *moved;
  }
  ServiceResult<std::vector<memory_storage::SetAsideEntry>> set_aside_entries() override {
    auto entries = parts_.catalog->set_aside_entries();
    if (!entries) return std::unexpected(ServiceFailure{entries.error().display()});
    return *entries;
  }
  ServiceResult<std::string> trashed_id(const std::string& entry) override {
    return named(parts_.catalog->trashed_id(entry));
  }
  ServiceResult<std::string> restore(const std::string& entry) override {
    before("restore", entry);
    return named(parts_.catalog->restore(entry));
  }
  void close() override { parts_.catalog->close(); }

  static ServiceResult<std::string> named(memory_storage::Result<std::string> got) {
    if (!got) {
      return std::unexpected(
          ServiceFailure{got.error().display(), got.error().kind == memory_storage::error::StorageError::Kind::NotFound});
    }
    return *got;
  }

  int interrupted() const {
    std::lock_guard lock(mu_);
    return interrupted_;
  }
  std::vector<memory_domain::config::MemoryConfig> configured() const {
    std::lock_guard lock(mu_);
    return configured_;
  }
  const ServiceParts& parts() const { return parts_; }

 private:
  ServiceParts parts_;
  mutable std::mutex mu_;
  int interrupted_ = 0;
  std::vector<memory_domain::config::MemoryConfig> configured_;
};

}  // namespace dudo_memory_runtime::test_support
