#include "desktop/app-host/diagram.h"

#include <utility>

#include "desktop/app-host/contain.h"
#include "desktop/app-host/env.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::diagram {

std::expected<std::string, orvex_v8::OpError> op_app_diagram_render(const AppCtx& ctx, std::string_view language,
                                                                    std::string_view source) {
  if (!ctx.manifest.permissions.diagrams.requested()) {
    return std::unexpected(env::denied("diagrams.render: add \"diagrams\": true to permissions"));
  }
  auto rendered = ctx.env->render_diagram(language, source);
  if (!rendered) {
    return std::unexpected(orvex_v8::OpError::error("diagrams.render: " + orvex_json::quoted(language) +
                                                    " is not a diagram language"));
  }
  if (!*rendered) {
    const auto& refused = rendered->error();
    return std::unexpected(orvex_v8::OpError::error(refused.code + ": " + refused.message));
  }
  try {
    return orvex_json::to_string(**rendered);
  } catch (const std::exception& e) {
    return std::unexpected(orvex_v8::OpError::error(std::string("diagram serialize failed: ") + e.what()));
  }
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_diagram_render", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const std::string language = call.args.text(0);
    const std::string source = call.args.text(1);
    auto answer = contain::value("op_app_diagram_render", [&] {
      return op_app_diagram_render(*call.state.get<AppCtx>(), language, source);
    });
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
}

}  // namespace orvex_app_host::diagram
