#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/diagnostics/stalls.h"

#include <cstdlib>

#include "libs/platform/fs/file.h"

namespace orvex_diagnostics {

void attach(const std::filesystem::path& settings_file) {
  const std::filesystem::path folder = diagnostics_folder(settings_file);
  // The folder of our own is made private; one the person named is kept as it is.
  const char* named = std::getenv("VAVOVEZ_ER_DIAGNOSTICS");
  (void)orvex_fs::ensure_private_folder(folder, named != nullptr && *named != '\0' ? orvex_fs::ExistingFolder::keep
                                                                                  : orvex_fs::ExistingFolder::tighten);
  stalls::stalls().ring().attach(folder);
  mail::ring().attach(folder);
  health::ring().attach(folder);
}

}  // namespace orvex_diagnostics
