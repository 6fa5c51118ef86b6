#include "desktop/inbox/wake.h"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/inbox/env.h"
#include "desktop/inbox/notice.h"
#include "desktop/settings/store.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/white_space.h"
#include <fmt/core.h>

namespace orvex_inbox::wake {
namespace {

using namespace std::chrono_literals;
using env::CallState;
using orvex_json::Value;

// How long a voice call must have been quiet before the notice is spoken into it (shorter while
// live chat is owed a turn), how long live chat waits on a busy call at most, how long any wake
// waits for a call at all, and how often the call is looked at meanwhile.
constexpr std::chrono::milliseconds kCallQuiet = 2500ms;
constexpr std::chrono::milliseconds kCallQuietLive = 1200ms;
constexpr std::chrono::seconds kLiveCallPatience = 8s;
constexpr std::chrono::seconds kCallPatience = 300s;
constexpr std::chrono::milliseconds kCallPoll = 300ms;

orvex_engine::ClockSleep pause(const orvex_clock::Clock& clock, std::chrono::nanoseconds d) {
  return orvex_engine::sleep_until(clock, clock.steady_now() + d);
}

bool is_true(const Value& result, std::string_view key) {
  const Value* flag = result.find(key);
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// Waits for the voice call to fall quiet, then speaks the notice; sends it as text should the call
// end meanwhile. One task waits on the call at a time: another that gets here leaves its wake owed,
// and the waiter asks for it again when it is done.
orvex_engine::Task<void> deliver_spoken_when_idle(std::shared_ptr<env::InboxHost> host) {
  WakeState& state = host->wake_state();
  std::int32_t idle = 0;
  if (!state.call_waiter.compare_exchange_strong(idle, 1)) {
    state.owed_after_waiter.store(1);
    if (state.call_waiter.load() == 0) owed_after_waiter(*host);  // the waiter finished meanwhile
    co_return;
  }
  const orvex_clock::Clock& clock = host->clock();
  const orvex_clock::SteadyTime start = clock.steady_now();
  const orvex_clock::SteadyTime deadline = start + kCallPatience;
  std::optional<bool> turn;  // the turn to send (spoken or not), once there is one
  bool gave_up = false;
  for (;;) {
    const bool live = state.live_owed.load() != 0;
    const CallState call = host->call_state(live ? kCallQuietLive : kCallQuiet);
    if (call == CallState::Quiet && !host->turn_running()) {
      turn = true;
      break;
    }
    if (call == CallState::None) {
      turn = false;
      break;
    }
    const orvex_clock::SteadyTime now = clock.steady_now();
    if (live && now - start >= kLiveCallPatience) {
      turn = true;
      break;
    }
    if (now >= deadline) {
      fmt::print(stderr, "[orvex-desktop] wake held: the call never fell quiet\n");
      gave_up = true;
      break;
    }
    co_await pause(clock, kCallPoll);
  }
  if (turn) {
    auto sending = speak_or_send(host, *turn);
    co_await std::move(sending);
  }
  state.call_waiter.store(0);
  if (gave_up) owed::owe_again(*host, state.live_owed.load() != 0);
  owed_after_waiter(*host);
}

// One wake: the debounce, the floor since the last wake turn, then the turn, spoken when a call is
// up and not muted.
orvex_engine::Task<void> arm(std::shared_ptr<env::InboxHost> host) {
  WakeState& state = host->wake_state();
  const orvex_clock::Clock& clock = host->clock();
  const std::chrono::nanoseconds debounce = state.live_request.load() != 0 ? state.debounce_live : state.debounce;
  co_await pause(clock, debounce);

  bool told_held = false;
  for (;;) {
    if (!state.has_woken.load()) break;
    const std::chrono::nanoseconds elapsed = clock.steady_now() - state.last_wake.load();
    const std::chrono::nanoseconds floor = state.live_request.load() != 0 ? state.turn_floor_live : state.turn_floor;
    if (elapsed >= floor) break;
    const std::chrono::nanoseconds left = floor - elapsed;
    if (!told_held) {
      fmt::print(stderr, "[orvex-desktop] wake held: {}s until the floor between turns passes\n",
                 std::chrono::ceil<std::chrono::seconds>(left).count());
      told_held = true;
    }
    co_await pause(clock, std::min<std::chrono::nanoseconds>(left, 1s));
  }

  state.armed.store(0);  // a request from here on arms a task of its own
  if (state.requested.exchange(0) == 0) co_return;
  state.live_request.store(0);
  if (host->call_state(kCallQuiet) != CallState::None && !host->call_muted()) {
    auto waiting = deliver_spoken_when_idle(host);
    co_await std::move(waiting);
    co_return;
  }
  auto sending = speak_or_send(host, false);
  co_await std::move(sending);
}

}  // namespace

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

void request(env::InboxHost& host) {
  WakeState& state = host.wake_state();
  state.requested.store(1);
  std::int32_t idle = 0;
  if (!state.armed.compare_exchange_strong(idle, 1)) return;  // the arm task takes this request too
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::shared_ptr<env::InboxHost> arc = engine != nullptr ? host.inbox_arc() : nullptr;
  if (!arc) {
    // No task can run (no engine, or the host is going): the request waits for the next one.
    state.armed.store(0);
    return;
  }
  orvex_engine::spawn(*engine, arm(std::move(arc)));
}

void request_live(env::InboxHost& host) {
  WakeState& state = host.wake_state();
  state.live_request.store(1);
  state.live_owed.store(1);
  request(host);
}

void owed_after_waiter(env::InboxHost& host) {
  WakeState& state = host.wake_state();
  if (state.owed_after_waiter.exchange(0) == 0) return;
  if (state.live_owed.load() != 0) {
    request_live(host);
  } else {
    request(host);
  }
}

orvex_engine::Task<void> speak_or_send(std::shared_ptr<env::InboxHost> host, bool spoken) {
  WakeState& state = host->wake_state();
  auto composing = [&host, spoken] { return notice::compose(*host, spoken); };
  std::optional<notice::Notice> composed = co_await orvex_engine::blocking(std::move(composing));
  if (!composed) {
    if (spoken) fmt::print(stderr, "[orvex-desktop] wake: only routine receipts waiting, left for after the call\n");
    co_return;
  }
  const notice::Notice& told = *composed;
  state.last_wake.store(host->clock().steady_now());
  state.has_woken.store(true);
  const bool live = !told.live_ids.empty();
  if (live) state.live_owed.store(0);
  host->live_woke(told.live_ids, false);
  state.carry_origin(orvex_desktop_permissions::provenance::Origin::from_inputs(told.origins));
  host->trace_record("core", "wake",
                     Value(orvex_json::Object{{"notice", told.text},
                                              {"onCall", spoken},
                                              {"live", static_cast<std::uint64_t>(told.live_ids.size())}}));

  if (live) state.set_in_live_turn(true);
  auto sending = host->chat_send(told.text, spoken);
  const std::expected<Value, std::string> result = co_await std::move(sending);
  state.set_in_live_turn(false);

  const bool carried =
      result && !is_true(*result, "failed") && !is_true(*result, "steered") && !is_true(*result, "stopped");
  if (!carried) {
    owed::owe_again(*host, live);
  } else {
    if (auto store = host->task_db()) {
      auto stamping = [&store, &host, &told] {
        notice::settled::stamp_told(**store, host->clock(), told.run_receipts);
        notice::settled::stamp_told(**store, host->clock(), told.news_ids);
      };
      co_await orvex_engine::blocking(std::move(stamping));
    }
    state.remember_told(told.told_ids);
    state.misses.store(0);
  }
  if (!result) {
    fmt::print(stderr, "[orvex-desktop] wake turn: {}\n", result.error());
  } else if (live && !spoken) {
    bubble(*host, *result);
  }
}

void bubble(env::InboxHost& host, const Value& result) {
  if (!host.settings().get()->prompt.behavior.bubbles) return;
  const std::string* answer = result.string_at("answer");
  if (answer == nullptr) return;
  const std::string_view text = orvex_text::trim(*answer);
  if (text.empty()) return;
  host.bus().emit(orvex_desktop_model::events::ChatBubble{host.redact(text)});
}

}  // namespace orvex_inbox::wake

namespace orvex_inbox::wake::owed {

void owe_again(env::InboxHost& host, bool live) {
  WakeState& state = host.wake_state();
  const std::uint32_t misses = state.misses.fetch_add(1) + 1;
  if (misses > kMissLimit) {
    fmt::print(stderr,
               "[orvex-desktop] wake: {} turns in a row did not carry the notice; waiting for new news before "
               "trying again\n",
               misses);
    state.misses.store(0);
    return;
  }
  fmt::print(stderr, "[orvex-desktop] wake: the turn did not carry the notice; asking again ({}/{})\n", misses,
             kMissLimit);
  if (live) {
    request_live(host);
  } else {
    request(host);
  }
}

}  // namespace orvex_inbox::wake::owed
