// Notices a package posts into the workbench's inbox for the agents (`app.agent.notify`): kinds
// and dedupe keys kept inside the package's own namespace, any workspace or agent addressing held
// to a route the person approved, the package as the sender.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/routes.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::notify {

// The notice as the package gives it; any other member is refused.
struct NotifyArgs {
  std::string kind;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::optional<orvex_json::Value> payload;
  std::optional<std::string> dedupe_key;
  bool wake = false;
  std::optional<std::string> workspace_id;
  std::optional<std::string> to;

  static auto json_record() {
    using orvex_json::field;
    using S = NotifyArgs;
    return orvex_json::record<S>("NotifyArgs", field("kind", &S::kind), field("subject", &S::subject),
                                 field("body", &S::body), field("payload", &S::payload),
                                 field("dedupeKey", &S::dedupe_key), field("wake", &S::wake, false),
                                 field("workspaceId", &S::workspace_id), field("to", &S::to))
        .refuse_unknown();
  }
};

// The inbox post of an accepted notice of `package_id` (whose instance runs in `workspace`), or
// the refusal: a route check first, then the kind.
std::expected<orvex_wm_types::post::PostArgs, std::string> prepare(
    std::string_view package_id, std::optional<std::string_view> workspace, const NotifyArgs& args,
    const std::vector<package_asks::PackageRoute>& routes);

// `app.agent.notify`: the stored event as JSON text, with the behaviour's `streamMode` added. The
// post runs on `engine` (the isolate's engine of background tasks) while the caller waits.
std::expected<std::string, orvex_v8::OpError> op_app_agent_notify(const AppCtx& ctx, std::string_view event,
                                                                  orvex_engine::Engine& engine);

// Registers the body of `op_app_agent_notify`.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::notify
