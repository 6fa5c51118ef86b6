// The request pump's ops in a real isolate: a small script stands in for the package bootstrap's
// pump, and the test plays the host, queueing requests with waiters and reading their replies.
// Also the op metrics, which count every op but the pump's own wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/inbound.h"
#include "desktop/app-host/metrics.h"
#include "desktop/app-host/pump.h"
#include "desktop/app-host/url.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/write.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace orvex_app_host {
namespace {

using orvex_apps::running::AppRequest;
using orvex_apps::running::Pending;
using orvex_apps::running::Reply;
using orvex_apps::running::RequestReceiver;
using orvex_apps::running::RequestSender;
using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_telemetry::trace::TraceCtx;
using orvex_v8::OpArgs;
using orvex_v8::OpError;
using orvex_v8::OpResult;

// What a waiter got: the reply, or `closed` / `timeout`.
using Answer = std::expected<Reply, orvex_engine::OneShotEnd>;

// The pump as the package bootstrap runs it: take a request, start handling it without waiting,
// take the next; answer with the value's JSON ("null" for undefined) or the error text (framed
// when the thrown value has a code).
constexpr const char* kPump = R"JS(
(async () => {
  for (;;) {
    const request = JSON.parse(await __ops.op_app_next());
    (async () => {
      try {
        const value = await handle(request);
        __ops.op_app_reply(request.id, value == null ? 'null' : JSON.stringify(value), '');
      } catch (e) {
        const text = e && typeof e.code === 'string' && e.code
            ? '\x01' + e.code + '\x01' + e.message : String((e && (e.stack || e.message)) || e);
        __ops.op_app_reply(request.id, '', text);
      }
    })();
  }
})().catch((e) => __ops.record('pump: ' + e.constructor.name + ': ' + e.message));
)JS";

class PumpTest : public ::testing::Test {
 protected:
  PumpTest() {
    auto [sender, receiver] = orvex_apps::running::request_queue();
    sender_.emplace(std::move(sender));
    ctx_->manifest.id = "notes";
    ctx_->requests = std::make_shared<RequestReceiver>(std::move(receiver));
    ctx_->pending = pending_;
  }

  // The isolate: the package extension with `bodies` (counted on `idleness_` when `counted`), the
  // test's ops, the context in the op state; then `script`.
  std::unique_ptr<orvex_v8::Runtime> start(const std::string& script, app_ext::Bodies bodies, bool counted = false) {
    orvex_v8::RuntimeOptions options;
    options.engine = &engine_;
    options.extensions.push_back(app_ext::ext(
        std::move(bodies), counted ? std::optional(metrics::op_metrics(idleness_)) : std::nullopt));
    options.extensions.push_back(test_ops());
    auto runtime = orvex_v8::Runtime::create(std::move(options));
    EXPECT_TRUE(runtime.has_value()) << runtime.error();
    if (!runtime) return nullptr;
    (*runtime)->op_state().put(ctx_);
    auto executed = (*runtime)->execute_script("<package>", script);
    EXPECT_TRUE(executed.has_value()) << executed.error();
    return std::move(*runtime);
  }

  static app_ext::Bodies pump_bodies() {
    app_ext::Bodies bodies;
    pump::add_to(bodies);
    return bodies;
  }

  // Queues a request with a waiter, as the host does, and waits at most 20 seconds for the reply.
  orvex_engine::JoinHandle<Answer> ask(std::string id, std::string kind, std::optional<std::string> name,
                                       Value payload, std::optional<Value> ctx = std::nullopt,
                                       std::optional<TraceCtx> trace = std::nullopt) {
    auto [slot, reply] = orvex_engine::one_shot<Reply>();
    pending_->insert(id, std::move(slot));
    EXPECT_TRUE(sender_->send(
        AppRequest{std::move(trace), std::move(id), std::move(kind), std::move(name), std::move(payload),
                   std::move(ctx)}));
    return orvex_engine::spawn(engine_, [](orvex_engine::OneShotReceiver<Reply> wait,
                                           std::shared_ptr<const orvex_clock::Clock> clock) -> Task<Answer> {
      const std::optional<orvex_clock::SteadyTime> deadline =
          orvex_clock::deadline_after(*clock, std::chrono::seconds(20));
      co_return co_await wait.wait(*clock, deadline);
    }(std::move(reply), clock_));
  }

  // Runs the isolate's event loop here while `host` plays the host on a thread of its own; then the
  // host closes the request queue, which ends the pump and so the loop.
  void run(orvex_v8::Runtime& runtime, const std::function<void()>& host) {
    std::thread host_thread([&] {
      host();
      ctx_->requests->close();
    });
    auto looped = runtime.run_event_loop();
    host_thread.join();
    EXPECT_TRUE(looped.has_value()) << looped.error();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // record(text); caller(id): the listed sender of a request in flight ("none", or its kind and
  // context); in_flight(): how many are listed; trace(): the id of the one request trace listed.
  orvex_v8::Extension test_ops() {
    using orvex_v8::Op;
    orvex_v8::Extension ext{.name = "test", .ops = {}, .scripts = {}};
    ext.ops.push_back(Op::sync("record", [this](OpArgs& args) -> OpResult {
      std::lock_guard lock(mu_);
      lines_.push_back(args.string_or_empty(0));
      return orvex_v8::Undefined{};
    }));
    ext.ops.push_back(Op::sync("caller", [](OpArgs& args) -> OpResult {
      const std::optional<pump::Caller> caller = pump::inflight(args.state())->callers.of(args.string_or_empty(0));
      if (!caller) return std::string("none");
      return caller->kind + (caller->ctx ? " " + orvex_json::to_string(*caller->ctx) : std::string());
    }));
    ext.ops.push_back(Op::sync("in_flight", [](OpArgs& args) -> OpResult {
      return static_cast<double>(pump::inflight(args.state())->callers.size());
    }));
    ext.ops.push_back(Op::sync("trace", [](OpArgs& args) -> OpResult {
      const std::optional<TraceCtx> sole = pump::inflight(args.state())->traces.sole();
      return sole ? *sole->trace : std::string("none");
    }));
    return ext;
  }

  std::shared_ptr<const orvex_clock::Clock> clock_ = std::make_shared<orvex_clock::SystemClock>();
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::optional<RequestSender> sender_;
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::shared_ptr<orvex_apps::idleness::Idleness> idleness_ =
      std::make_shared<orvex_apps::idleness::Idleness>(clock_);
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

Value value_of(Answer answer) {
  EXPECT_TRUE(answer.has_value() && answer->has_value());
  if (!answer || !answer->has_value()) return Value("no value");
  return std::move(**answer);
}

TEST_F(PumpTest, RequestsAreHandedInTurnAndAnsweredInAnyOrderWhileListedAsInFlight) {
  const std::string handlers = R"JS(
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    globalThis.handle = async (request) => {
      __ops.record(__ops.op_app_next.name + ' gave ' + JSON.stringify(request));
      __ops.record(request.id + ': ' + __ops.caller(request.id) + '; ' + __ops.in_flight() + ' in flight; trace ' +
                   __ops.trace());
      if (request.name === 'wait') { await released; return { waited: request.payload }; }
      if (request.name === 'release') { release(); return 'released'; }
      if (request.kind === 'command') return { echo: request.payload };
      return undefined;
    };
  )JS";
  auto runtime = start(handlers + kPump, pump_bodies());
  ASSERT_NE(runtime, nullptr);
  const TraceCtx trace{std::make_shared<const std::string>("pkg-trace-1"), orvex_telemetry::trace::SpanId{7}};
  const Value window_ctx(Object{{"caller", Value("core")}, {"windowId", Value("w1")}});
  std::vector<Value> answers;
  run(*runtime, [&] {
    answers.push_back(value_of(
        ask("notes-0", "command", "echo", Value(Object{{"n", Value(1)}}), window_ctx, trace).get()));
    // The first waits for the second, which answers first.
    auto waiting = ask("notes-1", "command", "wait", Value(2));
    auto releasing = ask("notes-2", "command", "release", Value());
    answers.push_back(value_of(releasing.get()));
    answers.push_back(value_of(waiting.get()));
    answers.push_back(value_of(ask("notes-3", "input", std::nullopt, Value(Object{})).get()));
  });

  const std::vector<Value> expected{Value(Object{{"echo", Value(Object{{"n", Value(1)}})}}), Value("released"),
                                    Value(Object{{"waited", Value(2)}}), Value()};
  EXPECT_EQ(answers, expected);
  const std::vector<std::string> expected_lines{
      R"(op_app_next gave {"id":"notes-0","kind":"command","name":"echo","payload":{"n":1},)"
      R"("ctx":{"caller":"core","windowId":"w1"}})",
      R"(notes-0: command {"caller":"core","windowId":"w1"}; 1 in flight; trace pkg-trace-1)",
      R"(op_app_next gave {"id":"notes-1","kind":"command","name":"wait","payload":2})",
      "notes-1: command; 1 in flight; trace none",
      R"(op_app_next gave {"id":"notes-2","kind":"command","name":"release","payload":null})",
      "notes-2: command; 2 in flight; trace none",
      R"(op_app_next gave {"id":"notes-3","kind":"input","payload":{}})",
      "notes-3: input; 1 in flight; trace none",
      "pump: Error: app host shut down",
  };
  EXPECT_EQ(lines(), expected_lines);
  EXPECT_EQ(pump::inflight(runtime->op_state())->callers.size(), 0u);
  EXPECT_FALSE(pump::inflight(runtime->op_state())->traces.sole().has_value());
  EXPECT_EQ(pending_->size(), 0u);
}

TEST_F(PumpTest, ARepliesWithItsValueItsErrorTextOrNullAndRepliesNobodyWaitsForAreDropped) {
  const std::string handlers = R"JS(
    globalThis.handle = async (request) => {
      switch (request.name) {
        case 'nothing': return undefined;
        case 'list': return [1, 'two', { three: null }];
        case 'notJson': __ops.op_app_reply(request.id, '{oops', ''); return 'a second reply, dropped';
        case 'coded': throw Object.assign(new Error('bad'), { code: 'invalid_args' });
        case 'plain': throw 'plain failure';
        case 'stranger':
          __ops.record('a reply to nobody answers ' + __ops.op_app_reply('notes-99', '1', ''));
          return 'own';
      }
    };
  )JS";
  auto runtime = start(handlers + kPump, pump_bodies());
  ASSERT_NE(runtime, nullptr);
  struct Case {
    const char* command;
    Reply reply;
  };
  const Case cases[] = {
      {"nothing", Value()},
      {"list", Value(orvex_json::Array{Value(1), Value("two"), Value(Object{{"three", Value()}})})},
      {"notJson", Value()},
      {"coded", std::unexpected(std::string("\x01invalid_args\x01" "bad"))},
      {"plain", std::unexpected(std::string("plain failure"))},
      {"stranger", Value("own")},
  };
  std::vector<Answer> answers;
  run(*runtime, [&] {
    int n = 0;
    for (const Case& c : cases) {
      answers.push_back(ask("notes-" + std::to_string(n++), "command", c.command, Value()).get());
    }
  });
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    ASSERT_TRUE(answers[i].has_value());
    EXPECT_EQ(*answers[i], cases[i].reply);
  }
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"a reply to nobody answers undefined", "pump: Error: app host shut down"}));
  EXPECT_EQ(pump::inflight(runtime->op_state())->callers.size(), 0u);
}

TEST_F(PumpTest, AnOversizedRequestIsRefusedToItsWaiterAndThePumpTakesTheNext) {
  (void)orvex_testing::captured_log().take();
  const std::string handlers = "globalThis.handle = (request) => { __ops.record(request.id); return 'ok'; };";
  auto runtime = start(handlers + kPump, pump_bodies());
  ASSERT_NE(runtime, nullptr);
  Answer refused;
  Value next;
  run(*runtime, [&] {
    refused = ask("notes-0", "command", "import", Value(std::string(inbound::kLimit, 'a'))).get();
    next = value_of(ask("notes-1", "command", "import", Value("small")).get());
  });
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->has_value());
  EXPECT_TRUE(refused->error().starts_with("\x01too_large\x01the command import was 8.0 MB of JSON"))
      << refused->error().substr(0, 80);
  EXPECT_EQ(next, Value("ok"));
  EXPECT_EQ(lines(), (std::vector<std::string>{"notes-1", "pump: Error: app host shut down"}));
  (void)orvex_testing::captured_log().take();
}

TEST_F(PumpTest, OneWaitAtATimeAndAClosedQueueRejectsWithAPlainError) {
  auto runtime = start(R"JS(
    const outcome = (label) => [
      (text) => __ops.record(label + ' got ' + text),
      (e) => __ops.record(label + ': ' + e.constructor.name + ': ' + JSON.stringify(e.message)),
    ];
    __ops.op_app_next().then(...outcome('first'));
    try { __ops.op_app_next(); __ops.record('second accepted'); } catch (e) { __ops.record('second: ' + e.message); }
  )JS", pump_bodies());
  ASSERT_NE(runtime, nullptr);
  run(*runtime, [] {});
  EXPECT_EQ(lines(), (std::vector<std::string>{"second: " + std::string(pump::kAlreadyWaiting),
                                               R"(first: Error: "app host shut down")"}));

  // Once the wait is over, the next one is let in (and finds the queue closed at once).
  ASSERT_TRUE(runtime->execute_script("<again>", "__ops.op_app_next().then(...outcome('again'));").has_value());
  ASSERT_TRUE(runtime->run_event_loop().has_value());
  EXPECT_EQ(lines().back(), R"(again: Error: "app host shut down")");
}

// An async op whose task waits until the test opens its gate.
struct Gate {
  orvex_engine::OneShotSender<std::string> open;
  orvex_engine::OneShotReceiver<std::string> wait;
  std::atomic<bool> waiting{false};
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();

  static std::shared_ptr<Gate> make() {
    auto [open, wait] = orvex_engine::one_shot<std::string>();
    return std::shared_ptr<Gate>(new Gate{std::move(open), std::move(wait)});
  }
};

TEST_F(PumpTest, EveryOpButTheWaitForRequestsCountsAsInFlightUntilItEnds) {
  std::vector<std::int64_t> seen_by_status;  // written on the isolate thread, read after the loop
  auto gate = Gate::make();
  app_ext::Bodies bodies = pump_bodies();
  url::add_to(bodies);
  bodies.sync("op_app_status", [&seen_by_status, idleness = idleness_](app_ext::Call&) -> OpResult {
    seen_by_status.push_back(idleness->ops());
    return orvex_v8::Undefined{};
  });
  bodies.async("op_app_tabs", [](app_ext::Call&) -> std::expected<Task<OpResult>, OpError> {
    return std::unexpected(OpError::error("refused at the call"));
  });
  bodies.async("op_app_fetch", [gate](app_ext::Call&) -> std::expected<Task<OpResult>, OpError> {
    return [](std::shared_ptr<Gate> gate) -> Task<OpResult> {
      gate->waiting = true;
      const std::optional<orvex_clock::SteadyTime> deadline =
          orvex_clock::deadline_after(*gate->clock, std::chrono::seconds(20));
      auto opened = co_await gate->wait.wait(*gate->clock, deadline);
      co_return opened ? orvex_v8::Value(std::move(*opened)) : orvex_v8::Value(std::string("gate timed out"));
    }(gate);
  });
  auto runtime = start(std::string("globalThis.handle = () => 'handled';") + kPump + R"JS(
    const code = (e) => e.message.split('\x01')[1];
    __ops.op_app_status('busy');
    try { __ops.op_app_url_parse('/a/b'); } catch (e) { __ops.record('url: ' + code(e)); }
    try { __ops.op_app_tabs('list', '{}'); } catch (e) { __ops.record('tabs: ' + e.message); }
    __ops.op_app_open('calendar').catch((e) => __ops.record('open: ' + code(e)));
    __ops.op_app_fetch('https://a.example/', '{}').then((text) => __ops.record('fetch: ' + text));
  )JS", std::move(bodies), /*counted=*/true);
  ASSERT_NE(runtime, nullptr);
  std::int64_t while_fetching = -1;
  std::int64_t after_request = -1;
  std::int64_t after_fetch = -1;
  run(*runtime, [&] {
    // The fetch alone is in flight: the pump's pending wait does not count, and the ops that
    // failed or ended have been taken off.
    EXPECT_TRUE(orvex_testing::eventually([&] { return gate->waiting && idleness_->ops() == 1; }))
        << idleness_->ops();
    while_fetching = idleness_->ops();
    EXPECT_EQ(value_of(ask("notes-0", "command", "ping", Value()).get()), Value("handled"));
    // The reply reaches the host from inside op_app_reply, which then ends and is taken off.
    EXPECT_TRUE(orvex_testing::eventually([&] { return idleness_->ops() == 1; })) << idleness_->ops();
    after_request = idleness_->ops();
    gate->open.send("fetched");
    EXPECT_TRUE(orvex_testing::eventually([&] { return idleness_->ops() == 0; })) << idleness_->ops();
    after_fetch = idleness_->ops();
  });
  EXPECT_EQ(seen_by_status, std::vector<std::int64_t>{1});  // itself, not the pump's wait
  EXPECT_EQ(while_fetching, 1);
  EXPECT_EQ(after_request, 1);
  EXPECT_EQ(after_fetch, 0);
  EXPECT_EQ(idleness_->ops(), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"url: invalid_args", "tabs: refused at the call", "open: unavailable",
                                               "fetch: fetched", "pump: Error: app host shut down"}));
}

TEST(OpMetrics, TheWaitForRequestsHasNoHook) {
  auto idleness = std::make_shared<orvex_apps::idleness::Idleness>(std::make_shared<orvex_clock::SystemClock>());
  const metrics::OpMetrics counted = metrics::op_metrics(idleness);
  for (const ops::Entry& entry : ops::kTable) {
    EXPECT_EQ(counted.hook(entry.name), entry.name == "op_app_next" ? nullptr : idleness) << entry.name;
  }
}

}  // namespace
}  // namespace orvex_app_host
