// What each package is doing, as the workbench shows it: its status line, the summary lines of
// its folded widget, its Now-Playing media and the commands of it being run. One record per
// package id, shared by all its instances and kept for the life of the program. Every change
// publishes one "app.activity" event: on the event bus, and to each of the package's windows
// ("wm-frame-<id>", as "wm://event") once the UI runs. Texts are redacted for display when they
// are published; the record keeps them as given.
//
// All synchronous; callable from any task or isolate thread. The activity lock is held only to
// change and copy a record, never while publishing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/running.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/model/ui.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

// The most summary lines kept.
inline constexpr std::size_t kSummaryLines = 6;
// The longest "data:image/" artwork kept, in bytes.
inline constexpr std::size_t kArtworkDataBytes = 0x80000;

// +1 (delta ≥ 1): one more command in flight; a package without a status shows `command`.
// −1 (delta ≤ 0): one fewer, never below 0; the status is cleared once none is left.
void set_in_flight(env::AppsEnv& env, std::string_view package_id, std::int32_t delta,
                   std::optional<std::string_view> command);
// Replaces the status; none (or an empty text) clears it.
void set_status(env::AppsEnv& env, std::string_view package_id, std::optional<std::string> status);
// Replaces the summary, cut to its first 6 lines; none or an empty list clears it.
void set_summary(env::AppsEnv& env, std::string_view package_id, std::optional<std::vector<std::string>> lines);
// Replaces the media; none clears it.
void set_media(env::AppsEnv& env, std::string_view package_id, std::optional<orvex_desktop_model::MediaNow> media);
// The media a package's `setNowPlaying` object describes: none without a non-empty text "title";
// artist and album trimmed (none when empty), artwork kept only for "https://" or a "data:image/"
// text of at most 512 KiB, elapsed and duration only when finite numbers.
std::optional<orvex_desktop_model::MediaNow> media_of(const orvex_json::Value& now_playing);
// The "app.activity" event of that record ({"event", "appId", "busy", "status"?, "summary"?,
// "media"?}), texts redacted.
orvex_desktop_model::events::AppActivity activity_event(env::AppsEnv& env, std::string_view package_id,
                                                        const Activity& record);
// Publishes one event for that record.
void emit_activity(env::AppsEnv& env, std::string_view package_id, const Activity& record);
// The window's package's record published again (when it has one), then the window's agent card.
void replay_activity(env::AppsEnv& env, std::string_view window_id);
// Every record published again, in package id order.
void replay_all_activity(env::AppsEnv& env);

}  // namespace orvex_apps
