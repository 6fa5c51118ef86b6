#include <string>

#include "desktop/tools/install.h"

namespace orvex_tools::install {

Checks default_checks() {
  return Checks{
      .code_signature =
          [](const std::filesystem::path&) -> std::expected<registry::SignatureKind, std::string> {
        return std::unexpected(std::string("Linux programs carry no code signature"));
      },
      .foreign_arch_runs = [] { return false; },
  };
}

}  // namespace orvex_tools::install
