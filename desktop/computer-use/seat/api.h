// What every seat command is built from: reading arguments, finding the seat a caller acts as
// (the requester) and the window it names (the target), the JSON form of a lease, the wording of
// every refusal, the lease card and the approvals the person gave earlier, and the lease changes a
// command makes on a seat's behalf (activate, resume, end, release, revoke). Also the answers of
// "seat.status", "seat.release" and "seat.revoke".
//
// The lease book is reached only through `lease::book()`; its lock is held for a few steps and
// released before anything that waits or calls out (consent store, window registry, event bus).
// `lease_json` takes the lock itself, so it is never called with the lock held.
//
// Messages are written for the agent that reads them and name the agent-side tools a coding
// agent reaches the seat commands through (`browser_lease`, `browser_release`, ...).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat::api {

using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionRequest;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The capability of the lease card and of the approvals remembered from it.
inline constexpr std::string_view kLeaseCapability = "agent:windowLease";
// The capability of a hand-over card.
inline constexpr std::string_view kHandoverCapability = "agent:seatHandover";
inline constexpr std::string_view kLogTarget = "orvex_computer_use::seat";

namespace code {
inline constexpr std::string_view no_seat = "no_seat";
inline constexpr std::string_view no_such_window = "no_such_window";
inline constexpr std::string_view own_window = "own_window";
inline constexpr std::string_view window_not_in_workspace = "window_not_in_workspace";
inline constexpr std::string_view window_leased = "window_leased";
inline constexpr std::string_view already_holding = "already_holding";
inline constexpr std::string_view queue_full = "queue_full";
inline constexpr std::string_view lease_denied_recently = "lease_denied_recently";
inline constexpr std::string_view not_your_lease = "not_your_lease";
inline constexpr std::string_view lease_denied = "lease_denied";
inline constexpr std::string_view handover_pending = "handover_pending";
inline constexpr std::string_view owned_window_limit = "owned_window_limit";
inline constexpr std::string_view window_closed = "window_closed";
}  // namespace code

// The seat a caller acts as.
struct Requester {
  lease::Seat seat;
  std::optional<std::string> workspace;  // of the agent's own window; none for the assistant
  bool is_assistant = false;
  friend bool operator==(const Requester&, const Requester&) = default;
};

// The window a seat names, once it passed the checks of `target`.
struct Target {
  std::string id;  // top level: a tab is turned into the window that hosts it
  std::string title;  // the shown tab title, else the window's title, else the id
  std::optional<std::string> workspace;
  WindowKind kind = WindowKind::Browser;
  friend bool operator==(const Target&, const Target&) = default;
};

// ---- arguments (an absent argument object reads as empty) ----

// The text of `key` when it is a string that is not blank, trimmed; anything else is none.
std::optional<std::string> arg(const orvex_json::Value& args, std::string_view key);
// The same, or "invalid_args" "`<key>` is required".
Result<std::string> need(const orvex_json::Value& args, std::string_view key);
// "mode": none when absent, not a string or blank; "full" or "read" after trimming (case counts);
// any other text is refused.
Result<std::optional<lease::Mode>> mode_arg(const orvex_json::Value& args);
ApiError refusal(std::string_view code, std::string_view message);

// ---- seat and window ----

// The assistant and its tasks share one seat ("system", named as the assistant is now, no window:
// `input::guard::assistant_name`); a coding agent
// (a package-instance caller) is the seat of its instance name, whose own window is the first
// registry window with a package id and that agent; everybody else gets "no_seat".
Result<Requester> requester(Host& host, const Caller& caller);
// The window the seat may lease, or why not.
Result<Target> target(Host& host, const Requester& requester, std::string_view window_id);
// The workspace's name in the settings; the id when the settings do not know it; "no workspace"
// for none.
std::string workspace_name(Host& host, const std::optional<std::string>& workspace_id);

// ---- leases of a seat ----

// The lease, which must exist (live or ended), be this seat's and not be ended.
Result<lease::Lease> owned(const Requester& requester, std::string_view lease_id);
// After a sweep, `owned` and active; stamps its last use so that it does not idle out.
Result<lease::Lease> use_active(Host& host, const Requester& requester, std::string_view lease_id);
// A lease that is no longer what the caller expected.
ApiError gone(std::string_view lease_id);

// ---- errors for a lease ----

ApiError ended_error(const lease::Lease& lease);
ApiError paused_error(const lease::Lease& lease);
ApiError book_refusal(const lease::Refusal& refusal, const Target& target);
ApiError not_owned(std::string_view window_id);

// ---- approvals ----

// Whether the card offers the workspace scope and a workspace approval can cover the window: the
// window belongs to a workspace and is neither a browser window (its tabs change what it shows)
// nor a terminal. A terminal is asked about per window because what a seat types there runs as
// the person's own shell commands; the assistant's seat is the only one that may lease it.
bool offers_workspace(const Target& target);

// The grant an approval the person gave earlier gives: a full approval also covers a read
// request, never the reverse. A workspace approval never covers a browser window nor a terminal.
std::optional<lease::Grant> held_grant(Host& host, const Requester& requester, const Target& target, bool read);
// The lease card.
PermissionRequest card(Host& host, const Requester& requester, const Target& target, std::string_view reason,
                       bool read);
// Records the approval of a session or workspace grant; other grants record nothing.
void remember(Host& host, const Requester& requester, const Target& target, lease::Grant grant, bool read);
// Whether a waiting card is the lease card of that lease.
bool is_lease_card_of(const PermissionRequest& request, const lease::Lease& lease);

// ---- lease changes and answers ----

// Activates an asking lease; `answer` ("card", "grant", "owned") goes to the audit record.
Result<orvex_json::Value> activate(Host& host, const Requester& requester, const Target& target,
                                   std::string_view lease_id, lease::Grant grant, std::string_view answer);
// Gives a paused lease back to its seat (never one handed to the person).
Result<orvex_json::Value> resume(Host& host, const lease::Lease& lease);
Result<orvex_json::Value> end_one(Host& host, std::string_view lease_id, lease::EndReason reason);
// "seat.release".
Result<orvex_json::Value> release(Host& host, const Caller& caller, const orvex_json::Value& args);
// "seat.revoke": the console's only.
Result<orvex_json::Value> revoke(Host& host, const Caller& caller, const orvex_json::Value& args);
// "seat.release" with "close" for a lease that has already ended; `error` is what `owned` said.
Result<orvex_json::Value> close_ended(Host& host, const Requester& requester, std::string_view lease_id,
                                      ApiError error);
// "seat.snapshot": a picture of the leased page (its tab) with its CSS size and the scale that
// turns image points back into page points.
orvex_engine::Task<Result<orvex_json::Value>> snapshot(Host& host, Caller caller, orvex_json::Value args);
// "seat.status".
Result<orvex_json::Value> status(Host& host, const Caller& caller, const orvex_json::Value& args);

// The lease's JSON form; takes the book's lock to count the seats waiting for its window.
orvex_json::Value lease_json(const lease::Lease& lease);
// The same with the waiting count given and times turned into wall time by `millis`.
orvex_json::Value lease_json_at(const lease::Lease& lease, std::size_t waiting, const lease::Millis& millis);

// The book's side of a lease's life (sweep, start, finish, audit, markers, span labels) is the
// seat watch's (watch.h).

}  // namespace orvex_computer_use::seat::api
