#include "desktop/telemetry/trace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/telemetry/tests/trace_test_support.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/engine/engine.h"

namespace orvex_telemetry::trace {
namespace {

using namespace std::chrono_literals;
using testing::children;
using testing::filed;
using testing::json;
using testing::named;
using testing::num;
using testing::str;

TraceCtx ctx_of(std::string id, std::optional<SpanId> span) {
  return TraceCtx{std::make_shared<const std::string>(std::move(id)), span};
}

bool same(const std::optional<TraceCtx>& a, const std::optional<TraceCtx>& b) {
  if (!a || !b) return !a && !b;
  return *a->trace == *b->trace && a->span == b->span;
}

// ---------------------------------------------------------------------------------------------
// Cleaners.

TEST(TraceCleaners, IdLabel) {
  const std::string ok80(80, 'a');
  struct Case {
    std::string in;
    bool kept;
  } cases[] = {
      {"ws-1f3a", true},
      {"task-Ab_9.x:y@host/z", true},
      {ok80, true},
      {ok80 + "b", false},
      {"", false},
      {"/Users/me/project", false},
      {"~/project", false},
      {"https://example.com/x", false},
      {"a//b", false},
      {"has space", false},
      {"tab\tin", false},
      {"caf\xC3\xA9", false},
      {"sk-abc123", false},
      {"xoxb-123-456", false},
      {"xoxp-123-456", false},
      {"ghp_abcdef", false},
      {"github_pat_11ABC", false},
      {"Bearer", false},
      {"bearer-token", false},
      {"skx-1", true},
      {"task-sk-1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id_label(c.in), c.kept ? c.in : "(redacted)") << c.in;
  }
}

TEST(TraceCleaners, ErrorLabel) {
  struct Case {
    std::string in;
    bool kept;
  } cases[] = {
      {"rate_limited", true}, {"http_429", true},          {std::string(40, 'e'), true},
      {"Rate_limited", false}, {std::string(41, 'e'), false}, {"", false},
      {"bad-gateway", false},  {"no space", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_label(c.in), c.kept ? c.in : "other") << c.in;
  }
}

TEST(TraceCleaners, DetailLabel) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"connection reset\nat frame 3", "connection reset"},
      {"first line\r\nsecond", "first line"},
      {"", ""},
      {"  spaced \t out   words  ", "spaced out words"},
      {"failed https://api.example.com/v1 twice", "failed (redacted) twice"},
      {"wrote ~/notes/a.md and /tmp/x", "wrote (redacted) and (redacted)"},
      {"key (sk-abc123) leaked", "key (redacted) leaked"},
      {"token=xoxb-1 here", "token=xoxb-1 here"},
      {"\"ghp_abc\", again", "(redacted) again"},
      {"Authorization: Bearer abc.def.ghi done", "Authorization: (redacted) (redacted) done"},
      {"a/b relative stays", "a/b relative stays"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(250, 'x'), std::string(200, 'x') + ellipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail_label(c.in), c.out) << c.in;
  }
  // The cut counts characters, not bytes.
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(detail_label(accented), cut + ellipsis);
}

TEST(TraceCleaners, LabelsCleanEachFieldWithItsCleaner) {
  Labels l;
  l.lane = Lane::Voice;
  l.workspace = "/home/me";
  l.window = "win-1";
  l.provider = "https://x";
  l.tokens_in = 7;
  l.error = "Timeout";
  l.detail = "see https://x for more\nsecond line";
  l.request_id = "req_1";
  const Labels c = l.cleaned();
  EXPECT_EQ(c.lane, Lane::Voice);
  EXPECT_EQ(c.workspace, "(redacted)");
  EXPECT_EQ(c.window, "win-1");
  EXPECT_EQ(c.provider, "(redacted)");
  EXPECT_EQ(c.tokens_in, 7u);
  EXPECT_EQ(c.error, "other");
  EXPECT_EQ(c.detail, "see (redacted) for more");
  EXPECT_EQ(c.request_id, "req_1");
  EXPECT_FALSE(c.model.has_value());
}

// ---------------------------------------------------------------------------------------------
// Labels and rows.

TEST(TraceLabels, JsonLeavesAbsentFieldsOutInFieldOrder) {
  EXPECT_EQ(orvex_json::to_json(Labels{}), "{}");
  Labels l;
  l.request_id = "r1";
  l.first_token_ms = 604.0;
  l.error = "e";
  l.turn = 3;
  l.tokens_in = 10;
  l.command = "window.open";
  l.lane = Lane::Workbench;
  EXPECT_EQ(orvex_json::to_json(l),
            R"({"lane":"workbench","command":"window.open","tokensIn":10,"turn":3,"error":"e",)"
            R"("firstTokenMs":604.0,"requestId":"r1"})");
  EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(l)), orvex_json::to_json(l));
}

TEST(TraceLabels, MergeReplacesOnlyPresentFields) {
  Labels a;
  a.lane = Lane::Fast;
  a.model = "m1";
  a.step = 1;
  Labels b;
  b.model = "m2";
  b.status = "200";
  a.merge(b);
  EXPECT_EQ(a.lane, Lane::Fast);
  EXPECT_EQ(a.model, "m2");
  EXPECT_EQ(a.step, 1u);
  EXPECT_EQ(a.status, "200");
}

TEST(TraceRows, SpanAndLinkJson) {
  Span s{std::make_shared<const std::string>("t-1"), SpanId{255}, std::nullopt, "step", SpanKind::Wait, 12.5, 3.0,
         Outcome::Timeout, Labels{}};
  EXPECT_EQ(orvex_json::to_json(s),
            R"({"traceId":"t-1","spanId":"s-ff","parent":null,"name":"step","kind":"wait","startMs":12.5,)"
            R"("durMs":3.0,"outcome":"timeout","labels":{}})");
  s.parent = SpanId{4096};
  EXPECT_EQ(json(orvex_json::to_value(s), "parent"), R"("s-1000")");
  EXPECT_EQ(orvex_json::to_json(Link{"task-9", LinkWhy::TurnOf}), R"({"traceId":"task-9","why":"turnOf"})");
}

TEST(TraceRows, WordsAndKindParse) {
  EXPECT_EQ(TraceKind::parse("codeRun"), TraceKind(TraceKind::CodeRun));
  EXPECT_EQ(TraceKind::parse("packageCall"), TraceKind(TraceKind::PackageCall));
  EXPECT_FALSE(TraceKind::parse("CodeRun"));
  EXPECT_FALSE(TraceKind::parse(""));
  for (auto k : {TraceKind::Turn, TraceKind::Task, TraceKind::CodeRun, TraceKind::PackageCall, TraceKind::Workbench,
                 TraceKind::Startup}) {
    EXPECT_EQ(TraceKind::parse(TraceKind(k).word()), TraceKind(k));
  }
  EXPECT_EQ(orvex_json::to_json(Outcome::Detached), R"("detached")");
  EXPECT_EQ(orvex_json::to_json(Lane::Console), R"("console")");
  EXPECT_EQ(orvex_json::to_json(SpanKind::Cpu), R"("cpu")");
}

// ---------------------------------------------------------------------------------------------
// Ids.

TEST(TraceIds, SpanIdsAndWireForms) {
  EXPECT_EQ(SpanId{1}.wire(), "s-1");
  EXPECT_EQ(SpanId{255}.wire(), "s-ff");
  EXPECT_EQ(SpanId{4096}.wire(), "s-1000");
  EXPECT_EQ(SpanId{0xffffffffffffffffULL}.wire(), "s-ffffffffffffffff");
  const SpanId a = SpanId::next();
  const SpanId b = SpanId::next();
  EXPECT_GE(a.value, 1u);
  EXPECT_GT(b.value, a.value);
}

TEST(TraceIds, FreshIds) {
  const std::regex form("pkg-[0-9a-f]{12}");
  const std::string a = fresh_id("pkg");
  const std::string b = fresh_id("pkg");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(fresh_id("startup"), std::regex("startup-[0-9a-f]{12}")));
}

// The round function is checked against the published SipHash-2-4 vectors (key 00..0f, message
// 00 01 02 ... of each length); the 1-3 form against the SipHash-1-3 outputs of the reference
// implementation for the zero key and the same messages.
TEST(TraceIds, SipHashVectors) {
  std::string message;
  for (int i = 0; i < 64; ++i) message += static_cast<char>(i);
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t len;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL}, Case{7, 0xab0200f58b01d137ULL},
                        Case{8, 0x93f5f5799a932462ULL}, Case{15, 0xa129ca6149be45e5ULL},
                        Case{63, 0x958a324ceb064572ULL}}) {
    EXPECT_EQ((orvex_hash::siphash<2, 4>(k0, k1, std::string_view(message).substr(0, c.len))), c.hash) << c.len;
  }
  for (const Case& c : {Case{0, 0xd1fba762150c532cULL}, Case{1, 0x68a914128e01e473ULL}, Case{7, 0x2f098ab0c751325aULL},
                        Case{8, 0xead411e67ebe2eeaULL}, Case{15, 0xf30eb725bb91c9eaULL},
                        Case{16, 0x8972188433a5c5b7ULL}, Case{36, 0xac77921fcc642bd3ULL}}) {
    EXPECT_EQ((orvex_hash::siphash<1, 3>(0, 0, std::string_view(message).substr(0, c.len))), c.hash) << c.len;
  }
}

TEST(TraceIds, InvocationIds) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::string outside = invocation_id();
  ASSERT_TRUE(std::regex_match(outside, uuid)) << outside;
  EXPECT_EQ(outside[14], '4');
  EXPECT_NE(std::string("89ab").find(outside[19]), std::string::npos);
  EXPECT_NE(invocation_id(), outside);

  const TraceCtx ctx = ctx_of("turn-inv-1", SpanId{5});
  auto [first, second] = scope(ctx, [] {
    std::string a = invocation_id();
    return std::pair(a, invocation_id());
  });
  ASSERT_TRUE(std::regex_match(first, uuid)) << first;
  const std::uint64_t hi = orvex_hash::siphash<1, 3>(0, 0, std::string("turn-inv-1") + '\xFF');
  char expected[20];
  std::snprintf(expected, sizeof expected, "%08llx-%04llx-%04llx", static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xffff), static_cast<unsigned long long>(hi & 0xffff));
  EXPECT_EQ(first.substr(0, 18), expected);
  EXPECT_EQ(second.substr(0, 18), first.substr(0, 18));
  auto low = [](const std::string& id) { return std::stoull(id.substr(19, 4) + id.substr(24), nullptr, 16); };
  EXPECT_GT(low(second), low(first));
}

// ---------------------------------------------------------------------------------------------
// Guards and roots (through the process-wide recorder, one trace id and name per test).

TEST(TraceGuards, InertOutsideATraceAndUnderAContextWithoutSpan) {
  ASSERT_FALSE(current());
  SpanGuard outside = span("test.inert.outside");
  EXPECT_FALSE(outside.active());
  EXPECT_FALSE(outside.ctx());
  outside.add_labels(Labels{.model = std::string("m")});
  outside.set_result(std::expected<int, std::string>(std::unexpected("x")));

  Root root = begin(TraceKind::Task, "test.inert", "test-inert-1", Labels{});
  ASSERT_TRUE(root.active());
  const TraceCtx no_span{root.ctx()->trace, std::nullopt};
  {
    SpanGuard g = span_in(no_span, "test.inert.child");
    EXPECT_FALSE(g.active());
    Entered e = enter_under(no_span, TraceKind::PackageCall, "op_app_wm", Labels{.package = std::string("p")});
    EXPECT_FALSE(e.is_root());
    EXPECT_FALSE(e.ctx());
    scope(no_span, [] {
      Entered inner = enter(TraceKind::PackageCall, "op_app_wm", Labels{});
      EXPECT_FALSE(inner.is_root());
      EXPECT_FALSE(inner.ctx());
    });
    record(no_span, "test.inert.record", SpanKind::Wall, std::chrono::steady_clock::now(),
           std::chrono::steady_clock::now(), Labels{});
  }
  root = Root();  // ends the root
  const auto line = filed("test-inert-1");
  EXPECT_TRUE(children(line).empty()) << orvex_json::to_string(line);
}

TEST(TraceGuards, SecondRootWithAnOpenIdIsInertAndDropsItsLabels) {
  Root first = begin(TraceKind::Task, "test.dup", "test-dup-1", Labels{.task = std::string("first")});
  Root second = begin(TraceKind::Task, "test.dup", "test-dup-1", Labels{.task = std::string("second")});
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(second.active());
  EXPECT_FALSE(second.ctx());
  second.add_labels(Labels{.run = std::string("r")});
  second = Root();
  EXPECT_EQ(recorder::tracer().line("test-dup-1"), nullptr);  // the first trace is still open
  first = Root();
  const auto line = filed("test-dup-1");
  EXPECT_EQ(json(line, "labels"), R"({"task":"first"})");
}

TEST(TraceGuards, RootIdIsCleanedAndSpansHangUnderTheirParents) {
  Root root = begin(TraceKind::Turn, "test.tree", "turn-tree-1", Labels{.lane = Lane::Fast});
  const std::string root_span = root.ctx()->span->wire();
  {
    SpanGuard step = span_in(*root.ctx(), Name(fmt::format("step {}", 3)));
    step.add_labels(Labels{.step = 3, .detail = std::string("ran /tmp/x\nmore")});
    SpanGuard model = span_in(*step.ctx(), "model").labels(Labels{.model = std::string("m-1")});
    model.set_outcome(Outcome::Detached);
  }
  root.add_labels(Labels{.workspace = std::string("ws 1")});
  root = Root();
  const auto line = filed("turn-tree-1");
  EXPECT_EQ(json(line, "labels"), R"x({"lane":"fast","workspace":"(redacted)"})x");
  const auto step = named(line, "step 3");
  const auto model = named(line, "model");
  ASSERT_EQ(step.size(), 1u);
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(str(step[0], "parent"), root_span);
  EXPECT_EQ(str(model[0], "parent"), str(step[0], "spanId"));
  EXPECT_EQ(str(model[0], "outcome"), "detached");
  EXPECT_EQ(json(step[0], "labels"), R"x({"step":3,"detail":"ran (redacted)"})x");
  EXPECT_EQ(str(step[0], "kind"), "wall");
  EXPECT_GE(num(step[0], "durMs"), num(model[0], "durMs"));

  // An id that fails the id rules is redacted: the trace lives under "(redacted)".
  Root odd = begin(TraceKind::Task, "test.tree.odd", "has space", Labels{});
  EXPECT_EQ(*odd.ctx()->trace, "(redacted)");
}

TEST(TraceGuards, RecordAndRecordAtClampNegativeDurations) {
  Root root = begin(TraceKind::Task, "test.record", "test-record-1", Labels{});
  const TraceCtx ctx = *root.ctx();
  const auto t0 = std::chrono::steady_clock::now();
  record(ctx, "backwards", SpanKind::Wait, t0, t0 - 5ms, Labels{});
  record(ctx, "forwards", SpanKind::Wait, t0, t0 + 40ms, Labels{.bytes = 9});
  record_at(ctx, ctx.span, "negative", 1000.0004, -5.0, SpanKind::Cpu, Outcome::Error, Labels{});
  record_at(ctx, std::nullopt, "orphan", 1000.0005, 2.0, SpanKind::Wall, Outcome::Ok, Labels{});
  root = Root();
  const auto line = filed("test-record-1");
  EXPECT_EQ(num(named(line, "backwards")[0], "durMs"), 0.0);
  const auto fwd = named(line, "forwards")[0];
  EXPECT_EQ(num(fwd, "durMs"), 40.0);
  EXPECT_EQ(num(fwd, "startMs"), round_ms(unix_ms(t0)));
  EXPECT_EQ(json(fwd, "labels"), R"({"bytes":9})");
  const auto neg = named(line, "negative")[0];
  EXPECT_EQ(num(neg, "durMs"), 0.0);
  EXPECT_EQ(num(neg, "startMs"), 1000.0);
  EXPECT_EQ(str(neg, "kind"), "cpu");
  EXPECT_EQ(str(neg, "outcome"), "error");
  const auto orphan = named(line, "orphan")[0];
  EXPECT_EQ(json(orphan, "parent"), "null");
  EXPECT_EQ(num(orphan, "startMs"), 1000.001);
}

TEST(TraceGuards, SetResult) {
  using orvex_wm_types::error::ApiError;
  using Api = std::expected<int, ApiError>;
  struct Case {
    const char* id;
    std::function<void(Root&)> mark;
    const char* outcome;
    const char* labels;
  } cases[] = {
      {"test-result-cancel", [](Root& r) { r.set_result(Api(std::unexpected(ApiError("cancelled", "stop")))); },
       "cancelled", R"({"error":"cancelled"})"},
      {"test-result-timeout", [](Root& r) { r.set_result(Api(std::unexpected(ApiError("timeout", "slow")))); },
       "timeout", R"({"error":"timeout"})"},
      {"test-result-notfound", [](Root& r) { r.set_result(Api(std::unexpected(ApiError("not_found", "x")))); },
       "error", R"({"error":"not_found"})"},
      {"test-result-other",
       [](Root& r) { r.set_result(std::expected<void, std::string>(std::unexpected("boom"))); }, "error",
       R"({"error":"error"})"},
      {"test-result-exception",
       [](Root& r) { r.set_result(std::make_exception_ptr(std::runtime_error("x"))); }, "error",
       R"({"error":"error"})"},
      {"test-result-ok", [](Root& r) { r.set_result(Api(1)); }, "ok", "{}"},
      {"test-result-ok-after-failure",
       [](Root& r) {
         r.set_result(Api(std::unexpected(ApiError("timeout", "slow"))));
         r.set_result(Api(2));
         r.set_result(std::exception_ptr());
       },
       "timeout", R"({"error":"timeout"})"},
  };
  for (const Case& c : cases) {
    {
      Root root = begin(TraceKind::Workbench, Name(fmt::format("test.result.{}", c.id)), c.id, Labels{});
      c.mark(root);
    }
    const auto line = filed(c.id);
    EXPECT_EQ(str(line, "outcome"), c.outcome) << c.id;
    EXPECT_EQ(json(line, "labels"), c.labels) << c.id;
  }

  // On what `enter` opened: the root when it holds one, the span otherwise.
  Root root = begin(TraceKind::Workbench, "test.result.entered", "test-result-entered", Labels{});
  {
    Entered child = enter_under(root.ctx(), TraceKind::Workbench, "window.open", Labels{});
    EXPECT_FALSE(child.is_root());
    child.set_result(Api(std::unexpected(ApiError("cancelled", "stop"))));
  }
  root = Root();
  const auto span_row = named(filed("test-result-entered"), "window.open");
  ASSERT_EQ(span_row.size(), 1u);
  EXPECT_EQ(str(span_row[0], "outcome"), "cancelled");
  EXPECT_EQ(json(span_row[0], "labels"), R"({"error":"cancelled"})");

  std::string entered_root_id;
  {
    Entered e = enter_under(std::nullopt, TraceKind::PackageCall, "test.result.entered.root", Labels{});
    ASSERT_TRUE(e.is_root());
    entered_root_id = *e.ctx()->trace;
    e.set_result(std::expected<int, int>(std::unexpected(3)));
  }
  EXPECT_EQ(str(filed(entered_root_id), "outcome"), "error");
}

TEST(TraceGuards, EnterOutsideATraceOpensARootWithAFreshId) {
  std::string pkg_id, wb_id;
  {
    Entered pkg = enter(TraceKind::PackageCall, "test.enter.pkg", Labels{.package = std::string("notes")});
    Entered wb = enter(TraceKind::Workbench, "test.enter.wb", Labels{}, RootPrefix::Wb);
    ASSERT_TRUE(pkg.is_root());
    ASSERT_TRUE(wb.is_root());
    pkg_id = *pkg.ctx()->trace;
    wb_id = *wb.ctx()->trace;
    EXPECT_TRUE(std::regex_match(pkg_id, std::regex("pkg-[0-9a-f]{12}"))) << pkg_id;
    EXPECT_TRUE(std::regex_match(wb_id, std::regex("wb-[0-9a-f]{12}"))) << wb_id;
  }
  const auto line = filed(pkg_id);
  EXPECT_EQ(str(line, "kind"), "packageCall");
  EXPECT_EQ(json(line, "labels"), R"({"package":"notes"})");
  EXPECT_EQ(str(filed(wb_id), "kind"), "workbench");
}

TEST(TraceGuards, LinksAndHolds) {
  Root root = begin(TraceKind::Task, "test.links", "task-links-1", Labels{});
  root.link("turn-7", LinkWhy::TurnOf);
  root.link("turn-7", LinkWhy::TurnOf);
  link("task-links-1", "/not/an/id", LinkWhy::TaskOf);
  std::optional<Hold> kept_open = hold(root.ctx());
  EXPECT_TRUE(kept_open->active());
  EXPECT_FALSE(hold(std::nullopt).active());
  root = Root();
  EXPECT_EQ(recorder::tracer().line("task-links-1"), nullptr);  // held open after the root ended
  kept_open.reset();
  const auto line = filed("task-links-1");
  EXPECT_EQ(json(line, "links"), R"x([{"traceId":"turn-7","why":"turnOf"},{"traceId":"(redacted)","why":"taskOf"}])x");
}

TEST(TraceRequests, RegisteredTraces) {
  RequestTraces traces;
  EXPECT_FALSE(traces.sole());
  traces.insert("req-1", ctx_of("pkg-a", SpanId{1}));
  EXPECT_TRUE(same(traces.sole(), ctx_of("pkg-a", SpanId{1})));
  traces.insert("req-2", ctx_of("pkg-b", SpanId{2}));
  EXPECT_FALSE(traces.sole());
  traces.insert("req-2", ctx_of("pkg-b", SpanId{3}));
  traces.remove("req-2");
  EXPECT_TRUE(same(traces.sole(), ctx_of("pkg-a", SpanId{1})));
  traces.remove("req-1");
  for (int i = 0; i < 70; ++i) traces.insert(fmt::format("r{}", i), ctx_of("pkg-c", SpanId{9}));
  for (int i = 0; i < 63; ++i) traces.remove(fmt::format("r{}", i));
  EXPECT_TRUE(same(traces.sole(), ctx_of("pkg-c", SpanId{9})));  // r63 is the last kept
  traces.remove("r63");
  EXPECT_FALSE(traces.sole());
}

// ---------------------------------------------------------------------------------------------
// The current context.

TEST(TraceScope, PlainCallableScopesNestAndRestore) {
  const TraceCtx outer = ctx_of("scope-outer", SpanId{1});
  const TraceCtx inner = ctx_of("scope-inner", SpanId{2});
  EXPECT_FALSE(current());
  scope(outer, [&] {
    EXPECT_TRUE(same(current(), outer));
    scope(inner, [&] { EXPECT_TRUE(same(current(), inner)); });
    EXPECT_TRUE(same(current(), outer));
    scope(std::nullopt, [&] { EXPECT_TRUE(same(current(), outer)); });
    EXPECT_THROW(scope(inner, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(same(current(), outer));
  });
  EXPECT_FALSE(current());
  EXPECT_EQ(scope(outer, [] { return 7; }), 7);
  // Another thread does not see this thread's context.
  scope(outer, [] {
    std::optional<TraceCtx> seen = ctx_of("unset", std::nullopt);
    std::thread([&] { seen = current(); }).join();
    EXPECT_FALSE(seen);
  });
}

orvex_engine::Task<int> hop_until_moved(TraceCtx expected, int* checks) {
  const auto first = std::this_thread::get_id();
  for (int i = 0; i < 5000; ++i) {
    co_await orvex_engine::sleep_for(100us);
    ++*checks;
    if (!same(current(), expected)) co_return -1;
    if (std::this_thread::get_id() != first) co_return 1;
  }
  co_return 0;
}

orvex_engine::Task<int> bystander(std::atomic<bool>* stop, std::optional<TraceCtx> own) {
  int steps = 0;
  while (!stop->load()) {
    if (!same(current(), own)) co_return -1;
    co_await orvex_engine::sleep_for(50us);
    ++steps;
  }
  co_return same(current(), own) ? steps : -1;
}

TEST(TraceScope, ContextFollowsItsTaskAcrossThreadsAndStaysInIt) {
  orvex_engine::Engine engine(4);
  const TraceCtx ctx = ctx_of("scope-task-1", SpanId{11});
  const TraceCtx other = ctx_of("scope-task-2", SpanId{12});
  std::atomic<bool> stop{false};
  auto plain = orvex_engine::spawn(engine, bystander(&stop, std::nullopt));
  auto scoped = orvex_engine::spawn(engine, scope(other, bystander(&stop, other)));
  int checks = 0;
  const int moved = orvex_engine::block_on(engine, scope(ctx, hop_until_moved(ctx, &checks)));
  stop = true;
  EXPECT_EQ(moved, 1) << "the task never resumed on another thread in " << checks << " sleeps";
  EXPECT_GE(plain.get(), 0);
  EXPECT_GE(scoped.get(), 0);
}

orvex_engine::Task<void> throws_after_sleep() {
  co_await orvex_engine::sleep_for(1ms);
  throw std::runtime_error("inner failed");
}

orvex_engine::Task<std::string> nested_scopes() {
  std::string seen;
  auto note = [&] {
    auto c = current();
    seen += c ? *c->trace : std::string("none");
    seen += ';';
  };
  note();
  co_await scope(ctx_of("scope-a", SpanId{1}), [&]() -> orvex_engine::Task<void> {
    note();
    co_await scope(ctx_of("scope-b", SpanId{2}), [&]() -> orvex_engine::Task<void> {
      co_await orvex_engine::yield();
      note();
    }());
    note();
    try {
      co_await scope(ctx_of("scope-c", SpanId{3}), throws_after_sleep());
    } catch (const std::runtime_error&) {
      note();
    }
  }());
  note();
  co_return seen;
}

TEST(TraceScope, TaskScopesNestAndRestoreAlsoOnException) {
  orvex_engine::Engine engine(2);
  EXPECT_EQ(orvex_engine::block_on(engine, nested_scopes()), "none;scope-a;scope-b;scope-a;scope-a;none;");
}

orvex_engine::Task<std::optional<TraceCtx>> offloaded_work() {
  co_await orvex_engine::yield();
  SpanGuard step = span("work.step");
  co_return current();
}

TEST(TraceScope, OffloadedWorkRecordsItsQueueWaitAndRunsUnderDispatch) {
  orvex_engine::Engine engine(2);
  Root root = begin(TraceKind::CodeRun, "test.offloaded", "run-offloaded-1", Labels{});
  const auto queued = std::chrono::steady_clock::now() - 40ms;
  const auto seen = orvex_engine::block_on(engine, offloaded(root.ctx(), queued, offloaded_work()));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen->trace, "run-offloaded-1");
  root = Root();

  const auto line = filed("run-offloaded-1");
  const std::string root_span = str(line.find("spans")->as_array()[0], "spanId");
  const auto wait = named(line, "off_isolate");
  const auto dispatch = named(line, "dispatch");
  const auto step = named(line, "work.step");
  ASSERT_EQ(wait.size(), 1u);
  ASSERT_EQ(dispatch.size(), 1u);
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(str(wait[0], "kind"), "wait");
  EXPECT_EQ(str(wait[0], "parent"), root_span);
  EXPECT_GE(num(wait[0], "durMs"), 40.0);
  EXPECT_LT(num(wait[0], "durMs"), 40.0 + 60'000.0);
  EXPECT_EQ(json(wait[0], "labels"), "{}");
  EXPECT_EQ(str(dispatch[0], "parent"), root_span);
  EXPECT_EQ(str(step[0], "parent"), str(dispatch[0], "spanId"));
  EXPECT_EQ(seen->span->wire(), str(dispatch[0], "spanId"));

  // Without a context the work runs as it is.
  const auto none = orvex_engine::block_on(engine, offloaded(std::nullopt, queued, offloaded_work()));
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace orvex_telemetry::trace
