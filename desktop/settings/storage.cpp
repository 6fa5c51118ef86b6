#include "desktop/settings/storage.h"

namespace orvex_settings::storage {

std::vector<std::string> build_commands_default() {
  return {"bazel", "bazelisk", "cargo", "just", "rush", "trunk", "make"};
}

}  // namespace orvex_settings::storage
