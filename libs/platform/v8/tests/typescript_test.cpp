// The transpiler's machinery: what it answers when the compiler does not load, or throws. What the
// real compiler makes of scripts is checked where code mode uses it (desktop/codemode/tests).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/v8/typescript.h"
#include "libs/testing/env.h"

namespace orvex_v8::typescript {
namespace {

TEST(TypeScript, CompilerPathIsTheBuildsCopyUnlessTheEnvironmentNamesOne) {
  const orvex_testing::SavedEnv saved({"ORVEX_TYPESCRIPT_JS"});
  ::unsetenv("ORVEX_TYPESCRIPT_JS");
  const std::filesystem::path built = compiler_path();
  EXPECT_EQ(built.filename(), "typescript.js");
  EXPECT_TRUE(std::filesystem::is_regular_file(built)) << built;

  ::setenv("ORVEX_TYPESCRIPT_JS", "", 1);
  EXPECT_EQ(compiler_path(), built);
  ::setenv("ORVEX_TYPESCRIPT_JS", "/opt/orvex/typescript.js", 1);
  EXPECT_EQ(compiler_path(), "/opt/orvex/typescript.js");
}

// A compiler that does not load makes every transpile answer why, and nothing crashes.
TEST(TypeScript, ACompilerThatDoesNotLoadAnswersEveryCallWithWhy) {
  struct Case {
    const char* compiler;
    const char* error;
  };
  const Case cases[] = {
      {"throw new Error('half a file')", "the TypeScript compiler ts.js did not load: Error: half a file"},
      {"var ts = {", "the TypeScript compiler ts.js did not load: SyntaxError: Unexpected end of input"},
      {"var typescript = {};", "the TypeScript compiler ts.js defines no `ts`"},
      {"var ts = {};",
       "the TypeScript compiler ts.js lacks what transpiling needs: TypeError: Cannot read properties of undefined "
       "(reading 'ES2022')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler);
    Transpiler transpiler(c.compiler, "ts.js");
    for (int call = 0; call < 2; ++call) {
      const auto out = transpiler.transpile("let a = 1;", "script.ts");
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, ErrorKind::unavailable);
      EXPECT_EQ(out.error().message, c.error);
    }
  }
}

// When the compiler throws, that call fails with the exception's text and the next one is served.
TEST(TypeScript, ACompilerThatThrowsFailsThatCallOnly) {
  Transpiler transpiler(R"js(
    var ts = {
      ScriptTarget: {}, ModuleKind: {}, JSDocParsingMode: {}, DiagnosticCategory: {},
      transpileModule(source) {
        if (source === "boom") throw new Error("Debug Failure. False expression.");
        return { outputText: source.toUpperCase(), diagnostics: [] };
      },
    };)js",
                        "fake.js");
  const auto thrown = transpiler.transpile("boom", "script.ts");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, ErrorKind::failed);
  EXPECT_EQ(thrown.error().message, "Error: Debug Failure. False expression.");
  EXPECT_EQ(transpiler.transpile("ok ü", "script.ts"), "OK Ü");
}

}  // namespace
}  // namespace orvex_v8::typescript
