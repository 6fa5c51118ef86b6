#include "desktop/shell/core/dev_reference.h"

#include <utility>

#include "desktop/apps/dev_commands.h"
#include "desktop/consent/gate.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::dev_reference {
bool served(std::string_view name) { return orvex_apps::dev_commands::is_verb(name); }

std::span<const std::string_view> names() { return orvex_apps::dev_commands::kVerbs; }

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dev_command(std::shared_ptr<api::Core> core,
                                                                                 std::string name,
                                                                                 orvex_json::Value args,
                                                                                 orvex_wm_types::caller::Caller caller) {
  const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
  const auto asker = orvex_policy::permissions::consent_gate::stands_for_the_person(caller)
                         ? orvex_apps::publish::Asker::person
                         : orvex_apps::publish::Asker::other;
  auto answer = co_await orvex_apps::dev_commands::command(*env, std::move(name), std::move(args), asker);
  if (answer) co_await orvex_engine::blocking([&core, &answer] { hand_folder(*core, *answer); });
  co_return answer;
}

void hand_folder(api::Core& core, const orvex_json::Value& result) {
  const orvex_json::Value* agent = result.is_object() ? result.find("agent") : nullptr;
  if (agent == nullptr || !agent->is_object()) return;
  const orvex_json::Value* opened = agent->find("opened");
  const std::string* address = agent->string_at("address");
  const std::string* path = result.string_at("path");
  if (opened == nullptr || !opened->is_bool() || !opened->as_bool() || address == nullptr || path == nullptr) return;
  auto folder = orvex_mcp_server::package_scope::canonical(*path);
  if (!folder) return;
  std::optional<std::string> workspace;
  if (const std::string* window = agent->string_at("windowId")) workspace = core.workspace_of_window(*window);
  orvex_mcp_server::package_scope::approve_folder(core, *address, std::move(workspace), *folder);
}

}  // namespace orvex_desktop::dev_reference
