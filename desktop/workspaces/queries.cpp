#include "desktop/workspaces/queries.h"

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/creation.h"
#include "libs/platform/json/codec.h"

namespace orvex_workspaces::workspaces {

namespace {
using orvex_json::Object;
using orvex_json::Value;
}  // namespace

Value list_reply(const std::vector<Workspace>& workspaces, const std::optional<std::string>& active) {
  return Value(Object{{"workspaces", orvex_json::to_value(workspaces)}, {"active", active ? Value(*active) : Value()}});
}

Result<Value> list_command(Host& host) {
  const auto now = host.settings().get();
  return list_reply(now->workspaces, now->active_workspace);
}

Result<Workspace> active_or_default(Host& host) {
  const auto now = host.settings().get();
  if (now->active_workspace) {
    for (const Workspace& workspace : now->workspaces) {
      if (workspace.id == *now->active_workspace) return workspace;
    }
  }
  if (!now->workspaces.empty()) {
    const Workspace& first = now->workspaces.front();
    auto saved =
        host.settings().update([&first](orvex_settings::settings::Settings& s) { s.active_workspace = first.id; });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return first;
  }
  // No workspace at all: the first one is made in the default folder, and becomes active.
  return create_first(host);
}

Result<Value> current_command(Host& host) {
  auto workspace = active_or_default(host);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return orvex_json::to_value(*workspace);
}

}  // namespace orvex_workspaces::workspaces
