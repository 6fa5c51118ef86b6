// A bare package isolate for the tests of the package bootstrap: a V8 runtime whose op table holds
// ops of the package extension's names (and the shared bootstrap's sleep), each recording how it
// was called and answering what the test scripted, with the bootstrap run into it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "desktop/app-host/ops.h"
#include "desktop/app-host/scripts.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/v8/ops.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_app_host::testing {

using orvex_v8::OpArgs;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::Value;

// One answer of `op_app_reply`.
struct Reply {
  std::string id;
  std::string result;
  std::string error;
};

// What the ops were called with and answer; shared by their bodies and tasks.
struct OpLog {
  std::mutex lock;
  // Every op call in order, as `name(argument, ...)` with texts as JSON strings.
  std::vector<std::string> calls;
  // What scripts reported through `__ops.test_record(text)`, and `console.error` lines.
  std::vector<std::string> records;
  // The answers of each op, taken in turn; the last one stays. None: undefined.
  std::map<std::string, std::deque<OpResult>, std::less<>> answers;
  // The request queue `op_app_next` takes from, closed once `expected_replies` replies are in.
  std::shared_ptr<orvex_engine::Channel<std::string>> requests = std::make_shared<orvex_engine::Channel<std::string>>(256);
  std::size_t expected_replies = 0;
  std::vector<Reply> replies;

  OpResult answer_of(std::string_view name) {
    const std::scoped_lock hold(lock);
    const auto found = answers.find(name);
    if (found == answers.end() || found->second.empty()) return Value(orvex_v8::Undefined{});
    OpResult answer = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }
};

// An argument as the call log writes it.
inline std::string argument_text(OpArgs& args, int index) {
  const v8::Local<v8::Value> value = args.value(index);
  if (value->IsString()) {
    auto text = args.to_string(index);
    return orvex_json::to_string(orvex_json::Value(text ? *text : std::string()));
  }
  if (value->IsNumber() || value->IsBoolean() || value->IsNull() || value->IsUndefined()) {
    auto text = args.to_string(index);
    return text ? *text : "?";
  }
  return "[object]";
}

inline void log_call(OpLog& host, OpArgs& args) {
  std::string line = std::string(args.op_name()) + "(";
  for (int i = 0; i < args.length(); ++i) {
    if (i > 0) line += ", ";
    line += argument_text(args, i);
  }
  line += ")";
  const std::scoped_lock hold(host.lock);
  host.calls.push_back(std::move(line));
}

inline orvex_engine::Task<OpResult> ready(OpResult answer) { co_return answer; }

inline orvex_engine::Task<OpResult> next_request(std::shared_ptr<orvex_engine::Channel<std::string>> requests) {
  std::optional<std::string> request = co_await requests->recv();
  if (!request) co_return std::unexpected(OpError::error("app host shut down"));
  co_return Value(std::move(*request));
}

inline orvex_v8::Extension extension(const std::shared_ptr<OpLog>& host, const std::set<std::string>& left_out) {
  orvex_v8::Extension ext{.name = "app_ext", .ops = {}, .scripts = {}};
  auto sync = [&](const std::string& name) {
    if (left_out.contains(name)) return;
    ext.ops.push_back(orvex_v8::Op::sync(name, [host](OpArgs& args) -> OpResult {
      log_call(*host, args);
      return host->answer_of(args.op_name());
    }));
  };
  // Every op of the package extension's table but the pump's two, which come below.
  for (const ops::Entry& entry : ops::kTable) {
    const std::string name(entry.name);
    if (name == "op_app_next" || name == "op_app_reply") continue;
    if (entry.kind == ops::Kind::sync) {
      sync(name);
    } else if (!left_out.contains(name)) {
      ext.ops.push_back(
          orvex_v8::Op::async(name, [host](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
            log_call(*host, args);
            return ready(host->answer_of(args.op_name()));
          }));
    }
  }
  // As the shared bootstrap's sleep: a 32-bit count of milliseconds, here answered at once.
  ext.ops.push_back(
      orvex_v8::Op::async("op_wm_sleep", [host](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
        const auto ms = args.i32(0);
        if (!ms) return std::unexpected(ms.error());
        log_call(*host, args);
        return ready(Value(orvex_v8::Undefined{}));
      }));
  ext.ops.push_back(
      orvex_v8::Op::async("op_app_next", [host](OpArgs&) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
        return next_request(host->requests);
      }));
  ext.ops.push_back(orvex_v8::Op::sync("op_app_reply", [host](OpArgs& args) -> OpResult {
    Reply reply;
    for (auto [index, field] : {std::pair{0, &reply.id}, {1, &reply.result}, {2, &reply.error}}) {
      auto text = args.to_string(index);
      if (!text) return std::unexpected(text.error());
      *field = std::move(*text);
    }
    const std::scoped_lock hold(host->lock);
    host->replies.push_back(std::move(reply));
    if (host->replies.size() >= host->expected_replies) host->requests->close();
    return Value(orvex_v8::Undefined{});
  }));
  ext.ops.push_back(orvex_v8::Op::sync("test_record", [host](OpArgs& args) -> OpResult {
    auto text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    const std::scoped_lock hold(host->lock);
    host->records.push_back(std::move(*text));
    return Value(orvex_v8::Undefined{});
  }));
  return ext;
}

// What runs before the bootstrap: a console whose errors are recorded, and the package's config.
inline constexpr std::string_view kPrelude = R"JS(
globalThis.console = {
  log: (...v) => __ops.test_record('console.log ' + v.join(' ')),
  error: (...v) => __ops.test_record('console.error ' + v.join(' ')),
};
globalThis.config = { kept: 1, dropped: 2 };
)JS";

// A fresh isolate with the ops, the prelude and the bootstrap; `left_out` names ops the host
// lacks.
class PackageIsolate {
 public:
  explicit PackageIsolate(std::set<std::string> left_out = {}) {
    auto made = orvex_v8::Runtime::create(orvex_v8::RuntimeOptions{
        .max_heap_bytes = 64 << 20, .extensions = {extension(host, left_out)}, .engine = &engine_});
    if (!made) throw std::runtime_error(made.error());
    runtime_ = std::move(*made);
    if (auto prelude = runtime_->execute_script("<test:prelude>", kPrelude); !prelude) {
      throw std::runtime_error(prelude.error());
    }
    const auto bootstrap = scripts::app_bootstrap_js();
    if (!bootstrap) throw std::runtime_error(bootstrap.error().message);
    if (auto ran = runtime_->execute_script("<wm:app-bootstrap>", *bootstrap); !ran) {
      throw std::runtime_error(ran.error());
    }
  }

  void answer(const std::string& op, std::vector<OpResult> answers) {
    const std::scoped_lock hold(host->lock);
    host->answers[op] = std::deque<OpResult>(answers.begin(), answers.end());
  }

  // Runs the script and the event loop to their end: the loop's error, or empty.
  std::string run(std::string_view script) {
    if (auto ran = runtime_->execute_script("<test:script>", script); !ran) return ran.error();
    if (auto looped = runtime_->run_event_loop(); !looped) return looped.error();
    return "";
  }

  // What awaiting the expression gives: "ok " and the JSON of its value (with the type of a value
  // JSON leaves out), or "threw ", the error's class and the JSON of its message and code.
  std::string outcome(std::string_view expression) {
    const std::size_t before = records().size();
    const std::string script = fmt::format(R"JS(
(async () => {{
  try {{
    const v = await ({});
    __ops.test_record('ok ' + (v === undefined ? 'undefined' : JSON.stringify(v)));
  }} catch (e) {{
    __ops.test_record('threw ' + (e && e.constructor ? e.constructor.name : typeof e) + ' ' +
                      JSON.stringify({{ message: e && e.message, code: e && e.code }}));
  }}
}})();
)JS",
                                           expression);
    const std::string failed = run(script);
    if (!failed.empty()) return "the script failed: " + failed;
    const std::vector<std::string> now = records();
    if (now.size() != before + 1) return fmt::format("{} records", now.size() - before);
    return now.back();
  }

  std::vector<std::string> calls() {
    const std::scoped_lock hold(host->lock);
    return host->calls;
  }
  std::vector<std::string> take_calls() {
    const std::scoped_lock hold(host->lock);
    return std::exchange(host->calls, {});
  }
  std::vector<std::string> records() {
    const std::scoped_lock hold(host->lock);
    return host->records;
  }

  // Queues the requests, runs `script` (which defines the handlers), starts the pump and runs the
  // loop until the queue closes after the last answer: the replies in the order they came.
  std::vector<Reply> pump(const std::vector<std::string>& requests, std::string_view script) {
    {
      const std::scoped_lock hold(host->lock);
      host->expected_replies = requests.size();
      for (const std::string& request : requests) host->requests->try_send(request);
    }
    const std::string ended = run(std::string(script) + "\n__wmAppStart();");
    EXPECT_NE(ended.find("app host shut down"), std::string::npos) << ended;
    const std::scoped_lock hold(host->lock);
    return host->replies;
  }

  std::shared_ptr<OpLog> host = std::make_shared<OpLog>();

 private:
  orvex_engine::Engine engine_{2};
  std::unique_ptr<orvex_v8::Runtime> runtime_;
};

}  // namespace orvex_app_host::testing
