// Inbox copies of the cards that wait for the person, so that a waiting card is also an unread
// item of the person's inbox, and the start-up step that settles the copies a previous run left.
//
// Question cards use kind "ask" with label "ask"; permission requests kind "permission_request"
// with label "permission". A failure here never fails the card: it is one line on standard error
// ("[orvex-desktop] " ...) and the card goes on without its copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/consent/workbench.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/engine/task.h"

namespace orvex_consent::mirror {

// The outcome a copy left behind by an earlier run is settled with.
inline constexpr std::string_view kExpiredOutcome = "expired (restart)";

// Posts the copy as `sender`; answers the inbox event id of the copy, or none when the post failed
// or the stored event carries no text "id" (then no settle of the copy is attempted later).
orvex_engine::Task<std::optional<std::string>> post(workbench::Workbench& wb, std::string sender,
                                                    orvex_wm_types::post::PostArgs args, std::string label);

// Settles every copy of `kind` still pending as failed with "expired (restart)", in list order.
// A failing settle is ignored and does not stop the others.
orvex_engine::Task<void> reap(workbench::Workbench& wb, std::string kind, std::string label);

}  // namespace orvex_consent::mirror
