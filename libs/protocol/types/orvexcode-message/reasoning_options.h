// Checking a requested reasoning-effort slug by the rule of declared inference options.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvexcode_message::reasoning_options {

// Succeeds when `slug` would pass as the only declared reasoning effort of a model; otherwise
// answers the declared-options error text.
std::expected<void, std::string> validate_effort(std::string_view slug);

}  // namespace orvexcode_message::reasoning_options
