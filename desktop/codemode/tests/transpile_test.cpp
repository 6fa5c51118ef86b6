// Scripts through the real TypeScript compiler, and what they do when the runtime layer (V8 10.2)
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
#include "libs/platform/v8/typescript.h"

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
      {"enums, const enums, namespaces",
       "enum Color { Red = 1, Green }\nconst enum Size { S = 's', M = 'm' }\n"
       "namespace Util { export const twice = (x: number) => x * 2; }\n"
       "return [Color.Green, Color[1], Size.M, Util.twice(4)];",
       "[2,\"Red\",\"m\",8]"},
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
      {"type-only imports and exports",
       "import type { Shape } from './shapes';\nimport { type Side } from './sides';\n"
       "export type { Shape };\nexport {};\nconst s: Shape & Side = { w: 2 } as any;\nreturn s;",
       "{\"w\":2}"},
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

// Only the `export {}` TypeScript adds is dropped: imports and exports the script writes stay, and
// fail where the script runs.
TEST(Transpile, ModuleSyntaxTheScriptWritesIsKept) {
  const auto js = transpile_typescript_with_specifier("export const a: number = 1;\nreturn a;", kScript);
  ASSERT_TRUE(js) << js.error();
  EXPECT_EQ(*js, "export const a = 1;\nreturn a;\n");
  EXPECT_EQ(run_as_script_body(*js), "Uncaught SyntaxError: Unexpected token 'export'\n    at <wm:script>:2:1");
}

TEST(Transpile, SyntaxErrorsAnswerTheFirstDiagnosticAndWhereItIs) {
  struct Case {
    const char* source;
    std::string_view specifier;
    const char* error;
  };
  const Case cases[] = {
      {"const x = ;\nlet y: = 2;", kScript,
       "TypeScript parse error: Expression expected. at file:///orvex-desktop/script.ts:1:11"},
      {"const a = 1;\n\n  function f( {\n", "file:///orvex-desktop/bootstrap.ts",
       "TypeScript parse error: '}' expected. at file:///orvex-desktop/bootstrap.ts:4:1"},
      // The specifier is read as a URL: the text names its serialised form.
      {"let s = 'open", "FILE:///Orvex-Desktop/a%20b.ts",
       "TypeScript parse error: Unterminated string literal. at file:///Orvex-Desktop/a%20b.ts:1:14"},
      // The extension picks the language: JSX only in .tsx.
      {"const e = <div/>;", kScript, "TypeScript parse error: '>' expected. at file:///orvex-desktop/script.ts:1:15"},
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

// The process's transpiler is made once, so this runs in a fresh process: while the compiler is
// missing every call says so, and once it is there the next call loads it.
TEST(Transpile, AMissingCompilerIsAnErrorUntilItIsThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs again in the child process, so the path is a fixed one that cannot exist.
  const std::string missing = "/nonexistent-orvex/typescript.js";
  EXPECT_EXIT(
      {
        const std::string real = orvex_v8::typescript::compiler_path().string();
        ::setenv("ORVEX_TYPESCRIPT_JS", missing.c_str(), 1);
        const auto first = transpile_typescript_with_specifier("return 1;", kScript);
        const auto second = transpile_typescript_with_specifier("return 1;", kScript);
        ::setenv("ORVEX_TYPESCRIPT_JS", real.c_str(), 1);
        const auto loaded = transpile_typescript_with_specifier("return 1 as number;", kScript);
        fmt::print(stderr, "[{}] [{}] [{}]\n", error_of(first), error_of(second), error_of(loaded));
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      fmt::format("\\[TypeScript transpile error: cannot read the TypeScript compiler {0}: No such file or "
                  "directory\\] \\[TypeScript transpile error: cannot read the TypeScript compiler {0}: No such "
                  "file or directory\\] \\[\\(transpiled\\) return 1;\n\\]",
                  missing));
}

// Callers on several threads share the one transpiler, and each gets the answer to its own script.
TEST(Transpile, ThreadsTranspileAtOnceAndEachGetsItsOwnAnswer) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answers, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto js = transpile_typescript_with_specifier(fmt::format("return {} as number;", t * 1000 + i), kScript);
        answers[t].push_back(js.value_or(js.error()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answers[t][i], fmt::format("return {};\n", t * 1000 + i));
  }
}

}  // namespace
}  // namespace orvex_codemode_host::codemode::transpile
