#include "desktop/inbox/wake.h"

#include <limits>
#include <utility>

#include "desktop/inbox/env.h"
#include "libs/execution/rurodi/store.h"

namespace orvex_inbox::wake {

std::optional<orvex_desktop_permissions::provenance::Origin> WakeState::take_origin() {
  std::lock_guard lock(origin_mu_);
  return std::exchange(origin_, std::nullopt);
}

void WakeState::carry_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin) {
  std::lock_guard lock(origin_mu_);
  origin_ = std::move(origin);
}

void WakeState::remember_told(const std::set<std::string>& ids) {
  std::lock_guard lock(told_mu_);
  if (!told_.empty() && told_.size() + ids.size() > kToldKept) told_.clear();
  told_.insert(ids.begin(), ids.end());
}

void refresh_pending(env::InboxHost& host) {
  auto store = host.task_db();
  if (!store) return;
  auto summary = (*store)->inbox_summary("system", std::nullopt);
  if (!summary) return;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const auto count = static_cast<std::uint32_t>(summary->pending > kMax ? kMax : summary->pending);
  WakeState& state = host.wake_state();
  if (state.pending_.exchange(count) != count) host.push_state();
}

void request(env::InboxHost& host) { host.wake_state().requested.store(1); }

void request_live(env::InboxHost& host) {
  WakeState& state = host.wake_state();
  state.live_request.store(1);
  state.live_owed.store(1);
  request(host);
}

}  // namespace orvex_inbox::wake
