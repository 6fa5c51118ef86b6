#include "desktop/app-host/ai_image.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/app-host/ai.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::ai_image {
namespace {

using orvex_engine::Task;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpResult;

constexpr std::string_view kLabel = "app.ai.image";

Value images(std::vector<std::string> handles) {
  Array out;
  out.reserve(handles.size());
  for (std::string& handle : handles) out.emplace_back(std::move(handle));
  return Value(Object{{"images", Value(std::move(out))}});
}

// Saving runs on the op's own task.
Task<OpResult> saved(std::shared_ptr<orvex_ai::Services> services, std::string owner, bool permitted,
                     std::optional<std::filesystem::path> workspace, Value request) {
  orvex_ai::AiResult<Value> record = services->image_save(owner, permitted, workspace, request);
  if (!record) co_return orvex_v8::Value(ai::error_json(record.error()));
  co_return ai::answered(kLabel, Value(Object{{"saved", std::move(*record)}}));
}

}  // namespace

Task<OpResult> op_app_ai_image(orvex_v8::OpState& state, std::string kind, std::string request) {
  ai::CallStart start = ai::call_start(state, "image");
  std::expected<Value, std::string> value = ai::request_value("image", request);
  if (!value) return ai::at_once(std::move(value.error()));
  const bool generate = kind == "generate";
  if (!generate && kind != "edit" && kind != "save") {
    return ai::at_once(ai::invalid_input_json("image: no " + orvex_json::quoted(kind) + " call"));
  }
  if (start.services == nullptr || !start.services->serves("image")) {
    return ai::at_once(ai::not_built_json(kLabel, "image generation"));
  }
  if (kind == "save") {
    return saved(std::move(start.services), std::move(start.package_id), start.permitted,
                 state.get<AppCtx>()->workspace_dir(), std::move(*value));
  }
  orvex_ai::Services& services = *start.services;
  auto made = generate ? services.image_generate(std::move(start.package_id), start.permitted, std::move(*value))
                       : services.image_edit(std::move(start.package_id), start.permitted, std::move(*value));
  auto call = offload::off_isolate(state, ai::holding(start.services, std::move(made)));
  return ai::finish<std::vector<std::string>>(std::string(kLabel), std::move(call), images);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_ai_image", [](app_ext::Call& call) -> std::expected<Task<OpResult>, orvex_v8::OpError> {
    return op_app_ai_image(call.state, call.args.take_text(0), call.args.take_text(1));
  });
}

}  // namespace orvex_app_host::ai_image
