#include "desktop/shared/protocol/repl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/json/write.h"

#include "libs/testing/programs.h"

namespace orvex_desktop_protocol::repl {
namespace {

using orvex_testing::find_program;
using orvex_testing::shell_quoted;

// A snippet, what the rewrite makes of it, and the value the rewritten script gives when run as
// a function body (JSON; nullptr when the snippet is not a script that runs).
struct Case {
  const char* snippet;
  const char* rewritten;
  const char* value;
};

const Case kLastExpression[] = {
    {"1 + 2", "return (1 + 2);", "3"},
    {" \n\t1 + 2 \n ", "return (1 + 2);", "3"},
    {"Math.max(1, 2);", "return (Math.max(1, 2));", "2"},
    {"Math.max(1, 2) ;; ;  ", "return (Math.max(1, 2));", "2"},
    {"const x = 5; x", "const x = 5;\nreturn (x);", "5"},
    {"const xs = [1, 2, 3]; xs.map(x => x * 2)", "const xs = [1, 2, 3];\nreturn (xs.map(x => x * 2));", "[2,4,6]"},
    {"x1 = 1\nx2 = x1 + 1", "x1 = 1\nreturn (x2 = x1 + 1);", "2"},
    {"let i = 1\ni++\ni", "let i = 1\ni++\nreturn (i);", "2"},
    {"let a = 2\r\na * 3", "let a = 2\r\nreturn (a * 3);", "6"},
    {"function f() { return 1 }\nf() + 1", "function f() { return 1 }\nreturn (f() + 1);", "2"},
    {"function f() {\n  return 41\n}\nf() + 1", "function f() {\n  return 41\n}\nreturn (f() + 1);", "42"},
    {"let s = 0; for (let i = 0; i < 4; i++) s += i; s",
     "let s = 0; for (let i = 0; i < 4; i++) s += i;\nreturn (s);", "6"},
    {"Math.max(\n  1,\n  2\n)", "return (Math.max(\n  1,\n  2\n));", "2"},
    {"({a: 1, b: [2, 3]})", "return (({a: 1, b: [2, 3]}));", R"({"a":1,"b":[2,3]})"},
    {"const o = {a: 1}\no.a", "const o = {a: 1}\nreturn (o.a);", "1"},
    {"await Promise.resolve(7)", "return (await Promise.resolve(7));", "7"},
    {"const größe = 3; größe * 2", "const größe = 3;\nreturn (größe * 2);", "6"},
    {"const f = () => { return 1 }; f()", "const f = () => { return 1 };\nreturn (f());", "1"},
    {"let n = 2; if (n) n = 3; n", "let n = 2; if (n) n = 3;\nreturn (n);", "3"},
};

const Case kStrings[] = {
    {"'a;b'", "return ('a;b');", R"("a;b")"},
    {R"("{" + "}")", R"(return ("{" + "}");)", R"("{}")"},
    {R"(const s = "x;y"; s.split(";"))", "const s = \"x;y\";\nreturn (s.split(\";\"));", R"(["x","y"])"},
    {R"('it\'s; ok')", R"(return ('it\'s; ok');)", R"("it's; ok")"},
    {R"("a\"b;" + 'c)')", R"(return ("a\"b;" + 'c)');)", R"j("a\"b;c)")j"},
    {R"("héllo; {" + 1)", R"(return ("héllo; {" + 1);)", R"("héllo; {1")"},
    {"'return (1)'", "return ('return (1)');", R"j("return (1)")j"},
    // A literal alone on the last line is that line's statement.
    {"let done = 1\n'done'", "let done = 1\nreturn ('done');", R"("done")"},
};

const Case kTemplates[] = {
    {"`a;b}`", "return (`a;b}`);", R"("a;b}")"},
    {"const a = 1, b = 2; `${a} + ${b} = ${a + b}`", "const a = 1, b = 2;\nreturn (`${a} + ${b} = ${a + b}`);",
     R"("1 + 2 = 3")"},
    {"`${ {k: 'v;'}.k }`", "return (`${ {k: 'v;'}.k }`);", R"("v;")"},
    {"`x${`y${1 + 1}`}z`", "return (`x${`y${1 + 1}`}z`);", R"("xy2z")"},
    {"`\\${no}`", "return (`\\${no}`);", R"("${no}")"},
    {"const n = 2;\n`a;\nreturn ${n}`", "const n = 2;\nreturn (`a;\nreturn ${n}`);", R"("a;\nreturn 2")"},
};

const Case kRegexes[] = {
    {"/a;b}/.test('xa;b}')", "return (/a;b}/.test('xa;b}'));", "true"},
    {"'a;b'.split(/;/)", "return ('a;b'.split(/;/));", R"(["a","b"])"},
    {"const re = /[/;]/g; 'a/b;c'.replace(re, '-')", "const re = /[/;]/g;\nreturn ('a/b;c'.replace(re, '-'));",
     R"("a-b-c")"},
    {R"(/a\/b;/.test('a/b;'))", R"(return (/a\/b;/.test('a/b;'));)", "true"},
    {R"(/'/.test("it's"))", R"(return (/'/.test("it's"));)", "true"},
    {"const r = /}{/; r.source", "const r = /}{/;\nreturn (r.source);", R"("}{")"},
    // After an operand "/" divides: each of these would hide the ";" inside a regular expression.
    {"(8) / 2; [6][0] / 3", "(8) / 2;\nreturn ([6][0] / 3);", "2"},
    {"const n = 8; n / 2; n / 4", "const n = 8; n / 2;\nreturn (n / 4);", "2"},
    {"const π = 8; π / 2; π / 4", "const π = 8; π / 2;\nreturn (π / 4);", "2"},
    {"const $ = 8; $ / 2; $ / 4", "const $ = 8; $ / 2;\nreturn ($ / 4);", "2"},
    {"8 / 2; 6 / 3", "8 / 2;\nreturn (6 / 3);", "2"},
};

const Case kComments[] = {
    {"x = 2;\n// done", "return (x = 2);\n// done", "2"},
    {"1 + 2 // sum", "return (1 + 2); // sum", "3"},
    {"1; // a\n// b", "return (1); // a\n// b", "1"},
    {"Math.abs(-4) /* four */", "return (Math.abs(-4)); /* four */", "4"},
    {"let n = 3 // three\nn * 2", "let n = 3 // three\nreturn (n * 2);", "6"},
    {"let n = 3; n * 2; // six", "let n = 3;\nreturn (n * 2); // six", "6"},
    {"Math.min(4, // four\n  2)", "return (Math.min(4, // four\n  2));", "2"},
    {"/* lead */ 5 * 5", "return (/* lead */ 5 * 5);", "25"},
    {"a = 1; // first\n/* b; */ a + 1", "a = 1; // first\nreturn (/* b; */ a + 1);", "2"},
    {"x = 5; /* a\n b; */ x", "x = 5;\nreturn (/* a\n b; */ x);", "5"},
    {"let r = 1 /*\nreturn 9 */\nr", "let r = 1 /*\nreturn 9 */\nreturn (r);", "1"},
    {"'// not a comment'", "return ('// not a comment');", R"("// not a comment")"},
    {"let q = 1\n\"a;b\" // note", "let q = 1\nreturn (\"a;b\"); // note", R"("a;b")"},
};

// Snippets that come back trimmed but as written.
const Case kUnchanged[] = {
    {"", "", "null"},
    {" \n\t\u00A0 ", "", "null"},
    {"return 5", "return 5", "5"},
    {"  return(7)  ", "return(7)", "7"},
    {"const a = 2\nreturn a * 2", "const a = 2\nreturn a * 2", "4"},
    {"/* note */ return 3", "/* note */ return 3", "3"},
    {"let v = 1; return v + 1", "let v = 1; return v + 1", "2"},
    {"const x = 1", "const x = 1", "null"},
    {"if (true) { 1 }", "if (true) { 1 }", "null"},
    {"for (let i = 0; i < 3; i++) {}", "for (let i = 0; i < 3; i++) {}", "null"},
    {"function f() { return 1 }", "function f() { return 1 }", "null"},
    {"const o = {\n  a: 1\n}", "const o = {\n  a: 1\n}", "null"},
    {"let t = 0\nwhile(t < 3) t++", "let t = 0\nwhile(t < 3) t++", "null"},
    // A keyword glued to its bracket is still the keyword.
    {"if(true) 1", "if(true) 1", "null"},
    {"let m = [1]; return[m]", "let m = [1]; return[m]", "[[1]]"},
    {"let x3 = 1; class K {}", "let x3 = 1; class K {}", "null"},
    // Lines that continue the line before are not statements of their own.
    {"[1, 2, 3]\n  .map(x => x * 2)", "[1, 2, 3]\n  .map(x => x * 2)", "null"},
    {"const c = 1\nc\n  ? 'yes'\n  : 'no'", "const c = 1\nc\n  ? 'yes'\n  : 'no'", "null"},
    {"const result =\n  Math.max(1, 2)", "const result =\n  Math.max(1, 2)", "null"},
    {"let t = 1 + // more\n  2", "let t = 1 + // more\n  2", "null"},
    // The last line starts inside a literal that opened on the line before.
    {"let q = 1\nlet r = `a\nb${q}`", "let q = 1\nlet r = `a\nb${q}`", "null"},
    {"x4 = 1\n'line\\\nnext'", "x4 = 1\n'line\\\nnext'", "null"},
    // Not scripts at all: the brackets do not balance.
    {"foo(", "foo(", nullptr},
    {"a)", "a)", nullptr},
};

void expect_rewrites(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(as_repl_source(c.snippet), c.rewritten) << c.snippet;
}

TEST(ReplSource, LastExpression) { expect_rewrites(kLastExpression); }
TEST(ReplSource, StringLiterals) { expect_rewrites(kStrings); }
TEST(ReplSource, TemplateLiterals) { expect_rewrites(kTemplates); }
TEST(ReplSource, RegularExpressionsAndDivision) { expect_rewrites(kRegexes); }
TEST(ReplSource, Comments) { expect_rewrites(kComments); }
TEST(ReplSource, LeftUnchanged) { expect_rewrites(kUnchanged); }

TEST(ReplCode, BlanksLiteralsAndComments) {
  const Code code("  f(\"é;\") // c\nx = /[/]/g + `a${ {b: 1}.b }` + 'p\\\nq'\n");
  EXPECT_EQ(code.source(), "f(\"é;\") // c\nx = /[/]/g + `a${ {b: 1}.b }` + 'p\\\nq'");
  // A blanked multi-byte character leaves one space per byte; line feeds stay.
  EXPECT_EQ(code.blanked(), "f(     )     \nx =      g +      {b: 1}.b    +    \n  ");
  ASSERT_EQ(code.blanked().size(), code.source().size());
  // The line feed inside the string is not a break; the one ending the comment is.
  EXPECT_EQ(code.breaks(), (std::vector<std::size_t>{13}));
  // Literals in the order they close: the template's interpolation holds no literal of its own.
  EXPECT_EQ(code.literals(), (std::vector<Span>{{2, 7}, {18, 23}, {27, 43}, {46, 52}}));
}

TEST(ReplCode, DepthAndTopLevelSemicolons) {
  struct DepthCase {
    std::string_view text;
    std::size_t from, to;
    std::optional<std::size_t> depth;
  } depths[] = {
      {"(a[b]{c})", 0, 9, 0}, {"f(x", 0, 3, 1},  {")(", 0, 2, std::nullopt},
      {"a)(", 2, 3, 1},       {"é", 1, 2, std::nullopt},  // cuts a character
      {"ab", 1, 5, std::nullopt}, {"ab", 2, 1, std::nullopt},
  };
  for (const DepthCase& c : depths) {
    EXPECT_EQ(Code::depth(c.text, c.from, c.to), c.depth) << c.text << " " << c.from << ".." << c.to;
  }

  struct SemicolonCase {
    std::string_view text;
    std::size_t end;
    std::optional<std::size_t> at;
  } semicolons[] = {
      {"a; f(b; c) d", 12, 1}, {"a; b;", 4, 1},  {"a; b;", 5, 4},
      {"{a;}", 4, std::nullopt}, {") a;", 4, std::nullopt}, {"a;", 100, 1},
  };
  for (const SemicolonCase& c : semicolons) {
    EXPECT_EQ(Code::last_top_level_semicolon(c.text, c.end), c.at) << c.text << " up to " << c.end;
  }
}

TEST(ReplCode, WrapTakesOnlyOnePlainExpression) {
  const Code code("x; y\nz // c\n'a;b' .length");
  struct WrapCase {
    std::size_t first, end;
    std::optional<std::string> wrapped;
  } cases[] = {
      {2, 4, "return (y);"},
      {0, 4, std::nullopt},   // two statements
      {3, 6, std::nullopt},   // two lines at the top level
      {4, 4, std::nullopt},   // empty
      {5, 6, "return (z);"},
      {5, 11, std::nullopt},  // the closing bracket would fall into the line comment
      {12, 17, "return ('a;b');"},
      {14, 25, std::nullopt},  // starts inside a literal
      {12, 15, std::nullopt},  // ends inside a literal
      {17, 25, std::nullopt},  // continues the line before
  };
  for (const WrapCase& c : cases) EXPECT_EQ(code.wrap(c.first, c.end), c.wrapped) << c.first << ".." << c.end;
}

// Runs each script as the body of its own async function (so that "await" works and a returned
// promise is settled) and prints one line per script: its value as JSON, null for undefined, or
// the error it threw (a syntax error included).
constexpr const char* kRunner = R"js(
const fs = require('fs');
const AsyncFunction = (async () => {}).constructor;
const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
(async () => {
  const lines = [];
  for (const script of scripts) {
    try {
      const value = await new AsyncFunction(script)();
      lines.push(JSON.stringify(value === undefined ? null : value));
    } catch (e) {
      lines.push('ERROR ' + String(e).replace(/\n/g, ' '));
    }
  }
  process.stdout.write(lines.join('\n') + '\n');
})();
)js";

TEST(ReplSource, RewrittenSnippetsGiveTheirValuesInNode) {
  const auto node = find_program("node");
  ASSERT_TRUE(node) << "node was not found on PATH: the rewritten scripts are checked with a real JavaScript "
                       "engine (scripts/install-deps installs Debian's nodejs)";

  std::vector<const Case*> cases;
  for (std::span<const Case> table : {std::span<const Case>(kLastExpression), std::span<const Case>(kStrings),
                                      std::span<const Case>(kTemplates), std::span<const Case>(kRegexes),
                                      std::span<const Case>(kComments), std::span<const Case>(kUnchanged)}) {
    for (const Case& c : table) {
      if (c.value != nullptr) cases.push_back(&c);
    }
  }

  std::string folder_template = (std::filesystem::temp_directory_path() / "orvex-repl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
  const std::filesystem::path folder = folder_template;
  std::string scripts = "[";
  for (const Case* c : cases) {
    if (scripts.size() > 1) scripts += ',';
    orvex_json::write_string(scripts, as_repl_source(c->snippet));
  }
  scripts += ']';
  std::ofstream(folder / "scripts.json") << scripts;
  std::ofstream(folder / "runner.js") << kRunner;

  const std::string command = shell_quoted(node->string()) + " " + shell_quoted((folder / "runner.js").string()) +
                              " " + shell_quoted((folder / "scripts.json").string()) + " > " +
                              shell_quoted((folder / "out.txt").string()) + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(folder / "out.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::filesystem::remove_all(folder);

  ASSERT_EQ(status, 0) << "node failed";
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i]->value) << cases[i]->snippet << "\nran as:\n" << as_repl_source(cases[i]->snippet);
  }
}

}  // namespace
}  // namespace orvex_desktop_protocol::repl
