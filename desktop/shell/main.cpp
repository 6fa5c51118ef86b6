// orvex-desktop: until the start-up sequence is wired in, the program reports which build it is.
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "desktop/provider/build_identity.h"

int main(int argc, char** argv) {
  const bool version_only = argc == 2 && std::string_view(argv[1]) == "--version";
  if (argc > 1 && !version_only) {
    fmt::print(stderr, "usage: orvex-desktop [--version]\n");
    return 2;
  }
  const auto identity =
      orvex_provider::build_identity::BuildIdentity::current(ORVEX_VERSION, std::nullopt);
  fmt::print("{}\n", identity.summary());
  return 0;
}
