// The `wm` bootstrap: it type-checks strictly, the program carries bootstrap.ts byte for byte, and,
// run in node the way an isolate runs it (a fresh global object holding `__ops`) with fake ops
// that record every console line and dispatch, it agrees with the declared surface and does what
// scripts rely on.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/codemode/bootstrap.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/tests/tsc.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_codemode_host::codemode {
namespace {

using orvex_testing::shell_quoted;

// Transpiles the bootstrap with the program's transpiler options and runs it in a fresh `vm`
// context whose `__ops` record what the bootstrap asks of them.
constexpr std::string_view kHarness = R"js(
// Runs the bootstrap the way an isolate does, with fake ops that record what it asks of them.
//   node harness.js <typescript package> <bootstrap.ts> <input.json> <mode>
// mode "cases": the input is [{name, script, answers}]; prints {name: transcript}. An answer is the
// JSON the command answers, {"$text": raw answer text} or {"$reject": the op's error message};
// commands without one answer {}.
// mode "surface": the input is {members: the catalogue as [{name, wire, signature, shape, field}],
// renamed: {member: [parameters not sent under their own name]}, extras: [methods defined but
// not declared, on purpose]}; prints {problems, globals}.
"use strict";
const fs = require("fs");
const vm = require("vm");
const ts = require(process.argv[2]);

const source = fs.readFileSync(process.argv[3], "utf8");
const input = JSON.parse(fs.readFileSync(process.argv[4], "utf8"));
const mode = process.argv[5];
// The options the program's own transpiler uses.
const js = ts.transpileModule(source, {
  compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
  fileName: "bootstrap.ts",
}).outputText;

// A fresh global object with the op table on it as the runtime puts it there, the bootstrap run.
// `answer(name)` gives a dispatch's answer text, or {reject: message}.
function boot(answer) {
  const record = [];
  const ops = {
    op_wm_log: (stream, text) => {
      record.push(String(stream) + ": " + String(text));
    },
    op_wm_dispatch: (name, args) => {
      record.push("call " + name + " " + args);
      const a = answer(name);
      if (a !== null && typeof a === "object") {
        const error = new Error(a.reject);
        error.raised = "op";
        return Promise.reject(error);
      }
      return Promise.resolve(a);
    },
    op_wm_sleep: (ms) => {
      record.push("sleep " + ms);
      return Promise.resolve();
    },
  };
  const context = vm.createContext({});
  Object.defineProperty(vm.runInContext("globalThis", context), "__ops", { value: ops, enumerable: false, writable: false });
  const before = vm.runInContext("Object.getOwnPropertyNames(globalThis)", context);
  vm.runInContext(js, context, { filename: "<wm:bootstrap>" });
  return { context, record, before };
}

function outcome(value) {
  return "=> " + JSON.stringify(value === undefined ? null : value);
}

function thrown(e) {
  if (e === null || typeof e !== "object") return "throws " + JSON.stringify(e);
  let line = "throws " + e.constructor.name + (e.raised ? "(op)" : "") + ": " + JSON.stringify(e.message);
  if (e.code !== undefined) line += " code=" + e.code;
  return line;
}

async function runCases() {
  const out = {};
  for (const c of input) {
    const answers = c.answers || {};
    const { context, record } = boot((name) => {
      const a = name in answers ? answers[name] : {};
      if (a !== null && typeof a === "object" && "$reject" in a) return { reject: a.$reject };
      if (a !== null && typeof a === "object" && "$text" in a) return a.$text;
      return JSON.stringify(a);
    });
    try {
      const value = await vm.runInContext("(async () => {\n" + c.script + "\n})()", context, { filename: c.name });
      record.push(outcome(value));
    } catch (e) {
      record.push(thrown(e));
    }
    out[c.name] = record.join("\n");
  }
  return out;
}

// A value for each parameter of a declared signature, by its type: text, numbers and booleans
// distinct per parameter (so that each can be found in what is sent), a literal's own value, an
// empty list, or an empty object for everything else.
function samples(signature) {
  const file = ts.createSourceFile("sig.ts", "declare function f" + signature + ";", ts.ScriptTarget.ES2022);
  const fn = file.statements[0];
  return fn.parameters.map((p, i) => {
    const name = p.name.getText(file);
    const pick = (type) => {
      if (!type) return {};
      switch (type.kind) {
        case ts.SyntaxKind.StringKeyword: return name + "-" + i;
        case ts.SyntaxKind.NumberKeyword: return 100 + i;
        case ts.SyntaxKind.BooleanKeyword: return true;
        case ts.SyntaxKind.LiteralType:
          return ts.isStringLiteral(type.literal) ? type.literal.text : ts.isNumericLiteral(type.literal) ? Number(type.literal.text) : {};
        case ts.SyntaxKind.ParenthesizedType: return pick(type.type);
        case ts.SyntaxKind.ArrayType: case ts.SyntaxKind.TupleType: return [];
        case ts.SyntaxKind.UnionType: {
          const prim = type.types.find((t) => [ts.SyntaxKind.StringKeyword, ts.SyntaxKind.NumberKeyword, ts.SyntaxKind.LiteralType].includes(t.kind));
          return pick(prim || type.types[0]);
        }
        default: return {};
      }
    };
    return { name, value: pick(p.type) };
  });
}

async function runSurface() {
  const problems = [];
  const declared = new Set(input.members.map((m) => m.name));
  let answerText = "{}";
  const { context, record, before } = boot(() => answerText);
  const wm = vm.runInContext("wm", context);
  const resolve = (path) => path.split(".").reduce((o, k) => (o == null ? undefined : o[k]), wm);

  for (const m of input.members) {
    const method = resolve(m.name);
    if (typeof method !== "function") {
      problems.push("wm." + m.name + " is declared but is not a function");
      continue;
    }
    const base = { windowId: "w-answer", value: "the value", invoke: { command: "follow.up", args: {} } };
    const answer = m.field ? { ...base, [m.field]: "the " + m.field } : base;
    answerText = JSON.stringify(answer);
    record.length = 0;
    const params = samples(m.signature);
    let result;
    try {
      result = await method(...params.map((p) => p.value));
    } catch (e) {
      problems.push("wm." + m.name + " " + thrown(e));
      continue;
    }
    const first = record.find((r) => r.startsWith("call "));
    if (!first) {
      problems.push("wm." + m.name + " dispatched nothing");
      continue;
    }
    const rest = first.slice(5);
    const space = rest.indexOf(" ");
    const wire = rest.slice(0, space);
    const sent = JSON.parse(rest.slice(space + 1));
    if (wire !== m.wire) problems.push("wm." + m.name + " dispatches " + wire + ", declared " + m.wire);
    const renamed = input.renamed[m.name] || [];
    for (const p of params) {
      if (typeof p.value === "object" || renamed.includes(p.name)) continue;
      if (sent[p.name] !== p.value) {
        problems.push("wm." + m.name + " does not send parameter " + p.name + " as given: sent " + JSON.stringify(sent));
      }
    }
    if (m.shape === "field" && result !== answer[m.field]) {
      problems.push("wm." + m.name + " should answer the field " + m.field + ", answered " + JSON.stringify(result));
    }
    if (m.shape === "plain") {
      const whole = JSON.stringify(result);
      if (whole !== answerText && whole !== JSON.stringify({ ...answer, output: answer })) {
        problems.push("wm." + m.name + " should answer the whole answer, answered " + whole);
      }
    }
  }

  // The reverse: every method the bootstrap defines is declared, besides those the declarations
  // give in their own way or leave out on purpose.
  const walk = (object, path) => {
    for (const key of Object.keys(object)) {
      const name = path ? path + "." + key : key;
      if (input.extras.includes(name)) continue;
      const value = object[key];
      if (typeof value === "function") {
        if (!declared.has(name)) problems.push("wm." + name + " is defined but not declared");
      } else if (value !== null && typeof value === "object") {
        walk(value, name);
      }
    }
  };
  walk(wm, "");

  const after = vm.runInContext("Object.getOwnPropertyNames(globalThis)", context);
  const globals = {
    added: after.filter((n) => !before.includes(n)).sort(),
    console: vm.runInContext("Object.getOwnPropertyNames(console)", context),
    helpIsWmHelp: vm.runInContext("help === wm.help", context),
  };
  return { problems, globals };
}

(mode === "surface" ? runSurface() : runCases()).then(
  (out) => process.stdout.write(JSON.stringify(out)),
  (e) => {
    process.stderr.write(String(e && e.stack) + "\n");
    process.exit(1);
  },
);
)js";

std::string json_text(std::string_view text) {
  std::string out;
  orvex_json::write_string(out, text);
  return out;
}

// Runs the harness in `mode` on the JSON text `input`; its parsed output. Fails the test (and
// answers null) when node or the harness fails.
orvex_json::Value run_harness(std::string_view mode, const std::string& input) {
  const orvex_testing::TempDir dir("orvex-bootstrap");
  const std::filesystem::path harness = dir.path() / "harness.js";
  const std::filesystem::path script = dir.path() / "bootstrap.ts";
  const std::filesystem::path data = dir.path() / "input.json";
  const std::filesystem::path errors = dir.path() / "stderr.txt";
  orvex_testing::write_file(harness, kHarness);
  orvex_testing::write_file(script, bootstrap_ts());
  orvex_testing::write_file(data, input);
  // The pinned package: bin/tsc's folder's parent.
  const std::string typescript = std::filesystem::path(ORVEX_TSC).parent_path().parent_path().string();
  const auto out = orvex_testing::run_capture("node " + shell_quoted(harness.string()) + " " + shell_quoted(typescript) + " " +
                                              shell_quoted(script.string()) + " " + shell_quoted(data.string()) + " " +
                                              std::string(mode) + " 2>" + shell_quoted(errors.string()));
  if (!out) {
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    ADD_FAILURE() << "the harness failed: " << text.str();
    return {};
  }
  auto value = orvex_json::read(*out);
  if (!value) {
    ADD_FAILURE() << "the harness printed no JSON: " << *out;
    return {};
  }
  return std::move(*value);
}

// One script run after the bootstrap, the answers its commands get, and the transcript expected:
// each console line as "<stream>: <text>", each dispatch as "call <command> <argument JSON>", each
// sleep as "sleep <ms>", then "=> <JSON of the value>" or "throws <class>: <message>" (with "(op)"
// after the class when the op's own error came through unchanged, and " code=" and the code
// when it has one).
struct Case {
  std::string_view name;
  std::string_view script;
  std::string_view answers;  // JSON: command name to answer (see the harness)
  std::string_view transcript;
};

// The transcripts of `cases`, by name, from one run of the harness.
std::map<std::string, std::string> transcripts(std::span<const Case> cases) {
  std::string input = "[";
  for (const Case& c : cases) {
    if (input.size() > 1) input += ",";
    input += "{\"name\":" + json_text(c.name) + ",\"script\":" + json_text(c.script) +
             ",\"answers\":" + std::string(c.answers.empty() ? "{}" : c.answers) + "}";
  }
  input += "]";
  std::map<std::string, std::string> out;
  const orvex_json::Value result = run_harness("cases", input);
  if (const orvex_json::Object* object = result.if_object()) {
    for (const auto& [name, transcript] : *object) {
      if (const std::string* text = transcript.if_string()) out[name] = *text;
    }
  }
  return out;
}

void expect_transcripts(std::span<const Case> cases) {
  const std::map<std::string, std::string> got = transcripts(cases);
  for (const Case& c : cases) {
    const auto it = got.find(std::string(c.name));
    ASSERT_NE(it, got.end()) << c.name;
    EXPECT_EQ(it->second, c.transcript) << c.name;
  }
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Bootstrap, TypeChecksStrictly) {
  const orvex_testing::TempDir dir("orvex-bootstrap-tsc");
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, "", bootstrap_ts()), "");
}

TEST(Bootstrap, ProgramCarriesTheSourceFileExactly) {
  std::ifstream in(std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/codemode/bootstrap.ts", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  ASSERT_FALSE(file.str().empty());
  EXPECT_EQ(bootstrap_ts(), file.str());
  // The text goes to V8 and the transpiler as it is: escapes keep it ASCII.
  for (std::size_t i = 0; i < bootstrap_ts().size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(bootstrap_ts()[i]), 0x80) << "at byte " << i;
  }
}

// Every declared member of `wm` is a function at its dotted path that dispatches its declared
// command, sends each positional parameter under its declared name and answers what its shape
// says; every method the bootstrap defines is declared; and the bootstrap adds nothing to the
// global object but `wm` and `help`, with a console of exactly five methods.
TEST(Bootstrap, AgreesWithTheDeclaredSurface) {
  const orvex_surface::Surface& surface = orvex_surface::builtin();
  std::string members = "[";
  for (const orvex_surface::CatalogueEntry& entry : surface.catalogue) {
    if (members.size() > 1) members += ",";
    const std::string_view shape = entry.shape == orvex_surface::Shape::field       ? "field"
                                   : entry.shape == orvex_surface::Shape::unchecked ? "unchecked"
                                                                                    : "plain";
    members += "{\"name\":" + json_text(entry.name) + ",\"wire\":" + json_text(entry.wire) + ",\"signature\":" +
               json_text(entry.signature) + ",\"shape\":" + json_text(shape) + ",\"field\":" + json_text(entry.field) + "}";
  }
  members += "]";
  // Parameters that are not sent under their own name: the older navigate form's window id, the
  // key binding's script or command, and the git ref given as text.
  const std::string renamed =
      R"({"browser.navigate":["target"],"system.bind":["run"],"store.installFromGit":["opts"]})";
  // Members the declarations give in their own way (sleep, call, help, the package commands) and
  // the one left off on purpose (voice.clear, the same command as chat.clear).
  const std::string extras = R"(["sleep","call","help","apps","voice.clear"])";
  const orvex_json::Value out =
      run_harness("surface", "{\"members\":" + members + ",\"renamed\":" + renamed + ",\"extras\":" + extras + "}");
  ASSERT_TRUE(out.is_object());

  std::string problems;
  if (const orvex_json::Value* list = out.find("problems"); list != nullptr && list->is_array()) {
    for (const orvex_json::Value& problem : list->as_array()) problems += problem.as_string() + "\n";
  } else {
    problems = "no list of problems";
  }
  EXPECT_EQ(problems, "");
  const orvex_json::Value* globals = out.find("globals");
  ASSERT_NE(globals, nullptr);
  EXPECT_EQ(orvex_json::to_string(*globals),
            R"({"added":["help","wm"],"console":["log","info","debug","warn","error"],"helpIsWmHelp":true})");
}

// The call forms whose parameters the bootstrap merges, picks or defaults.
constexpr Case kForwarding[] = {
    {"window.close: the window named first wins over the options'",
     R"~(return wm.window.close("w1", {windowId: "w2", force: true});)~", "",
     "call window.close {\"windowId\":\"w1\",\"force\":true}\n=> {}"},
    {"fs.write: the options' content wins",
     R"~(return wm.fs.write("a.txt", "mine", {content: "theirs"});)~", "",
     "call fs.write {\"path\":\"a.txt\",\"content\":\"theirs\"}\n=> {}"},
    {"browser.click: only its five option fields",
     R"~(return wm.browser.click("w1", {ref: "e4"}, {button: "right", count: 2, requireTrusted: true, timeoutMs: 50, mode: "hard", windowId: "w9", extra: 1});)~",
     "",
     "call browser.click {\"windowId\":\"w1\",\"target\":{\"ref\":\"e4\"},\"button\":\"right\",\"count\":2,"
     "\"requireTrusted\":true,\"timeoutMs\":50,\"mode\":\"hard\"}\n=> {}"},
    {"workspace.delete: force false unless asked",
     R"~(await wm.workspace.delete("ws1"); return wm.workspace.delete("ws2", {force: true, reason: "done"});)~", "",
     "call workspace.delete {\"id\":\"ws1\",\"force\":false}\n"
     "call workspace.delete {\"id\":\"ws2\",\"force\":true,\"reason\":\"done\"}\n=> {}"},
    {"store.configure: restart only when exactly true",
     R"~(await wm.store.configure("notes", {k: 1}, {restart: 1}); return wm.store.configure("notes", {k: 1}, {restart: true});)~",
     "",
     "call app.configure {\"appId\":\"notes\",\"values\":{\"k\":1},\"restart\":false}\n"
     "call app.configure {\"appId\":\"notes\",\"values\":{\"k\":1},\"restart\":true}\n=> {}"},
    {"dev.docs: no topic sends an empty object whatever the options",
     R"~(await wm.dev.docs(undefined, {offset: 3}); return wm.dev.docs("manifest", {offset: 3});)~", "",
     "call app.devDocs {}\ncall app.devDocs {\"topic\":\"manifest\",\"offset\":3}\n=> {}"},
    {"browser.navigate: a text first argument is the older form",
     R"~(await wm.browser.navigate("w1", "example.com"); return wm.browser.navigate({url: "back", tabId: "t1"});)~", "",
     "call browser.navigate {\"windowId\":\"w1\",\"url\":\"example.com\"}\n"
     "call browser.navigate {\"url\":\"back\",\"tabId\":\"t1\"}\n=> {}"},
    {"store.installFromGit: the ref as text or as an object",
     R"~(await wm.store.installFromGit("https://git.example/a", "v1"); return wm.store.installFromGit("https://git.example/a", {ref: "main", path: "pkg"});)~",
     "",
     "call app.installFromGit {\"url\":\"https://git.example/a\",\"gitRef\":\"v1\"}\n"
     "call app.installFromGit {\"url\":\"https://git.example/a\",\"gitRef\":\"main\",\"path\":\"pkg\"}\n=> {}"},
    {"system.bind: a script's text or the fields of an action",
     R"~(await wm.system.bind("ctrl+k", "wm.window.list()"); return wm.system.bind("ctrl+j", {command: "window.list", args: {}, other: 1}, "List");)~",
     "",
     "call system.bind {\"keys\":\"ctrl+k\",\"script\":\"wm.window.list()\"}\n"
     "call system.bind {\"keys\":\"ctrl+j\",\"title\":\"List\",\"command\":\"window.list\",\"args\":{}}\n=> {}"},
    {"defaults: newSheet opens, getTurns summarises, followLink from nowhere",
     R"~(await wm.workspace.newSheet(); await wm.memory.getTurns(1, 4); return wm.memory.followLink("cats");)~", "",
     "call workspace.newSheet {\"open\":true}\ncall memory.getTurns {\"from\":1,\"to\":4,\"detail\":\"summary\"}\n"
     "call memory.followLink {\"slug\":\"cats\",\"from\":[]}\n=> {}"},
    {"browser.comment: one command with the method as action",
     R"~(return wm.browser.comment.clear("w1", {all: true, url: "u", windowId: "w9"});)~", "",
     "call browser.comment {\"action\":\"clear\",\"windowId\":\"w1\",\"url\":\"u\",\"all\":true}\n=> {}"},
    {"voice.clear clears the conversation", R"~(return wm.voice.clear({x: 1});)~", "",
     "call chat.clear {}\n=> {}"},
    {"window.open answers the id, and pdf when there is one",
     R"~(return [await wm.window.open({kind: "pdf", url: "/a.pdf"}), await wm.window.open({kind: "browser"})];)~",
     R"~({"window.open": {"windowId": "w7", "pdf": "/a.pdf", "kind": "pdf"}})~",
     "call window.open {\"kind\":\"pdf\",\"url\":\"/a.pdf\"}\ncall window.open {\"kind\":\"browser\"}\n"
     "=> [{\"id\":\"w7\",\"pdf\":\"/a.pdf\"},{\"id\":\"w7\",\"pdf\":\"/a.pdf\"}]"},
    {"computer.openApplication runs the follow-up it names",
     R"~(return wm.computer.openApplication({app: "Notes"});)~",
     R"~({"computer.openApplication": {"opened": "Notes", "invoke": {"command": "app.open", "args": {"appId": "notes"}}}, "app.open": {"windowId": "w3"}})~",
     "call computer.openApplication {\"app\":\"Notes\"}\ncall app.open {\"appId\":\"notes\"}\n"
     "=> {\"opened\":\"Notes\",\"invoke\":{\"command\":\"app.open\",\"args\":{\"appId\":\"notes\"}},\"output\":{\"windowId\":\"w3\"}}"},
    {"computer.readClipboard answers the follow-up's answer",
     R"~(return wm.computer.readClipboard();)~",
     R"~({"computer.readClipboard": {"invoke": {"command": "clipboard.read", "args": {"reason": "r"}}}, "clipboard.read": {"text": "copied"}})~",
     "call computer.readClipboard {}\ncall clipboard.read {\"reason\":\"r\"}\n=> {\"text\":\"copied\"}"},
    {"wm.sleep is the sleep op", R"~(await wm.sleep(1500); return "woke";)~", "", "sleep 1500\n=> \"woke\""},
};

TEST(Bootstrap, ForwardsParametersAsItsCallFormsSay) { expect_transcripts(kForwarding); }

constexpr Case kConsoleAndCall[] = {
    {"console: one line per call, strings as they are, the rest as JSON",
     R"~(console.log("a", 1, {b: [2]}, null); console.info("i"); console.debug("d"); console.warn("w", true); console.error("e");)~",
     "", "stdout: a 1 {\"b\":[2]} null\nstdout: i\nstdout: d\nstderr: w true\nstderr: e\n=> null"},
    {"console: a value JSON cannot write is written with String",
     R"~(const o = {}; o.self = o; console.log("x", o, 2n);)~", "", "stdout: x [object Object] 2\n=> null"},
    {"console: only the five methods",
     R"~(let error; try { console.table([1]); } catch (e) { error = e.constructor.name; } return [Object.keys(console), typeof console.time, error];)~",
     "", "=> [[\"log\",\"info\",\"debug\",\"warn\",\"error\"],\"undefined\",\"TypeError\"]"},
    {"call: a name alone and null both send an empty object",
     R"~(await wm.call("window.list"); await wm.call("window.list", null); return wm.call("x.y", {a: undefined, b: 1});)~",
     "", "call window.list {}\ncall window.list {}\ncall x.y {\"b\":1}\n=> {}"},
    {"call: an empty answer is null", R"~(return wm.call("chat.clear");)~", R"~({"chat.clear": {"$text": ""}})~",
     "call chat.clear {}\n=> null"},
    {"call: an answer that is not JSON throws into the script",
     R"~(try { await wm.call("chat.clear"); } catch (e) { return e.constructor.name; })~",
     R"~({"chat.clear": {"$text": "not json"}})~", "call chat.clear {}\n=> \"SyntaxError\""},
};

TEST(Bootstrap, ConsoleLinesAndRawCalls) { expect_transcripts(kConsoleAndCall); }

// A command's coded error arrives as U+0001, the code, U+0001 and "code: message".
constexpr Case kErrors[] = {
    {"a coded error becomes an Error with code", R"~(return wm.window.focus("w9");)~",
     R"~({"window.focus": {"$reject": "\u0001not_found\u0001not_found: no window w9; list them with wm.window.list()"}})~",
     "call window.focus {\"windowId\":\"w9\"}\n"
     "throws Error: \"not_found: no window w9; list them with wm.window.list()\" code=not_found"},
    {"an empty code is thrown unchanged", R"~(return wm.call("a.b");)~", R"~({"a.b": {"$reject": "\u0001\u0001x: y"}})~",
     "call a.b {}\nthrows Error(op): \"\\u0001\\u0001x: y\""},
    {"no second mark is thrown unchanged", R"~(return wm.call("a.b");)~", R"~({"a.b": {"$reject": "\u0001forbidden: no"}})~",
     "call a.b {}\nthrows Error(op): \"\\u0001forbidden: no\""},
    {"a plain refusal is thrown unchanged", R"~(return wm.call("a.b");)~",
     R"~({"a.b": {"$reject": "the command a.b is not allowed in this run"}})~",
     "call a.b {}\nthrows Error(op): \"the command a.b is not allowed in this run\""},
    {"a script branches on the code",
     R"~(try { await wm.fs.read("/nope"); } catch (e) { return e.code === "not_found" ? "missing" : "other"; })~",
     R"~({"fs.read": {"$reject": "\u0001not_found\u0001not_found: no file /nope"}})~",
     "call fs.read {\"path\":\"/nope\"}\n=> \"missing\""},
};

TEST(Bootstrap, CodedCommandErrorsCarryTheirCode) { expect_transcripts(kErrors); }

constexpr Case kDynamic[] = {
    {"apps: outputs and inputs read app.inputs, any other name is the package's command",
     R"~(const outs = await wm.apps.notes.outputs(); const ins = await wm.apps.notes.inputs(); await wm.apps.notes.add({text: "hi"}); await wm.apps.notes.list(); await wm.apps.notes.send("draft", "hello"); return [outs, ins, typeof wm.apps.notes.then];)~",
     R"~({"app.inputs": {"appId": "notes", "inputs": ["draft"], "outputs": ["saved"]}})~",
     "call app.inputs {\"appId\":\"notes\"}\ncall app.inputs {\"appId\":\"notes\"}\ncall app.notes.add {\"text\":\"hi\"}\n"
     "call app.notes.list {}\ncall app.send {\"appId\":\"notes\",\"input\":\"draft\",\"text\":\"hello\"}\n"
     "=> [[\"saved\"],[\"draft\"],\"undefined\"]"},
    {"agents: list is the method, any other name an agent's address",
     R"~(const list = await wm.agents.list(); await wm.agents.sam.sendMessage("hi", {to: "kim", wake: true}); await wm.agents.sam.interrupt({address: "kim"}); await wm.agents.sam.owed(); return [list, Object.keys(wm.agents).length, typeof wm.agents.sam, typeof wm.agents.sam.rename, String(wm.agents)];)~",
     R"~({"agents.list": {"agents": [{"address": "sam"}]}})~",
     "call agents.list {}\ncall agents.sendMessage {\"to\":\"sam\",\"text\":\"hi\",\"wake\":true}\n"
     "call agents.interrupt {\"address\":\"sam\"}\ncall agents.owed {\"address\":\"sam\"}\n"
     "=> [[{\"address\":\"sam\"}],16,\"object\",\"function\",\"[object Object]\"]"},
};

TEST(Bootstrap, DynamicMembersResolveWhenUsed) { expect_transcripts(kDynamic); }

// The methods that print a summary into the console besides answering.
constexpr Case kSummaries[] = {
    {"system.diagnose",
     R"~(return Object.keys(await wm.system.diagnose({deep: true}));)~",
     R"~({"system.diagnose": {"core": {"keyboardOwner": null, "wmFocused": "w1", "consoleOpen": true, "windows": [
          {"id": "w1", "kind": "browser", "appId": null, "hasKeyboard": false,
           "page": {"ok": true, "ms": 3, "state": {"hasFocus": true, "activeElement": "BODY", "bridge": "object"}}},
          {"id": "w2", "kind": "app", "appId": "notes", "hasKeyboard": true,
           "page": {"ok": false, "error": "timeout: page did not answer in 3s"}},
          {"id": "w3", "kind": "terminal", "appId": null, "hasKeyboard": false, "page": null}]},
        "apps": [{"id": "notes", "running": true, "windows": ["w2", "w4"], "isolate": {"alive": true, "pingMs": 4}},
                 {"id": "mail", "running": false, "isolate": {"alive": false, "error": "not running"}},
                 {"id": "todo", "running": true, "windows": [], "isolate": null}],
        "checks": [{"check": "a window holds the keyboard", "ok": false, "detail": {"owner": null}, "hint": "click a window"},
                   {"check": "pages answer", "ok": true, "detail": null, "hint": null}]}})~",
     "call system.diagnose {\"deep\":true}\n"
     "stdout: keyboard: NOBODY — typing goes nowhere\n"
     "stdout: wm focused: w1   console open: true\n"
     "stdout:   w1 browser  keyboard=false  domFocus=true active=BODY bridge=object\n"
     "stdout:   w2 app (notes)  keyboard=true  PAGE UNREACHABLE: timeout: page did not answer in 3s\n"
     "stdout:   w3 terminal  keyboard=false\n"
     "stdout:   app notes: isolate=alive 4ms  windows=w2,w4\n"
     "stdout:   app mail: isolate=DEAD not running  windows=\n"
     "stdout:   app todo: isolate=?  windows=\n"
     "stdout: FAIL a window holds the keyboard: {\"owner\":null}\n      click a window\n"
     "=> [\"core\",\"apps\",\"checks\"]"},
    {"system.diagnose when every check passes", R"~(await wm.system.diagnose();)~",
     R"~({"system.diagnose": {"core": {"keyboardOwner": "wm-w1-content", "wmFocused": null, "consoleOpen": false, "windows": []},
        "apps": [], "checks": [{"check": "pages answer", "ok": true, "detail": null, "hint": null}]}})~",
     "call system.diagnose {}\nstdout: keyboard: wm-w1-content\nstdout: wm focused: -   console open: false\n"
     "stdout: all checks pass\n=> null"},
    {"system.hitTest", R"~(await wm.system.hitTest(10, 20);)~",
     R"~({"system.hitTest": {"at": [10, 20], "hit": "wm-w1-content", "windowManagerSays": "w1", "views": [
          {"label": "wm-w1-content", "hit": [0, 0, 100, 100], "drawn": [0, 0, 100, 100], "visible": null, "hidden": false, "order": 2},
          {"label": "wm-w2-frame", "hit": [0, 0, 50, 50], "drawn": [5, 0, 50, 50], "visible": null, "hidden": false, "order": 1},
          {"label": "wm-w3-frame", "hit": [0, 0, 9, 9], "drawn": [1, 1, 9, 9], "visible": null, "hidden": true, "order": 0}]}})~",
     "call system.hitTest {\"x\":10,\"y\":20}\n"
     "stdout: at (10, 20): GTK says wm-w1-content, the window manager says w1\n"
     "stdout:   2 wm-w1-content\n"
     "stdout:   1 wm-w2-frame  DRAWN AWAY FROM WHERE IT IS CLICKED\n=> null"},
    {"system.hitTest where nothing is", R"~(await wm.system.hitTest(1, 2);)~",
     R"~({"system.hitTest": {"at": [1, 2], "hit": null, "windowManagerSays": null, "views": []}})~",
     "call system.hitTest {\"x\":1,\"y\":2}\nstdout: at (1, 2): GTK says nothing, the window manager says nothing\n=> null"},
    {"system.setup", R"~(await wm.system.setup();)~",
     R"~({"system.setup": {"apps": [
          {"id": "notes", "name": "Notes", "description": "Quick notes",
           "commands": [{"name": "add", "call": "wm.apps.notes.add({text})", "help": "add a note"}],
           "shortcuts": [{"keys": "ctrl+shift+n", "command": "add", "help": ""}],
           "permissions": ["read your files", "reach api.example.com"]},
          {"id": "bare", "name": "Bare", "description": "nothing yet", "commands": [], "shortcuts": [], "permissions": []}],
        "ready": {"model": {"ready": true, "demo": false, "detail": "a model"},
                  "search": {"ready": false, "provider": "brave", "detail": "needs a key"},
                  "voice": {"ready": true, "detail": "on-device"}},
        "windows": 3, "workspaces": 1, "next": ["add a search key"]}})~",
     "call system.setup {}\n"
     "stdout: 2 app(s) installed · 3 window(s) · 1 project(s)\n"
     "stdout: \nNotes — Quick notes\n"
     "stdout:   wm.apps.notes.add({text})          add a note\n"
     "stdout:   ctrl+shift+n                       add\n"
     "stdout:   may: read your files; reach api.example.com\n"
     "stdout: \nBare — nothing yet\n"
     "stdout: \n"
     "stdout: [v] model: a model\n"
     "stdout: [ ] search: needs a key\n"
     "stdout: [v] voice: on-device\n"
     "stdout: \nNext:\n"
     "stdout:   - add a search key\n=> null"},
    {"system.help", R"~(await wm.system.help();)~",
     R"~({"system.help": {"topics": [
          {"id": "apps", "title": "Apps", "blurb": "packages on the canvas", "tries": ["wm.app.list()", "wm.system.setup()"], "blocked": null},
          {"id": "voice", "title": "Voice", "blurb": "talk to it", "tries": [], "blocked": "no microphone: allow one in Settings"}],
        "blocked": true, "search": {"ready": true, "detail": "duckduckgo, no key needed"}}})~",
     "call system.help {}\n"
     "stdout: \nApps — packages on the canvas\n"
     "stdout:   wm.app.list()\n"
     "stdout:   wm.system.setup()\n"
     "stdout: \nVoice — talk to it\n"
     "stdout:   ! no microphone: allow one in Settings\n"
     "stdout: \n[v] web search: duckduckgo, no key needed\n=> null"},
    {"app.help", R"~(await wm.app.help("bare"); return wm.app.help("notes");)~",
     R"~({"app.help": {"lines": ["wm.apps.notes.add({text})   add a note", "wm.apps.notes.list()        every note"]}})~",
     "call app.help {\"appId\":\"bare\"}\n"
     "stdout: wm.apps.bare:\n"
     "stdout:   wm.apps.notes.add({text})   add a note\n"
     "stdout:   wm.apps.notes.list()        every note\n"
     "call app.help {\"appId\":\"notes\"}\n"
     "stdout: wm.apps.notes:\n"
     "stdout:   wm.apps.notes.add({text})   add a note\n"
     "stdout:   wm.apps.notes.list()        every note\n=> null"},
};

TEST(Bootstrap, PrintsSummariesOfTheReports) { expect_transcripts(kSummaries); }

// The help table: topic name and number of lines, in order.
constexpr std::pair<std::string_view, std::size_t> kTopics[] = {
    {"window", 10}, {"browser", 11}, {"web", 5},        {"wiki", 9},  {"sourcebook", 10}, {"fs", 6},
    {"terminal", 3}, {"clipboard", 8}, {"cdp", 5},      {"viewer", 1}, {"store", 5},      {"dev", 15},
    {"mcp", 2},     {"palette", 3},   {"op", 6},        {"storage", 3}, {"workspace", 9}, {"app", 8},
    {"providers", 6}, {"permissions", 6}, {"system", 23},
};

TEST(Bootstrap, HelpPrintsATopicOrTheOverview) {
  constexpr Case kHelp[] = {
      {"viewer", R"~(help("viewer");)~", "",
       "stdout: wm.viewer:\nstdout:   wm.viewer.show(id, content)      render content in a viewer window\n=> null"},
      {"unknown", R"~(help("nope");)~", "", ""},
      {"none", R"~(wm.help();)~", "", ""},
  };
  const std::map<std::string, std::string> got = transcripts(kHelp);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.at("viewer"), kHelp[0].transcript);
  // An unknown topic prints the same overview as none.
  EXPECT_EQ(got.at("unknown"), got.at("none"));

  std::vector<std::string> lines = lines_of(got.at("unknown"));
  ASSERT_GT(lines.size(), 4u);
  ASSERT_EQ(lines.back(), "=> null");
  lines.pop_back();
  for (std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("stdout: ")) << line;
    line.erase(0, 8);
  }
  std::string names;
  for (const auto& [name, count] : kTopics) names += (names.empty() ? "" : ", ") + std::string(name);
  EXPECT_EQ(lines[0], "Orvex console — drive the `wm` global (everything is async, use await).");
  EXPECT_EQ(lines[1], "Topics: " + names + "   — help(\"window\") for one.");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines.back(), "Extras: wm.sleep(ms) · wm.call(cmd, args) raw dispatch · § toggles this console.");
  EXPECT_EQ(lines[lines.size() - 2], "");

  // Each topic: its heading, its lines indented by two, an empty line between topics. Within a
  // topic the descriptions start in one column; a continuation line ("  …") is the only other kind.
  std::size_t at = 3;
  std::vector<std::string> continuations;
  for (const auto& [name, count] : kTopics) {
    SCOPED_TRACE(std::string(name));
    if (name != kTopics[0].first) {
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(lines[at++], "");
    }
    ASSERT_LT(at + count, lines.size());
    EXPECT_EQ(lines[at++], "wm." + std::string(name) + ":");
    std::size_t column = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& line = lines[at++];
      ASSERT_TRUE(line.starts_with("  ")) << line;
      if (line.starts_with("    …")) {
        continuations.push_back(line.substr(2));
        continue;
      }
      EXPECT_TRUE(line.starts_with("  wm.")) << line;
      const std::size_t gap = line.find("   ");
      ASSERT_NE(gap, std::string::npos) << line;
      const std::size_t description = line.find_first_not_of(' ', gap);
      if (column == 0) column = description;
      EXPECT_EQ(description, column) << line;
    }
  }
  EXPECT_EQ(at, lines.size() - 2);
  EXPECT_EQ(continuations,
            (std::vector<std::string>{"  … for a pdf window:  add(id, 'PAGE@XF,YF', text)  e.g. '1@0.5,0.13'",
                                      "  … provider: duckduckgo (default, no key) | brave | searxng | tavily"}));

  // Every call form names a method the bootstrap defines (the package commands aside).
  std::string paths;
  for (const std::string& line : lines) {
    if (!line.starts_with("  wm.") || line.starts_with("  wm.apps.<")) continue;
    paths += (paths.empty() ? "" : ",") + json_text(line.substr(5, line.find('(') - 5));
  }
  const std::string script =
      "return [" + paths + "].filter((path) => typeof path.split(\".\").reduce((o, k) => o?.[k], wm) !== \"function\");";
  const Case undefined_methods[] = {{"help names defined methods", script, "", "=> []"}};
  expect_transcripts(undefined_methods);
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
