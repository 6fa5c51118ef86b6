// Fetching one URL without a browser window: a plain GET whose every redirect hop is checked
// before it is followed (the fence of a script's fetch and the address rule), the body read as text
// by its charset, an HTML page turned into its readable text unless the caller asks for it raw, and
// the text capped at `maxBytes` on a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::web {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The answer's text when "maxBytes" is not given.
inline constexpr std::size_t kDefaultCap = 400000;

// {"status", "contentType", "text", "truncated"} of the URL fetched for `caller`; "web" "cannot
// fetch <url>: <reason>" or "cannot read the body of <url>: <reason>", or the address rule's or the
// fence's "forbidden".
orvex_engine::Task<Result<orvex_json::Value>> fetch(orvex_host::host::Host& host, orvex_wm_types::caller::Caller caller,
                                                    orvex_wm_types::args::web::FetchArgs args);

// Whether the text begins like an HTML document.
bool looks_like_html(std::string_view text);

// The readable text of an HTML page.
std::string readable_text(std::string_view html);

}  // namespace orvex_browser::web
