// Uploads through a seat: the files a seat may put into a page's file field, and the person's
// approval for the site. Files go only from the folders the caller may hand over (the leaves'
// `seat_file` check, made on each file's real path), and only after the person allowed the
// upload on a card, once or standing for this window or this whole workspace until the program
// quits. The `file` action (step_file.cpp) runs the card, the picker and the outcome; this module
// holds the pieces it is built from.
//
// Standing approvals are literal grants of `kCapability` in the consent store, reached through
// the computer leaves; their literal is the lease's workspace id (or none).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/actions.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat::upload {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

// The capability of the upload card and of the approvals remembered from it.
inline constexpr std::string_view kCapability = "agent:fileUpload";
// The error code a refusal of `checked` is answered with.
inline constexpr std::string_view kRefusedCode = "invalid_args";
// How many file names the short list shows.
inline constexpr std::size_t kNamesShown = 5;

// The files the caller may offer, each as the folder check answers it, or the first refusal.
// Every path is first taken at its real path (every link followed, no "." or ".."): a path that
// is not absolute or does not lead to an existing file, and a folder, are refused here, naming
// the path; the real path then goes to the leaves' `seat_file` with the caller and the workspace.
std::expected<std::vector<std::string>, std::string> checked(orvex_host::host::Host& host,
                                                             const orvex_wm_types::caller::Caller& caller,
                                                             const std::optional<std::string>& workspace,
                                                             const std::vector<std::string>& paths);

// The text after a path's last "/" (the whole path without one).
std::string file_name(std::string_view path);
// The names of the first five paths joined with ", ", then " and <n> more" for the others.
std::string names(const std::vector<std::string>& paths);

// The card that asks the person to let the seat upload `paths` to `site`. `own_window` is the
// seat's own window; the card is shown over it, else over the target window.
PermissionRequest card(std::string_view seat_name, std::string_view seat_address, std::string_view window_id,
                       std::string_view window_title, std::string_view site, const std::vector<std::string>& paths,
                       const std::optional<std::string>& own_window);

// The subjects of standing approvals for this window and for the lease's workspace.
std::string window_subject(std::string_view address, std::string_view site, std::string_view window_id);
std::string workspace_subject(std::string_view address, std::string_view site, std::string_view workspace_id);

// Whether an approval given earlier covers uploads to `site` from this lease: this window's, then
// (when the lease has a workspace) the workspace's.
bool held(const act::Ctx& ctx, std::string_view site);
// Keeps the person's choice: a workspace grant for the workspace scope when the lease has a
// workspace; a grant for this window until the program quits for session, persistent, and the
// workspace scope without a workspace; nothing for once or no scope.
void remember(const act::Ctx& ctx, std::string_view site, std::optional<PermissionScope> scope);

// The upload target as the seat script takes it: {"ref"} for an element reference, {"x", "y"}
// for a point (an image point is handed over as its numbers; the step turns it into CSS pixels
// first).
orvex_json::Value target_json(const actions::Target& target);

}  // namespace orvex_computer_use::seat::upload
