// Handing a leased window to the person: a seat that meets a step that is the person's (a login,
// a payment, a captcha) pauses its lease and shows a card saying what is asked; when the person
// presses Done or Decline, or the card's time runs out, the lease goes back to the seat. Here are
// the pieces the hand-over command is built from: the card's time limit, which leases may be
// handed over, the card, how a waiting card is known as a lease's own, and giving the lease back.
#pragma once

#include <chrono>
#include <string_view>

#include "desktop/computer-use/seat/api.h"

namespace orvex_computer_use::seat::handover {

using api::ApiError;
using api::Caller;
using api::Host;
using api::PermissionRequest;
using api::Requester;
using api::Result;

inline constexpr std::chrono::seconds kDefaultTimeout{300};
inline constexpr std::chrono::seconds kShortestTimeout{30};
inline constexpr std::chrono::seconds kLongestTimeout{900};
// Longer reasons are cut to this many characters, the last being "…".
inline constexpr std::size_t kShownReason = 160;

// "timeoutSec": 300 s when absent or null; else a finite number above 0, rounded to whole seconds
// (halves away from zero) and kept within 30 and 900 s.
Result<std::chrono::seconds> timeout_of(const orvex_json::Value& args);
// The seat's own lease when it may be handed over now: active, or paused by the person.
Result<lease::Lease> handable(const Requester& requester, std::string_view lease_id);
// The hand-over card. `title` is the window's title as the person sees it, `workspace` the
// workspace's name; `opened_by_seat` adds the mark the seat's own window carries.
PermissionRequest card(const Requester& requester, const lease::Lease& lease, std::string_view title,
                       std::string_view workspace, std::string_view reason, bool opened_by_seat);
// The reason on one line, cut to `kShownReason` characters.
std::string shortened(std::string_view reason);
// Whether a waiting card is this lease's hand-over card.
bool is_card_of(const PermissionRequest& request, const lease::Lease& lease);
// Gives a lease paused for the hand-over back to its seat, whatever the person answered.
Result<lease::Lease> back(Host& host, std::string_view lease_id);

}  // namespace orvex_computer_use::seat::handover
