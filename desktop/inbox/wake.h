// The inbox's wake state: what the assistant has been told, whether a wake is asked for, how much
// mail waits for it, and the provenance the next wake turn carries.
//
// One `WakeState` per running system, owned by the core and reached through the environment's
// `wake_state`. Flags are 32-bit integers holding 0 or 1, read and written atomically; the told
// set and the carried origin each have their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop/shared/permissions/provenance.h"

namespace orvex_inbox::env {
class InboxHost;
}

namespace orvex_inbox::wake {

// Most ids the told set keeps: adding a batch that would bring it over clears it first.
inline constexpr std::size_t kToldKept = 5000;

class WakeState {
 public:
  // The number of inbox events pending for the assistant, as the inbox badge shows it.
  std::uint32_t pending() const noexcept { return pending_.load(); }
  // Whether a wake turn that carries live-chat items runs now.
  bool in_live_turn() const noexcept { return in_live_turn_.load() != 0; }
  void set_in_live_turn(bool on) noexcept { in_live_turn_.store(on ? 1 : 0); }
  // The provenance of the mail the last wake turn is about, leaving none.
  std::optional<orvex_desktop_permissions::provenance::Origin> take_origin();
  // Replaces the carried origin.
  void carry_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin);

  // Adds ids to the told set, clearing it first when the batch would bring it over kToldKept.
  void remember_told(const std::set<std::string>& ids);
  // Runs `body` with the told set locked.
  template <class F>
  decltype(auto) with_told(F&& body) {
    std::lock_guard lock(told_mu_);
    return body(static_cast<const std::set<std::string>&>(told_));
  }

  std::atomic<std::uint64_t> last_wake{0};  // seconds since the Unix epoch; 0 = none yet
  std::atomic<std::int32_t> requested{0};
  std::atomic<std::int32_t> armed{0};
  std::atomic<std::int32_t> call_waiter{0};
  std::atomic<std::int32_t> owed_after_waiter{0};
  std::atomic<std::int32_t> live_request{0};
  std::atomic<std::int32_t> live_owed{0};
  std::atomic<std::uint32_t> misses{0};

 private:
  friend void refresh_pending(env::InboxHost& host);

  std::atomic<std::uint32_t> pending_{0};
  std::atomic<std::int32_t> in_live_turn_{0};
  std::mutex told_mu_;
  std::set<std::string> told_;
  std::mutex origin_mu_;
  std::optional<orvex_desktop_permissions::provenance::Origin> origin_;
};

// Recounts the mail pending for "system" in every workspace; when the count changed it is stored
// and the host's state is pushed so that the badge redraws. Without a task store, or on a store
// error, nothing changes.
void refresh_pending(env::InboxHost& host);

// Asks for a wake of the assistant: sets `requested`. The wake turn itself (debounce, floor, the
// call wait and the notice) takes it from there.
void request(env::InboxHost& host);
// Asks for a wake for live-stream chat: sets the live request and live owed flags, then `request`.
void request_live(env::InboxHost& host);

}  // namespace orvex_inbox::wake
