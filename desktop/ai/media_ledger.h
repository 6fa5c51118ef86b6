// The job ledger kept in memory: where media jobs are filed when the host has no job store. One
// ledger serves the whole process (`MemoryLedger::shared`); its records are replaced as a job
// moves on. It keeps at most `kMaxRecords`: past that the oldest settled record goes first, and a
// running job's record is never dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/ai/services.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::media {

// A record is keyed by the job id and kept with its owner (a package id):
// - once started: {"id", "state": "running", "settled": false, "ok": false};
// - once settled: {"id", "settled": true, "ok", "operations": [{"command", "ok"}], "state": "done"
//   or "failed", then "result" (done) or "error": {"code", "message"} (failed)}, where the command
//   is the kind's command label ("app.ai.video.generate").
class MemoryLedger final : public JobLedger {
 public:
  static constexpr std::size_t kMaxRecords = 4096;

  // The ledger of the process.
  static std::shared_ptr<MemoryLedger> shared();

  void started(std::string_view job_id, std::string_view owner, Kind kind) override;
  // Keeps the owner the job was started with (none: the record has no owner and nobody reads it).
  void settled(std::string_view job_id, Kind kind, const Outcome& outcome) override;
  // At once: `get` of the owner and id.
  orvex_engine::Task<std::optional<orvex_json::Value>> record(std::string job_id, std::string owner) override;

  // A copy of the record when the id is known and `owner` owns it; none otherwise.
  std::optional<orvex_json::Value> get(std::string_view owner, std::string_view job_id) const;

 private:
  struct Entry {
    std::string owner;
    orvex_json::Value record;
    bool settled = false;
    std::uint64_t order = 0;  // when the job was first filed
  };
  void put(std::string_view job_id, std::optional<std::string> owner, orvex_json::Value record, bool settled);

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> records_;  // under mu_
  std::uint64_t filed_ = 0;                            // under mu_
};

// The command label of a kind: "app.ai." + its text.
std::string command_label(Kind kind);

}  // namespace orvex_ai::media
