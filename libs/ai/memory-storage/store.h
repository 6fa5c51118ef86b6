// One memory's folder: its metadata ("meta.json"), import queue ("queue.json" and one transcript
// per item in "queue/"), state ("state.json" with the wiki exported beside it), event log
// ("events.jsonl"), ledger ("dag.jsonl", each node synced as it is appended) and snapshot log.
// Whole files are replaced atomically; opening repairs torn log tails, clears what a killed writer
// left beside the files, refuses one older layout and moves the inline transcripts of another
// out of the queue. Every folder is made 0700 and every file 0600.
//
// Three locks, never two at once: files (meta, queue, state with the wiki, transcripts, snapshots),
// events, ledger. Every operation blocks on file I/O: run it on the blocking pool. A closed store
// writes nothing more: `close` waits for the writes under way and every later one fails.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/dag_node_record.h"
#include "libs/ai/memory-domain/events.h"
#include "libs/ai/memory-domain/memory.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-domain/transcript.h"
#include "libs/ai/memory-storage/error.h"
#include "libs/ai/memory-storage/snapshots.h"
#include "libs/platform/json/value.h"

namespace memory_storage {

using error::StorageError;
using memory_domain::dag::node::Node;
using memory_domain::events::Event;
using memory_domain::memory::MemoryMeta;
using memory_domain::memory::QueueItem;
using memory_domain::memory::SnapshotRecord;
using memory_domain::state::MemoryState;
using memory_domain::transcript::Transcript;

template <class T>
using Result = std::expected<T, StorageError>;

// What a streamed read of the ledger does with each node it hands on.
enum class NodeVisit : std::uint8_t {
  keep,       // read on
  set_aside,  // the node cannot be taken: its line is kept beside the ledger, out of it
  stop,       // read no further
};
// Takes the ledger's nodes one at a time, in file order.
class NodeReader {
 public:
  virtual ~NodeReader() = default;
  // `why` says what is wrong with a node set aside.
  virtual NodeVisit node(Node&& node, std::string& why) = 0;
  // A line before the next node does not read as a node; it is set aside.
  virtual void lost_line() {}
};
// What the read set aside: how many lines and where they are kept.
struct LedgerRead {
  std::uint64_t lines_set_aside = 0;
  std::string kept;
};

class MemoryStore {
 public:
  virtual ~MemoryStore() = default;
  virtual std::string id() const = 0;
  virtual std::string location() const = 0;
  virtual Result<MemoryMeta> load_meta() const = 0;
  virtual Result<void> save_meta(const MemoryMeta& meta) = 0;
  virtual Result<std::vector<QueueItem>> load_queue() const = 0;
  virtual Result<void> save_queue(const std::vector<QueueItem>& queue) = 0;
  // None when the memory has no state yet.
  virtual Result<std::optional<MemoryState>> load_state() const = 0;
  // How many ledger nodes the state says it folded, read without building the state; none when
  // there is no state or it does not read.
  virtual std::optional<std::uint64_t> load_state_folded() const {
    auto state = load_state();
    if (!state || !*state) return std::nullopt;
    return (*state)->dag_folded;
  }
  // The bytes written to "state.json".
  virtual Result<std::string> save_state(const MemoryState& state) = 0;
  virtual Result<std::vector<Event>> load_events() = 0;
  virtual Result<void> append_event(const Event& event) = 0;
  // The "seq" of the last event written, read from the log's tail; 0 when there is none.
  virtual Result<std::uint64_t> last_event_seq() = 0;
  virtual Result<std::vector<Node>> load_nodes() = 0;
  // The ledger handed to `reader` a node at a time, without holding it whole; a line that does
  // not read as a node, and a node the reader will not take, is moved out of the ledger into a
  // file kept beside it, and the rest read on. A store without files hands on its `load_nodes`.
  // Whether lines of the ledger were set aside before (a file of them stands beside it): what they
  // held is gone from the ledger, and nodes may name it.
  virtual bool ledger_lines_set_aside() const { return false; }
  virtual Result<LedgerRead> read_nodes(NodeReader& reader) {
    auto nodes = load_nodes();
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    std::string why;
    for (auto& node : *nodes)
      if (reader.node(std::move(node), why) == NodeVisit::stop) break;
    return LedgerRead{};
  }
  virtual Result<void> append_node(const Node& node) = 0;
  virtual Result<void> replace_nodes(const std::vector<Node>& nodes) = 0;
  virtual std::vector<SnapshotRecord> snapshot_index() const = 0;
  virtual Result<SnapshotRecord> append_snapshot(SnapshotRecord record, std::string_view state_json) = 0;
  virtual Result<std::pair<MemoryState, std::uint64_t>> read_snapshot_state(std::uint64_t position) = 0;
  virtual Result<void> save_transcript(std::string_view item_id, const Transcript& transcript) = 0;
  virtual Result<Transcript> load_transcript(std::string_view item_id) const = 0;
  // Ends the store's writes for good: the writes under way finish first, every later one fails.
  // A store with no files of its own has none to end.
  virtual void close() {}
  // The files that opening found damaged and set aside ("events.jsonl", "queue.json"); each was
  // started afresh, for the memory to fill again from its ledger.
  virtual std::vector<std::string> set_aside_at_open() const { return {}; }
  // Moves one file of the memory ("dag.jsonl") out of the way as it is, kept beside the others as
  // "<name>.set-aside-<UTC stamp>": where it went. A store with no files has none to move.
  virtual Result<std::string> set_aside(std::string_view name) {
    return std::unexpected(StorageError::not_found(std::string(name)));
  }
};

// What the name of a file set aside holds between the file's own name and the time stamp.
inline constexpr std::string_view kSetAsideMark = ".set-aside-";

// The bounds of the reads of a memory's files: a file over its bound is not one this program
// wrote, and is read as damaged rather than held in memory whole.
inline constexpr std::size_t kMetaBytes = std::size_t{1} << 20;          // "meta.json"
inline constexpr std::size_t kQueueBytes = std::size_t{64} << 20;        // "queue.json"
inline constexpr std::size_t kTranscriptBytes = std::size_t{256} << 20;  // one transcript in "queue/"
inline constexpr std::size_t kStateBytes = std::size_t{1} << 30;         // "state.json"
// "snapshots.index.jsonl": a line of a few hundred bytes per snapshot, so some 200,000 snapshots.
inline constexpr std::size_t kSnapshotIndexBytes = std::size_t{64} << 20;

namespace store {

namespace fs = std::filesystem;

// A name that can be one path segment of ours: not empty, not starting with ".", and without "/",
// "\" or U+0000.
Result<void> check_name(std::string_view name);

class FsMemoryStore final : public MemoryStore {
 public:
  static Result<std::shared_ptr<FsMemoryStore>> open(const fs::path& folder, snapshots::Options options = {});
  // A new memory in a folder that must not exist yet.
  static Result<std::shared_ptr<FsMemoryStore>> create(const fs::path& folder, const MemoryMeta& meta);
  // A new memory under an id reserved beforehand, also after an interrupted earlier attempt with
  // the same metadata (the folder empty, or holding only the start of its "meta.json").
  static Result<std::shared_ptr<FsMemoryStore>> create_reserved(const fs::path& folder, const MemoryMeta& meta);

  Result<fs::path> transcript_path(std::string_view item_id) const;
  // The metadata of the memory in `folder`, read without opening it.
  static Result<MemoryMeta> read_meta(const fs::path& folder);
  // The ledger is the record: when "meta.json" of `folder` does not read (missing, empty, not
  // metadata, no regular file, over its bound) and the ledger begins with the memory's genesis,
  // the metadata is written again from it, the folder's name as its id and the genesis's time as
  // its creation (a later rename or configuration is the load's to apply), and what stood there is
  // kept aside as it was. True when it was rebuilt. Runs before the folder is opened.
  static Result<bool> rebuild_meta(const fs::path& folder);
  // Puts the torn last line that opening cut off the ledger back onto `ledger`, the ledger moved
  // out of the way (set aside, or with its memory), so that it is kept as it was; nothing when
  // none was cut or the ledger has grown since. Called under the lock of the move.
  Result<void> put_back_torn_tail(const fs::path& ledger);

  std::string id() const override { return id_; }
  std::string location() const override;
  Result<MemoryMeta> load_meta() const override;
  Result<void> save_meta(const MemoryMeta& meta) override;
  Result<std::vector<QueueItem>> load_queue() const override;
  Result<void> save_queue(const std::vector<QueueItem>& queue) override;
  Result<std::optional<MemoryState>> load_state() const override;
  std::optional<std::uint64_t> load_state_folded() const override;
  Result<std::string> save_state(const MemoryState& state) override;
  Result<std::vector<Event>> load_events() override;
  // An append that would take "events.jsonl" past the limit first renames it to
  // "events.1.jsonl" (replacing the one kept before).
  Result<void> append_event(const Event& event) override;
  Result<std::uint64_t> last_event_seq() override;
  Result<std::vector<Node>> load_nodes() override;
  Result<LedgerRead> read_nodes(NodeReader& reader) override;
  bool ledger_lines_set_aside() const override;
  Result<void> append_node(const Node& node) override;
  Result<void> replace_nodes(const std::vector<Node>& nodes) override;
  std::vector<SnapshotRecord> snapshot_index() const override;
  Result<SnapshotRecord> append_snapshot(SnapshotRecord record, std::string_view state_json) override;
  Result<std::pair<MemoryState, std::uint64_t>> read_snapshot_state(std::uint64_t position) override;
  Result<void> save_transcript(std::string_view item_id, const Transcript& transcript) override;
  Result<Transcript> load_transcript(std::string_view item_id) const override;
  void close() override;
  std::vector<std::string> set_aside_at_open() const override { return set_aside_; }
  Result<std::string> set_aside(std::string_view name) override;

  FsMemoryStore(fs::path folder, std::unique_ptr<snapshots::SnapshotLog> snapshots);

 private:
  static Result<std::shared_ptr<FsMemoryStore>> finish_creation(const fs::path& folder, const MemoryMeta& meta);
  // Moves transcripts held inline by the queue's `elements` out to "queue/"; a queue without any
  // must read as queue items as it stands.
  Result<void> move_inline_transcripts(std::vector<orvex_json::Value>& elements);
  // Opening's checks of the derived files: an event log whose last record does not read (other
  // than a torn last line after good ones, which is trimmed) and a queue that does not read are
  // set aside as they were and started afresh.
  Result<void> open_event_log(std::string_view name);
  Result<void> open_queue();
  // Keeps the file `name` aside as it is, says in the log that `what` did not read (`why`) and how
  // it goes on (`restart`), and records it among those set aside by opening.
  Result<void> keep_aside_at_open(std::string_view name, std::string_view what, std::string_view why,
                                 std::string_view restart);

  std::string id_;
  fs::path folder_;
  std::unique_ptr<snapshots::SnapshotLog> snapshots_;
  std::mutex files_mu_;
  std::uint64_t events_limit_ = snapshots::Options{}.max_events_bytes;
  std::uint64_t ledger_line_limit_ = snapshots::Options{}.max_ledger_line;
  std::mutex events_mu_;
  std::mutex ledger_mu_;
  std::atomic<bool> closed_{false};  // read under the lock of the write it stops
  std::vector<std::string> set_aside_;  // by opening, before the store is shared
  // The bytes of the ledger's torn last line that opening cut off, and the ledger's size after
  // the cut; empty once put back or when nothing was cut.
  std::string torn_ledger_tail_;
  std::uintmax_t trimmed_ledger_bytes_ = 0;

  // The error a write gives once the store is closed; called with that write's lock held.
  Result<void> still_open() const;
  // Moves the lines `aside` (byte ranges of the ledger, each with why) out of the ledger into
  // "dag.jsonl.set-aside-<UTC stamp>": under the ledger's lock.
  struct LineAside {
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string why;
  };
  Result<LedgerRead> set_lines_aside(const std::vector<LineAside>& aside);
};

}  // namespace store
}  // namespace memory_storage
