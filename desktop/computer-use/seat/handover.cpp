#include "desktop/computer-use/seat/handover.h"

#include <cmath>
#include <optional>
#include <string>

#include "desktop/computer-use/seat/watch.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::seat::handover {

namespace {

using lease::Lease;
using lease::LeaseState;
using lease::PauseReason;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;

std::string str(std::string_view text) { return std::string(text); }
std::string in_quotes(std::string_view text) { return "\"" + str(text) + "\""; }

}  // namespace

Result<std::chrono::seconds> timeout_of(const Value& args) {
  const Value* given = args.find("timeoutSec");
  if (given == nullptr || given->is_null()) return kDefaultTimeout;
  const std::optional<double> seconds = given->is_number() ? given->to_f64() : std::nullopt;
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
    return std::unexpected(ApiError(err::invalid_args, "timeoutSec is a number of seconds"));
  }
  // std::round rounds halves away from zero; the limits come before the cast so nothing overflows.
  const double rounded = std::clamp(std::round(*seconds), static_cast<double>(kShortestTimeout.count()),
                                    static_cast<double>(kLongestTimeout.count()));
  return std::chrono::seconds(static_cast<std::int64_t>(rounded));
}

Result<Lease> handable(const Requester& requester, std::string_view lease_id) {
  Result<Lease> found = api::owned(requester, lease_id);
  if (!found) return found;
  switch (found->state) {
    case LeaseState::active:
      return found;
    case LeaseState::paused:
      if (found->pause_reason() == PauseReason::paused_by_person) return found;
      return std::unexpected(ApiError(api::code::handover_pending,
                                      "lease " + str(lease_id) +
                                          " is already handed to the person; wait for that browser_handover to "
                                          "return"));
    default:
      return std::unexpected(ApiError(err::not_leased, "lease " + str(lease_id) + " is " +
                                                           str(lease::word(found->state)) +
                                                           " and not active yet; wait for browser_lease to return"));
  }
}

std::string shortened(std::string_view reason) {
  std::string joined;
  for (std::string_view word : orvex_text::words(reason)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (orvex_text::clip_chars(joined, kShownReason) == joined) return joined;
  return orvex_text::clip_chars(joined, kShownReason - 1);
}

PermissionRequest card(const Requester& requester, const Lease& lease, std::string_view title,
                       std::string_view workspace, std::string_view reason, bool opened_by_seat) {
  const std::string& n = requester.seat.name;
  const std::string private_note = opened_by_seat ? " (the window marked " + in_quotes("private · " + n) + ")" : "";
  PermissionRequest request;
  request.requester = requester.seat.address;
  request.capability = str(api::kHandoverCapability);
  request.subject = "window " + lease.window_id + " " + in_quotes(title) + " in workspace " + str(workspace);
  request.reason = str(reason);
  request.title = n + " needs you in " + in_quotes(title);
  request.suggested_scopes = {orvex_desktop_permissions::PermissionScope::Once};
  request.excludes = n + " asks: " + in_quotes(shortened(reason)) + ". Do it yourself in that window" + private_note +
                     ", then press Done. " + n +
                     " cannot see or use the window until you answer, and never types your passwords. Decline if you "
                     "would rather not.";
  request.window_id = requester.seat.window;
  return request;
}

bool is_card_of(const PermissionRequest& request, const Lease& lease) {
  return request.capability == api::kHandoverCapability && request.requester == lease.seat.address &&
         request.subject.starts_with("window " + lease.window_id + " ");
}

Result<Lease> back(Host& host, std::string_view lease_id) {
  std::optional<Lease> found = lease::book()->get(lease_id);
  if (!found) return std::unexpected(api::gone(lease_id));
  if (found->state == LeaseState::paused && found->pause_reason() == PauseReason::handover) {
    std::optional<Lease> given;
    {
      auto book = lease::book();
      if (Lease* live = book->live(lease_id); live != nullptr && live->state == LeaseState::paused) {
        live->state = LeaseState::active;
        live->paused_at_ms.reset();
        live->last_used_ms = book->now_ms();
        given = *live;
      }
    }
    if (!given) return std::unexpected(api::gone(lease_id));
    watch::audit(host, given->seat.address, "resume", given->window_id, "active", "handover");
    watch::publish_markers(host);
    return std::move(*given);
  }
  if (found->state != LeaseState::ended) return std::move(*found);
  if (found->end_reason() == lease::EndReason::window_closed) {
    return std::unexpected(ApiError(api::code::window_closed,
                                    "window " + found->window_id +
                                        " was closed while it was handed to the person, so lease " + found->id +
                                        " ended. Open a new window with browser_open if you still need the page"));
  }
  return std::unexpected(api::ended_error(*found));
}

}  // namespace orvex_computer_use::seat::handover
