// A real V8 runtime for the tests of package op bodies: the package extension with the bodies a
// test gives, the package bootstrap run into it, the calling instance's context in its op state,
// and `__ops.test_record` to hear what the script saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/scripts.h"
#include "desktop/app-host/tests/package_isolate.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_app_host::testing {

// What a body that never ends by itself saw of its life.
struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> freed{false};
};

struct MarksFreed {
  std::shared_ptr<Probe> probe;
  ~MarksFreed() { probe->freed = true; }
};

// A dispatch that starts and then waits an hour, marking the probe when its frame is freed.
inline orvex_engine::Task<env::Result<orvex_json::Value>> hang(std::shared_ptr<Probe> probe) {
  const MarksFreed mark{probe};
  probe->started = true;
  co_await orvex_engine::sleep_for(std::chrono::hours(1));
  co_return orvex_json::Value();
}

class OpRuntime {
 public:
  // The ops' tasks run on `engine`, offloaded bodies on `bodies_on` (else `engine`).
  OpRuntime(app_ext::Bodies bodies, std::shared_ptr<AppCtx> ctx, orvex_engine::Engine& engine,
            orvex_engine::Engine* bodies_on = nullptr) {
    orvex_v8::Extension recorder{.name = "test_ext", .ops = {}, .scripts = {}};
    recorder.ops.push_back(orvex_v8::Op::sync("test_record", [records = records_](orvex_v8::OpArgs& args) -> OpResult {
      auto text = args.to_string(0);
      if (!text) return std::unexpected(text.error());
      const std::scoped_lock hold(records->lock);
      records->lines.push_back(std::move(*text));
      return Value(orvex_v8::Undefined{});
    }));
    orvex_v8::RuntimeOptions options;
    options.engine = &engine;
    options.extensions.push_back(app_ext::ext(std::move(bodies)));
    options.extensions.push_back(std::move(recorder));
    auto made = orvex_v8::Runtime::create(std::move(options));
    if (!made) throw std::runtime_error(made.error());
    runtime_ = std::move(*made);
    runtime_->op_state().put(std::move(ctx));
    runtime_->op_state().put(offload::Calls::make(runtime_->handle(), bodies_on != nullptr ? bodies_on : &engine));
    const auto bootstrap = scripts::app_bootstrap_js();
    if (!bootstrap) throw std::runtime_error(bootstrap.error().message);
    for (const auto& [name, script] : {std::pair<std::string_view, std::string_view>{"<prelude>", kPrelude},
                                       {"<wm:app-bootstrap>", *bootstrap}}) {
      if (auto ran = runtime_->execute_script(name, script); !ran) throw std::runtime_error(ran.error());
    }
  }

  orvex_v8::Runtime& runtime() { return *runtime_; }
  orvex_v8::OpState& state() { return runtime_->op_state(); }

  // Runs the script and the event loop to their end: the loop's error, or empty.
  std::string run(std::string_view script) {
    if (auto ran = runtime_->execute_script("<test:script>", script); !ran) return ran.error();
    if (auto looped = runtime_->run_event_loop(); !looped) return looped.error();
    return "";
  }

  // Starts awaiting the expression; what it settles with is recorded as `outcome` describes.
  void start(std::string_view expression) {
    const std::string script = fmt::format(R"JS(
(async () => {{
  try {{
    const v = await ({});
    __ops.test_record('ok ' + (v === undefined ? 'undefined' : typeof v === 'string' ? v : JSON.stringify(v)));
  }} catch (e) {{
    __ops.test_record('threw ' + String(e && e.message).replaceAll('\x01', '|'));
  }}
}})();
)JS",
                                           expression);
    if (auto ran = runtime_->execute_script("<test:script>", script); !ran) throw std::runtime_error(ran.error());
  }

  // What awaiting the expression gives: "ok " and a text answer as it is (other values as JSON),
  // or "threw " and the error's message with the code framing's 0x01 bytes shown as "|".
  std::string outcome(std::string_view expression) {
    const std::size_t before = records().size();
    start(expression);
    if (auto looped = runtime_->run_event_loop(); !looped) return "the loop failed: " + looped.error();
    const std::vector<std::string> now = records();
    if (now.size() != before + 1) return fmt::format("{} records", now.size() - before);
    return now.back();
  }

  std::vector<std::string> records() {
    const std::scoped_lock hold(records_->lock);
    return records_->lines;
  }

  // Drops the runtime (with its op state), as the end of an isolate does.
  void drop() { runtime_.reset(); }

 private:
  struct Records {
    std::mutex lock;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  std::unique_ptr<orvex_v8::Runtime> runtime_;
};

// The script expression with its error's code put before the message ("denied ask: …", "- …" for an
// error without a code), so that a test's outcome shows both.
inline std::string coded_outcome(std::string_view expression) {
  return "(async () => { try { return await (" + std::string(expression) +
         "); } catch (e) { throw new Error((e.code ?? '-') + ' ' + e.message); } })()";
}

}  // namespace orvex_app_host::testing
