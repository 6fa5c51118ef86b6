// The renderings are TypeScript: the compiler the project pins checks them strictly, together with
// a script that uses the surface as an agent would, so that a declaration that cannot be used
// fails here.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/surface/generate.h"
#include "desktop/surface/tests/fixture.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_TSC
#error "ORVEX_TSC must name the TypeScript compiler"
#endif

namespace orvex_surface {
namespace {

// A script's use of the fixture surface: calls with the declared arguments, declared fields read.
constexpr std::string_view kUse = R"(
async function agent(): Promise<void> {
  await wm.sleep(10);
  const windows = await wm.window.list();
  const first: string = windows[0].id;
  const clicked = await wm.computer.app.click({ app: first });
  const ok: boolean = clicked.ok;
  await wm.browser.comment.add(ok ? "yes" : "no");
}
agent();
)";

// The compiler's output for the files, empty when they check.
std::string compile(const orvex_testing::TempDir& dir, const std::string& declarations, bool with_use) {
  std::ofstream(dir.path() / "wm.d.ts") << declarations;
  std::string files = orvex_testing::shell_quoted((dir.path() / "wm.d.ts").string());
  if (with_use) {
    std::ofstream(dir.path() / "use.ts") << kUse;
    files += " " + orvex_testing::shell_quoted((dir.path() / "use.ts").string());
  }
  const auto out = orvex_testing::run_capture("node " + orvex_testing::shell_quoted(ORVEX_TSC) +
                                              " --noEmit --strict --target es2020 --lib es2020 " + files + " 2>&1 || true");
  return out.value_or("the compiler did not run");
}

TEST(TypeScript, BothRenderingsCheckStrictly) {
  orvex_testing::TempDir dir("orvex-surface-ts");
  const Surface surface = testing_surface::fixture();
  EXPECT_EQ(compile(dir, generate::render(surface, false), true), "");
  EXPECT_EQ(compile(dir, generate::render(surface, true), false), "");
}

TEST(TypeScript, TheCheckCatchesAnUnusableDeclaration) {
  orvex_testing::TempDir dir("orvex-surface-ts");
  // A reply type nobody declared.
  std::string text = generate::render(testing_surface::fixture(), false);
  text.replace(text.find("Promise<AppClickResult>"), 23, "Promise<Missing>");
  EXPECT_NE(compile(dir, text, true).find("Cannot find name 'Missing'"), std::string::npos);
}

}  // namespace
}  // namespace orvex_surface
