// The window manager's overlay web views besides the windows: five made on first use (and made
// ahead of use, one at a time, a short while after the desktop page is ready) and the furniture
// made once after the desktop page's first frame (the pill and the full-window effects and cursor
// overlays). Where each overlay sits after it exists belongs to its panel.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

namespace lazy_overlays {

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::lazy_overlays";

// What a lazy overlay is made from: its label, its page query and the name its creation is timed
// under.
struct Spec {
  std::string label;
  std::string query;
  std::string timing;
  friend bool operator==(const Spec&, const Spec&) = default;
};

// What one of the five lazy overlays is made from; none for any other label.
std::optional<Spec> spec(std::string_view label);
// Whether the overlay exists now, made here when needed. On the main thread and on an engine
// worker nothing is made: the creation is handed to the engine's blocking pool (one per label) and
// `reapply` brings the overlay to its panel's state once made, so the caller gets it on a later
// call.
bool ensure(orvex_host::host::Host& host, std::string_view label);
struct Created {
  bool exists = false;  // the overlay's view exists after the call
  bool made = false;    // this call made it
};
Created create(orvex_host::host::Host& host, const Spec& spec);
// Brings a newly made overlay to what its panel wants: shown, placed, stacked and focused.
void reapply(orvex_host::host::Host& host, std::string_view label);
void release_hand_off(std::string_view label);
// A page reported itself ready ("ui_ready"). "host-ui": the lazy overlays are made ahead of use,
// once per process, 2 s later and 300 ms apart (on the registry's clock). "wm-palette" and
// "wm-textbar" while their panel is open: 300 ms later the page is told it is open.
void page_ready(orvex_host::host::Host& host, std::string_view label);

// The hand-offs, pre-warming and delayed page events started here and not yet ended, for tests
// that wait for them.
std::size_t tasks_running();
// Forgets that pre-warming started and every hand-off (tests only).
void reset_for_tests();

}  // namespace lazy_overlays

namespace furniture {

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::furniture";

inline constexpr std::chrono::seconds kFallbackAfter{45};

// The desktop page showed its first frame: the furniture is made.
void after_first_frame(orvex_host::host::Host& host);
// Once at start-up: 45 s later (on the registry's clock) the furniture is made if nothing asked
// for it by then.
void fallback(orvex_host::host::Host& host);
// At most once per process: posts `add_pill`, then `add_overlays`, to the main thread.
void make(orvex_host::host::Host& host);
// Main thread.
void add_pill(orvex_host::host::Host& host);
void add_overlays(orvex_host::host::Host& host);

// The fallback waits and posting threads started here and not yet ended, for tests.
std::size_t tasks_running();
// Forgets that the furniture was asked for (tests only).
void reset_for_tests();

}  // namespace furniture

}  // namespace orvex_windows::windows
