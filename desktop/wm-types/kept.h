// What a stored record keeps of a large value.
#pragma once

#include <cstddef>

#include "libs/platform/json/value.h"

namespace orvex_wm_types::answer {

// The value as a stored record keeps it within `bound` bytes of its compact JSON: itself when that
// fits, else {"truncated": true, "bytes": the whole length, "head": the text cut on a character
// boundary at the bound}.
orvex_json::Value kept_within(const orvex_json::Value& v, std::size_t bound);

}  // namespace orvex_wm_types::answer
