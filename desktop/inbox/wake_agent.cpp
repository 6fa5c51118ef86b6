#include "desktop/inbox/wake_agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <mutex>
#include <utility>

#include "desktop/inbox/wake.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"

namespace orvex_inbox::wake::agent {
namespace {

using orvex_json::Value;
using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxQuery;
using rurodi_inbox::inbox::InboxState;
using rurodi_inbox::inbox::NewDelivery;
using orvex_wm_types::error::ApiError;
using Kind = Outcome::Kind;

// Starts tried for one message before the wake gives up on it.
constexpr std::size_t kMostAttempts = 3;

std::shared_ptr<rurodi::store::Store> store_of(env::InboxHost& host) {
  auto store = host.task_db();
  if (!store) return nullptr;
  return *std::move(store);
}

// The event's ledger rows; none without a task store or when they cannot be read.
std::optional<std::vector<Delivery>> history_of(env::InboxHost& host, std::string_view event_id) {
  const auto store = store_of(host);
  if (!store) return std::nullopt;
  auto history = store->delivery_history(event_id);
  if (!history) return std::nullopt;
  return *std::move(history);
}

std::size_t requested_in(const std::vector<Delivery>& history) {
  return static_cast<std::size_t>(std::ranges::count_if(
      history, [](const Delivery& row) { return row.stage == DeliveryStage::WakeRequested; }));
}

// What follows the address in the giving-up text.
std::string gave_up_tail() {
  return fmt::format(
      " could not be started after {} attempts. The message is still queued and still durable — it is handed over "
      "the moment something starts for that address — but nothing further will be tried on its behalf.",
      kMostAttempts);
}

// Whether the history already says that the wake gave up. Only the giving-up row counts: a start
// that failed is recorded as "wakeFailed" too, and must not keep the wake from saying it gave up.
bool said_exhausted_in(const std::vector<Delivery>& history) {
  const std::string tail = gave_up_tail();
  return std::ranges::any_of(history, [&](const Delivery& row) {
    return row.stage == DeliveryStage::WakeFailed && row.note && row.note->ends_with(tail);
  });
}


// Where the package is started: the target's workspace, or the window itself when it lies in no
// workspace, or none (the desktop picks) when no window is known.
std::optional<std::string> scope_of(const Target& target) {
  if (target.workspace) return target.workspace;
  return target.window;
}

bool opens_window(const Target& target) { return target.has_ui && !target.window; }

// One message's wake, held for as long as it runs; a second wake of the same message finds it
// taken.
class Waking {
 public:
  Waking(WakeState::Waking& set, std::string event_id) : set_(&set), id_(std::move(event_id)) {
    std::lock_guard lock(set_->mu);
    held_ = set_->ids.insert(id_).second;
  }
  ~Waking() {
    if (!held_) return;
    std::lock_guard lock(set_->mu);
    set_->ids.erase(id_);
  }
  Waking(const Waking&) = delete;
  Waking& operator=(const Waking&) = delete;

  bool held() const noexcept { return held_; }

 private:
  WakeState::Waking* set_;
  std::string id_;
  bool held_ = false;
};

// Starts the package for the target and waits for it, at most the wake state's start limit: none
// once it started, else why it did not.
orvex_engine::Task<std::optional<std::string>> start(std::shared_ptr<env::InboxHost> host, Target target) {
  const std::chrono::milliseconds limit = host->wake_state().start_limit;
  orvex_engine::Race<std::expected<void, ApiError>> race(host->clock());
  race.add(host->start_package(target.package, scope_of(target), opens_window(target)));
  const orvex_clock::SteadyTime deadline = host->clock().steady_now() + limit;
  auto first = co_await race.next(deadline);
  if (!first) {
    co_return fmt::format("did not start within {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  if (!first->value) co_return std::move(first->value.error().message);
  co_return std::nullopt;
}

// The pending messages the sweeper wakes for: to an address that is not the system's own, with a
// readable history whose back-off has passed.
std::vector<Value> waiting_for_a_wake(env::InboxHost& host) {
  const auto store = store_of(host);
  if (!store) return {};
  InboxQuery query;
  query.kind = "message";
  query.state = InboxState::Pending;
  auto listed = store->list_inbox_events(query);
  if (!listed) return {};
  const orvex_clock::WallTime now = host.clock().now();
  std::vector<Value> waiting;
  for (const InboxEvent& event : *listed) {
    if (orvex_agents::internal_address(event.recipient)) continue;
    const std::optional<std::vector<Delivery>> history = history_of(host, event.id);
    if (!history || !due_for_another_attempt(*history, now)) continue;
    waiting.push_back(orvex_json::to_value(event));
  }
  return waiting;
}

}  // namespace

std::optional<Target> target_of(env::InboxHost& host, std::string_view address) {
  const std::optional<orvex_agents::Instance> instance = host.resolve(address);
  Target target{.package = instance ? instance->package_id : std::string(address)};
  const std::optional<Value> manifest = host.manifest_for(target.package);
  if (!manifest || manifest->find("agent") == nullptr) return std::nullopt;
  if (instance) {
    target.window = instance->window_id;
    target.workspace = host.workspace_of_window(instance->window_id);
  }
  target.has_ui = manifest->find("ui") != nullptr;
  return target;
}

bool already_serving(env::InboxHost& host, const Target& target) {
  if (target.window) return host.instance_for_window(target.package, *target.window).has_value();
  return host.running_anywhere(target.package);
}

std::size_t attempts_so_far(env::InboxHost& host, std::string_view event_id) {
  const std::optional<std::vector<Delivery>> history = history_of(host, event_id);
  return history ? requested_in(*history) : 0;
}

bool already_said_exhausted(env::InboxHost& host, std::string_view event_id) {
  const std::optional<std::vector<Delivery>> history = history_of(host, event_id);
  return history && said_exhausted_in(*history);
}

bool due_for_another_attempt(const std::vector<Delivery>& history, orvex_clock::WallTime now) {
  const std::size_t requested = requested_in(history);
  if (requested == 0) return true;
  const auto newest = std::ranges::find_if(history.rbegin(), history.rend(), [](const Delivery& row) {
    return row.stage == DeliveryStage::WakeRequested;
  });
  const std::optional<orvex_clock::WallTime> at = orvex_clock::read_rfc3339(newest->at);
  if (!at) return true;
  // 5 s after the first attempt, then four times as long after each further one, up to 1280 s.
  const std::chrono::seconds back_off{5LL << (2 * std::min<std::size_t>(requested - 1, 4))};
  return now - *at >= back_off;
}

void note(env::InboxHost& host, std::string_view event_id, DeliveryStage stage, const Target& target,
          std::string text) {
  const auto store = store_of(host);
  if (!store) return;
  const NewDelivery row{.event_id = std::string(event_id),
                        .stage = stage,
                        .disposition = Disposition::Recorded,
                        .handler = "app:" + target.package,
                        .window_id = target.window,
                        .workspace_id = target.workspace,
                        .note = std::move(text)};
  if (auto recorded = store->record_delivery(row); !recorded) {
    const std::string line = fmt::format("[orvex-desktop] wake ledger: {}\n", recorded.error().to_string());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

orvex_engine::Task<Outcome> wake_for(std::shared_ptr<env::InboxHost> host, Value event) {
  const std::string* id_text = event.string_at("id");
  if (id_text == nullptr) co_return Outcome{Kind::Failed, "a message with no id cannot be tracked"};
  const std::string id = *id_text;
  const std::string* recipient = event.string_at("recipient");
  const std::string address = recipient != nullptr ? *recipient : std::string();

  const std::optional<Target> found = target_of(*host, address);
  if (!found) {
    co_return Outcome{Kind::Failed, orvex_json::quoted(address) + " is not an installed package that accepts "
                                                                  "messages, so there is nothing to start"};
  }
  const Target target = *found;
  // A wake of this message already under way answers for it.
  const Waking waking(host->wake_state().waking, id);
  if (!waking.held() || already_serving(*host, target)) co_return Outcome{Kind::AlreadyServed};

  auto read = [&host, &id] { return history_of(*host, id).value_or(std::vector<Delivery>{}); };
  const std::vector<Delivery> history = co_await orvex_engine::blocking(std::move(read));
  const std::size_t attempts = requested_in(history);
  if (attempts >= kMostAttempts) {
    std::string text = address + gave_up_tail();
    if (!said_exhausted_in(history)) {
      auto record = [&] { note(*host, id, DeliveryStage::WakeFailed, target, text); };
      co_await orvex_engine::blocking(std::move(record));
    }
    co_return Outcome{Kind::GaveUp, std::move(text)};
  }

  auto announce = [&] {
    std::string requested = "nothing is running for " + address;
    requested += attempts == 0 ? std::string("; starting it")
                               : fmt::format("; starting it again (attempt {})", attempts + 1);
    note(*host, id, DeliveryStage::WakeRequested, target, std::move(requested));
    note(*host, id, DeliveryStage::WakeStarted, target,
         opens_window(target) ? "opening a " + target.package + " window"
                              : "starting the " + target.package + " isolate for " +
                                    target.workspace.value_or("this workspace"));
  };
  co_await orvex_engine::blocking(std::move(announce));

  auto starting = start(host, target);
  const std::optional<std::string> failure = co_await std::move(starting);
  if (failure) {
    auto record = [&] { note(*host, id, DeliveryStage::WakeFailed, target, target.package + ": " + *failure); };
    co_await orvex_engine::blocking(std::move(record));
    co_return Outcome{Kind::Failed, *failure};
  }

  auto handing = host->hand_to_package(target.package, target.window, std::move(event));
  const bool handed = co_await std::move(handing);
  co_return Outcome{handed ? Kind::HandedOver : Kind::StartedNotHanded};
}

orvex_engine::Task<orvex_agents::WakeOutcome> wake_outcome(std::shared_ptr<env::InboxHost> host, Value event,
                                                          std::string gone) {
  using Said = orvex_agents::WakeOutcome;
  if (host == nullptr) co_return Said{.kind = Said::Kind::Failed, .reason = std::move(gone)};
  const Outcome outcome = co_await wake_for(std::move(host), std::move(event));
  switch (outcome.kind) {
    case Outcome::Kind::AlreadyServed:
    case Outcome::Kind::HandedOver:
      co_return Said{.kind = Said::Kind::Has, .reason = {}};
    case Outcome::Kind::StartedNotHanded:
      co_return Said{.kind = Said::Kind::Starting, .reason = {}};
    case Outcome::Kind::Failed:
    case Outcome::Kind::GaveUp:
      break;
  }
  co_return Said{.kind = Said::Kind::Failed, .reason = outcome.message};
}

orvex_engine::Task<std::size_t> sweep(std::shared_ptr<env::InboxHost> host) {
  auto list = [&host] { return waiting_for_a_wake(*host); };
  std::vector<Value> waiting = co_await orvex_engine::blocking(std::move(list));
  std::size_t started = 0;
  for (Value& event : waiting) {
    auto woken = wake_for(host, std::move(event));
    const Outcome outcome = co_await std::move(woken);
    if (outcome.kind == Kind::HandedOver || outcome.kind == Kind::StartedNotHanded) ++started;
  }
  co_return started;
}

}  // namespace orvex_inbox::wake::agent
