// Canonical JSON of the conversation records: the one canonical text of the JSON layer, whose
// rules (keys by UTF-8 bytes, numbers as held, the fixed escapes) content addresses and input
// fingerprints hash. See libs/platform/json/canonical.h.
#pragma once

#include "libs/platform/json/canonical.h"

namespace orvexcode_protocol::json_value {

using orvex_json::canonical_json;

}  // namespace orvexcode_protocol::json_value
