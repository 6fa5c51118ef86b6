// One open memory: its metadata, folded state, ledger, event log, file store, model interface,
// pipeline runner, reply side, and the locks and background slots the memory's operations share.
// A `Memory` is a cheap shared handle; the memory lives until its last handle goes.
//
// Opening (`load`) checks the stored ledger, migrates a memory that has only a cached state into
// a "genesis" and a "base" node, folds the ledger into the state and marks stage work an earlier
// process left running as interrupted. `create` makes a new one.
//
// `load`, `create`, `commit`, `emit`, `save_meta`, `apply_charges` and `recover_stage_work` do file
// I/O on the calling thread: callers on engine tasks run them on the blocking pool. `save_state`
// and `set_config` go to the blocking pool themselves. No lock is held across a wait.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/dag_records.h"
#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-domain/dag_summary.h"
#include "libs/ai/memory-domain/memory.h"
#include "libs/ai/memory-domain/shared.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-pipeline/responder.h"
#include "libs/ai/memory-pipeline/runner.h"
#include "libs/ai/memory-retrieval/short_term.h"
#include "libs/ai/memory-service/error.h"
#include "libs/ai/memory-service/event_log.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace memory_service::memory {

using error::ServiceError;
template <class T>
using ServiceResult = std::expected<T, ServiceError>;

// The text a stage work left running is interrupted with.
inline constexpr std::string_view kProcessStopped =
    "Process stopped with an uncertain request outcome; explicit recovery is required";
inline constexpr std::string_view kProviderFixed = "A memory's provider cannot change";
inline constexpr std::string_view kPublished = "Cannot attach ownership after memory publication";

enum class StatusCode : std::uint8_t { Idle, Responding, Replaying, Error };
std::string_view status_text(StatusCode code) noexcept;

struct Status {
  StatusCode code = StatusCode::Idle;
  std::optional<std::string> last_error;
};

// The pipeline scheduler's slot.
struct Background {
  std::optional<std::string> trigger;  // the message of the next run
  std::optional<orvex_engine::JoinHandle<void>> worker;
  bool requested = false;
  bool force = false;
};

// The turn-summary scheduler's slot.
struct Summaries {
  std::vector<std::string> conversations;  // each at most once
  std::optional<orvex_engine::JoinHandle<void>> worker;
};

// The saved view of one attempt: its state and the ledger node that last wrote it.
struct AttemptView {
  memory_domain::dag::attempt::AttemptState state;
  memory_domain::dag::node::NodeId node;
};

// The ledger's node store: the memory store's synced append.
class StoreNodes final : public memory_domain::dag::ledger::NodeStore {
 public:
  explicit StoreNodes(std::shared_ptr<memory_storage::MemoryStore> store) : store_(std::move(store)) {}
  std::expected<void, std::string> persist(const memory_domain::dag::node::Node& node) override;

 private:
  std::shared_ptr<memory_storage::MemoryStore> store_;
};

// The author stamped on the memory's nodes: the first of MEMORY_POC_DEVICE, HOSTNAME and
// COMPUTERNAME that is valid text and not blank, untrimmed; "local" when none is.
std::string node_author();

// Folds the nodes the state has not seen (from an empty state when it claims more than there are).
memory_domain::state::MemoryState fold_nodes(memory_domain::state::MemoryState state,
                                             std::span<const memory_domain::dag::node::Node> nodes,
                                             std::uint64_t count);

// The short-term memory of one conversation, indexed for search, and what it was built from.
struct TurnsCache {
  std::string conversation;
  std::uint64_t folded = 0;  // the state's `dag_folded`
  memory_domain::config::ShortTermConfig config;
  std::shared_ptr<const memory_retrieval::short_term::ShortTermMemory> turns;
};

struct Inner {
  memory_pipeline::runner::PipelineRunner runner = memory_pipeline::runner::PipelineRunner::create();
  std::shared_ptr<memory_storage::MemoryStore> store;
  memory_domain::shared::SharedState state;
  std::shared_ptr<memory_domain::dag::ledger::Ledger> ledger;
  std::shared_ptr<event_log::EventLog> events;
  std::shared_ptr<memory_llm::LlmProvider> llm;
  memory_pipeline::responder::Responder responder;
  std::shared_ptr<void> lifetime_owner;

  mutable std::mutex meta_mu;
  memory_domain::memory::MemoryMeta meta;
  mutable std::mutex queue_mu;
  std::vector<memory_domain::memory::QueueItem> queue;
  mutable std::mutex snapshots_mu;
  std::vector<memory_domain::memory::SnapshotRecord> snapshots;
  // Held across one pipeline run, granted first come, first served.
  orvex_engine::AsyncMutex pipeline_lock;
  // One journalled model call of this memory at a time.
  orvex_engine::AsyncMutex stage_work_permit;
  mutable std::mutex status_mu;
  Status status;
  mutable std::mutex background_mu;
  Background background;
  mutable std::mutex summaries_mu;
  Summaries summaries;
  // Nothing fills it yet: the summary's "replaying" stays false.
  mutable std::mutex replay_mu;
  std::optional<orvex_engine::JoinHandle<void>> replay;
  std::mutex config_mu;
  // The turn tools' last short-term memory (see `short_term`).
  mutable std::mutex turns_mu;
  std::optional<TurnsCache> turns_cache;
  std::atomic<bool> parallel_running{false};
  // Called by a scheduler worker after it has let go of its slot and before its task ends (tests
  // hold it there).
  std::function<void()> worker_ending_for_tests;

  Inner(std::shared_ptr<memory_storage::MemoryStore> store, std::shared_ptr<memory_llm::LlmProvider> llm,
        memory_domain::memory::MemoryMeta meta, memory_domain::state::MemoryState state,
        memory_domain::dag::ledger::Tip tip, std::vector<memory_domain::memory::QueueItem> queue,
        std::uint64_t last_event_seq, std::vector<memory_domain::memory::SnapshotRecord> snapshots);
};

class Memory {
 public:
  static ServiceResult<Memory> load(std::shared_ptr<memory_storage::MemoryStore> store,
                                    std::shared_ptr<memory_llm::LlmProvider> llm);
  // Commits "genesis" and writes the state and an empty queue; the caller writes "meta.json".
  static ServiceResult<Memory> create(std::shared_ptr<memory_storage::MemoryStore> store,
                                      std::shared_ptr<memory_llm::LlmProvider> llm,
                                      memory_domain::memory::MemoryMeta meta);

  std::string id() const;
  memory_domain::memory::MemoryMeta meta() const;
  memory_domain::config::MemoryConfig config() const;

  // One change through the ledger; its events are the caller's to emit.
  ServiceResult<memory_domain::dag::fold::Folded> commit(memory_domain::dag::payload::Payload payload) const;
  // The payload as an object (anything else wrapped as {"value": ...}) into the event log.
  void emit(std::string_view type, orvex_json::Value payload) const;
  // Writes "meta.json"; a failure is logged and passed over.
  void save_meta() const;
  // Writes the state on the blocking pool inside the caller's span; the bytes written, or none
  // (logged) when saving failed.
  orvex_engine::Task<std::optional<std::string>> save_state() const;
  // Books the charges as one "message_notes" change; a failure is logged and passed over.
  void apply_charges(std::vector<event_log::Charge> charges) const;
  // Refuses an invalid configuration and a change of provider with nothing written; otherwise
  // commits "config", writes "meta.json" and announces "config.changed".
  orvex_engine::Task<ServiceResult<void>> set_config(memory_domain::config::MemoryConfig config) const;
  // The same on the calling thread, which it blocks on file writes only.
  ServiceResult<void> set_config_now(memory_domain::config::MemoryConfig config) const;
  // Attaches a value that lives as long as the memory, only while this is the memory's one handle.
  static ServiceResult<Memory> with_lifetime_owner(Memory memory, std::shared_ptr<void> owner);
  // Marks every stage work left Running as Interrupted; the first ledger failure stops it.
  ServiceResult<void> recover_stage_work() const;

  // Pipeline passes (pipeline.cpp).
  //
  // One pass of the runner charged to the trigger (the newest message when none): the outcomes as
  // {"stage", "ran", "summary"}, or the bad-request kind when the memory may not use models.
  orvex_engine::Task<ServiceResult<std::vector<orvex_json::Value>>> tick(std::optional<std::string> trigger,
                                                                        bool force) const;
  // The stage context over the sink: the memory's model interface, journalled when it binds
  // itself to the memory and the state holds the memory's binding.
  memory_pipeline::stage::StageContext stage_context(std::shared_ptr<memory_domain::shared::EventSink> events) const;
  std::optional<std::string> latest_message_id() const;
  bool parallel_running() const noexcept { return inner_->parallel_running.load(std::memory_order_acquire); }
  // One tick under the pipeline lock, then one snapshot when a stage did its work, labelled as
  // given or "pipeline (flush)" / "pipeline" by the force flag.
  orvex_engine::Task<ServiceResult<std::vector<orvex_json::Value>>> run_pipeline(std::optional<std::string> trigger,
                                                                                std::optional<std::string> label,
                                                                                bool force) const;

  // Snapshots and views (views.cpp).
  //
  // Saves the state, records a labelled snapshot and announces "turn.snapshot"; failures are
  // logged, the event is emitted in every case.
  orvex_engine::Task<void> snapshot(std::string label) const;
  // The metadata, then the memory's activity, sizes and queue.
  orvex_json::Value summary() const;
  // One ledger node by its full or short id; a "base" node shows the counts of its state.
  ServiceResult<orvex_json::Value> dag_node(std::string_view id) const;
  std::vector<memory_domain::dag::summary::NodeSummary> dag_summaries() const;

  // Conversations and external turns (conversations.cpp).
  //
  // Ends every active conversation, then starts a live one, titled "Chat <live conversations + 1>"
  // when the title is absent or blank.
  orvex_engine::Task<ServiceResult<memory_domain::models::Conversation>> start_conversation(
      std::optional<std::string> title) const;
  // Ends every active conversation but `keep`; one forced run when it ended any and the memory
  // consolidates at the end of a conversation.
  orvex_engine::Task<ServiceResult<void>> end_active(std::optional<std::string> keep) const;
  // Records the messages of a turn another part of the system held into a live conversation,
  // then snapshots "turn N · title" and schedules the learning: {"conversation_id", "messages"}.
  orvex_engine::Task<ServiceResult<orvex_json::Value>> record(
      std::string conversation_id, std::vector<std::pair<memory_domain::models::ChatRecord, bool>> messages) const;
  // The conversation a chat record continues.
  struct ContinueOrNew {};
  struct NewConversation {};
  struct GivenConversation {
    std::string id;
  };
  using ConversationChoice = std::variant<ContinueOrNew, NewConversation, GivenConversation>;
  orvex_engine::Task<ServiceResult<memory_domain::models::Conversation>> live_conversation(
      ConversationChoice choice) const;

  // Viewer notes and attempts (viewers.cpp).
  orvex_engine::Task<ServiceResult<memory_domain::audience::ViewerNote>> suggest_viewer_note(
      std::string handle, std::string text, std::optional<std::string> source) const;
  orvex_engine::Task<ServiceResult<void>> decide_viewer_note(std::string note_id, bool approve) const;
  std::vector<memory_domain::audience::ViewerNote> viewer_notes(bool pending_only) const;
  // The reply context of the conversation as the audience sees it, built under the state's read
  // lock on a copy of the configuration.
  memory_pipeline::context::ResponderContext context_scoped(std::string_view query,
                                                            const std::optional<std::string>& conversation,
                                                            const memory_domain::audience::Scope& scope) const;
  // Writes one attempt payload and announces the attempt's view as it left it.
  orvex_engine::Task<ServiceResult<AttemptView>> write_attempt(std::string attempt_id,
                                                                      memory_domain::dag::payload::Payload p) const;
  orvex_engine::Task<ServiceResult<AttemptView>> change_attempt(
      std::string attempt_id, std::uint64_t expected_revision, orvexcode_message::attempt_record::Phase phase) const;
  void emit_attempt(const AttemptView& view) const;
  // `write_attempt` on the calling thread.
  ServiceResult<AttemptView> write_attempt_now(const std::string& attempt_id, memory_domain::dag::payload::Payload p) const;
  // Moves every attempt a previous run left Queued, Running or AwaitingApproval to Interrupted;
  // the first failure stops it.
  orvex_engine::Task<ServiceResult<void>> interrupt_unfinished_attempts() const;
  // The same on the calling thread, which it blocks on file writes only.
  ServiceResult<void> interrupt_unfinished_attempts_now() const;

  // Background work (schedule.cpp).
  //
  // Records a pipeline request (the newest message as its trigger; a pending forced request keeps
  // its own) and starts the pipeline worker when none runs. Skipped without usable models.
  void schedule_pipeline(bool force) const;
  // Queues the conversation's turn summaries (each conversation once) and starts the summary
  // worker when none runs. Skipped without usable models.
  void schedule_turn_summaries(std::string conversation_id) const;
  // One turn-summary job: the summarised turn numbers.
  orvex_engine::Task<ServiceResult<std::vector<std::uint64_t>>> summary_loop(std::string conversation_id) const;
  // After a restart, for a memory that holds messages: one run, forced when an ended conversation
  // still holds an unobserved message and the memory consolidates at the end of a conversation (the
  // consolidation a stop cut short), and the summaries of every live conversation with a turn
  // awaiting its summary. A memory without messages has nothing to take up: nothing is started.
  void resume() const;

  const std::shared_ptr<Inner>& inner() const noexcept { return inner_; }
  const memory_domain::shared::SharedState& state() const noexcept { return inner_->state; }
  const std::shared_ptr<event_log::EventLog>& events() const noexcept { return inner_->events; }
  const std::shared_ptr<memory_domain::dag::ledger::Ledger>& ledger() const noexcept { return inner_->ledger; }
  const std::shared_ptr<memory_storage::MemoryStore>& store() const noexcept { return inner_->store; }

  explicit Memory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

 private:
  // The attempts a previous run left Queued, Running or AwaitingApproval, with their revisions.
  std::vector<std::pair<std::string, std::uint64_t>> unfinished_attempts() const;

  std::shared_ptr<Inner> inner_;
};

namespace attempts {
// The attempt's view in the state: "Attempt not found" (not-found kind) without the attempt,
// "Attempt has no durable cursor" (internal) without its node.
ServiceResult<AttemptView> saved_view(const memory_domain::state::MemoryState& state, std::string_view attempt_id);
}  // namespace attempts

}  // namespace memory_service::memory
