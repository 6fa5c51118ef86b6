#include "desktop/stt-sidecar/diagnostics.h"

#include <unistd.h>

#include <string>

#include "libs/platform/fs/file.h"

namespace orvex_stt_sidecar {

void to_standard_error(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  (void)orvex_fs::write_all(STDERR_FILENO, whole);
}

}  // namespace orvex_stt_sidecar
