// A memory's log of snapshots: one index record per snapshot ("snapshots.index.jsonl") and, for
// the first 100 snapshots and every tenth after, the whole state as a zlib blob appended to
// "snapshots.states". A request for a snapshot's state is answered from the nearest stored one at
// or before it. The older single file "snapshots.jsonl" is converted once when the log opens.
//
// Two locks, never held together: the records' (held through a whole append, so the list order is
// the file order) and the cache's (eight decoded states, the least recently used dropped first).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/memory.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-storage/error.h"

namespace memory_storage::snapshots {

using error::StorageError;
using memory_domain::memory::SnapshotRecord;
using memory_domain::state::MemoryState;

struct Options {
  // The most a stored state may decode to; a blob that would expand further is corrupt data, so a
  // crafted states file cannot exhaust the memory.
  std::uint64_t max_state_bytes = std::uint64_t{512} << 20;
  // The most "events.jsonl" grows to before it is set aside as "events.1.jsonl": every model
  // call's event carries its whole prompt and reply, so the log would otherwise grow without end.
  std::uint64_t max_events_bytes = std::uint64_t{64} << 20;
  // The longest line of "dag.jsonl" that is read as a node: a base node holds a whole state, so
  // the bound is the state file's. A longer line is none this program wrote, and is set aside
  // unread.
  std::uint64_t max_ledger_line = std::uint64_t{1} << 30;
};

// Whether the snapshot at that index gets a stored state.
constexpr bool keeps_state(std::uint64_t index) { return index < 100 || index % 10 == 0; }

// The zlib stream (level 6) of the bytes.
std::expected<std::string, std::error_code> compress(std::string_view bytes);

class SnapshotLog {
 public:
  // Opens the log of the memory folder, converting an older "snapshots.jsonl" first. Records whose
  // blob lies past the end of the states file lose it, with a warning. Creates no file.
  static std::expected<std::unique_ptr<SnapshotLog>, StorageError> open(const std::filesystem::path& folder,
                                                                        Options options = {});

  // Stores the record (and, when `state_json` is not empty and the index keeps states, its blob,
  // synced before the record's line is written); the record as stored.
  std::expected<SnapshotRecord, StorageError> append(SnapshotRecord record, std::string_view state_json);
  // The state of the nearest snapshot at or before `position` that has one, and that snapshot's
  // position.
  std::expected<std::pair<MemoryState, std::uint64_t>, StorageError> read_state(std::uint64_t position);
  std::vector<SnapshotRecord> records() const;

  SnapshotLog(std::filesystem::path folder, Options options);

 private:
  std::filesystem::path index_path_;
  std::filesystem::path states_path_;
  Options options_;
  mutable std::mutex records_mu_;
  std::vector<SnapshotRecord> records_;
  std::mutex cache_mu_;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const MemoryState>>> cache_;  // LRU at the front
};

// Converts "snapshots.jsonl" into the index and the states file through temporaries
// ("<name>.migrating"), then deletes it. A failure leaves it, so the next open starts again.
std::expected<void, StorageError> migrate_legacy(const std::filesystem::path& folder);

}  // namespace memory_storage::snapshots
