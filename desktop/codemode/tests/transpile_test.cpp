// Scripts through the real esbuild, and what they do when the runtime layer (V8 10.2)
// runs the result the way code mode does: as the body of an async function in a classic script.
#include "desktop/codemode/transpile.h"

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/platform/v8/ops.h"
#include "libs/platform/v8/runtime.h"
#include "libs/platform/esbuild/transform.h"

namespace orvex_codemode_host::codemode::transpile {
namespace {

constexpr std::string_view kScript = "file:///orvex-desktop/script.ts";

// The error text, or the emitted text marked as such, so that a wrong answer shows what it was.
std::string error_of(const std::expected<std::string, std::string>& answer) {
  return answer ? "(transpiled) " + *answer : answer.error();
}

// Runs `js` on the runtime layer inside the wrapper code mode puts around a script, and answers
// the JSON of what its body returned, the text of what it threw, or the runtime's error text (when
// the wrapped text does not compile).
std::string run_as_script_body(const std::string& js) {
  auto reported = std::make_shared<std::string>("(nothing reported)");
  auto report = [reported](orvex_v8::OpArgs& args) -> orvex_v8::OpResult {
    auto text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    *reported = std::move(*text);
    return orvex_v8::Undefined{};
  };
  orvex_v8::Extension extension{.name = "report", .ops = {orvex_v8::Op::sync("op_report", report)}, .scripts = {}};
  auto runtime = orvex_v8::Runtime::create({.extensions = {std::move(extension)}});
  if (!runtime) return runtime.error();
  const std::string wrapped = "(async () => {\n" + js +
                              "\n})().then((v) => __ops.op_report(JSON.stringify(v === undefined ? null : v)),"
                              " (e) => __ops.op_report(String(e)));";
  auto ran = (*runtime)->execute_script("<wm:script>", wrapped);
  if (ran) ran = (*runtime)->run_event_loop();
  return ran ? *reported : ran.error();
}

// TypeScript's own syntax runs once its types are gone; what V8 10.2 runs is ES2022.
TEST(Transpile, ScriptsRunAsTheBodyOfAnAsyncFunction) {
  struct Case {
    const char* name;
    const char* source;
    const char* value;
  };
  const Case cases[] = {
      {"annotations, generics, casts",
       "function add<T extends number>(a: T, b: T): number { return a + b; }\n"
       "const n = add<number>(1, 2) as unknown as number;\n"
       "const m: number | undefined = n satisfies number;\n"
       "return m! * 2;",
       "6"},
      {"interfaces, type aliases, declarations",
       "interface Row { id: number; name?: string }\ntype Rows = Row[];\ndeclare const wm: unknown;\n"
       "const rows: Rows = [{ id: 1 }, { id: 2, name: 'b' }];\nreturn rows.map((r: Row) => r.name ?? r.id);",
       "[1,\"b\"]"},
      {"enums and const enums",
       "enum Color { Red = 1, Green }\nconst enum Size { S = 's', M = 'm' }\n"
       "return [Color.Green, Color[1], Size.M];",
       "[2,\"Red\",\"m\"]"},
      {"classes with parameter properties and ES2022 members",
       "class Counter {\n  #count = 0;\n  static made = 0;\n  static { Counter.made = 10; }\n"
       "  constructor(private readonly step: number) {}\n  tick(): number { return this.#count += this.step; }\n}\n"
       "const c = new Counter(5);\nc.tick();\nreturn [c.tick(), Counter.made];",
       "[10,10]"},
      {"top-level await and return",
       "const got = await Promise.resolve(41);\nfor await (const x of [Promise.resolve(1)]) { if (x !== 1) throw x; }\n"
       "return got + 1;",
       "42"},
      {"a return in the middle", "if (true) {\n  return 'early';\n}\nreturn 'late';", "\"early\""},
      {"no return", "const a: string = 'x';", "null"},
      {"text beyond ASCII stays as written", "const gr\xc3\xbc\xc3\x9f" "e: string = '\xe2\x9c\x93';\nreturn gr\xc3\xbc\xc3\x9f" "e;",
       "\"\xe2\x9c\x93\""},
      {"an error thrown at the top", "throw new TypeError('no such window');", "TypeError: no such window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto js = transpile_typescript_with_specifier(c.source, kScript);
    ASSERT_TRUE(js) << js.error();
    EXPECT_EQ(js->find("export"), std::string::npos) << *js;
    EXPECT_EQ(run_as_script_body(*js), c.value) << *js;
  }
}

// A script is the body of a function, not a module: what TypeScript allows only at a module's top
// level does not parse.
TEST(Transpile, ModuleSyntaxIsRefused) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"export const a: number = 1;\nreturn a;",
       "TypeScript parse error: Unexpected \"export\" at file:///orvex-desktop/script.ts:1:1"},
      {"const a = 1;\nimport type { Shape } from './shapes';",
       "TypeScript parse error: Unexpected \"type\" at file:///orvex-desktop/script.ts:2:8"},
      {"namespace Util { export const one = 1; }",
       "TypeScript parse error: Expected \";\" but found \"Util\" at file:///orvex-desktop/script.ts:1:11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(error_of(transpile_typescript_with_specifier(c.source, kScript)), c.error);
  }
}

TEST(Transpile, SyntaxErrorsAnswerTheFirstDiagnosticAndWhereItIs) {
  struct Case {
    const char* source;
    std::string_view specifier;
    const char* error;
  };
  const Case cases[] = {
      {"const x = ;\nlet y: = 2;", kScript,
       "TypeScript parse error: Unexpected \";\" at file:///orvex-desktop/script.ts:1:11"},
      // An error at the end of the text is placed after its last character.
      {"const a = 1;\n\n  function f( {\n", "file:///orvex-desktop/bootstrap.ts",
       "TypeScript parse error: Unexpected end of file at file:///orvex-desktop/bootstrap.ts:4:1"},
      {"if (a) {", kScript, "TypeScript parse error: Unexpected end of file at file:///orvex-desktop/script.ts:1:9"},
      // The specifier is read as a URL: the text names its serialised form.
      {"let s = 'open", "FILE:///Orvex-Desktop/a%20b.ts",
       "TypeScript parse error: Unterminated string literal at file:///Orvex-Desktop/a%20b.ts:1:14"},
      // The extension picks the language: JSX only in .tsx.
      {"const e = <div/>;", kScript, "TypeScript parse error: Expected \">\" but found \"/\" at file:///orvex-desktop/script.ts:1:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(error_of(transpile_typescript_with_specifier(c.source, c.specifier)), c.error);
  }
  EXPECT_TRUE(transpile_typescript_with_specifier("const e = <div/>;", "file:///x.tsx"));
}

TEST(Transpile, AnInvalidSpecifierIsRefusedBeforeTranspiling) {
  struct Case {
    const char* specifier;
    const char* error;
  };
  const Case cases[] = {
      {"script.ts", "failed to create TypeScript specifier: relative URL without a base"},
      {"", "failed to create TypeScript specifier: relative URL without a base"},
      {"http://[::1/script.ts", "failed to create TypeScript specifier: invalid IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specifier);
    EXPECT_EQ(error_of(transpile_typescript_with_specifier("return 1;", c.specifier)), c.error);
  }
}

// The process's esbuild service is started on first use, so this runs in a fresh process: while
// the binary cannot be started every call says so.
TEST(Transpile, AMissingEsbuildIsAnErrorOnEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs again in the child process, so the path is a fixed one that cannot exist.
  const std::string missing = "/nonexistent-orvex/esbuild";
  EXPECT_EXIT(
      {
        ::setenv("ORVEX_ESBUILD", missing.c_str(), 1);
        const auto first = transpile_typescript_with_specifier("return 1;", kScript);
        const auto second = transpile_typescript_with_specifier("return 1;", kScript);
        fmt::print(stderr, "[{}] [{}]\n", error_of(first), error_of(second));
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      fmt::format("\\[TypeScript transpile error: cannot start {0}: No such file or directory\\] "
                  "\\[TypeScript transpile error: cannot start {0}: No such file or directory\\]",
                  missing));
}

// Callers on several threads share the one esbuild service, and each gets the answer to its own script.
TEST(Transpile, ThreadsTranspileAtOnceAndEachGetsItsOwnAnswer) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answers, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto js = transpile_typescript_with_specifier(fmt::format("return {} as number;", t * 1000 + i + 1), kScript);
        answers[t].push_back(js.value_or(js.error()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answers[t][i], fmt::format("  return {};\n", t * 1000 + i + 1));
  }
}

}  // namespace
}  // namespace orvex_codemode_host::codemode::transpile
