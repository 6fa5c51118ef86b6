// The renderings are TypeScript: the compiler the project pins checks them strictly, together with
// a script that uses the surface as an agent would, so that a declaration that cannot be used
// fails here.
#include <string>

#include <gtest/gtest.h>

#include "desktop/surface/generate.h"
#include "desktop/surface/tests/fixture.h"
#include "desktop/surface/tests/tsc.h"

namespace orvex_surface {
namespace {

using testing_tsc::compile;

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

TEST(TypeScript, BothRenderingsCheckStrictly) {
  orvex_testing::TempDir dir("orvex-surface-ts");
  const Surface surface = testing_surface::fixture();
  EXPECT_EQ(compile(dir, generate::render(surface, false), kUse), "");
  EXPECT_EQ(compile(dir, generate::render(surface, true), ""), "");
}

TEST(TypeScript, TheCheckCatchesAnUnusableDeclaration) {
  orvex_testing::TempDir dir("orvex-surface-ts");
  // A reply type nobody declared.
  std::string text = generate::render(testing_surface::fixture(), false);
  text.replace(text.find("Promise<AppClickResult>"), 23, "Promise<Missing>");
  EXPECT_NE(compile(dir, text, kUse).find("Cannot find name 'Missing'"), std::string::npos);
}

}  // namespace
}  // namespace orvex_surface
