// orvex-desktop: the desktop program. "--version" prints which build it is; without arguments it
// starts the workbench, and "--remote-control" starts it with its remote control on (the start-up
// reads the flag itself).
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "desktop/provider/build_identity.h"
#include "desktop/shell/startup/startup.h"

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
  // The web engine paints pages on the processor instead of through GL: each web view then keeps
  // no GL raster state of its own in the web process and in this one, which with every overlay
  // of the workbench open at rest was a third of the program's memory. Set before any thread
  // starts, since the web processes inherit it; one the person set stays as it is.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  return orvex_desktop::main();
}
