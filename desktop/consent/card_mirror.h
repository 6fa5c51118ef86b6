// Inbox copies of the cards that wait for the person, so that a waiting card is also an unread
// item of the person's inbox, and the start-up step that settles the copies a previous run left.
//
// Question cards use kind "ask" with label "ask"; permission requests kind "permission_request"
// with label "permission". A failure here never fails the card: it is one line on standard error
// ("[orvex-desktop] " ...) and the card goes on without its copy.
#pragma once

#include <memory>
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

// Settles one copy (done, or failed) with the outcome text; nothing without a core or an id. Its
// result is ignored, as every settle of a copy: the card's own outcome never depends on it.
orvex_engine::Task<void> settle(std::shared_ptr<workbench::Workbench> core, std::optional<std::string> id, bool done,
                                std::string outcome);
// The same, run in the background on `engine`, for answers given outside a task.
void settle_later(orvex_engine::Engine* engine, std::shared_ptr<workbench::Workbench> core,
                  std::optional<std::string> id, bool done, std::string outcome);

}  // namespace orvex_consent::mirror
