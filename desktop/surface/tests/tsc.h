// Type-checking declaration texts with the TypeScript compiler the project pins.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_TSC
#error "ORVEX_TSC must name the TypeScript compiler"
#endif

namespace orvex_surface::testing_tsc {

// The compiler's output for `declarations` as wm.d.ts, with `use` as a script beside it when it is
// not empty; empty when everything checks strictly.
inline std::string compile(const orvex_testing::TempDir& dir, const std::string& declarations, std::string_view use) {
  std::ofstream(dir.path() / "wm.d.ts") << declarations;
  std::string files = orvex_testing::shell_quoted((dir.path() / "wm.d.ts").string());
  if (!use.empty()) {
    std::ofstream(dir.path() / "use.ts") << use;
    files += " " + orvex_testing::shell_quoted((dir.path() / "use.ts").string());
  }
  const auto out = orvex_testing::run_capture("node " + orvex_testing::shell_quoted(ORVEX_TSC) +
                                              " --noEmit --strict --target es2020 --lib es2020 " + files + " 2>&1 || true");
  return out.value_or("the compiler did not run");
}

}  // namespace orvex_surface::testing_tsc
