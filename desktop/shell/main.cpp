// orvex-desktop: the desktop program. "--version" prints which build it is; without arguments it
// starts the workbench, and "--remote-control" starts it with its remote control on (the start-up
// reads the flag itself).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "desktop/provider/build_identity.h"
#include "desktop/shell/startup/startup.h"

namespace {
bool has_render_node() {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", failed))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const auto identity = orvex_provider::build_identity::BuildIdentity::current(ORVEX_VERSION, std::nullopt);
    fmt::print("{}\n", identity.summary());
    return 0;
  }
  if (argc > 2 || (argc == 2 && std::string_view(argv[1]) != "--remote-control")) {
    fmt::print(stderr, "usage: orvex-desktop [--version | --remote-control]\n");
    return 2;
  }
  // On a machine without a GPU (no render node) the web engine's GL is a software rasterizer, and
  // each web view keeps GL raster state of its own in the web process and in this one: with every
  // overlay of the workbench open at rest that was a third of the program's memory, and painting
  // on the processor directly is cheaper and looks the same. A GPU keeps its GL painting. Set
  // before any thread starts, since the web processes inherit it; one the person set stays.
  if (!has_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  return orvex_desktop::main();
}
