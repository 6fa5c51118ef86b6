// The sidecar's diagnostic lines and errors. A line is one text line without its line end, given
// to whoever logs them (standard error in the program, a list in tests). An error is a message
// with the causes under it, outermost first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_stt_sidecar {

using Log = std::function<void(std::string_view line)>;

// Writes the line and a line feed to standard error in one write.
void to_standard_error(std::string_view line);

struct Error {
  std::string message;
  std::vector<std::string> causes{};

  // The message and each cause, separated by ": " (how log lines show an error).
  std::string chain() const;
  // How a fatal error ends the program: "Error: {message}", then, when there are causes, a blank
  // line, "Caused by:" and the causes indented (numbered when there are several).
  std::string fatal() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace orvex_stt_sidecar
