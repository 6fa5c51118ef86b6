// Leases and settlement of inbox events: claiming under a lease, renewing it, settling, deferring
// and bringing deferred mail back when it comes due, the pending mail of one recipient, moving
// mail between addresses, and pruning old settled mail.
//
// The unchecked operations are for the system's own callers (the lanes acting as the system, the
// agents' delivery, the wake). Commands reach the checked ones, which take the caller and keep each
// party to what is its own:
//   - claim: the console and the system may claim under any owner; every other caller only under
//     its lease name (`lease_name`), naming no owner, that name or its address;
//   - settle and defer: packages and agents only what their lease name holds (checked in the
//     store's transaction); tasks and command-port clients only what no other owner holds under a
//     lease that still runs; the console and the system anything.
//
// Every operation blocks on the task store (engine callers use orvex_engine::blocking).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/inbox/env.h"
#include "desktop/inbox/inbox.h"
#include "desktop/wm-types/caller.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox.h"

namespace orvex_inbox::inbox {

using rurodi_inbox::inbox::InboxState;
using rurodi_inbox::inbox::NewDelivery;

inline constexpr std::int64_t kLeaseSeconds = 60;
inline constexpr std::int64_t kAttemptLimit = 5;
inline constexpr std::int64_t kKeepDays = 7;
inline constexpr std::uint64_t kKeepPerWorkspace = 10000;

// The lease JSON {"id", "owner", "expiresAt", "attempts"}, or null when the event cannot be
// claimed by `owner`.
Json claim(env::InboxHost& host, std::string_view owner, std::string_view id);
Json claim_recorded(env::InboxHost& host, std::string_view owner, std::string_view id,
                    const std::optional<NewDelivery>& row);
// Whether the lease was renewed (a pending event is claimed without counting an attempt).
std::expected<bool, ApiError> renew(env::InboxHost& host, std::string_view owner, std::string_view id);
// Settles in a final state; `text` is the outcome (done) or the reason. With `holder`, only an
// event that owner holds.
Json settle(env::InboxHost& host, std::string_view id, InboxState state, std::optional<std::string> text,
            std::optional<std::string> holder = std::nullopt);
// Defers until the RFC 3339 time `until`. A settled event is refused: deferring it would deliver it
// again.
Json defer(env::InboxHost& host, std::string_view id, std::string_view until);
// The same for an event `holder` must hold (checked in the deferral's transaction).
Json defer_held(env::InboxHost& host, std::string_view id, std::string_view until, std::optional<std::string> holder);
// Brings the recipient's due deferrals back and hands them on.
void redeliver_due(env::InboxHost& host, std::string_view recipient);
// The recipient's pending events (never "input"), oldest first.
Json pending_for_delivery(env::InboxHost& host, std::string_view recipient);
// The same as a list of the events.
std::expected<std::vector<orvex_json::Value>, ApiError> pending_events_for_delivery(env::InboxHost& host,
                                                                                   std::string_view recipient);
// Moves the pending and deferred mail of `from` to `to`; answers how many moved.
std::expected<std::uint64_t, ApiError> readdress(env::InboxHost& host, std::string_view from, std::string_view to);
// Deletes settled mail older than 7 days and beyond 10000 per workspace; answers how many.
std::expected<std::uint64_t, ApiError> prune(env::InboxHost& host);

// The name a caller's leases are held under: "app:" + the package id for packages and their
// agents, else its address.
std::string lease_name(const orvex_wm_types::caller::Caller& caller);

// The checked entry points of commands.
Json claim_as(env::InboxHost& host, const orvex_wm_types::caller::Caller& caller, std::optional<std::string> owner,
              std::string_view id);
Json settle_as(env::InboxHost& host, const orvex_wm_types::caller::Caller& caller, std::string_view id,
               InboxState state, std::optional<std::string> text);
Json defer_as(env::InboxHost& host, const orvex_wm_types::caller::Caller& caller, std::string_view id,
              std::string_view until);

}  // namespace orvex_inbox::inbox
