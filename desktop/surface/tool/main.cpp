// Prints the `wm` declarations: the full text (what orvex-runtime/wm.d.ts carries) or, with
// --compact, the text the models' prompts carry.
#include <cstdio>
#include <string>
#include <string_view>

#include "desktop/surface/builtin.h"
#include "desktop/surface/generate.h"

int main(int argc, char** argv) {
  const bool compact = argc > 1 && std::string_view(argv[1]) == "--compact";
  if (argc > 2 || (argc == 2 && !compact)) {
    std::fputs("usage: orvex-wm-dts [--compact]\n", stderr);
    return 2;
  }
  for (const std::string& problem : orvex_surface::builtin_problems()) std::fprintf(stderr, "%s\n", problem.c_str());
  const std::string text = orvex_surface::generate::render(orvex_surface::builtin(), compact);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
