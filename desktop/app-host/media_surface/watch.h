// The click watch of a package window's page, and what its record says when it is asked about a
// press. The watch keeps the page global `window.__orvexClicks` in the content world
// "orvex-gesture" of the package's own window: when the watch was put in, and the times of the
// last press by a person and by a script. An activation may take a press of a person only once,
// and only while it is fresh.
//
// Which presses count as a person's is the host's to say: a press a program posted (through the
// X test extension: xdotool, remote desktops) is answered as a script's, even where the page
// would call it trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::media_surface::watch {

// The content world and user-script name of the click watch.
inline constexpr std::string_view kWorld = "orvex-gesture";
// How long a press by a person stays fresh for an activation.
inline constexpr std::chrono::milliseconds kFresh{5000};

// The click watch, one expression: puts the click record in when the page has none and answers
// false, or answers true and changes nothing when it is there already. Installed as a user script
// of the window and evaluated in its current page, always as this very text.
std::string_view script();

// The presses script for a take flag: the window's `Presses` record as a JSON object; with `take`
// a fresh unused press is marked used in the same evaluation, and a page without a click record
// gets the watch.
std::string presses_script(bool take);

// The answer of `Host::presses` for one window. Times are the page's clock in milliseconds since
// the Unix epoch, 0 meaning never.
struct Presses {
  bool watching = false;         // the page has a click record; when false the rest is 0 and false
  std::uint64_t now = 0;         // the page's clock when asked
  std::uint64_t since = 0;       // when the watch was put into the page
  std::uint64_t trusted = 0;     // the last press by a person
  std::uint64_t synthetic = 0;   // the last press by a script
  std::uint64_t used = 0;        // the trusted time of the last press taken, before this request
  bool taken = false;            // this request took the press
  friend bool operator==(const Presses&, const Presses&) = default;

  // How long ago each happened on the page's clock (0 rather than negative).
  std::uint64_t trusted_age() const noexcept { return now > trusted ? now - trusted : 0; }
  std::uint64_t synthetic_age() const noexcept { return now > synthetic ? now - synthetic : 0; }
  std::uint64_t watched_for() const noexcept { return now > since ? now - since : 0; }
  // A press by a person that no activation has taken, made less than `kFresh` ago.
  bool fresh() const noexcept {
    return trusted > used && trusted_age() < static_cast<std::uint64_t>(kFresh.count());
  }

  // Missing members read as 0 and false.
  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using P = Presses;
    return orvex_json::record<P>("Presses", field("watching", &P::watching, defaulted),
                                 field("now", &P::now, defaulted), field("since", &P::since, defaulted),
                                 field("trusted", &P::trusted, defaulted), field("synthetic", &P::synthetic, defaulted),
                                 field("used", &P::used, defaulted), field("taken", &P::taken, defaulted));
  }
};

// The record from the presses script's answer; none when it does not decode as one (not an
// object, a member of the wrong type, a time that is not an unsigned integer).
std::optional<Presses> decode(orvex_json::Value answer);

// Why an activation was refused.
struct Refusal {
  enum class Reason : std::uint8_t { not_watching, no_click, synthetic, wrong_window, expired, already_used };

  Reason reason = Reason::no_click;
  std::string clicked;         // wrong_window: the window the fresh press was in
  std::uint64_t age_ms = 0;    // expired: how long ago the last press by a person was

  // The reason's word: "not_watching", "no_click", …
  std::string_view name() const noexcept;
  // What the person should know, naming the surface's window `owner` (window ids quoted).
  std::string detail(std::string_view owner) const;
  // The reason, ": " and the detail.
  std::string message(std::string_view owner) const;
};

}  // namespace orvex_app_host::media_surface::watch
