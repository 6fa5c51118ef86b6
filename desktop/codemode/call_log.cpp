#include "desktop/codemode/call_log.h"

#include <utility>

#include "libs/platform/json/codec.h"

namespace orvex_codemode_host::codemode {

void CallLog::record(DispatchEntry entry) {
  std::lock_guard lock(mu_);
  entry.seq = entries_.size();
  entries_.push_back(std::move(entry));
}

std::vector<DispatchEntry> CallLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::optional<CallLog::Last> CallLog::last() const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  return Last{entries_.back().command, entries_.back().args_preview};
}

orvex_json::Value CallLog::to_json() const { return orvex_json::to_value(entries()); }

}  // namespace orvex_codemode_host::codemode
