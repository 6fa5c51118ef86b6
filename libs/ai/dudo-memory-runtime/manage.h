// Names of memories as the person gives them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dudo_memory_runtime::manage {

inline constexpr std::string_view kInvalidName = "Enter a memory name between 1 and 80 characters";

// The name without Unicode white space at either end, when it then has 1 to 80 characters
// (Unicode scalar values) and no control character (category Cc); else `kInvalidName`. The name
// must be valid UTF-8.
std::expected<std::string, std::string> valid_name(std::string_view name);

}  // namespace dudo_memory_runtime::manage
