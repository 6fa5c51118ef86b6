// The sidecar's diagnostic lines: one text line each, without its line end, to whoever logs them
// (standard error in the program, a list in tests).
#pragma once

#include <functional>
#include <string_view>

namespace orvex_stt_sidecar {

using Log = std::function<void(std::string_view line)>;

// Writes the line and a line feed to standard error in one write.
void to_standard_error(std::string_view line);

}  // namespace orvex_stt_sidecar
