// The package extension in a bare runtime: its ops and their order, how each reads its
// arguments, what an op without a body and a failing body give the script, an asynchronous op
// that is not awaited; and the workspace folder an instance's ops may use.
#include "desktop/app-host/app_ext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/ops.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"
#include "libs/platform/v8/tests/test_ops.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_engine::Task;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::testing::Recorded;

// What a body was handed, each argument by its kind, joined with "|".
std::string described(const app_ext::Call& call) {
  std::string out;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) out += '|';
    switch (call.op.args[i]) {
      case ops::Arg::text:
      case ops::Arg::json:
        out += call.args.text(i);
        break;
      case ops::Arg::int32:
        out += std::to_string(call.args.int32(i));
        break;
      case ops::Arg::uint32:
        out += std::to_string(call.args.uint32(i));
        break;
      case ops::Arg::boolean:
      case ops::Arg::flag:
        out += call.args.boolean(i) ? "true" : "false";
        break;
    }
  }
  return out;
}

Task<OpResult> answer_later(OpResult result) { co_return result; }

// A body for every op of the table that records what it was handed.
app_ext::Bodies recording_bodies() {
  app_ext::Bodies bodies;
  for (const ops::Entry& entry : ops::kTable) {
    if (entry.kind == ops::Kind::sync) {
      bodies.sync(entry.name, [](app_ext::Call& call) -> OpResult {
        call.state.get<Recorded>()->add("args:" + described(call));
        return orvex_v8::Undefined{};
      });
    } else {
      bodies.async(entry.name, [](app_ext::Call& call) -> std::expected<Task<OpResult>, OpError> {
        call.state.get<Recorded>()->add("args:" + described(call));
        return answer_later(orvex_v8::Undefined{});
      });
    }
  }
  return bodies;
}

class AppExtTest : public ::testing::Test {
 protected:
  // A runtime with "app_ext" of these bodies and the test ops (`__ops.record`).
  void make(app_ext::Bodies bodies) {
    orvex_v8::RuntimeOptions options;
    options.extensions.push_back(app_ext::ext(std::move(bodies)));
    options.extensions.push_back(orvex_v8::testing::test_extension());
    options.engine = &engine_;
    auto made = orvex_v8::Runtime::create(std::move(options));
    ASSERT_TRUE(made.has_value()) << made.error();
    runtime_ = std::move(*made);
    recorded_ = std::make_shared<Recorded>();
    runtime_->op_state().put(recorded_);
  }

  // Runs `source` and the event loop; the lines recorded meanwhile.
  std::vector<std::string> run(const std::string& source) {
    const std::size_t before = recorded_->size();
    const auto executed = runtime_->execute_script("<test>", source);
    EXPECT_TRUE(executed.has_value()) << executed.error();
    const auto looped = runtime_->run_event_loop();
    EXPECT_TRUE(looped.has_value()) << looped.error();
    std::vector<std::string> lines = recorded_->lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return lines;
  }

  orvex_engine::Engine engine_{2};
  std::unique_ptr<orvex_v8::Runtime> runtime_;
  std::shared_ptr<Recorded> recorded_;
};

// How the package bootstrap reads an op error: the code between the two 0x01 bytes, the message
// after them.
constexpr const char* kDecode =
    "globalThis.decoded = (e) => { const m = String(e && e.message);"
    "  if (!m.startsWith('\\x01')) return 'plain:' + m;"
    "  const [, code, ...rest] = m.split('\\x01'); return code + '|' + rest.join('\\x01'); };";

TEST_F(AppExtTest, EveryOpOfTheTableIsOnTheOpTableInItsOrderAndNoOther) {
  const orvex_v8::Extension extension = app_ext::init();
  EXPECT_EQ(extension.name, "app_ext");
  EXPECT_TRUE(extension.scripts.empty());
  ASSERT_EQ(extension.ops.size(), 89u);
  std::string expected;
  for (std::size_t i = 0; i < ops::kCount; ++i) {
    SCOPED_TRACE(ops::kTable[i].name);
    EXPECT_EQ(extension.ops[i].name, ops::kTable[i].name);
    const bool async = std::holds_alternative<orvex_v8::AsyncOp>(extension.ops[i].body);
    EXPECT_EQ(async, ops::kTable[i].kind == ops::Kind::async);
    expected += (i > 0 ? "," : "") + std::string(ops::kTable[i].name);
  }

  make({});
  const auto lines =
      run("__ops.record(Object.getOwnPropertyNames(__ops).filter((n) => n.startsWith('op_app_')).join(','));"
          "__ops.record(Object.getOwnPropertyNames(__ops).filter((n) => n.startsWith('op_app_')"
          "  && typeof __ops[n] === 'function').length);");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[1], "89");
}

// A name the table does not have, or a body of the other kind, is refused when the bodies are
// given, not when a script first calls the op.
TEST_F(AppExtTest, ABodyForNoOpOfTheTableIsRefused) {
  app_ext::Bodies bodies;
  const app_ext::SyncBody sync = [](app_ext::Call&) -> OpResult { return orvex_v8::Undefined{}; };
  const app_ext::AsyncBody async = [](app_ext::Call&) -> std::expected<Task<OpResult>, OpError> {
    return answer_later(orvex_v8::Undefined{});
  };
  EXPECT_THROW(bodies.sync("op_app_nothing", sync), std::invalid_argument);
  EXPECT_THROW(bodies.sync("op_app_fetch", sync), std::invalid_argument);
  EXPECT_THROW(bodies.async("op_app_status", async), std::invalid_argument);
  EXPECT_NO_THROW(bodies.sync("op_app_status", sync));
  EXPECT_NO_THROW(bodies.async("op_app_fetch", async));
}

TEST_F(AppExtTest, AnAsynchronousOpNotAwaitedRunsToItsEnd) {
  auto ended = std::make_shared<Recorded>();
  app_ext::Bodies bodies;
  bodies.async("op_app_fetch", [ended](app_ext::Call& call) -> std::expected<Task<OpResult>, OpError> {
    return [](std::shared_ptr<Recorded> ended, std::string url) -> Task<OpResult> {
      co_await orvex_engine::sleep_for(std::chrono::milliseconds(20));
      ended->add("fetched " + url);
      co_return std::string("{}");
    }(ended, call.args.take_text(0));
  });
  make(std::move(bodies));
  const auto lines = run("__ops.op_app_fetch('https://example.test/', '{}'); __ops.record('returned');");
  EXPECT_EQ(lines, std::vector<std::string>{"returned"});
  EXPECT_EQ(ended->lines(), std::vector<std::string>{"fetched https://example.test/"});
}

// Each argument kind as the script's values reach the body; a conversion that fails throws at the
// call and the body never runs.
TEST_F(AppExtTest, ArgumentsAreReadAsTheTableSays) {
  struct Case {
    const char* call;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // texts of a synchronous op: JavaScript's string conversion
      {"__ops.op_app_status(42)", {"args:42", "ok"}},
      {"__ops.op_app_status()", {"args:undefined", "ok"}},
      {"__ops.op_app_status({})", {"args:[object Object]", "ok"}},
      {"__ops.op_app_reply(7, {a: 1}, null)", {"args:7|[object Object]|null", "ok"}},
      {"__ops.op_app_status(Symbol('s'))", {"TypeError:Cannot convert a Symbol value to a string"}},
      {"__ops.op_app_emit('a text long enough to be kept apart from its string', Symbol('s'))",
       {"TypeError:Cannot convert a Symbol value to a string"}},
      {"__ops.op_app_status({toString() { throw new RangeError('no text'); }})", {"RangeError:no text"}},
      // texts of an asynchronous op, and of the tools path, the checkpoints and the assets: only strings
      {"__ops.op_app_open(42)", {"args:", "ok"}},
      {"__ops.op_app_open('notes')", {"args:notes", "ok"}},
      {"__ops.op_app_fetch(Symbol('s'), {})", {"args:|", "ok"}},
      {"__ops.op_app_tools_path(42, 'jq')", {"args:|jq", "ok"}},
      {"__ops.op_app_tools_path('jq', null)", {"args:jq|", "ok"}},
      {"__ops.op_app_checkpoint_read({key: 'k'})", {"args:", "ok"}},
      {"__ops.op_app_asset_read(7)", {"args:", "ok"}},
      // booleans: JavaScript's truth of the value
      {"__ops.op_app_redact('a', 0)", {"args:a|false", "ok"}},
      {"__ops.op_app_redact('a', 'no')", {"args:a|true", "ok"}},
      {"__ops.op_app_ai_result('job', undefined)", {"args:job|false", "ok"}},
      // 32-bit integers
      {"__ops.op_app_pty_resize('p1', 120, 40)", {"args:p1|120|40", "ok"}},
      {"__ops.op_app_pty_resize('p1', -3, 40)", {"args:p1|-3|40", "ok"}},
      {"__ops.op_app_pty_resize('p1', 1.5, 40)", {"TypeError:expected i32"}},
      {"__ops.op_app_pty_resize('p1', '80', 40)", {"TypeError:expected i32"}},
      {"__ops.op_app_pty_resize('p1', 80)", {"TypeError:expected i32"}},
      {"__ops.op_app_pty_open(80, 24, '/tmp', '', true, '{}', '{}')", {"args:80|24|/tmp||true|{}|{}", "ok"}},
      // unsigned 32-bit counts
      {"__ops.op_app_audit_list(4294967295)", {"args:4294967295", "ok"}},
      {"__ops.op_app_audit_list(-1)", {"TypeError:expected u32"}},
      {"__ops.op_app_audit_list(4294967296)", {"TypeError:expected u32"}},
      {"__ops.op_app_audit_list(2.5)", {"TypeError:expected u32"}},
  };
  make(recording_bodies());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run(std::string("try { ") + c.call +
                  "; __ops.record('ok'); } catch (e) { __ops.record(e.constructor.name + ':' + e.message); }"),
              c.lines);
  }
}

TEST_F(AppExtTest, FailuresReachTheScriptAsCodedErrors) {
  (void)orvex_testing::captured_log().take();
  int crashes = 0;
  app_ext::Bodies bodies;
  bodies.sync("op_app_secrets_get", [](app_ext::Call&) -> OpResult { return std::unexpected(env::denied("no")); });
  bodies.sync("op_app_status", [&crashes](app_ext::Call& call) -> OpResult {
    if (crashes++ == 0) throw std::out_of_range("no status " + call.args.text(0));
    return orvex_v8::Undefined{};
  });
  // A body that reads an argument as another kind than the table gives it.
  bodies.sync("op_app_redact", [](app_ext::Call& call) -> OpResult { return double(call.args.int32(0)); });
  bodies.async("op_app_open", [](app_ext::Call&) -> std::expected<Task<OpResult>, OpError> {
    return answer_later(std::unexpected(env::denied("not a companion")));
  });
  make(std::move(bodies));

  struct Case {
    const char* call;
    std::string decoded;
  };
  const Case cases[] = {
      {"__ops.op_app_fx('confetti', '{}')",
       "unavailable|op_app_fx is not available: this build does not have package effects yet"},
      {"await __ops.op_app_fetch('https://example.test/', '{}')",
       "unavailable|op_app_fetch is not available: this build does not have package fetch yet"},
      {"__ops.op_app_secrets_get('token')", "denied|no"},
      {"await __ops.op_app_open('notes')", "denied|not a companion"},
      {"__ops.op_app_status('busy')",
       "internal|the package op op_app_status crashed and was contained: no status busy"},
      // the same op again, in the same isolate
      {"__ops.op_app_status('busy')", "ok"},
      {"__ops.op_app_redact('text', true)",
       "internal|the package op op_app_redact crashed and was contained: op_app_redact has no 32-bit integer "
       "argument 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run(std::string(kDecode) + "(async () => { try { " + c.call +
                  "; __ops.record('ok'); } catch (e) { __ops.record(decoded(e)); } })();"),
              std::vector<std::string>{c.decoded});
  }
  // Only the crashes were logged.
  EXPECT_EQ(orvex_testing::take_warnings(),
            (std::vector<std::string>{
                "orvex_app_host::contain: app-host: the package op op_app_status crashed and was contained: no "
                "status busy",
                "orvex_app_host::contain: app-host: the package op op_app_redact crashed and was contained: "
                "op_app_redact has no 32-bit integer argument 0"}));

  // An asynchronous op without a body answers a promise, which rejects: it does not throw at
  // the call.
  EXPECT_EQ(run(std::string(kDecode) +
                "let p; try { p = __ops.op_app_tabs('list', '{}'); __ops.record('a promise'); }"
                " catch (e) { __ops.record('thrown'); }"
                "p.catch((e) => __ops.record(decoded(e)));"),
            (std::vector<std::string>{"a promise",
                                      "unavailable|op_app_tabs is not available: this build does not have package "
                                      "tabs yet"}));
}

// ---- the instance's workspace folder ----

TEST(AppCtx, TheWorkspaceFolderIsThePrimaryFolderWhenItIsOne) {
  const orvex_testing::TempDir dir("app-ctx");
  const std::filesystem::path first = dir.path() / "first";
  const std::filesystem::path flagged = dir.path() / "flagged";
  const std::filesystem::path file = dir.path() / "notes.txt";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(flagged);
  orvex_testing::write_file(file, "a file, not a folder");
  using Source = orvex_desktop_model::WorkspaceSource;
  const auto source = [](const std::filesystem::path& path, bool primary) {
    Source s;
    s.path = path.string();
    s.primary = primary;
    return s;
  };
  struct Case {
    const char* name;
    std::optional<std::vector<Source>> sources;  // none: no workspace
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {"no workspace", std::nullopt, std::nullopt},
      {"a workspace without folders", std::vector<Source>{}, std::nullopt},
      {"the first folder", std::vector<Source>{source(first, false), source(flagged, false)}, first},
      {"the folder flagged primary", std::vector<Source>{source(first, false), source(flagged, true)}, flagged},
      {"a primary path that is a file", std::vector<Source>{source(file, true), source(first, false)}, std::nullopt},
      {"a primary path that is gone", std::vector<Source>{source(dir.path() / "gone", false)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppCtx ctx;
    if (c.sources) {
      orvex_desktop_model::Workspace workspace;
      workspace.id = "ws-1";
      workspace.sources = *c.sources;
      ctx.workspace = std::move(workspace);
    }
    EXPECT_EQ(ctx.workspace_dir(), c.folder);
  }
}

}  // namespace
}  // namespace orvex_app_host
