#include "libs/ai/dudo-memory-runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/json/json.h"
#include "libs/platform/json/quote.h"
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
  // A name that can be no memory's folder ("", a path) names nothing on the disk, and is never
  // handed to it.
  if (!memory_storage::store::check_name(id)) {
    ORVEX_LOG_WARN(kTarget, "memory: {} names no memory ({}); {}", orvex_json::quoted(id), why.text, next);
    return {};
  }
  auto moved = service.set_aside(id);
  if (!moved && !moved.error().not_found) return std::unexpected(std::move(moved.error()));
  const std::string kept = moved ? "what was left of it is kept in " + *moved + "; " : std::string();
  ORVEX_LOG_WARN(kTarget, "memory: {} could not be opened ({}); {}{}", id, why.text, kept, next);
  return {};
}

// A restore asked for while the memory was in use, done at the next start: the trash's entry.
struct RestoreRequest {
  std::optional<std::string> entry;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<RestoreRequest>("RestoreRequest", field("entry", &RestoreRequest::entry).null_if_absent());
  }
};

std::optional<std::string> request_text(const RestoreRequest& request) {
  std::string text = orvex_json::to_pretty_string(orvex_json::to_value(request));
  if (text.size() > kDocumentLimit) return std::nullopt;
  return text;
}

std::vector<std::string> restore_key(const RuntimeOptions& options) {
  std::vector<std::string> key = options.selection_key;
  if (!key.empty()) key.back() = "restore";
  return key;
}

// Moves the memory the trash holds under `entry` back, with the memory that holds its id now (if
// any) set aside in its place: its id.
ServiceResult<std::string> bring_back(MemoryServicePort& service, const std::string& entry) {
  auto id = service.trashed_id(entry);
  if (!id) return id;
  auto ids = service.memory_ids();
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (std::ranges::find(*ids, *id) != ids->end()) {
    auto moved = service.set_aside(*id);
    if (!moved) return std::unexpected(std::move(moved.error()));
    ORVEX_LOG_WARN(kTarget, "memory: {} is kept in {} to make room for the memory brought back", *id, *moved);
  }
  auto restored = service.restore(entry);
  if (!restored) return restored;
  ORVEX_LOG_INFO(kTarget, "memory: {} is brought back from {}", *id, entry);
  return id;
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
  if (auto restored = co_await runtime->finish_restore(); !restored) co_return fail(std::move(restored.error()));

  // The selection document, or a new profile's empty selection. One that does not read (no
  // regular file, over its bound, not a selection) is set aside and the default memory selected.
  auto text = co_await coordination.read_bounded_with_policy(options.selection_key, kDocumentLimit, true);
  std::optional<Selection> read;
  if (text && *text) {
    if (auto parsed = read_selection(**text)) read = std::move(*parsed);
  }
  if (!text || (*text && !read)) {
    if (auto renewed = co_await runtime->renew_selection(); !renewed) co_return fail(std::move(renewed.error()));
  } else if (read) {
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

orvex_engine::Task<Outcome<void>> MemoryRuntime::renew_selection() {
  auto path = coordination_.key_to_path(options_.selection_key);
  if (!path) co_return fail("Memory selection is unreadable");
  auto kept = co_await orvex_engine::blocking([file = *path] {
    return orvex_fs::keep_aside(file, std::string(memory_storage::kSetAsideMark) +
                                          orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  });
  if (!kept) co_return fail("Memory selection is unreadable");
  // The default is the profile's first memory, as the account state records it, else the oldest
  // memory (ids ascend with time); a profile without memories starts as a new one.
  auto ids = co_await on_pool<std::vector<std::string>>([](MemoryServicePort& s) { return s.memory_ids(); },
                                                        "Memory inventory task failed");
  if (!ids) co_return fail(std::move(ids.error()));
  std::optional<std::string> chosen;
  if (auto account = co_await coordination_.read_bounded_with_policy(options_.account_key, kDocumentLimit, true);
      account && *account) {
    if (auto state = read_account(**account); state && state->personal &&
                                               std::ranges::find(*ids, *state->personal) != ids->end())
      chosen = state->personal;
  }
  if (!chosen && !ids->empty()) chosen = ids->front();
  ORVEX_LOG_WARN(kTarget, "memory: the memory selection did not read; it is kept as it was in {}; {}",
                 kept->string(), chosen ? "the default memory " + *chosen + " is selected" : "the profile starts anew");
  if (!chosen) co_return Outcome<void>{};
  Selection selection;
  selection.default_memory = chosen;
  selection.selected_memory = chosen;
  if (auto written = co_await persist(selection); !written) co_return written;
  selection_ = std::move(selection);
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<void>> MemoryRuntime::finish_restore() {
  const auto key = restore_key(options_);
  auto text = co_await coordination_.read_bounded_with_policy(key, kDocumentLimit, true);
  if (!text || !*text) co_return Outcome<void>{};
  auto request = orvex_json::from_text<RestoreRequest>(**text);
  if (!request || !request->entry) co_return Outcome<void>{};
  const std::string entry = *request->entry;
  auto back = co_await on_pool<std::string>([entry](MemoryServicePort& s) { return bring_back(s, entry); },
                                            "Memory restore task failed");
  if (!back) ORVEX_LOG_WARN(kTarget, "memory: {} could not be brought back: {}", entry, back.error());
  // Asked once: a request that cannot be done is not tried at every start.
  const auto cleared = request_text(RestoreRequest{});
  if (!cleared) co_return fail("Could not persist memory selection");
  if (auto written = co_await coordination_.install_document_with_policy(key, *cleared, true); !written)
    co_return fail("Could not persist memory selection");
  co_return Outcome<void>{};
}

orvex_engine::Task<Outcome<commands::Restored>> MemoryRuntime::restore(std::string entry) {
  const Guard held = co_await mu_.lock();
  auto id = co_await on_pool<std::string>([entry](MemoryServicePort& s) { return s.trashed_id(entry); },
                                          "Memory restore task failed");
  if (!id) co_return fail(std::move(id.error()));
  if (*id == selection_.default_memory || *id == selection_.selected_memory) {
    const auto text = request_text(RestoreRequest{entry});
    if (!text) co_return fail("Could not persist memory selection");
    if (auto written = co_await coordination_.install_document_with_policy(restore_key(options_), *text, true); !written)
      co_return fail("Could not persist memory selection");
    ORVEX_LOG_INFO(kTarget, "memory: {} is brought back from {} at the next start", *id, entry);
    co_return commands::Restored{std::move(*id), true};
  }
  auto back = co_await on_pool<std::string>(
      [entry](MemoryServicePort& s) -> ServiceResult<std::string> {
        auto id = bring_back(s, entry);
        if (!id) return id;
        auto found = s.get(*id);
        if (found) return id;
        if (!left_broken(found.error())) return std::unexpected(std::move(found.error()));
        if (auto moved = set_aside(s, *id, found.error(), "it is set aside again"); !moved)
          return std::unexpected(std::move(moved.error()));
        return std::unexpected(ServiceFailure{"The memory brought back does not open: " + found.error().text});
      },
      "Memory restore task failed");
  if (!back) co_return fail(std::move(back.error()));
  co_return commands::Restored{std::move(*back), false};
}

orvex_engine::Task<Outcome<MemoryHandle>> MemoryRuntime::get(std::string id) const {
  co_return co_await on_pool<MemoryHandle>([id = std::move(id)](MemoryServicePort& s) { return s.get(id); },
                                           "Memory load task failed");
}

orvex_engine::Task<Outcome<std::optional<MemoryHandle>>> MemoryRuntime::get_or_renew(std::string id,
                                                                                   std::string name) const {
  co_return co_await on_pool<std::optional<MemoryHandle>>(
      [id = std::move(id), name = std::move(name)](MemoryServicePort& s) -> ServiceResult<std::optional<MemoryHandle>> {
        // No name a memory's folder can have ("", a path): it names nothing on the disk and is never
        // handed to it; the caller chooses a memory that is kept.
        if (!memory_storage::store::check_name(id)) return std::optional<MemoryHandle>();
        auto found = s.get(id);
        if (found) return std::optional<MemoryHandle>(std::move(*found));
        if (!left_broken(found.error())) return std::unexpected(std::move(found.error()));
        if (auto moved = set_aside(s, id, found.error(), "it starts afresh"); !moved)
          return std::unexpected(std::move(moved.error()));
        if (auto made = s.create_reserved(reserved_meta(id, name)); !made) return std::unexpected(std::move(made.error()));
        auto renewed = s.get(id);
        if (!renewed) return std::unexpected(std::move(renewed.error()));
        return std::optional<MemoryHandle>(std::move(*renewed));
      },
      "Memory load task failed");
}

orvex_engine::Task<Outcome<std::string>> MemoryRuntime::choose_default(std::string named) const {
  // The profile's first memory, as the account state records it, else the oldest one kept (ids
  // ascend with time), else a new one.
  auto ids = co_await on_pool<std::vector<std::string>>([](MemoryServicePort& s) { return s.memory_ids(); },
                                                        "Memory inventory task failed");
  if (!ids) co_return fail(std::move(ids.error()));
  std::optional<std::string> chosen;
  if (auto account = co_await coordination_.read_bounded_with_policy(options_.account_key, kDocumentLimit, true);
      account && *account) {
    if (auto state = read_account(**account);
        state && state->personal && std::ranges::find(*ids, *state->personal) != ids->end())
      chosen = state->personal;
  }
  if (!chosen && !ids->empty()) chosen = ids->front();
  if (!chosen) {
    const std::string id = orvexcode_protocol::identity::Identifier::project();
    auto made = co_await on_pool<void>(
        [meta = reserved_meta(id, std::string(kFirstName))](MemoryServicePort& s) { return s.create_reserved(meta); },
        "Memory creation task failed");
    if (!made) co_return fail(std::move(made.error()));
    chosen = id;
  }
  ORVEX_LOG_WARN(kTarget, "memory: the selection names {} as the default memory, which is no memory kept here; the "
                 "default memory {} is selected", orvex_json::quoted(named), *chosen);
  co_return std::move(*chosen);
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
  auto memory = co_await get_or_renew(*selection_.default_memory, std::string(kFirstName));
  if (!memory) co_return fail(std::move(memory.error()));
  if (!*memory) {
    // A default that is no name a memory can have is replaced by a memory that is kept, and so is a
    // selected memory that named the same.
    const std::string named = *selection_.default_memory;
    auto chosen = co_await choose_default(named);
    if (!chosen) co_return fail(std::move(chosen.error()));
    Selection copy = selection_;
    copy.default_memory = *chosen;
    if (!copy.selected_memory || *copy.selected_memory == named) copy.selected_memory = *chosen;
    if (auto written = co_await persist(copy); !written) co_return written;
    selection_ = std::move(copy);
    notice_ = "The selection named " + orvex_json::quoted(named) + " as the default memory, which is no memory kept "
              "here; the default memory " + *chosen + " is selected";
    if (auto opened = co_await get(*chosen); !opened) co_return fail(std::move(opened.error()));
  }
  if (!selection_.selected_memory) co_return fail("Selected memory is missing");
  if (*selection_.selected_memory == *selection_.default_memory) co_return Outcome<void>{};
  // Another selected memory that is left broken is set aside; the default is selected instead.
  auto selected = co_await on_pool<bool>(
      [id = *selection_.selected_memory](MemoryServicePort& s) -> ServiceResult<bool> {
        if (!memory_storage::store::check_name(id)) return false;  // names no memory, never the disk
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
    notice_ = "The selection named " + orvex_json::quoted(*copy.selected_memory) + " as the selected memory, which " +
              "does not open here; the default memory " + *copy.default_memory + " is selected";
    ORVEX_LOG_WARN(kTarget, "memory: {}", *notice_);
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
  auto set_aside = co_await on_pool<std::vector<memory_storage::SetAsideEntry>>(
      [](MemoryServicePort& s) { return s.set_aside_entries(); }, "Memory catalogue task failed");
  if (!set_aside) co_return fail(std::move(set_aside.error()));
  co_return commands::MemoryCatalogue{*selection_.default_memory, *selection_.selected_memory, std::move(*memories),
                                      std::move(*set_aside), notice_};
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
