#include "desktop/stt-sidecar/diagnostics.h"

#include <unistd.h>

#include "libs/platform/fs/file.h"

namespace orvex_stt_sidecar {

void to_standard_error(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  (void)orvex_fs::write_all(STDERR_FILENO, whole);
}

std::string Error::chain() const {
  std::string out = message;
  for (const std::string& cause : causes) out += ": " + cause;
  return out;
}

std::string Error::fatal() const {
  std::string out = "Error: " + message + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += causes.size() == 1 ? "    " : "    " + std::to_string(i) + ": ";
    out += causes[i] + "\n";
  }
  return out;
}

}  // namespace orvex_stt_sidecar
