#include "desktop/inbox/leases.h"

#include <chrono>
#include <utility>

#include "desktop/inbox/deferrals.h"
#include "desktop/inbox/wake.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include <fmt/core.h>

namespace orvex_inbox::inbox {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using rurodi_inbox::inbox::InboxEvent;

using Store = std::shared_ptr<rurodi::store::Store>;

// "forbidden", "inbox: " + the store's refusal.
ApiError refused(std::string_view text) { return ApiError(code::forbidden, "inbox: " + std::string(text)); }

// How far from now an RFC 3339 time lies: zero for a time passed or unreadable, none for one
// further ahead than a wait can reach (nearly three centuries). Compared as instants, so that
// every year the store keeps counts.
std::optional<std::chrono::nanoseconds> delay_until(env::InboxHost& host, std::string_view at) {
  using std::chrono::nanoseconds;
  const std::optional<orvex_clock::Rfc3339> read = orvex_clock::parse_rfc3339(at);
  if (!read) return nanoseconds(0);
  const orvex_clock::Instant due{read->utc, read->nanos};
  const orvex_clock::Instant now = orvex_clock::instant_of(host.clock().now());
  if (due <= now) return nanoseconds(0);
  const std::chrono::seconds apart = due.seconds - now.seconds;
  if (apart >= std::chrono::duration_cast<std::chrono::seconds>(nanoseconds::max())) return std::nullopt;
  return nanoseconds(apart) + (nanoseconds(due.nanos) - nanoseconds(now.nanos));
}

// Who holds the event under a lease that still runs, if anyone (by the store's judgement, on the
// monotonic clock for the leases it wrote).
std::optional<std::string> live_holder(const Store& store, const InboxEvent& event) {
  if (!event.owner || !store->lease_runs(event)) return std::nullopt;
  return event.owner;
}

bool is_party_free(const Caller& caller) { return caller.holds<Caller::Console>() || caller.holds<Caller::System>(); }

// For a task or command-port caller: refused when another owner holds the event under a live lease.
std::optional<ApiError> held_by_another(const Store& store, const Caller& caller, std::string_view id) {
  auto read = store->inbox_event(id);
  if (!read) return failed(read.error());
  if (!*read) return std::nullopt;  // the operation itself answers not_found
  const std::optional<std::string> holder = live_holder(store, **read);
  const std::string own = lease_name(caller);
  if (!holder || *holder == own) return std::nullopt;
  return refused("inbox event " + std::string(id) + " is not held by " + own);
}

}  // namespace

Json claim(env::InboxHost& host, std::string_view owner, std::string_view id) {
  return claim_recorded(host, owner, id, std::nullopt);
}

Json claim_recorded(env::InboxHost& host, std::string_view owner, std::string_view id,
                    const std::optional<NewDelivery>& row) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  auto lease = (*store)->claim_inbox_event_recorded(id, owner, kLeaseSeconds, kAttemptLimit, row);
  if (!lease) return std::unexpected(failed(lease.error()));
  if (!*lease) return Value();
  host.live_claimed(id);
  return orvex_json::to_value(**lease);
}

std::expected<bool, ApiError> renew(env::InboxHost& host, std::string_view owner, std::string_view id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  auto lease = (*store)->renew_inbox_lease(id, owner, kLeaseSeconds);
  if (!lease) return std::unexpected(failed(lease.error()));
  return lease->has_value();
}

Json settle(env::InboxHost& host, std::string_view id, InboxState state, std::optional<std::string> text,
            std::optional<std::string> holder) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  // The ledger's rows of the settlement are written in its transaction.
  auto settled = (*store)->settle_inbox_event_recorded(
      id, state, text ? std::optional<std::string_view>(*text) : std::nullopt,
      holder ? std::optional<std::string_view>(*holder) : std::nullopt,
      [&host](const InboxEvent& event, const std::vector<rurodi_inbox::inbox::Delivery>& history) {
        return host.delivery_settlement_entries(orvex_json::to_value(event), history);
      });
  if (!settled) return std::unexpected(refused(settled.error().to_string()));
  if (!*settled) return std::unexpected(missing(id));
  Value json = orvex_json::to_value(**settled);
  host.delivery_settled(json);
  host.live_settled(id, state.word());
  if ((*settled)->recipient == "system") wake::refresh_pending(host);
  return json;
}

Json defer(env::InboxHost& host, std::string_view id, std::string_view until) {
  return defer_held(host, id, until, std::nullopt);
}

Json defer_held(env::InboxHost& host, std::string_view id, std::string_view until, std::optional<std::string> holder) {
  // A time that does not read is the caller's to mend; it is read as the store reads it.
  if (!rurodi_inbox::store::inbox::parse_time(until)) {
    return std::unexpected(
        ApiError(code::invalid_args, "inbox: defer needs an RFC3339 timestamp, got " + orvex_json::quoted(until)));
  }
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  auto read = (*store)->inbox_event(id);
  if (!read) return std::unexpected(failed(read.error()));
  std::optional<NewDelivery> row;
  if (*read) row = host.delivery_deferral_entry(orvex_json::to_value(**read), until);
  auto deferred = (*store)->defer_inbox_event_recorded(
      id, until, row, holder ? std::optional<std::string_view>(*holder) : std::nullopt);
  if (!deferred) {
    if (holder && deferred.error().to_string().find(" is not held by ") != std::string::npos) {
      return std::unexpected(refused(deferred.error().to_string()));
    }
    return std::unexpected(failed(deferred.error()));
  }
  if (!*deferred) return std::unexpected(missing(id));
  const InboxEvent& event = **deferred;
  if (event.state.is_terminal()) {
    return std::unexpected(ApiError(code::invalid_args, std::string(id) + " has already been settled (" +
                                                            std::string(event.state.word()) +
                                                            "); deferring it would deliver it again"));
  }
  host.delivery_release(id);
  const std::optional<std::chrono::nanoseconds> delay = delay_until(host, event.available_at);
  if (!delay || delay->count() > 0) {
    // A time beyond the monotonic clock's end has no timer: the store keeps the event deferred.
    const std::optional<orvex_clock::SteadyTime> due =
        delay ? orvex_clock::deadline_after(host.clock(), *delay) : std::nullopt;
    if (due) host.deferrals().schedule(host, event.id, event.recipient, *due);
  } else {
    redeliver_due(host, event.recipient);
  }
  return orvex_json::to_value(event);
}

void redeliver_due(env::InboxHost& host, std::string_view recipient) {
  auto store = host.task_db();
  if (!store) return;
  if (auto promoted = (*store)->promote_due_deferrals(); !promoted) {
    fmt::print(stderr, "[orvex-desktop] inbox deferrals: {}\n", promoted.error().to_string());
    return;
  }
  if (recipient == "system") {
    wake::refresh_pending(host);
    return;
  }
  // The backlog is the package's: the one running the agent so named, or the package by its id.
  const std::optional<orvex_agents::Instance> agent = host.resolve(recipient);
  const std::string package = agent ? agent->package_id : std::string(recipient);
  if (host.running_anywhere(package)) (void)host.deliver_pending(package);
}

Json pending_for_delivery(env::InboxHost& host, std::string_view recipient) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  if (auto released = (*store)->release_expired_leases(kAttemptLimit); !released) {
    return std::unexpected(failed(released.error()));
  }
  if (auto promoted = (*store)->promote_due_deferrals(); !promoted) return std::unexpected(failed(promoted.error()));
  rurodi_inbox::inbox::InboxQuery query;
  query.recipient = std::string(recipient);
  query.state = InboxState::Pending;
  auto events = (*store)->list_inbox_events(query);
  if (!events) return std::unexpected(failed(events.error()));
  orvex_json::Array out;
  for (auto it = events->rbegin(); it != events->rend(); ++it) {
    if (it->kind != "input") out.push_back(orvex_json::to_value(*it));
  }
  return Value(std::move(out));
}

std::expected<std::vector<orvex_json::Value>, ApiError> pending_events_for_delivery(env::InboxHost& host,
                                                                                   std::string_view recipient) {
  Json pending = pending_for_delivery(host, recipient);
  if (!pending) return std::unexpected(std::move(pending.error()));
  std::vector<orvex_json::Value> events;
  if (pending->is_array()) {
    orvex_json::Array& list = pending->as_array();
    events.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  return events;
}

std::expected<std::uint64_t, ApiError> readdress(env::InboxHost& host, std::string_view from, std::string_view to) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  auto moved = (*store)->readdress_inbox_events(from, to);
  if (!moved) return std::unexpected(failed(moved.error()));
  return *moved;
}

std::expected<std::uint64_t, ApiError> prune(env::InboxHost& host) {
  auto store = host.task_db();
  if (!store) return std::unexpected(store.error());
  auto pruned = (*store)->prune_inbox(kKeepDays, kKeepPerWorkspace);
  if (!pruned) return std::unexpected(failed(pruned.error()));
  return *pruned;
}

std::string lease_name(const Caller& caller) {
  return orvex_wm_types::caller::settles_only_its_own(caller).value_or(caller.address());
}

Json claim_as(env::InboxHost& host, const Caller& caller, std::optional<std::string> owner, std::string_view id) {
  if (is_party_free(caller)) return claim(host, owner.value_or(caller.address()), id);
  const std::string own = lease_name(caller);
  if (owner && *owner != own && *owner != caller.address()) {
    return std::unexpected(ApiError(code::forbidden, "inbox: " + caller.address() +
                                                         " can claim only in its own name (" + own + ")"));
  }
  return claim(host, own, id);
}

Json settle_as(env::InboxHost& host, const Caller& caller, std::string_view id, InboxState state,
               std::optional<std::string> text) {
  if (std::optional<std::string> own = orvex_wm_types::caller::settles_only_its_own(caller)) {
    return settle(host, id, state, std::move(text), std::move(own));
  }
  if (!is_party_free(caller)) {
    auto store = host.task_db();
    if (!store) return std::unexpected(store.error());
    if (std::optional<ApiError> refusal = held_by_another(*store, caller, id)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  return settle(host, id, state, std::move(text));
}

Json defer_as(env::InboxHost& host, const Caller& caller, std::string_view id, std::string_view until) {
  if (std::optional<std::string> own = orvex_wm_types::caller::settles_only_its_own(caller)) {
    return defer_held(host, id, until, std::move(own));
  }
  if (!is_party_free(caller)) {
    auto store = host.task_db();
    if (!store) return std::unexpected(store.error());
    if (std::optional<ApiError> refusal = held_by_another(*store, caller, id)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  return defer(host, id, until);
}

}  // namespace orvex_inbox::inbox
