// Waking the assistant for its mail, and the wake state: what the assistant has been told, whether
// a wake is asked for, how much mail waits for it, and the provenance the next wake turn carries.
//
// A wake turn is one person turn of the chat whose text is the notice of the waiting mail. Requests
// are coalesced, two wake turns keep a floor of time between them, on a voice call the notice waits
// for a quiet moment, and a turn that did not carry its notice is asked for again a few times.
//
// One `WakeState` per running system, owned by the core and reached through the environment's
// `wake_state`. Flags are 32-bit integers holding 0 or 1, read and written atomically; the told
// set and the carried origin each have their own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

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

  // The waits of the wake: the debounce before a wake turn and the floor between two of them (each
  // shorter for live chat), and the longest a package started for waiting mail may take. Set
  // before the first request; tests and benchmarks shorten them.
  std::chrono::milliseconds debounce{3000};
  std::chrono::milliseconds debounce_live{1000};
  std::chrono::milliseconds turn_floor{60000};
  std::chrono::milliseconds turn_floor_live{8000};
  std::chrono::milliseconds start_limit{60000};
  // The messages a package agent is being woken for right now (posting's wake and the sweeper's
  // never run side by side for one message, so they cannot spend its attempts on one start).
  struct Waking {
    std::mutex mu;
    std::set<std::string> ids;
  } waking;

  // When the last wake turn went out, by the host's monotonic clock, so that a step of the wall
  // clock neither stretches nor skips the floor; none yet while `has_woken` is false.
  std::atomic<orvex_clock::SteadyTime> last_wake{};
  std::atomic<bool> has_woken{false};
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

// Asks for a wake of the assistant: sets `requested` and, unless an arm task exists, starts one on
// the engine. The arm task waits out the debounce (requests meanwhile join its wake) and the floor
// between two wake turns, then takes the request and sends the notice as text, or on a voice call
// that is not muted waits for the call to fall quiet and speaks it. Any thread.
void request(env::InboxHost& host);
// Asks for a wake for live-stream chat: sets the live request and live owed flags, then `request`.
// Live chat has the shorter waits.
void request_live(env::InboxHost& host);
// The wake asked for while another task waited on the call, if one was: asked for again (live
// again while live chat is owed a turn).
void owed_after_waiter(env::InboxHost& host);

// Composes the notice for the assistant's mail and sends it into the chat as one turn, spoken on a
// call or as text; then judges whether the turn carried it. A carried notice's mail is marked told;
// a turn that failed, was steered or was stopped asks again (`owed::owe_again`). Nothing when no
// turn is worth having.
orvex_engine::Task<void> speak_or_send(std::shared_ptr<env::InboxHost> host, bool spoken);

// Shows the answer of a live-chat wake turn (its JSON result's "answer") as a chat bubble: trimmed,
// redacted, emitted as "chat.bubble". Nothing while the behaviour's bubbles are off, nor for an
// answer that is empty or only white space.
void bubble(env::InboxHost& host, const orvex_json::Value& result);

}  // namespace orvex_inbox::wake

namespace orvex_inbox::wake::owed {

// Wake turns in a row that may miss their notice before the wake stops asking.
inline constexpr std::uint32_t kMissLimit = 3;

// A wake turn did not carry its notice: counts the miss and asks again (a live wake when `live`),
// or after more than kMissLimit misses in a row logs it and waits for new mail to ask.
void owe_again(env::InboxHost& host, bool live);

}  // namespace orvex_inbox::wake::owed
