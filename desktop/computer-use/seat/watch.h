// The seat watch keeps leases honest while nobody calls a seat command: the person's own input in
// a leased window takes it back from the agent (a pause on a window the seat opened itself, an end
// on any other), windows that close and agents that go away end their leases, the book's time
// limits run once a second, and each leased window keeps a count of its page changes (the page
// epoch). It is also the one place where an ended lease is cleaned up (`finish`): its hand-over
// card, the seat world in its page, the agent's cursor, the seat record and the active-lease
// markers the UI shows.
//
// Reached through the window hooks (`Hooks`), the person-input sink of the native input monitor,
// the two background tasks `start` spawns (the tick and the bus listener) and the plain functions
// below, which the seat commands call.
//
// Locks: the book, `HELD`, `EPOCHS` and the native views' watched map are each held for a few
// synchronous steps, never two at once and never across a wait.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/shared/model/seat.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace orvex_computer_use::seat::watch {

using orvex_host::host::Host;
using Touch = orvex_native_views::person_input::InputKind;

inline constexpr std::string_view kLogTarget = "orvex_computer_use::seat";

// The window hooks of the seat. They hold the host weakly; once it is gone every hook does
// nothing (and navigations are allowed: nothing is left to judge them).
class Hooks final : public orvex_host::hooks::WindowHooks {
 public:
  // The hooks over the host (held weakly), to register with the host's window hook set.
  static std::shared_ptr<Hooks> make(const std::shared_ptr<Host>& host);

  explicit Hooks(std::weak_ptr<Host> host) : host_(std::move(host)) {}

  // The owned-window navigation rule; the seat adds no rule of its own.
  bool allows_navigation(std::string_view window_id, std::string_view url, bool in_popup) override;
  // A page was built: watched when its window is leased.
  void opened(std::string_view window_id) override;
  // The window's leases end, and those of an agent living in it.
  void closed(std::string_view window_id) override;
  // A window a seat looked at has a new page.
  void navigated(std::string_view window_id, std::string_view url) override;

 private:
  std::weak_ptr<Host> host_;
};

// Once, at start-up on the main thread, after the hooks are registered: puts the lease book on
// `clock`, installs the person-input sink on the host's input provenance (when there is one and no
// sink is set yet) and spawns on `engine` the tick (once a second on the book's clock: the book's
// time limits, the agent cursor, every fifth tick the leased windows' web views watched again) and
// the bus listener (an agent whose terminal exited or whose health is "unreachable" is gone). Both
// end when the host is gone.
void start(orvex_engine::Engine& engine, const std::shared_ptr<Host>& host,
           std::shared_ptr<const orvex_clock::Clock> clock);

// ---- a lease's life ----

// A lease just became active with the title the caller gave.
void started(Host& host, const lease::Lease& lease, std::string_view title);
// A lease was just paused, by a hand-over or by the person.
void paused(Host& host, const lease::Lease& lease, bool handover);
// Sweeps the book at now and finishes what it ended.
void sweep(Host& host);
// Cleans up after leases the book ended (those of the list that are ended, in its order).
void finish(Host& host, std::vector<lease::Lease> ended);
// The person pressed, typed or scrolled in a web view of the window: pauses the leases of seats
// that opened it themselves, ends every other active lease on it; answers those it ended.
std::vector<lease::Lease> person_touched(Host& host, std::string_view window, Touch touch);
// The window closed: its leases end ("window_closed"), then those of an agent living in it.
std::vector<lease::Lease> window_closed(Host& host, std::string_view window);
// The agent living in the window went away: its leases end and the windows it opened close.
std::vector<lease::Lease> holder_gone(Host& host, std::string_view window);

// ---- services for the seat commands ----

// One audit record of kind "seat"; a blank note is left out. Never fails.
void audit(Host& host, std::string_view recorder, std::string_view action, std::string_view subject,
           std::string_view outcome, std::string_view note);
// The labels of a seat span: the window, the lease's workspace, the command and its status.
orvex_telemetry::trace::Labels labels(std::string_view window, const std::optional<std::string>& workspace,
                                      std::string_view command, std::string_view status);
// The wait for the person's answer to a lease card ("seat.card"), from `started_at` to now, under
// the current trace when there is one: "granted", "no_answer" or "denied".
void span_card(const orvex_desktop_permissions::PermissionRequest& card, const std::optional<std::string>& workspace,
               orvex_telemetry::trace::Instant started_at, const seams::Outcome& outcome);
// "seat.snapshot" (status "taken") and a seat command's span (status "ok"), open until dropped.
orvex_telemetry::trace::SpanGuard snapshot_span(const lease::Lease& lease);
orvex_telemetry::trace::SpanGuard call_span(const lease::Lease& lease, std::string_view name);

// What a snapshot measured; a missing value prints as null.
struct Snapped {
  std::optional<double> css_width;
  std::optional<double> css_height;
  std::optional<std::uint64_t> page_epoch;
};
// The "snapshot" audit record: "ok:<w>x<h>:epoch <n>", or the error text.
void snapped(Host& host, const lease::Lease& lease, const std::expected<Snapped, std::string>& result);

// The page epoch of the window: 1 for a window first seen, one more whenever its URL changed.
std::uint64_t page_epoch(std::string_view window, std::string_view url);
// As `page_epoch`, but the page changed even if its URL did not: always one more.
std::uint64_t new_page(std::string_view window, std::string_view url);

// Watches every web view of the window for the person's input, on the main thread (not waited for).
void watch_webviews(Host& host, std::string_view window);
// The active leases as the UI marks them, in book order.
std::vector<orvex_desktop_model::seat::SeatMarker> active_markers();
// Emits "seat.leases" with the active markers.
void publish_markers(Host& host);
// The top-level window of `window` when it carries an active lease.
std::optional<std::string> leased_window_of(Host& host, std::string_view window);
// A page was built in some window: watched when that window is leased.
void page_built(Host& host, std::string_view window);

}  // namespace orvex_computer_use::seat::watch
