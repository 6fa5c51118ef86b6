#include "desktop/consent/decision_log.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvex_policy::permissions {

std::uint64_t now_ms(const orvex_clock::Clock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  if (since_epoch < since_epoch.zero()) return 0;
  // Truncation of a non-negative duration is the floor the stamps want.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t now_ms() { return now_ms(orvex_clock::SystemClock{}); }

DecisionRecord DecisionRecord::of(const orvex_desktop_permissions::PermissionRequest& request, Decision decision,
                                  std::optional<orvex_desktop_permissions::PermissionScope> scope, Via via,
                                  std::optional<std::string> note, std::optional<std::string> workspace_id,
                                  const orvex_clock::Clock& clock) {
  DecisionRecord out;
  out.id = request.id;
  out.job_id = request.job_id;
  out.capability = request.capability;
  out.subject = request.subject;
  out.requester = request.requester;
  out.decision = decision;
  if (decision == Decision::Granted) out.scope = scope;
  out.via = via;
  out.workspace_id = std::move(workspace_id);
  out.note = std::move(note);
  out.origin = request.origin;
  out.at = now_ms(clock);
  return out;
}

DecisionRecord DecisionRecord::of(const orvex_desktop_permissions::PermissionRequest& request, Decision decision,
                                  std::optional<orvex_desktop_permissions::PermissionScope> scope, Via via,
                                  std::optional<std::string> note, std::optional<std::string> workspace_id) {
  return of(request, decision, scope, via, std::move(note), std::move(workspace_id), orvex_clock::SystemClock{});
}

void DecisionLog::record(DecisionRecord record) {
  std::lock_guard lock(mu_);
  records_.push_back(std::move(record));
  while (records_.size() > kCapacity) records_.pop_front();
}

std::vector<DecisionRecord> DecisionLog::recent(std::size_t limit) const {
  std::lock_guard lock(mu_);
  const std::size_t n = std::min(limit, records_.size());
  return std::vector<DecisionRecord>(records_.rbegin(), records_.rbegin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace orvex_policy::permissions
