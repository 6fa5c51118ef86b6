// Form input and uploads: whether a tab shows a page of the person's own machine (where typing a
// password is allowed), the refusals read from a page's answer when a field or a file input could
// not take what was asked, and the staging of a file's bytes into the page.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity::forms {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// The most base64 characters one staging call carries.
inline constexpr std::size_t kStagePiece = 1048576;

// Whether the tab's address is on a local host (`urls::is_local`); no for an unknown tab or an
// address without a host.
bool on_local_site(Host& host, std::string_view tab_id);

// The refusal of a failed form input on the element `ref`, by the answer's "reason":
// "password" → "password_refused"; "file_input" → "invalid_args" "<ref> is a file input; use
// wm.browser.fileUpload with its ref"; "stale_ref" → `errors::stale_ref`; "no_option" →
// "no_option" "no option of <ref> matches that value; its options are <options as compact JSON>";
// anything else → "not_a_field" "<ref> is a <role, tag or element> and holds no value to set;
// click it with computer instead".
ApiError field_refusal(std::string_view ref, const orvex_json::Value& answer);

// The refusal of a failed upload on the element `ref` ("the target" for a coordinate):
// "not_file_input" → "not_file_input" "<label> is a <<tag>>, not a file input. Find the <input
// type=file> (find({ query: "file upload" })), hidden ones included."; "stale_ref" →
// `errors::stale_ref`; "nothing_at_point" → "invalid_args" "nothing is at that coordinate to drop
// the file on"; anything else → "upload_failed" "the page did not take the files: <answer>".
ApiError files_refusal(std::optional<std::string_view> ref, const orvex_json::Value& answer);

// Moves the bytes into the page under `stage_id`: base64 (standard, padded) in pieces of at most
// `kStagePiece` characters, each one `page::call` of "stage" (empty bytes: one empty piece). The
// first error stops it; pieces sent before it stay in the page.
orvex_engine::Task<std::expected<void, ApiError>> stage(Host& host, std::string window_id, std::string stage_id,
                                                        std::string bytes);

}  // namespace orvex_browser::browser_parity::forms
