#include "libs/ai/dudo-memory-runtime/runtime.h"

#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/protocol/types/orvexcode-protocol/identity.h"

namespace dudo_memory_runtime {

namespace fs = std::filesystem;
using memory_domain::config::MemoryConfig;
using memory_domain::memory::MemoryMeta;

template <class T>
using Outcome = std::expected<T, std::string>;

namespace {

constexpr std::string_view kTarget = "dudo_memory_runtime";
// The name of the memory a new profile starts with.
constexpr std::string_view kFirstName = "Personal";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A memory that cannot be opened for what its folder holds, not for a failure of the moment.
bool left_broken(const ServiceFailure& failure) { return failure.not_found || failure.damaged; }

// Moves what is left of the memory `why` says cannot be opened out of the catalogue (a folder that
// is not there has nothing to move) and logs it with what happens `next`.
ServiceResult<void> set_aside(MemoryServicePort& service, const std::string& id, const ServiceFailure& why,
                              std::string_view next) {
  auto moved = service.set_aside(id);
  if (!moved && !moved.error().not_found) return std::unexpected(std::move(moved.error()));
  const std::string kept = moved ? "what was left of it is kept in " + *moved + "; " : std::string();
  ORVEX_LOG_WARN(kTarget, "memory: {} could not be opened ({}); {}{}", id, why.text, kept, next);
  return {};
}

// The clock of the coordination store and the catalogue, which outlives both.
const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  static const std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  return clock;
}

MemoryMeta reserved_meta(const std::string& id, const std::string& name) {
  return MemoryMeta::create(id, name, MemoryConfig::unconfigured());
}

}  // namespace

RuntimeOptions desktop_options() {
  return {"Orvex", "orvex-memory", "desktop", {"orvex_memory", "selection"}, {"orvex_memory", "account"}};
}

template <class T, class F>
orvex_engine::Task<Outcome<T>> MemoryRuntime::on_pool(F work, std::string_view task_failed) const {
  std::optional<ServiceResult<T>> done;
  try {
    done.emplace(co_await orvex_engine::blocking(
        [service = service_, work = std::move(work)]() mutable { return work(*service); }));
  } catch (...) {
  }
  if (!done) co_return fail(std::string(task_failed));
  if (!*done) co_return fail(std::move(done->error().text));
  if constexpr (std::is_void_v<T>) {
    co_return Outcome<void>{};
  } else {
    co_return std::move(**done);
  }
}

orvex_engine::Task<Outcome<std::shared_ptr<MemoryRuntime>>> MemoryRuntime::open_with(
    fs::path root, std::shared_ptr<memory_llm::LlmProvider> provider, RuntimeOptions options, BuildService build,
    std::shared_ptr<orvexcode_storage::files::Files> files) {
  const std::string product(options.product_name);
  if (!root.is_absolute()) co_return fail("Choose an absolute " + product + " profile");
  const fs::path engine = root / kEngineFolder;
  orvexcode_storage::json::JsonStorage coordination(engine / "coordination", true, system_clock(), std::move(files));

  auto lease = co_await orvexcode_conversation::writer::acquire(coordination, std::string(options.writer_name),
                                                                std::string(options.profile_name));
  if (!lease) co_return fail("This " + product + " memory profile already has a writer");
  auto owner = std::make_shared<const orvexcode_conversation::writer::WriterLease>(std::move(*lease));

  // The service, in one task on the blocking pool.
  std::optional<Outcome<std::shared_ptr<MemoryServicePort>>> built;
  try {
    built.emplace(co_await orvex_engine::blocking([&]() -> Outcome<std::shared_ptr<MemoryServicePort>> {
      auto catalog = memory_storage::catalog::FsCatalog::create(engine / "store", *system_clock());
      if (!catalog) return fail(catalog.error().display());
      return build(ServiceParts{std::move(*catalog), provider, engine / "import_sources", root, owner});
    }));
  } catch (...) {
  }
  if (!built) co_return fail("Memory initialization task failed");
  if (!*built) co_return fail(std::move(built->error()));

  auto runtime = std::make_shared<MemoryRuntime>(root, coordination, std::move(**built), options, owner, Selection{});

  // The selection document, or a new profile's empty selection.
  auto text = co_await coordination.read_bounded_with_policy(options.selection_key, kDocumentLimit, true);
  if (!text) co_return fail("Memory selection is unreadable");
  if (*text) {
    auto read = read_selection(**text);
    if (!read) co_return fail("Memory selection is unreadable");
    if (read->schema != 1) co_return fail("Unsupported " + product + " memory profile schema");
    runtime->selection_ = std::move(*read);
  } else {
    auto ids = co_await runtime->on_pool<std::vector<std::string>>([](MemoryServicePort& s) { return s.memory_ids(); },
                                                                   "Memory inventory task failed");
    if (!ids) co_return fail(std::move(ids.error()));
    if (!ids->empty()) co_return fail("Memory selection is missing for an existing store");
  }

  if (auto booted = co_await runtime->bootstrap(); !booted) co_return fail(std::move(booted.error()));

  // Recovery: every memory of the catalogue, loaded, with its unfinished attempts interrupted.
  auto ids = co_await runtime->on_pool<std::vector<std::string>>([](MemoryServicePort& s) { return s.memory_ids(); },
                                                                 "Memory recovery inventory task failed");
  if (!ids) co_return fail(std::move(ids.error()));
  for (const std::string& id : *ids) {
    // The default and the selected memory are open by now; another one that is left broken is set
    // aside, and the profile opens without it.
    auto memory = co_await runtime->on_pool<std::optional<MemoryHandle>>(
        [id](MemoryServicePort& s) -> ServiceResult<std::optional<MemoryHandle>> {
          auto found = s.get(id);
          if (found) return std::optional<MemoryHandle>(std::move(*found));
          if (!left_broken(found.error())) return std::unexpected(std::move(found.error()));
          if (auto moved = set_aside(s, id, found.error(), "the profile opens without it"); !moved)
            return std::unexpected(std::move(moved.error()));
          return std::optional<MemoryHandle>();
        },
        "Memory load task failed");
    if (!memory) co_return fail(std::move(memory.error()));
    if (!*memory) continue;
    auto interrupted = co_await runtime->on_pool<void>(
        [memory = **memory](MemoryServicePort& s) { return s.interrupt_unfinished_attempts(memory); },
        "Attempt persistence task failed");
    if (!interrupted) co_return fail(std::move(interrupted.error()));
  }
  co_return runtime;
}

orvex_engine::Task<Outcome<MemoryHandle>> MemoryRuntime::get(std::string id) const {
  co_return co_await on_pool<MemoryHandle>([id = std::move(id)](MemoryServicePort& s) { return s.get(id); },
                                           "Memory load task failed");
}

orvex_engine::Task<Outcome<MemoryHandle>> MemoryRuntime::get_or_renew(std::string id, std::string name) const {
  co_return co_await on_pool<MemoryHandle>(
      [id = std::move(id), name = std::move(name)](MemoryServicePort& s) -> ServiceResult<MemoryHandle> {
        auto found = s.get(id);
        if (found || !left_broken(found.error())) return found;
        if (auto moved = set_aside(s, id, found.error(), "it starts afresh"); !moved)
          return std::unexpected(std::move(moved.error()));
        if (auto made = s.create_reserved(reserved_meta(id, name)); !made) return std::unexpected(std::move(made.error()));
        return s.get(id);
      },
      "Memory load task failed");
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::persist(Selection selection) const {
  const auto text = document_text(selection);
  if (!text) co_return fail("Could not persist memory selection");
  auto written = co_await coordination_.install_document_with_policy(options_.selection_key, *text, true);
  if (!written) co_return fail("Could not persist memory selection");
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::bootstrap() {
  const Guard held = co_await mu_.lock();
  if (!selection_.default_memory && !selection_.pending) {
    auto ids = co_await on_pool<std::vector<std::string>>([](MemoryServicePort& s) { return s.memory_ids(); },
                                                          "Memory inventory task failed");
    if (!ids) co_return fail(std::move(ids.error()));
    if (!ids->empty() || selection_.selected_memory) {
      co_return fail("Default memory selection is missing for an existing profile");
    }
    if (auto begun = co_await begin_creation(held, std::string(kFirstName), CreationRole::InitialDefault); !begun)
      co_return begun;
  }
  if (auto finished = co_await finish_creation(held); !finished) co_return finished;
  if (!selection_.default_memory) co_return fail("Default memory is missing");
  if (auto memory = co_await get_or_renew(*selection_.default_memory, std::string(kFirstName)); !memory)
    co_return fail(std::move(memory.error()));
  if (!selection_.selected_memory) co_return fail("Selected memory is missing");
  if (*selection_.selected_memory == *selection_.default_memory) co_return Outcome<void>{};
  // Another selected memory that is left broken is set aside; the default is selected instead.
  auto selected = co_await on_pool<bool>(
      [id = *selection_.selected_memory](MemoryServicePort& s) -> ServiceResult<bool> {
        auto found = s.get(id);
        if (found) return true;
        if (!left_broken(found.error())) return std::unexpected(std::move(found.error()));
        if (auto moved = set_aside(s, id, found.error(), "the default memory is selected instead"); !moved)
          return std::unexpected(std::move(moved.error()));
        return false;
      },
      "Memory load task failed");
  if (!selected) co_return fail(std::move(selected.error()));
  if (!*selected) {
    Selection copy = selection_;
    copy.selected_memory = copy.default_memory;
    if (auto written = co_await persist(copy); !written) co_return written;
    selection_ = std::move(copy);
  }
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::begin_creation(const Guard&, std::string name, CreationRole role) {
  if (selection_.pending) co_return fail("A memory creation is already pending");
  std::string id = orvexcode_protocol::identity::Identifier::project();
  Selection copy = selection_;
  copy.pending = PendingCreation{id, name, reserved_meta(id, name), role};
  if (auto written = co_await persist(copy); !written) co_return written;
  selection_ = std::move(copy);
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::finish_creation(const Guard&) {
  if (!selection_.pending) co_return Outcome<void>{};
  const PendingCreation pending = *selection_.pending;
  if (pending.role == CreationRole::InitialDefault && selection_.default_memory &&
      *selection_.default_memory != pending.id) {
    co_return fail("Pending creation cannot replace the existing default");
  }
  if (pending.role == CreationRole::Additional && !selection_.default_memory) {
    co_return fail("Additional memory cannot replace a missing default");
  }
  if (!pending.meta) {
    Selection copy = selection_;
    copy.pending->meta = reserved_meta(pending.id, pending.name);
    if (auto written = co_await persist(copy); !written) co_return written;
    selection_ = std::move(copy);
  }
  const std::optional<MemoryMeta>& meta = selection_.pending->meta;
  if (!meta) co_return fail("Creation reservation is missing");
  if (meta->id != pending.id || meta->name != pending.name) {
    co_return fail("Creation reservation does not match its identity");
  }

  // Found again when a crash came after the creation and before the selection was written.
  auto created = co_await on_pool<void>(
      [meta = *meta](MemoryServicePort& s) -> ServiceResult<void> {
        auto found = s.get(meta.id);
        if (found) return {};
        if (!found.error().not_found) return std::unexpected(std::move(found.error()));
        return s.create_reserved(meta);
      },
      "Memory creation task failed");
  if (!created) co_return created;

  Selection copy = selection_;
  if (pending.role == CreationRole::InitialDefault) {
    copy.default_memory = pending.id;
    if (auto recorded = co_await record_personal(pending.id); !recorded) co_return recorded;
  }
  copy.selected_memory = pending.id;
  copy.pending.reset();
  if (auto written = co_await persist(copy); !written) co_return written;
  selection_ = std::move(copy);
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::record_personal(std::string id) const {
  auto text = co_await coordination_.read_bounded_with_policy(options_.account_key, kDocumentLimit, true);
  if (!text) co_return fail("Memory account state is unreadable");
  manage::AccountState state;
  if (*text) {
    auto read = read_account(**text);
    if (!read) co_return fail("Memory account state is unreadable");
    state = std::move(*read);
  }
  state.personal = std::move(id);
  state.personal_set = true;
  const auto written_text = document_text(state);
  if (!written_text) co_return fail("Could not persist memory account state");
  auto written = co_await coordination_.install_document_with_policy(options_.account_key, *written_text, true);
  if (!written) co_return fail("Could not persist memory account state");
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<commands::MemoryCatalogue>> MemoryRuntime::catalogue() {
  const Guard held = co_await mu_.lock();
  if (!selection_.default_memory) co_return fail("Default memory is missing");
  if (!selection_.selected_memory) co_return fail("Selected memory is missing");
  auto memories = co_await on_pool<std::vector<MemoryMeta>>([](MemoryServicePort& s) { return s.inventory(); },
                                                            "Memory catalogue task failed");
  if (!memories) co_return fail(std::move(memories.error()));
  const auto known = [&](const std::string& id) {
    for (const MemoryMeta& meta : *memories) {
      if (meta.id == id) return true;
    }
    return false;
  };
  if (!known(*selection_.default_memory) || !known(*selection_.selected_memory)) {
    co_return fail("Memory selection references missing data");
  }
  co_return commands::MemoryCatalogue{*selection_.default_memory, *selection_.selected_memory, std::move(*memories)};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::configure(std::string id, MemoryConfig config) {
  if (config.llm != "orvex") co_return fail("Use the injected " + std::string(options_.product_name) + " provider");
  auto memory = co_await get(std::move(id));
  if (!memory) co_return fail(std::move(memory.error()));
  co_return co_await on_pool<void>(
      [memory = *memory, config = std::move(config)](MemoryServicePort& s) { return s.set_config(memory, config); },
      "Memory configuration task failed");
}

}  // namespace dudo_memory_runtime
