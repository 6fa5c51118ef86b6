// The window manager's overlay web views besides the windows: five made on first use (and made
// ahead of use, one at a time, a short while after the desktop page is ready) and the furniture
// made once after the desktop page's first frame (the pill and the full-window effects and cursor
// overlays). Where each overlay sits after it exists belongs to its panel.
#pragma once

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

// The spec of one of the five lazy overlays; none for any other label.
std::optional<Spec> spec(std::string_view label);
// Whether the overlay exists now, made here when needed. On the main thread nothing is made: the
// creation is handed to a worker (one per label) and `reapply` brings the overlay to its panel's
// state once made, so the caller gets it on a later call.
bool ensure(orvex_host::host::Host& host, std::string_view label);
struct Created {
  bool exists = false;  // the overlay's view exists after the call
  bool made = false;    // this call made it
};
Created create(orvex_host::host::Host& host, const Spec& spec);
// Brings a newly made overlay to what its panel wants: shown, placed, stacked and focused.
void reapply(orvex_host::host::Host& host, std::string_view label);
void release_hand_off(std::string_view label);
// A page reported itself ready ("ui_ready").
void page_ready(orvex_host::host::Host& host, std::string_view label);

}  // namespace lazy_overlays

namespace furniture {

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::furniture";

void after_first_frame(orvex_host::host::Host& host);
void fallback(orvex_host::host::Host& host);
void make(orvex_host::host::Host& host);
void add_pill(orvex_host::host::Host& host);
void add_overlays(orvex_host::host::Host& host);

}  // namespace furniture

}  // namespace orvex_windows::windows
