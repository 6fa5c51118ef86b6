// The evaluation of scripts in pages: the envelope that makes a script's last expression the
// answer and any thrown value a structured error, and the reading of the page's answer.
#pragma once

#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views::webkit_eval {

// The script as a function body whose value is returned (`as_repl_source`), inside
// "(() => { try { const v = (function() { " ... " })(); return { ok: true, value: v === undefined ?
// null : v }; } catch (e) { return { ok: false, error: String(e) }; } })()".
std::string envelope(std::string_view script);

// The text the page runs: "JSON.stringify(" + envelope + ")", so that the page answers one JSON
// text. A script that does not compile, or whose value has no JSON form (a cycle), throws outside
// the envelope's try: the page then answers nothing.
std::string evaluation_text(std::string_view script);

// Reads the page's answer: the script's value (null when "value" is missing); "script_error" with
// the thrown value's text ("unknown page error" when it is not a string); "browser_error"
// "eval returned non-JSON: " + the reader's error; "browser_error" "malformed eval result" when
// "ok" is missing or not a boolean.
orvex_wm_types::error::Result<orvex_json::Value> parse(std::string_view answer);

// The answer of an evaluation that waited its ten seconds in vain.
orvex_wm_types::error::ApiError timed_out();

}  // namespace orvex_native_views::webkit_eval
