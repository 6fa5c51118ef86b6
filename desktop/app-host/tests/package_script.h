// Package code run in a real isolate: the package extension with the bodies a test gives, the
// package bootstrap, and the calling instance's context in the op state. The script reports
// through `__ops.test_record(text)`; `check(label, f)` records "label ok <JSON of f()>" or
// "label threw <code> <message>" (the code is "undefined" for an error without one).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/scripts.h"
#include "desktop/app-host/tests/package_isolate.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_app_host::testing {

inline constexpr std::string_view kCheck = R"JS(
globalThis.check = (label, f) => {
  try {
    __ops.test_record(label + ' ok ' + JSON.stringify(f()));
  } catch (e) {
    __ops.test_record(label + ' threw ' + e.code + ' ' + e.message);
  }
};
)JS";

// The records of `script`, run to the end of its event loop; or what failed to run.
inline std::expected<std::vector<std::string>, std::string> run_package_script(orvex_engine::Engine& engine,
                                                                               std::shared_ptr<AppCtx> ctx,
                                                                               app_ext::Bodies bodies,
                                                                               const std::string& script) {
  auto records = std::make_shared<std::vector<std::string>>();
  orvex_v8::Extension recorder{.name = "test_ext", .ops = {}, .scripts = {}};
  recorder.ops.push_back(orvex_v8::Op::sync("test_record", [records](orvex_v8::OpArgs& args) -> orvex_v8::OpResult {
    if (auto text = args.to_string(0)) records->push_back(std::move(*text));
    return orvex_v8::Value(orvex_v8::Undefined{});
  }));
  orvex_v8::RuntimeOptions options;
  options.engine = &engine;
  options.extensions.push_back(app_ext::ext(std::move(bodies)));
  options.extensions.push_back(std::move(recorder));
  auto runtime = orvex_v8::Runtime::create(std::move(options));
  if (!runtime) return std::unexpected("no runtime: " + runtime.error());
  (*runtime)->op_state().put(std::move(ctx));
  const auto bootstrap = scripts::app_bootstrap_js();
  if (!bootstrap) return std::unexpected("no bootstrap: " + bootstrap.error().message);
  for (const auto& [name, text] : {std::pair<const char*, std::string>{"<prelude>", std::string(kPrelude)},
                                   {"<bootstrap>", *bootstrap},
                                   {"<check>", std::string(kCheck)},
                                   {"<package>", script}}) {
    if (auto ran = (*runtime)->execute_script(name, text); !ran) {
      return std::unexpected(std::string(name) + " failed: " + ran.error());
    }
  }
  if (auto looped = (*runtime)->run_event_loop(); !looped) return std::unexpected("loop failed: " + looped.error());
  return std::move(*records);
}

}  // namespace orvex_app_host::testing
