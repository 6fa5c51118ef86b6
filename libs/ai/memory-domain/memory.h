// The records a memory's storage keeps beside its ledger: the memory's metadata, one transcript
// waiting in its import queue, and one entry of its snapshot index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-domain/transcript.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace memory_domain::memory {

// The memory's identity, name, creation time, configuration and the state of the import replay.
struct MemoryMeta {
  std::string id;
  std::string name;
  ids::Timestamp created_at;
  config::MemoryConfig config;
  bool replay_running = false;
  bool replay_prioritised_only = false;
  std::uint64_t replay_lanes = 1;

  // Made now, with no replay running and one lane.
  static MemoryMeta create(std::string id, std::string name, config::MemoryConfig config);

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using M = MemoryMeta;
    return orvex_json::record<M>("MemoryMeta", field("id", &M::id), field("name", &M::name),
                                 field("created_at", &M::created_at).default_with(&ids::now),
                                 field("config", &M::config, defaulted),
                                 field("replay_running", &M::replay_running, false),
                                 field("replay_prioritised_only", &M::replay_prioritised_only, false),
                                 field("replay_lanes", &M::replay_lanes, std::uint64_t{1}));
  }
  friend bool operator==(const MemoryMeta&, const MemoryMeta&) = default;
};

// A fresh queue identifier: "q_" and ten hexadecimal digits.
std::string queue_id();

// One transcript waiting in the import queue; its id also names its transcript file.
struct QueueItem {
  std::string id;
  std::string title;
  std::string source;
  std::optional<std::string> path;
  std::uint64_t turns = 0;
  std::optional<ids::Timestamp> started_at;
  std::uint64_t cursor = 0;  // turns imported so far
  std::optional<std::string> conversation_id;
  std::int64_t priority = 0;
  bool skipped = false;

  // The item that imports the transcript: a fresh id, its turn count and its earliest stamp.
  static QueueItem of(const transcript::Transcript& transcript);
  // The short form shown in the memory's summary: no path, "started_at" in display form.
  orvex_json::Object summary() const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using Q = QueueItem;
    return orvex_json::record<Q>("QueueItem", field("id", &Q::id).default_with(&queue_id), field("title", &Q::title),
                                 field("source", &Q::source), field("path", &Q::path).null_if_absent(),
                                 field("turns", &Q::turns), field("started_at", &Q::started_at).null_if_absent(),
                                 field("cursor", &Q::cursor, defaulted),
                                 field("conversation_id", &Q::conversation_id).null_if_absent(),
                                 field("priority", &Q::priority, defaulted), field("skipped", &Q::skipped, false));
  }
  friend bool operator==(const QueueItem&, const QueueItem&) = default;
};

// One line of the snapshot index: which snapshot, at which ledger position, its statistics, and
// where its stored state lies in the states file (both or neither of offset and length).
struct SnapshotRecord {
  std::uint64_t index = 0;
  std::uint64_t seq = 0;
  std::string label;
  state::CompactionStats stats;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> length;

  static auto json_record() {
    using orvex_json::field;
    using S = SnapshotRecord;
    return orvex_json::record<S>("SnapshotRecord", field("index", &S::index), field("seq", &S::seq),
                                 field("label", &S::label), field("stats", &S::stats),
                                 field("offset", &S::offset).null_if_absent(),
                                 field("length", &S::length).null_if_absent());
  }
  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

}  // namespace memory_domain::memory
