// orvex-desktop: the desktop program. "--version" prints which build it is; without arguments it
// starts the workbench, and "--remote-control" starts it with its remote control on (the start-up
// reads the flag itself).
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
  return orvex_desktop::main();
}
