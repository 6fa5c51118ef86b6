#include "desktop/ai/media_ledger.h"

namespace orvex_ai::media {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

}  // namespace

std::string command_label(Kind kind) { return "app.ai." + std::string(kind_name(kind)); }

std::shared_ptr<MemoryLedger> MemoryLedger::shared() {
  static const std::shared_ptr<MemoryLedger> ledger = std::make_shared<MemoryLedger>();
  return ledger;
}

void MemoryLedger::started(std::string_view job_id, std::string_view owner, Kind) {
  Object record;
  record.push_back("id", Value(std::string(job_id)));
  record.push_back("state", Value("running"));
  record.push_back("settled", Value(false));
  record.push_back("ok", Value(false));
  put(job_id, std::string(owner), Value(std::move(record)), false);
}

void MemoryLedger::settled(std::string_view job_id, Kind kind, const Outcome& outcome) {
  const bool ok = outcome.has_value();
  Object record;
  record.push_back("id", Value(std::string(job_id)));
  record.push_back("settled", Value(true));
  record.push_back("ok", Value(ok));
  record.push_back("operations",
                   Value(Array{Value(Object{{"command", Value(command_label(kind))}, {"ok", Value(ok)}})}));
  record.push_back("state", Value(ok ? "done" : "failed"));
  if (ok) {
    record.push_back("result", *outcome);
  } else {
    record.push_back("error", Value(Object{{"code", Value(std::string(error::code_name(outcome.error().code)))},
                                           {"message", Value(outcome.error().message)}}));
  }
  put(job_id, std::nullopt, Value(std::move(record)), true);
}

orvex_engine::Task<std::optional<Value>> MemoryLedger::record(std::string job_id, std::string owner) {
  co_return get(owner, job_id);
}

std::optional<Value> MemoryLedger::get(std::string_view owner, std::string_view job_id) const {
  const std::scoped_lock hold(mu_);
  const auto found = records_.find(job_id);
  if (found == records_.end() || found->second.owner != owner) return std::nullopt;
  return found->second.record;
}

void MemoryLedger::put(std::string_view job_id, std::optional<std::string> owner, Value record, bool settled) {
  const std::scoped_lock hold(mu_);
  const auto found = records_.find(job_id);
  if (found != records_.end()) {
    if (owner) found->second.owner = std::move(*owner);
    found->second.record = std::move(record);
    found->second.settled = settled;
    return;
  }
  if (records_.size() >= kMaxRecords) {
    // Full: the settled record filed first makes room; with none settled the ledger grows.
    auto oldest = records_.end();
    for (auto at = records_.begin(); at != records_.end(); ++at) {
      if (at->second.settled && (oldest == records_.end() || at->second.order < oldest->second.order)) oldest = at;
    }
    if (oldest != records_.end()) records_.erase(oldest);
  }
  records_.emplace(std::string(job_id), Entry{.owner = owner.value_or(std::string()),
                                              .record = std::move(record),
                                              .settled = settled,
                                              .order = filed_++});
}

}  // namespace orvex_ai::media
