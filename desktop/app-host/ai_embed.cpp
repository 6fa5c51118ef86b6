#include "desktop/app-host/ai_embed.h"

#include <utility>

#include "desktop/app-host/ai.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::ai_embed {
namespace {

using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpResult;

Value ok(Value result) { return Value(Object{{"ok", std::move(result)}}); }

}  // namespace

Task<OpResult> op_app_ai_embed(orvex_v8::OpState& state, std::string request) {
  ai::CallStart start = ai::call_start(state, "embed");
  std::expected<Value, std::string> value = ai::request_value("embed", request);
  if (!value) return ai::at_once(std::move(value.error()));
  if (start.services == nullptr || !start.services->serves("embed")) {
    return ai::at_once(ai::not_built_json("app.ai.embed", "embeddings"));
  }
  orvex_ai::Services& services = *start.services;
  auto call = offload::off_isolate(
      state,
      ai::holding(start.services, services.embed(std::move(start.package_id), start.permitted, std::move(*value))));
  return ai::finish<Value>("app.ai.embed", std::move(call), ok);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_ai_embed", [](app_ext::Call& call) -> std::expected<Task<OpResult>, orvex_v8::OpError> {
    return op_app_ai_embed(call.state, call.args.take_text(0));
  });
}

}  // namespace orvex_app_host::ai_embed
