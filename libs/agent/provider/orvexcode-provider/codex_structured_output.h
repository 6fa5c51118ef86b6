// The "text" block of a Codex Responses request: the structured-output format asked for through
// the provider option "response_format", checked before anything is sent.
#pragma once

#include <expected>
#include <optional>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/json/value.h"

namespace orvexcode_provider::codex::structured_output {

// Nothing when the provider options are absent, not an object or hold no "response_format".
// {"type":"text"} and {"type":"json_object"} (that member alone) are wrapped unchanged as
// {"format": …}; {"type":"json_schema","json_schema":{…}} becomes {"format": the schema object's
// members in their order, then "type":"json_schema"}, the schema object holding only "name" (1 to
// 64 ASCII letters, digits, "_" or "-"), "schema" (an object, required), "strict" (a boolean) and
// "description" (a string). Anything else is `InvalidResponse` "Invalid or unsupported
// response_format".
std::expected<std::optional<orvex_json::Value>, error::ProviderError> text_config(
    const std::optional<orvex_json::Value>& provider_options);

}  // namespace orvexcode_provider::codex::structured_output
