// The built-in pins of the on-device models as the build compiled them in (model_pins.json beside
// this file).
#pragma once

#include <optional>
#include <string_view>

namespace orvex_speech::models::model_pins {

// The embedded file of that name ("model_pins.json"), or none.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_speech::models::model_pins
