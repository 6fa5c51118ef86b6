#include "libs/ai/memory-service/memory.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "libs/ai/memory-domain/events.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace memory_service::memory {

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::memory::MemoryMeta;
using memory_domain::state::MemoryState;

constexpr std::string_view kTarget = "memory_service::memory";

const orvex_clock::Clock& ledger_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

ServiceError storage(memory_storage::error::StorageError e) { return ServiceError::storage(std::move(e)); }

}  // namespace

std::string_view status_text(StatusCode code) noexcept {
  switch (code) {
    case StatusCode::Idle: return "idle";
    case StatusCode::Responding: return "responding";
    case StatusCode::Replaying: return "replaying";
    case StatusCode::Error: return "error";
  }
  return "idle";
}

std::expected<void, std::string> StoreNodes::persist(const memory_domain::dag::node::Node& node) {
  if (auto appended = store_->append_node(node); !appended) return std::unexpected(appended.error().display());
  return {};
}

std::string node_author() {
  for (const char* name : {"MEMORY_POC_DEVICE", "HOSTNAME", "COMPUTERNAME"}) {
    const auto value = orvex_fs::env_text(name);
    if (value && !orvex_text::trim(*value).empty()) return std::string(*value);
  }
  return "local";
}

MemoryState fold_nodes(MemoryState state, std::span<const memory_domain::dag::node::Node> nodes,
                       std::uint64_t count) {
  if (state.dag_folded > count) {
    ORVEX_LOG_WARN(kTarget, "state cache is ahead of the DAG; folding from scratch");
    state = MemoryState{};
  }
  const std::uint64_t folded = memory_domain::dag::fold::catch_up(state, nodes.first(static_cast<std::size_t>(count)));
  if (folded > 0) ORVEX_LOG_INFO(kTarget, "folded {} node(s) the state cache had not seen", folded);
  return state;
}

Inner::Inner(std::shared_ptr<memory_storage::MemoryStore> store_, std::shared_ptr<memory_llm::LlmProvider> llm_,
             MemoryMeta meta_, MemoryState state_, memory_domain::dag::ledger::Tip tip,
             std::vector<memory_domain::memory::QueueItem> queue_, std::uint64_t last_event_seq,
             std::vector<memory_domain::memory::SnapshotRecord> snapshots_)
    : store(std::move(store_)),
      state(memory_domain::shared::SharedState(MemoryState{})),
      events(std::make_shared<event_log::EventLog>(store, last_event_seq, state_.turn)),
      llm(std::move(llm_)),
      responder{llm, memory_pipeline::context::ContextBuilder(
                         std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2))},
      meta(std::move(meta_)),
      queue(std::move(queue_)),
      snapshots(std::move(snapshots_)) {
  state = memory_domain::shared::SharedState(std::move(state_));
  ledger = memory_domain::dag::ledger::Ledger::from_tip(state, std::make_shared<StoreNodes>(store), node_author(),
                                                        std::move(tip), ledger_clock());
}

namespace {

using memory_domain::dag::integrity::Replay;

// Takes the ledger's nodes as the store reads them, checking and folding each as it comes: only
// the folded state, the ids and the summaries are kept. A node that repeats the one before it
// whole (an append made twice) reads as that one. Once a line did not read, a node that cannot be
// taken without what it held is set aside as well; before that, the first node that does not hold
// together ends the fold, and the ledger's lines are only counted on.
class LoadReader final : public memory_storage::NodeReader {
 public:
  explicit LoadReader(bool keep_events) : replay(Replay::Mode::lenient, keep_events) {}

  memory_storage::NodeVisit node(memory_domain::dag::node::Node&& n, std::string& why) override {
    ++lines;
    if (failure) return memory_storage::NodeVisit::keep;
    Replay::Step step = replay.add(n);
    switch (step.outcome) {
      case Replay::Outcome::folded:
        if (const auto* genesis = n.payload.get<payload::Genesis>()) config = genesis->config;
        if (const auto* changed = n.payload.get<payload::Config>()) config = changed->config;
        if (const auto* renamed = n.payload.get<payload::Renamed>()) name = renamed->name;
        return memory_storage::NodeVisit::keep;
      case Replay::Outcome::repeated:
        ++repeated;
        return memory_storage::NodeVisit::keep;
      case Replay::Outcome::refused:
        break;
    }
    if (!lost) {
      failure = std::move(step.problem);
      return memory_storage::NodeVisit::keep;
    }
    why = std::move(step.problem);
    ++refused;
    return memory_storage::NodeVisit::set_aside;
  }
  void lost_line() override {
    ++lines;
    lost_before();
  }
  // Lines were lost before this read: set aside at an earlier load.
  void lost_before() {
    lost = true;
    replay.lost_line();
  }

  Replay replay;
  std::uint64_t lines = 0;     // every line that held something
  std::uint64_t repeated = 0;  // nodes read as the one they repeat
  std::uint64_t refused = 0;   // nodes set aside for what a lost line held
  bool lost = false;
  std::optional<std::string> failure;
  std::optional<std::string> name;
  std::optional<memory_domain::config::MemoryConfig> config;
};

}  // namespace

ServiceResult<Memory> Memory::load(std::shared_ptr<memory_storage::MemoryStore> store,
                                   std::shared_ptr<memory_llm::LlmProvider> llm) {
  auto meta = store->load_meta();
  if (!meta) return std::unexpected(storage(std::move(meta.error())));
  const std::filesystem::path ledger_path = std::filesystem::path(store->location()) / "dag.jsonl";
  // A memory is the folder its ledger lies in: metadata that names another id (copied from another
  // memory, or left by a move) is mended to the folder's, so that the memory is found by what it
  // is kept as.
  const MemoryMeta as_read = *meta;
  if (!store->id().empty() && meta->id != store->id()) {
    ORVEX_LOG_WARN(kTarget, "the metadata of the memory kept as {} names it {}; it is read as {}", store->id(), meta->id,
                   store->id());
    meta->id = store->id();
  }
  // An event log that opening set aside is filled again with the events of the ledger's fold.
  const auto rebuilt = store->set_aside_at_open();
  const bool refill_events = std::ranges::find(rebuilt, std::string("events.jsonl")) != rebuilt.end();
  LoadReader reader(refill_events);
  if (store->ledger_lines_set_aside()) reader.lost_before();
  auto read = store->read_nodes(reader);
  if (!read) return std::unexpected(storage(std::move(read.error())));
  if (reader.repeated > 0)
    ORVEX_LOG_INFO(kTarget, "{}: {} node(s) of the ledger were written twice; each is read once", meta->id,
                   reader.repeated);
  // A ledger that holds fewer nodes than the state cache says it folded has lost some of its end
  // (a cut file, a restored older copy): the cache is then the fuller record. Its content is kept
  // and the short ledger set aside, and the memory starts a new ledger from the cache as a
  // migration does, so that the next save cannot write the shorter content over the fuller.
  const std::optional<std::uint64_t> folded = store->load_state_folded();
  const std::uint64_t held = reader.lines - reader.repeated;
  const bool short_ledger = folded && *folded > held;
  const std::uint64_t count = short_ledger ? 0 : reader.replay.folded();
  // The state cache matters only then and to a ledger of fewer than two nodes (a migration); with
  // more, a cache that does not read is ignored and one that reads is not used.
  MemoryState cached;
  if (count < 2 || short_ledger) {
    auto state = store->load_state();
    if (!state) return std::unexpected(storage(std::move(state.error())));
    if (*state) cached = std::move(**state);
  }
  if (short_ledger) {
    std::string kept = "there was no ledger file to set aside";
    if (held > 0 || std::filesystem::exists(ledger_path)) {
      auto moved = store->set_aside("dag.jsonl");
      if (!moved) return std::unexpected(storage(std::move(moved.error())));
      kept = "the short ledger is kept in " + *moved;
    }
    ORVEX_LOG_WARN(kTarget,
                   "{}: the ledger holds {} node(s) but the state had folded {}; the memory keeps the state's "
                   "content and starts a new ledger from it; {}",
                   meta->id, held, *folded, kept);
  } else if (reader.failure) {
    return std::unexpected(storage(memory_storage::StorageError::corrupt(ledger_path, std::move(*reader.failure))));
  }

  // The ledger's own name and configuration, and the folder's id, are what the metadata keeps.
  if (!short_ledger) {
    if (reader.config) meta->config = *reader.config;
    if (reader.name) meta->name = *reader.name;
  }
  if (meta->name != as_read.name || !(meta->config == as_read.config)) {
    if (auto saved = store->save_meta(*meta); !saved) return std::unexpected(storage(std::move(saved.error())));
  }

  auto queue = store->load_queue();
  if (!queue) return std::unexpected(storage(std::move(queue.error())));
  auto last_seq = store->last_event_seq();
  if (!last_seq) return std::unexpected(storage(std::move(last_seq.error())));
  auto snapshots = store->snapshot_index();

  bool migrate = false;
  MemoryState start;
  memory_domain::dag::ledger::Tip tip;
  const std::optional<memory_domain::dag::node::Node>& only = reader.replay.only();
  if (count == 0) {
    // The cache as it is, but for its count of folded nodes: the new ledger starts at none.
    start = cached;
    start.dag_folded = 0;
    migrate = true;
  } else if (count == 1 && only && only->payload.get<payload::Genesis>() != nullptr &&
             (cached.dag_folded == 0 || cached.dag_folded > count)) {
    // A lone genesis is a migration that did not get to its base (cut short, or its base refused).
    // The cache, whether it never had a ledger or its ledger has gone, is still the memory's
    // content: migrate it again rather than fold the genesis over nothing and lose it.
    start = fold_nodes(cached.dag_folded == 0 ? cached : MemoryState{}, std::span(&*only, 1), count);
    tip = reader.replay.take_tip();
    migrate = true;
  } else {
    start = reader.replay.take_state();
    tip = reader.replay.take_tip();
    ORVEX_LOG_INFO(kTarget, "folded {} node(s) the state cache had not seen", count);
  }
  std::vector<memory_domain::dag::fold::FoldEvent> refilled;
  if (refill_events && !short_ledger) refilled = reader.replay.take_events();

  Memory memory(std::make_shared<Inner>(store, std::move(llm), std::move(*meta), std::move(start), std::move(tip),
                                        std::move(*queue), *last_seq, std::move(snapshots)));
  if (refill_events) {
    for (auto& event : refilled) memory.emit(event.type, std::move(event.payload));
    ORVEX_LOG_INFO(kTarget, "{}: the event log was filled again from {} ledger node(s)", memory.id(), count);
  }
  if (migrate) {
    const MemoryMeta now = memory.meta();
    MemoryState base = std::move(cached);
    base.node_of = {};
    base.dag_folded = 0;
    if (count == 0) {
      if (auto made = memory.commit(payload::Genesis{now.name, now.config}); !made)
        return std::unexpected(std::move(made.error()));
    }
    if (auto made = memory.commit(payload::Base{memory_domain::Box<MemoryState>(std::move(base))}); !made)
      return std::unexpected(std::move(made.error()));
    if (auto saved = store->save_state(memory.state().snapshot()); !saved)
      return std::unexpected(storage(std::move(saved.error())));
  }
  if (auto recovered = memory.recover_stage_work(); !recovered) return std::unexpected(std::move(recovered.error()));
  return memory;
}

ServiceResult<Memory> Memory::create(std::shared_ptr<memory_storage::MemoryStore> store,
                                     std::shared_ptr<memory_llm::LlmProvider> llm, MemoryMeta meta) {
  Memory memory(std::make_shared<Inner>(store, std::move(llm), std::move(meta), MemoryState{},
                                        memory_domain::dag::ledger::Tip{},
                                        std::vector<memory_domain::memory::QueueItem>{},
                                        0, std::vector<memory_domain::memory::SnapshotRecord>{}));
  const MemoryMeta now = memory.meta();
  if (auto made = memory.commit(payload::Genesis{now.name, now.config}); !made)
    return std::unexpected(std::move(made.error()));
  if (auto saved = store->save_state(memory.state().snapshot()); !saved)
    return std::unexpected(storage(std::move(saved.error())));
  if (auto saved = store->save_queue({}); !saved) return std::unexpected(storage(std::move(saved.error())));
  return memory;
}

std::string Memory::id() const {
  std::lock_guard lock(inner_->meta_mu);
  return inner_->meta.id;
}

MemoryMeta Memory::meta() const {
  std::lock_guard lock(inner_->meta_mu);
  return inner_->meta;
}

memory_domain::config::MemoryConfig Memory::config() const {
  std::lock_guard lock(inner_->meta_mu);
  return inner_->meta.config;
}

ServiceResult<memory_domain::dag::fold::Folded> Memory::commit(payload::Payload p) const {
  auto folded = inner_->ledger->commit(std::move(p));
  if (!folded) return std::unexpected(ServiceError::from(folded.error()));
  return std::move(*folded);
}

void Memory::emit(std::string_view type, orvex_json::Value payload) const {
  (void)inner_->events->emit(type, memory_domain::events::payload(std::move(payload)));
}

void Memory::save_meta() const {
  const MemoryMeta copy = meta();
  if (auto saved = inner_->store->save_meta(copy); !saved)
    ORVEX_LOG_ERROR(kTarget, "{}: could not save meta: {}", copy.id, saved.error().display());
}

orvex_engine::Task<std::optional<std::string>> Memory::save_state() const {
  auto store = inner_->store;
  auto snapshot = std::make_shared<MemoryState>(inner_->state.snapshot());
  const std::string memory_id = id();
  std::optional<memory_storage::Result<std::string>> written;
  std::string failure;
  try {
    written = co_await orvex_engine::blocking([store, snapshot] { return store->save_state(*snapshot); });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!written) {
    ORVEX_LOG_ERROR(kTarget, "{}: state save task failed: {}", memory_id, failure);
    co_return std::nullopt;
  }
  if (!*written) {
    ORVEX_LOG_ERROR(kTarget, "{}: could not save state: {}", memory_id, written->error().display());
    co_return std::nullopt;
  }
  co_return std::move(**written);
}

void Memory::apply_charges(std::vector<event_log::Charge> charges) const {
  if (charges.empty()) return;
  payload::MessageNotes notes;
  for (auto& c : charges) {
    notes.notes.push_back(
        {std::move(c.message_id), payload::NoteCharge{std::move(c.stage), c.input_tokens, c.output_tokens, c.calls},
         std::nullopt, std::nullopt});
  }
  if (auto made = commit(std::move(notes)); !made)
    ORVEX_LOG_ERROR(kTarget, "{}: could not record token charges: {}", id(), made.error().to_string());
}

ServiceResult<void> Memory::set_config_now(memory_domain::config::MemoryConfig config) const {
  if (auto invalid = config.validate()) return std::unexpected(ServiceError::bad_request(std::move(*invalid)));
  memory_domain::config::MemoryConfig before;
  {
    std::lock_guard config_lock(inner_->config_mu);
    if (this->config().llm != config.llm) return std::unexpected(ServiceError::bad_request(std::string(kProviderFixed)));
    if (auto made = commit(payload::Config{config}); !made) return std::unexpected(std::move(made.error()));
    std::lock_guard meta_lock(inner_->meta_mu);
    before = std::exchange(inner_->meta.config, config);
    if (auto saved = inner_->store->save_meta(inner_->meta); !saved) return std::unexpected(storage(std::move(saved.error())));
  }
  orvex_json::Object announced;
  announced.push_back("before", orvex_json::to_value(before));
  announced.push_back("after", orvex_json::to_value(config));
  emit("config.changed", orvex_json::Value(std::move(announced)));
  return {};
}

orvex_engine::Task<ServiceResult<void>> Memory::set_config(memory_domain::config::MemoryConfig config) const {
  const Memory self = *this;
  auto next = std::make_shared<memory_domain::config::MemoryConfig>(std::move(config));
  ServiceResult<void> changed = std::unexpected(ServiceError::internal("Memory configuration task failed"));
  try {
    changed = co_await orvex_engine::blocking([self, next] { return self.set_config_now(std::move(*next)); });
  } catch (const std::exception&) {
  }
  co_return changed;
}

ServiceResult<Memory> Memory::with_lifetime_owner(Memory memory, std::shared_ptr<void> owner) {
  if (memory.inner_.use_count() != 1) return std::unexpected(ServiceError::internal(std::string(kPublished)));
  memory.inner_->lifetime_owner = std::move(owner);
  return memory;
}

ServiceResult<void> Memory::recover_stage_work() const {
  using orvexcode_message::attempt_record::Phase;
  const auto running = inner_->state.read([](const MemoryState& s) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [work_id, work] : s.stage_work) {
      if (work.phase == Phase::Running) out.emplace_back(work_id, work.revision);
    }
    return out;
  });
  for (const auto& [work_id, revision] : running) {
    auto made = commit(payload::StageWorkChanged{work_id, revision, Phase::Interrupted, std::nullopt,
                                                 std::string(kProcessStopped)});
    if (!made) return std::unexpected(std::move(made.error()));
  }
  return {};
}

}  // namespace memory_service::memory
