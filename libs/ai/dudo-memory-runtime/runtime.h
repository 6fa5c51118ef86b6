// The chat side's catalogue of memories for one profile folder R: opening it claims the profile
// for this process alone (the writer lease), builds the profile's memory service, reads which
// memory is the default and which one the chat has selected, creates the first memory of a new
// profile (a reservation written before the creation and the selection after it, so an
// interrupted first start resumes), loads both and has every memory interrupt the attempts a
// previous run left unfinished.
//
// Folders under R: memory_engine/coordination (the documents and the writer lease, verified
// private: folders 0700, files 0600, no link followed), memory_engine/store (the catalogue) and
// memory_engine/import_sources (the importers' home). Every catalogue, service and document call
// is one task on the blocking pool; the selection is guarded by an asynchronous mutex. Errors are
// texts ready to be shown.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/dudo-memory-runtime/commands.h"
#include "libs/ai/dudo-memory-runtime/documents.h"
#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/memory.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-storage/catalog.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/task.h"
#include "libs/storage/orvexcode-storage/json.h"
#include "libs/storage/orvexcode-storage/writer.h"

namespace memory_service::memory {
class Memory;
}

namespace dudo_memory_runtime {

using MemoryHandle = std::shared_ptr<memory_service::memory::Memory>;

// The folder of the root that holds everything the runtime keeps.
inline constexpr std::string_view kEngineFolder = "memory_engine";

// The fixed description of the program that opens the runtime.
struct RuntimeOptions {
  std::string_view product_name;  // in messages
  std::string_view writer_name;   // of the writer lease's key
  std::string_view profile_name;  // of the writer lease's key
  std::vector<std::string> selection_key;
  std::vector<std::string> account_key;
};

// The desktop program's: "Orvex", "orvex-memory", "desktop", orvex_memory/selection and
// orvex_memory/account.
RuntimeOptions desktop_options();

// A failure of the memory service: its display text, whether it says the memory is unknown, and
// whether what its folder holds does not read as a memory (a corrupt file, a ledger that does not
// hold together).
struct ServiceFailure {
  std::string text;
  bool not_found = false;
  bool damaged = false;
};
template <class T>
using ServiceResult = std::expected<T, ServiceFailure>;

// What the runtime asks of the profile's memory service. Every call blocks (the runtime runs it
// on the blocking pool); a throw is a failed task.
class MemoryServicePort {
 public:
  virtual ~MemoryServicePort() = default;
  // The ids of the catalogue's memories, in the catalogue's order.
  virtual ServiceResult<std::vector<std::string>> memory_ids() = 0;
  // The metadata of every memory, in the same order.
  virtual ServiceResult<std::vector<memory_domain::memory::MemoryMeta>> inventory() = 0;
  // The memory, loaded into the service's cache on first use; `not_found` when there is none.
  virtual ServiceResult<MemoryHandle> get(const std::string& id) = 0;
  // Creates the memory a reservation describes.
  virtual ServiceResult<void> create_reserved(const memory_domain::memory::MemoryMeta& meta) = 0;
  // Commits "Interrupted" for each attempt the memory's state lists as unfinished.
  virtual ServiceResult<void> interrupt_unfinished_attempts(const MemoryHandle& memory) = 0;
  // Stores the configuration as the memory's.
  virtual ServiceResult<void> set_config(const MemoryHandle& memory, const memory_domain::config::MemoryConfig& config) = 0;
  // Moves what is left of a memory that cannot be opened out of the catalogue: where it went.
  virtual ServiceResult<std::string> set_aside(const std::string& id) = 0;
  // What the catalogue holds set aside: memories in its trash, files kept beside a memory's own.
  virtual ServiceResult<std::vector<memory_storage::SetAsideEntry>> set_aside_entries() {
    return std::vector<memory_storage::SetAsideEntry>();
  }
  // The id of the memory the trash holds under `entry`, and moving it back under that id (which
  // must be free).
  virtual ServiceResult<std::string> trashed_id(const std::string& entry) {
    return std::unexpected(ServiceFailure{"no memory is set aside as " + entry, true, false});
  }
  virtual ServiceResult<std::string> restore(const std::string& entry) {
    return std::unexpected(ServiceFailure{"no memory is set aside as " + entry, true, false});
  }
  // Ends every write of every memory for good; the calls that follow fail.
  virtual void close() = 0;
};

// What the service is built from. `owner` is the writer lease: the service keeps it as long as it
// or any memory it handed out lives.
struct ServiceParts {
  std::shared_ptr<memory_storage::catalog::FsCatalog> catalog;
  std::shared_ptr<memory_llm::LlmProvider> provider;  // registered under the name "orvex"
  std::filesystem::path import_home;
  std::filesystem::path root;
  std::shared_ptr<const orvexcode_conversation::writer::WriterLease> owner;
};
// Builds the service (on the blocking pool); the error is its text.
using BuildService = std::function<std::expected<std::shared_ptr<MemoryServicePort>, std::string>(ServiceParts)>;

namespace commands {
// What bringing a memory back did: the memory, and whether it comes back at the next start (it is
// the memory in use now, which is replaced only before anything opens it).
struct Restored {
  std::string memory;
  bool at_next_start = false;
};
struct MemoryCatalogue {
  std::string default_memory;
  std::string selected_memory;
  std::vector<memory_domain::memory::MemoryMeta> memories;
  std::vector<memory_storage::SetAsideEntry> set_aside;
  // What the start changed of the selection and why, when it did: none when it stands as written.
  std::optional<std::string> notice;
};
}  // namespace commands

// `build` makes the profile's memory service; `files` serves the coordination store's file calls
// (the system's when none).
class MemoryRuntime {
 public:
  using Guard = orvex_engine::AsyncMutex::Guard;

  static orvex_engine::Task<std::expected<std::shared_ptr<MemoryRuntime>, std::string>> open_with(
      std::filesystem::path root, std::shared_ptr<memory_llm::LlmProvider> provider, RuntimeOptions options,
      BuildService build, std::shared_ptr<orvexcode_storage::files::Files> files = nullptr);

  const std::filesystem::path& root() const { return root_; }
  const RuntimeOptions& options() const { return options_; }
  const orvexcode_storage::json::JsonStorage& coordination() const { return coordination_; }

  orvex_engine::Task<std::expected<MemoryHandle, std::string>> get(std::string id) const;
  // The memory, or, when what is left of it is no memory (its folder gone or without metadata, or
  // damaged, as an interrupted removal leaves it), a new empty one named `name` under the same id,
  // with what was left kept in the catalogue's trash and the reason logged.
  // None when the id is no name a memory can have ("", a path).
  orvex_engine::Task<std::expected<std::optional<MemoryHandle>, std::string>> get_or_renew(std::string id,
                                                                                           std::string name) const;
  // The memory a selection gets in place of `named`, which is no memory kept here: the profile's
  // first, else the oldest, else a new one; said in the log.
  orvex_engine::Task<std::expected<std::string, std::string>> choose_default(std::string named) const;
  orvex_engine::Task<std::expected<void, std::string>> persist(Selection selection) const;
  orvex_engine::Task<std::expected<void, std::string>> bootstrap();
  // Both with the selection lock held (`held` is its guard).
  orvex_engine::Task<std::expected<void, std::string>> begin_creation(const Guard& held, std::string name,
                                                                      CreationRole role);
  orvex_engine::Task<std::expected<void, std::string>> finish_creation(const Guard& held);
  orvex_engine::Task<std::expected<void, std::string>> record_personal(std::string id) const;
  // Sets aside a selection document that does not read and selects the default memory instead.
  orvex_engine::Task<std::expected<void, std::string>> renew_selection();
  // Brings back the memory a restore asked for at the last run, before anything opens it.
  orvex_engine::Task<std::expected<void, std::string>> finish_restore();

  orvex_engine::Task<std::expected<commands::MemoryCatalogue, std::string>> catalogue();
  // Brings back the memory the trash holds under `entry` (as the catalogue lists it): the memory
  // that holds its id now, if any, is set aside in its place, so nothing is lost either way. The
  // default or the selected memory is in use and is swapped at the next start.
  orvex_engine::Task<std::expected<commands::Restored, std::string>> restore(std::string entry);
  // Ends every write of every memory for good (`MemoryServicePort::close`); blocks until the
  // writes under way have ended.
  void close() const { service_->close(); }
  orvex_engine::Task<std::expected<void, std::string>> configure(std::string id,
                                                                 memory_domain::config::MemoryConfig config);

  // The memory's wiki pages as views, sorted by slug.
  orvex_engine::Task<std::expected<std::vector<commands::WikiPageView>, std::string>> content(std::string id) const;
  // The claim's trace; "Fact not found" when the memory cannot trace it.
  orvex_engine::Task<std::expected<commands::TraceView, std::string>> trace(std::string id, std::string claim) const;
  // Checks the name (`manage::valid_name`), commits "renamed", sets and saves the metadata's name
  // and emits "memory.renamed" {before, after}: the name read back from the metadata.
  orvex_engine::Task<std::expected<std::string, std::string>> rename(std::string id, std::string name) const;

  MemoryRuntime(std::filesystem::path root, orvexcode_storage::json::JsonStorage coordination,
                std::shared_ptr<MemoryServicePort> service, RuntimeOptions options,
                std::shared_ptr<const orvexcode_conversation::writer::WriterLease> lease, Selection selection)
      : root_(std::move(root)),
        coordination_(std::move(coordination)),
        service_(std::move(service)),
        options_(std::move(options)),
        lease_(std::move(lease)),
        selection_(std::move(selection)) {}

 private:
  // `work(service)` on the blocking pool; a throw becomes `task_failed`, a service failure its text.
  template <class T, class F>
  orvex_engine::Task<std::expected<T, std::string>> on_pool(F work, std::string_view task_failed) const;

  std::filesystem::path root_;
  orvexcode_storage::json::JsonStorage coordination_;
  std::shared_ptr<MemoryServicePort> service_;
  RuntimeOptions options_;
  std::shared_ptr<const orvexcode_conversation::writer::WriterLease> lease_;
  orvex_engine::AsyncMutex mu_;
  Selection selection_;  // guarded by mu_
  std::optional<std::string> notice_;  // guarded by mu_
};

}  // namespace dudo_memory_runtime
