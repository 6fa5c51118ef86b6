// The package bootstrap in a bare isolate: the `app` global's calls of the ops, the coded-error
// decoding, the timers, the gadget card, the assistant's chat reply and the request pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/tests/package_isolate.h"
#include "desktop/surface/tests/tsc.h"
#include "libs/testing/files.h"

#ifndef ORVEX_APP_DTS
#error "ORVEX_APP_DTS must name the declared package API"
#endif

namespace orvex_app_host {
namespace {

using testing::PackageIsolate;
using testing::Reply;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::Value;

OpResult text(std::string value) { return Value(std::move(value)); }
OpResult failure(std::string message) { return std::unexpected(OpError::error(std::move(message))); }

TEST(AppBootstrap, RunsInABareIsolateAndBuildsEveryNamespace) {
  PackageIsolate isolate;
  EXPECT_EQ(isolate.outcome("[typeof app, typeof __wmAppStart, typeof setTimeout, typeof setInterval, "
                            "typeof clearTimeout, typeof clearInterval, typeof app.mediaSurface.onEvent, "
                            "typeof app.url.parse, typeof app.assets.metadata, typeof app.open, "
                            "typeof app.workspaceStore.get, typeof app.memory.search, typeof app.sourcebook.openPage]"),
            "ok [\"object\",\"function\",\"function\",\"function\",\"function\",\"function\",\"function\","
            "\"function\",\"function\",\"function\",\"function\",\"function\",\"function\"]");
}

// The shipped texts check strictly as TypeScript, which the transpiler alone never does.
TEST(AppBootstrap, TheTextsCheckStrictly) {
  orvex_testing::TempDir dir("orvex-app-bootstrap-tsc");
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, "", scripts::app_bootstrap_ts()), "");
}

// What package authors are given declares every method the bootstrap builds, and checks strictly
// against code written as a package is.
TEST(AppDeclarations, DeclareEveryMethodOfTheGlobalAndCheckStrictly) {
  PackageIsolate isolate;
  const std::string walked = isolate.outcome(R"JS((() => {
    const paths = [];
    const walk = (value, path) => {
      for (const key of Object.keys(value)) {
        const member = value[key];
        if (typeof member === "function") paths.push(path + "." + key);
        else if (member !== null && typeof member === "object") walk(member, path + "." + key);
      }
    };
    walk(app, "app");
    return paths.join(" ");
  })())JS");
  ASSERT_TRUE(walked.starts_with("ok \"")) << walked;
  std::string use;
  std::size_t n = 0;
  for (const std::string_view path : std::views::split(std::string_view(walked).substr(4, walked.size() - 5), ' ') |
                                         std::views::transform([](auto r) { return std::string_view(r.begin(), r.end()); })) {
    use += "const member" + std::to_string(n++) + ": Function = " + std::string(path) + ";\n";
  }
  EXPECT_GT(n, 100u);
  use += R"TS(
app.define({
  commands: { build: async (payload: { target?: string }, ctx) => ({ target: payload.target, caller: ctx.caller }) },
  onOpen: ({ windowId, cwdTrusted }) => app.status(cwdTrusted ? windowId : ""),
  onConfigure: ({ config: next, changed }) => changed.length > 0 && next === config,
});
const timer: number = setTimeout((label: string) => app.gadget({ text: label, state: "working" }), 10, "busy");
clearTimeout(timer);
async function converse(): Promise<string> {
  let all = "";
  for await (const chunk of app.ai.chat({ messages: [] })) all += chunk.text;
  try {
    app.fx("confetti");
  } catch (error) {
    if ((error as AppError).code === "denied") return all;
  }
  const ok: boolean = app.secrets.delete("token").ok;
  const { ptyId } = app.pty.open({ command: "ls", agent: true });
  app.pty.write(ptyId, "q");
  const moved: string = await app.wm.move("w1", 1, 2);
  return all + String(ok) + moved + app.publicMode().strictness + (hooks ? hooks.url : "");
}
void converse();
)TS";
  std::ifstream in(ORVEX_APP_DTS, std::ios::binary);
  ASSERT_TRUE(in) << ORVEX_APP_DTS;
  const std::string declared{std::istreambuf_iterator<char>(in), {}};
  orvex_testing::TempDir dir("orvex-app-dts");
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, declared, use), "");
}

struct Decoding {
  const char* op;
  const char* message;  // the op's failure
  const char* expression;
  const char* outcome;
};

// Decoded calls turn a framed failure into `message` and `code`; a plain failure passes as it is,
// and so does every failure of a call the table leaves undecoded.
TEST(AppGlobal, FramedOpFailuresArriveAsCodedErrors) {
  const Decoding cases[] = {
      {"op_app_fx", "\x01" "denied\x01no", "app.fx('glow')", R"(threw Error {"message":"no","code":"denied"})"},
      {"op_app_fx", "plain failure", "app.fx('glow')", R"(threw Error {"message":"plain failure"})"},
      {"op_app_exec", "\x01" "denied\x01no", "app.exec(['ls'])", R"(threw Error {"message":"no","code":"denied"})"},
      {"op_app_store_get", "\x01" "too_large\x01" "big: a\x01" "b", "app.store.get()",
       R"(threw Error {"message":"big: a\u0001b","code":"too_large"})"},
      {"op_app_wm", "\x01" "denied\x01no", "app.wm.move('w', 1, 2)", R"(threw Error {"message":"\u0001denied\u0001no"})"},
      {"op_app_media_surface_open", "\x01" "denied\x01no", "app.mediaSurface.open({})",
       R"(threw Error {"message":"no","code":"denied"})"},
      {"op_app_memory", "\x01" "denied\x01no", "app.memory.catalogue()", R"(threw Error {"message":"no","code":"denied"})"},
      // the extensions want a code of at least one character
      {"op_app_url_parse", "\x01\x01" "bare", "app.url.parse('x')", R"(threw Error {"message":"\u0001\u0001bare"})"},
      {"op_app_url_parse", "\x01" "bad_url\x01nope", "app.url.parse('x')", R"(threw Error {"message":"nope","code":"bad_url"})"},
      // argument checks of the extensions, before any op
      {"op_app_url_parse", "unused", "app.url.parse(5)", R"(threw Error {"message":"Provide a URL string.","code":"invalid_args"})"},
      {"op_app_asset_metadata", "unused", "app.assets.metadata(null)",
       R"(threw Error {"message":"Provide an asset id.","code":"invalid_args"})"},
      {"op_app_open", "unused", "app.open(' notes')",
       R"(threw Error {"message":"Provide an installed package id.","code":"invalid_args"})"},
      {"op_app_open", "unused", "app.open('')", R"(threw Error {"message":"Provide an installed package id.","code":"invalid_args"})"},
  };
  for (const Decoding& c : cases) {
    PackageIsolate isolate;
    isolate.answer(c.op, {failure(c.message)});
    EXPECT_EQ(isolate.outcome(c.expression), c.outcome) << c.expression;
  }
}

TEST(AppGlobal, ExtensionsOnAHostWithoutTheirOpAskForAnUpdate) {
  PackageIsolate isolate({"op_app_url_parse", "op_app_asset_metadata", "op_app_open", "op_app_workspace_store_get",
                          "op_app_memory", "op_app_sourcebook"});
  const std::pair<const char*, const char*> cases[] = {
      {"app.url.parse('https://a.test/')", "Update Orvex to use URL parsing."},
      {"app.assets.metadata('a1')", "Update Orvex to inspect asset metadata."},
      {"app.open('notes')", "Update Orvex to open an agent from this package."},
      {"app.workspaceStore.get()", "Update Orvex to use workspace state."},
      {"app.memory.read('home')", "Update Orvex to read its memory."},
      {"app.sourcebook.books()", "Update Orvex to read its SourceBooks."},
  };
  for (const auto& [expression, message] : cases) {
    EXPECT_EQ(isolate.outcome(expression),
              std::string(R"(threw Error {"message":")") + message + R"(","code":"unsupported_host"})")
        << expression;
  }
}

struct Call {
  std::vector<std::pair<std::string, OpResult>> answers;
  const char* expression;
  const char* outcome;
  std::vector<std::string> calls;
};

// How methods turn their arguments into op calls and the op's answer into their value.
TEST(AppGlobal, MethodsCallTheirOpAndShapeItsAnswer) {
  const std::vector<Call> cases = {
      {{{"op_app_wm", text(R"({"ok":true})")}},
       "app.wm.move('w1', 3, 4)",
       R"(ok "{\"ok\":true}")",
       {R"(op_app_wm("window.move", "{\"windowId\":\"w1\",\"x\":3,\"y\":4}"))"}},
      {{{"op_app_wm", text(R"({"windows":[{"id":"w1"}],"focused":"w1"})")}},
       "app.wm.windows()",
       R"(ok [{"id":"w1"}])",
       {R"(op_app_wm("window.list", "{}"))"}},
      {{{"op_app_wm", text(R"({"width":800})")}},
       "app.wm.viewport()",
       R"(ok {"width":800})",
       {R"(op_app_wm("system.viewport", "{}"))"}},
      {{{"op_app_secrets_set", Value(true)}},
       "app.secrets.delete('token')",
       R"(ok {"ok":true})",
       {R"(op_app_secrets_set("token", ""))"}},
      {{{"op_app_secrets_set", Value(true)}},
       "app.secrets.set('token')",
       R"(ok {"ok":true})",
       {R"(op_app_secrets_set("token", ""))"}},
      {{{"op_app_secrets_get", text("null")}}, "app.secrets.get('token')", R"(ok {"value":null})",
       {R"(op_app_secrets_get("token"))"}},
      {{{"op_app_blob_put", text(R"({"handle":"b1"})")}},
       "app.blobs.put('QUJD', 'image/png')",
       R"(ok {"handle":"b1"})",
       {R"(op_app_blob_put("image/png", "QUJD"))"}},
      {{{"op_app_blob_read", text("{}")}}, "app.blobs.read('b1')", "ok {}", {R"(op_app_blob_read("b1", ""))"}},
      {{{"op_app_public_mode", text("")}},
       "app.publicMode()",
       R"(ok {"on":false,"strictness":"standard","categories":[],"revealSeconds":10})",
       {"op_app_public_mode()"}},
      {{{"op_app_public_mode", text("null")}},
       "app.publicMode()",
       R"(ok {"on":false,"strictness":"standard","categories":[],"revealSeconds":10})",
       {"op_app_public_mode()"}},
      {{{"op_app_public_mode", text(R"({"on":true,"strictness":"strict"})")}},
       "app.publicMode()",
       R"(ok {"on":true,"strictness":"strict"})",
       {"op_app_public_mode()"}},
      {{{"op_app_agent_name", text("")}}, "app.agentName()", R"(ok "Vidir")", {"op_app_agent_name()"}},
      {{{"op_app_agent_names", text("not json")}, {"op_app_agent_name", text("Ada")}},
       "app.agentNames()",
       R"(ok ["Ada"])",
       {"op_app_agent_names()", "op_app_agent_name()"}},
      {{{"op_app_agent_names", text(R"(["Ada",7])")}}, "app.agentNames()", R"(ok ["Ada","7"])", {"op_app_agent_names()"}},
      {{{"op_app_tabs", text("{}")}},
       "app.tabs.close('t1', { force: 1 })",
       "ok {}",
       {R"(op_app_tabs("close", "{\"windowId\":\"t1\",\"force\":false}"))"}},
      {{{"op_app_tabs", text("[]")}}, "app.tabs.list()", "ok []", {R"(op_app_tabs("list", "{}"))"}},
      {{{"op_app_audit_list", text("[]")}}, "app.audit.list({ limit: 7.9 })", "ok []", {"op_app_audit_list(7)"}},
      {{{"op_app_audit_list", text("[]")}}, "app.audit.list({ limit: -3 })", "ok []", {"op_app_audit_list(0)"}},
      {{{"op_app_audit_list", text("[]")}}, "app.audit.list({ limit: 'many' })", "ok []", {"op_app_audit_list(0)"}},
      {{{"op_app_pty_open", text("p1")}},
       "app.pty.open({ command: 'ls', agent: 'yes' })",
       R"(ok {"ptyId":"p1"})",
       {R"(op_app_pty_open(80, 24, "", "ls", false, "{}", "{}"))"}},
      {{{"op_app_agent_notify", text(R"({"id":5,"state":"sent","deduplicated":"yes"})")}},
       "app.agent.notify()",
       R"(ok {"id":"5","state":"sent","deduplicated":false})",
       {R"(op_app_agent_notify("{}"))"}},
      {{{"op_app_agent_attach", text("true")}},
       "app.agent.attach('b1', { note: 'see' })",
       R"(ok {"attached":true})",
       {R"(op_app_agent_attach("b1", "see"))"}},
      {{{"op_app_store_get", text("")}}, "app.store.get()", "ok null", {"op_app_store_get()"}},
      {{}, "app.store.instance('left').set(undefined)", "ok undefined", {R"(op_app_instance_set("left", "null"))"}},
      {{{"op_app_oauth_connect", text("{}")}},
       "app.oauth.connect('gh', { scopes: ['repo', 3] })",
       "ok {}",
       {R"(op_app_oauth_connect("gh", "[\"repo\",\"3\"]"))"}},
      {{{"op_app_browser_open", text(R"({"viewId":"v1"})")}},
       "app.browser.open('https://a.test/', { background: true })",
       R"(ok {"viewId":"v1"})",
       {R"(op_app_browser_open("https://a.test/"))", R"(op_app_browser_set_hidden("v1", true))"}},
      {{{"op_app_memory", text("")}},
       "app.memory.search('cats', { limit: 2 })",
       "ok null",
       {R"(op_app_memory("wiki.search", "{\"query\":\"cats\",\"limit\":2}"))"}},
      {{{"op_app_sourcebook", text("{}")}},
       "app.sourcebook.add('b1', { url: 'u', book: 'other' })",
       "ok {}",
       {R"(op_app_sourcebook("sourcebook.add", "{\"url\":\"u\",\"book\":\"b1\"}"))"}},
      {{{"op_app_ai_image", text(R"({"error":{"code":"quota","message":"later","retryAfter":30}})")}},
       "app.ai.image.generate({ prompt: 'cat' }).catch((e) => ({ code: e.code, message: e.message, retryAfter: e.retryAfter }))",
       R"(ok {"code":"quota","message":"later","retryAfter":30})",
       {R"(op_app_ai_image("generate", "{\"prompt\":\"cat\"}"))"}},
      {{{"op_app_ai_result", text(R"({"state":"running"})")}},
       "app.ai.result(12, { wait: false })",
       R"(ok {"state":"running"})",
       {R"(op_app_ai_result("12", false))"}},
      {{{"op_app_ai_job_start", text(R"({"jobId":12})")}},
       "app.ai.music.generate()",
       R"(ok {"jobId":"12"})",
       {R"(op_app_ai_job_start("music.generate", "{}"))"}},
  };
  for (const Call& c : cases) {
    PackageIsolate isolate;
    for (const auto& [op, answer] : c.answers) isolate.answer(op, {answer});
    EXPECT_EQ(isolate.outcome(c.expression), c.outcome) << c.expression;
    EXPECT_EQ(isolate.calls(), c.calls) << c.expression;
  }
}

struct Delay {
  const char* arguments;  // after the callback
  const char* slept;
  const char* fired;
};

TEST(Timers, DelaysAreWholeNonNegativeAndCapped) {
  const Delay cases[] = {
      {", -5, 'x', 'y'", "op_wm_sleep(0)", "fired xy"},
      {", 'x'", "op_wm_sleep(0)", "fired "},
      {"", "op_wm_sleep(0)", "fired "},
      {", 1e12", "op_wm_sleep(2147483647)", "fired "},
      {", 20.9, 1", "op_wm_sleep(20)", "fired 1"},
      {", '15'", "op_wm_sleep(15)", "fired "},
      {", NaN", "op_wm_sleep(0)", "fired "},
      {", Infinity", "op_wm_sleep(0)", "fired "},
  };
  for (const Delay& c : cases) {
    PackageIsolate isolate;
    EXPECT_EQ(isolate.run(std::string("setTimeout((...args) => __ops.test_record('fired ' + args.join(''))") +
                          c.arguments + ");"),
              "")
        << c.arguments;
    EXPECT_EQ(isolate.calls(), std::vector<std::string>{c.slept}) << c.arguments;
    EXPECT_EQ(isolate.records(), std::vector<std::string>{c.fired}) << c.arguments;
  }
}

TEST(Timers, ClearedTimersDoNotFireAndIntervalsRepeatWhileLive) {
  PackageIsolate isolate;
  EXPECT_EQ(isolate.run(R"JS(
    const a = setTimeout(() => __ops.test_record('cleared fired'), 10);
    const b = setTimeout(() => __ops.test_record('kept fired'), 10);
    clearTimeout(String(a));
    __ops.test_record('ids ' + a + ' ' + b);
    let n = 0;
    const every = setInterval(() => {
      n += 1;
      __ops.test_record('tick ' + n);
      if (n === 3) clearInterval(every);
    }, 5);
  )JS"),
            "");
  // Timers run out in no fixed order among themselves.
  std::vector<std::string> records = isolate.records();
  std::ranges::sort(records);
  EXPECT_EQ(records, (std::vector<std::string>{"ids 1 2", "kept fired", "tick 1", "tick 2", "tick 3"}));
  // The interval sleeps before each tick: three times, and not after it was cleared.
  const std::vector<std::string> calls = isolate.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "op_wm_sleep(5)"), 3);
}

TEST(Timers, AThrowingCallbackIsLoggedAndABadOneRefused) {
  PackageIsolate isolate;
  EXPECT_EQ(isolate.run(R"JS(
    setTimeout(() => { throw new RangeError('boom'); });
    setTimeout(() => { throw 'bare'; });
    setTimeout(() => __ops.test_record('still running'), 1);
    try { setTimeout('code', 1); } catch (e) { __ops.test_record(e.constructor.name + ': ' + e.message); }
    try { setInterval(undefined); } catch (e) { __ops.test_record(e.constructor.name + ': ' + e.message); }
  )JS"),
            "");
  // The refusals come at once; the timers run out in no fixed order among themselves.
  std::vector<std::string> records = isolate.records();
  ASSERT_EQ(records.size(), 5u) << ::testing::PrintToString(records);
  EXPECT_EQ(records[0], "TypeError: a timer callback must be a function");
  EXPECT_EQ(records[1], "TypeError: a timer callback must be a function");
  std::ranges::sort(records);
  EXPECT_TRUE(records[2].starts_with("console.error timer callback threw: RangeError: boom\n    at ")) << records[2];
  EXPECT_EQ(records[3], "console.error timer callback threw: bare");
  EXPECT_EQ(records[4], "still running");
}

struct Card {
  const char* expression;
  const char* call;
};

TEST(Gadget, TheCardBecomesLinesForTheSummaryOrTheWindow) {
  const Card cases[] = {
      {"app.gadget({ feed: Array.from({ length: 10 }, (_, i) => ({ who: 'w' + i, text: 't' + i })) })",
       R"(op_app_summary("[\"\\u001ew4\\u001ft4\",\"\\u001ew5\\u001ft5\",\"\\u001ew6\\u001ft6\",\"\\u001ew7\\u001ft7\",\"\\u001ew8\\u001ft8\",\"\\u001ew9\\u001ft9\"]"))"},
      {"app.gadget({ feed: [{ text: 'only' }], state: 'working' }, 'w1')",
       R"(op_app_window_card("w1", "{\"lines\":[\"\\u001e\\u001fonly\"],\"state\":null,\"startedAt\":null}"))"},
      {"app.gadget({ text: 'Building', detail: '', state: 'working', startedAt: 5 }, 'w1')",
       R"(op_app_window_card("w1", "{\"lines\":[\"Building\"],\"state\":\"working\",\"startedAt\":5}"))"},
      {"app.gadget({ text: 'a', detail: 'b' })", R"(op_app_summary("[\"a\",\"b\"]"))"},
      {"app.gadget(null)", R"(op_app_summary("[]"))"},
      {"app.summary(['x'], 'w2')", R"(op_app_window_card("w2", "{\"lines\":[\"x\"]}"))"},
      {"app.summary()", R"(op_app_summary("[]"))"},
  };
  for (const Card& c : cases) {
    PackageIsolate isolate;
    EXPECT_EQ(isolate.outcome(c.expression), "ok undefined") << c.expression;
    EXPECT_EQ(isolate.calls(), std::vector<std::string>{c.call}) << c.expression;
  }
}

TEST(AiChat, StreamsChunksAndEndsWithTheResult) {
  PackageIsolate isolate;
  isolate.answer("op_app_ai_chat_start", {text(R"({"id":"turn-1"})")});
  isolate.answer("op_app_ai_chat_next", {text(R"({"chunks":["Hel","lo"]})"), text(R"({"chunks":["!"]})"),
                                          text(R"({"done":{"text":"Hello!","usage":3}})")});
  EXPECT_EQ(isolate.outcome(R"JS((async () => {
    const reply = app.ai.chat({ messages: [] });
    const parts = [];
    for await (const chunk of reply) parts.push(chunk.text);
    return { parts, text: await reply.text(), result: await reply.result() };
  })())JS"),
            R"(ok {"parts":["Hel","lo","!"],"text":"Hello!","result":{"text":"Hello!","usage":3}})");
}

TEST(AiChat, FailuresAreThrownToTheReaderAndNeverEndTheIsolate) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<OpResult>>> answers;
    const char* expression;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {{{"op_app_ai_chat_start", {text(R"({"error":{"code":"no_key","message":"Add a key"}})")}}},
       "app.ai.chat({}).text()",
       R"(threw Error {"message":"Add a key","code":"no_key"})"},
      {{{"op_app_ai_chat_start", {text(R"({"id":"t"})")}}, {"op_app_ai_chat_next", {text(R"({"error":{}})")}}},
       "app.ai.chat({}).result()",
       R"(threw Error {"message":"app.ai failed","code":"provider_error"})"},
      {{{"op_app_ai_chat_start", {failure("the assistant is gone")}}},
       "(async () => { const r = app.ai.chat({}); for await (const c of r) {} })()",
       R"(threw Error {"message":"the assistant is gone","code":"provider_error"})"},
      // without streaming the result's text is the one chunk
      {{{"op_app_ai_chat_start", {text(R"({"id":"t"})")}},
        {"op_app_ai_chat_next", {text(R"({"chunks":["ignored"]})"), text(R"({"done":{"text":"whole"}})")}}},
       "(async () => { const out = []; for await (const c of app.ai.chat({ stream: false })) out.push(c.text); return out; })()",
       R"(ok ["whole"])"},
      // an unread failure leaves the isolate running
      {{{"op_app_ai_chat_start", {failure("unread")}}}, "(app.ai.chat({}), 'fine')", R"(ok "fine")"},
  };
  for (const Case& c : cases) {
    PackageIsolate isolate;
    for (const auto& [op, answers] : c.answers) isolate.answer(op, answers);
    EXPECT_EQ(isolate.outcome(c.expression), c.outcome) << c.expression;
  }
}

TEST(AiChat, LeavingTheIterationEarlyCancelsTheTurn) {
  PackageIsolate isolate;
  isolate.answer("op_app_ai_chat_start", {text(R"({"id":"turn-9"})")});
  isolate.answer("op_app_ai_chat_next", {text(R"({"chunks":["a","b"]})"), text(R"({"done":{"text":"ab"}})")});
  EXPECT_EQ(isolate.outcome("(async () => { for await (const c of app.ai.chat({})) return c.text; })()"), R"(ok "a")");
  const std::vector<std::string> calls = isolate.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), R"(op_app_ai_chat_cancel("turn-9"))"), calls.end())
      << ::testing::PrintToString(calls);
}

// ---- the request pump ----

std::string request(std::string_view id, std::string_view kind, std::string_view rest = R"("payload":{})") {
  return fmt::format(R"({{"id":"{}","kind":"{}",{}}})", id, kind, rest);
}

TEST(Pump, WithoutHandlersPingAnswersPongCommandsFailAndOtherKindsAnswerNull) {
  PackageIsolate isolate;
  const std::vector<std::string> kinds = {"open", "tabActivate", "tabMove", "reassignRole", "renameAgent", "message",
                                          "agentMessage", "input", "hook", "ptyData", "ptyExit", "close", "configure",
                                          "publicMode", "annotations", "stop"};
  std::vector<std::string> requests = {request("r-ping", "ping"),
                                       request("r-cmd", "command", R"("name":"build","payload":{})"),
                                       request("r-term", "terminate")};
  for (const std::string& kind : kinds) requests.push_back(request("r-" + kind, kind));
  const std::vector<Reply> replies = isolate.pump(requests, "");
  ASSERT_EQ(replies.size(), requests.size());
  for (const Reply& reply : replies) {
    if (reply.id == "r-ping") {
      EXPECT_EQ(reply.result, R"({"pong":true})");
      EXPECT_EQ(reply.error, "");
    } else if (reply.id == "r-cmd") {
      EXPECT_EQ(reply.result, "");
      EXPECT_TRUE(reply.error.starts_with("Error: unknown command: build\n    at ")) << reply.error;
    } else if (reply.id == "r-term") {
      EXPECT_TRUE(reply.error.starts_with("Error: unknown request kind: terminate\n")) << reply.error;
    } else {
      EXPECT_EQ(reply.result, "null") << reply.id;
      EXPECT_EQ(reply.error, "") << reply.id;
    }
  }
}

struct Thrown {
  const char* body;  // of the command handler
  const char* result;
  const char* error;  // exact, or, when it ends with "\n", the start of a stack
};

TEST(Pump, AThrownValueBecomesTheErrorText) {
  const Thrown cases[] = {
      {"throw Object.assign(new Error('bad'), { code: 'invalid_args' });", "", "\x01" "invalid_args\x01" "bad"},
      {"throw { code: 'denied', toString: () => 'as text' };", "", "\x01" "denied\x01" "as text"},
      {"throw Object.assign(new Error('no code'), { code: '' });", "", "Error: no code\n"},
      {"throw new Error('plain');", "", "Error: plain\n"},
      {"throw { message: 'only a message' };", "", "only a message"},
      {"throw 'bare text';", "", "bare text"},
      {"throw Object.create(null);", "", "[object Object]"},
      {"return undefined;", "null", ""},
      {"return null;", "null", ""},
      {"return () => 1;", "null", ""},
      {"return { a: [1, 'x'] };", R"({"a":[1,"x"]})", ""},
      {"await null; return 'later';", R"("later")", ""},
      // a value JSON cannot carry fails the request, not the isolate
      {"const o = {}; o.self = o; return o;", "", "TypeError: Converting circular structure to JSON\n"},
  };
  for (const Thrown& c : cases) {
    PackageIsolate isolate;
    const std::vector<Reply> replies = isolate.pump(
        {request("r1", "command", R"("name":"go","payload":{})")},
        std::string("app.define({ commands: { async go() { ") + c.body + " } } });");
    ASSERT_EQ(replies.size(), 1u) << c.body;
    EXPECT_EQ(replies[0].id, "r1");
    EXPECT_EQ(replies[0].result, c.result) << c.body;
    const std::string_view error = c.error;
    if (error.ends_with('\n')) {
      EXPECT_TRUE(replies[0].error.starts_with(error)) << c.body << ": " << replies[0].error;
      EXPECT_NE(replies[0].error.find("\n    at "), std::string::npos) << c.body << ": " << replies[0].error;
    } else {
      EXPECT_EQ(replies[0].error, c.error) << c.body;
    }
  }
}

TEST(Pump, CommandsGetThePayloadAndTheirContext) {
  PackageIsolate isolate;
  const std::vector<Reply> replies = isolate.pump(
      {request("r1", "command", R"("name":"echo","payload":null)"),
       request("r2", "command", R"("name":"echo","payload":{"n":1},"ctx":{"windowId":"w1","caller":5})")},
      "app.define({ commands: { echo: (payload, ctx) => [payload, ctx] } });");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].result, R"([{},{"windowId":null,"hostId":null,"caller":"core"}])");
  EXPECT_EQ(replies[1].result, R"([{"n":1},{"windowId":"w1","hostId":null,"caller":"5"}])");
}

TEST(Pump, LifecycleHandlersGetTheirFields) {
  PackageIsolate isolate;
  const std::vector<Reply> replies = isolate.pump(
      {request("r1", "open", R"("payload":{"windowId":"w1","agent":"a","role":null,"cwdTrusted":"true","extra":1})"),
       request("r2", "message", R"("payload":{"payload":{"x":1},"windowId":"w2","other":2})"),
       request("r3", "hook", R"("payload":{"event":"Stop"})"),
       request("r4", "input", R"("payload":null)")},
      R"JS(app.define({
        onOpen: (o) => ({ keys: Object.keys(o).filter((k) => o[k] !== undefined), hostId: o.hostId, cwdTrusted: o.cwdTrusted }),
        onMessage: (m) => m,
        onHook: (h) => h,
        onInput: (i) => Object.keys(i),
      });)JS");
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].result, R"({"keys":["windowId","agent","cwdTrusted","hostId"],"hostId":"w1","cwdTrusted":false})");
  EXPECT_EQ(replies[1].result, R"({"payload":{"x":1},"windowId":"w2"})");
  EXPECT_EQ(replies[2].result, R"({"event":"Stop"})");
  EXPECT_EQ(replies[3].result, R"(["name","text","windowId","hostId"])");
}

// The pump never waits for a handler: a slow request answered after a later fast one keeps its id.
TEST(Pump, RequestsFinishingInReverseOrderAreBothAnswered) {
  PackageIsolate isolate;
  const std::vector<Reply> replies = isolate.pump(
      {request("slow", "command", R"("name":"slow","payload":{})"),
       request("fast", "command", R"("name":"fast","payload":{})")},
      R"JS(
        let release;
        const gate = new Promise((resolve) => { release = resolve; });
        app.define({ commands: {
          slow: async () => { await gate; return 'slow done'; },
          fast: () => { release(); return 'fast done'; },
        } });
      )JS");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].id, "fast");
  EXPECT_EQ(replies[0].result, R"("fast done")");
  EXPECT_EQ(replies[1].id, "slow");
  EXPECT_EQ(replies[1].result, R"("slow done")");
}

TEST(Pump, ConfigureUpdatesTheSameConfigObject) {
  PackageIsolate isolate;
  const std::vector<Reply> replies = isolate.pump(
      {request("r1", "configure", R"("payload":{"config":{"kept":3,"added":4},"changed":["kept"]})"),
       request("r2", "configure", R"("payload":{"config":"not an object","previous":{"kept":3}})")},
      R"JS(
        const held = config;
        app.define({ onConfigure: (c) => ({ same: c.config === held, config: c.config, changed: c.changed, previous: c.previous }) });
      )JS");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].result, R"({"same":true,"config":{"kept":3,"added":4},"changed":["kept"],"previous":{}})");
  EXPECT_EQ(replies[1].result, R"({"same":true,"config":{},"changed":[],"previous":{"kept":3}})");
}

TEST(Pump, AnnotationListenersAllRunAndAThrowIsLogged) {
  PackageIsolate isolate;
  const std::vector<Reply> replies = isolate.pump(
      {request("r1", "annotations", R"("payload":{"changed":1})")},
      R"JS(
        app.define({ onAnnotations: (p) => __ops.test_record('handler ' + p.changed) });
        app.annotations.onChange(() => { throw new Error('listener broke'); });
        app.annotations.onChange('not a function');
        app.annotations.onChange(async (p) => __ops.test_record('second ' + p.changed));
      )JS");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, "null");
  const std::vector<std::string> records = isolate.records();
  ASSERT_EQ(records.size(), 3u) << ::testing::PrintToString(records);
  EXPECT_EQ(records[0], "handler 1");
  EXPECT_TRUE(records[1].starts_with("console.error annotations listener threw: Error: listener broke\n")) << records[1];
  EXPECT_EQ(records[2], "second 1");
}

}  // namespace
}  // namespace orvex_app_host
