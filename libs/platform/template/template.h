// Text templates with the usual curly-brace syntax, rendered once: a template text and an object
// of variables in, the text or a sentence naming the faulty line out. Templates may come from
// outside (a script can store one), so nothing in one reaches a file, the environment or another
// template, and nesting depth and output size are bounded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_template {

// Renders `source` with the members of `variables` (an object; anything else gives no variables).
// The error is a sentence naming the line, e.g. "line 3: unknown filter `upper`".
std::expected<std::string, std::string> render(std::string_view source, const orvex_json::Value& variables);

}  // namespace orvex_template
