#include "desktop/agents/rename.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/agents/card.h"
#include "desktop/agents/continuity.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/names.h"
#include "desktop/agents/state.h"
#include "desktop/agents/summary.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_agents {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::agent::AgentDeclaration;

ApiError no_agent(std::string_view address) {
  return ApiError(code::not_found, "no agent at " + std::string(address));
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Sets one field of the window record with that id.
void change_window(env::AgentsHost& host, std::string_view window_id,
                   const std::function<void(orvex_desktop_model::WindowInfo&)>& change) {
  host.with_windows_mut([&](env::Windows& windows) {
    for (orvex_desktop_model::WindowInfo& window : windows) {
      if (window.id == window_id) {
        change(window);
        return;
      }
    }
  });
}

// The agent block of the running instance's manifest, else of the first installed manifest with
// the package's id.
std::optional<AgentDeclaration> declaration(env::AgentsHost& host, const env::RunningAgent* instance,
                                            std::string_view package_id) {
  if (instance != nullptr && instance->manifest().agent) return instance->manifest().agent;
  for (const Value& manifest : host.installed_apps()) {
    const std::string* id = manifest.string_at("id");
    if (id == nullptr || *id != package_id) continue;
    const Value* agent = manifest.find("agent");
    if (agent == nullptr || agent->is_null()) return std::nullopt;
    auto decoded = orvex_wm_types::error::parse<AgentDeclaration>(*agent);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<env::RunningAgent> serving_instance(env::AgentsHost& host, std::string_view package_id,
                                                    std::string_view window_id) {
  if (std::optional<std::string> workspace = host.workspace_of_window(window_id)) {
    return host.instance_at(package_id, At{.place = At::Workspace{.id = std::move(*workspace)}});
  }
  return host.instance_at(package_id, At{.place = At::Window{.id = std::string(window_id)}});
}

std::expected<Value, ApiError> rename(env::AgentsHost& host, const orvex_wm_types::args::agents::RenameArgs& args) {
  const std::string name = names::trimmed(args.name);
  const std::optional<Instance> agent = resolve(host, args.address);
  if (!agent) return std::unexpected(no_agent(args.address));
  const std::string was = agent->name;

  const names::Context context = names::context(host);
  if (std::optional<std::string> reason = names::name_clash(context, agent->window_id, name)) {
    return std::unexpected(
        ApiError(code::invalid_args, *reason + ". Free names: " + joined(names::free_names(context, 3), ", ")));
  }

  change_window(host, agent->window_id, [&](orvex_desktop_model::WindowInfo& window) { window.agent = name; });
  // An old name that is itself an address (a package id, "console", …) is not kept as a former name.
  const bool is_address = std::ranges::any_of(
      context.addresses, [&](const std::string& address) { return names::equal_ignoring_ascii_case(address, was); });
  if (!is_address) host.agent_state().former.get().renamed(agent->window_id, was, name);

  // The same name again moves nothing: the store would count every open event as moved.
  std::expected<std::uint64_t, ApiError> moved = std::uint64_t{0};
  if (was != name) moved = host.inbox_readdress(was, name);
  if (!moved) return std::unexpected(std::move(moved.error()));

  host.agent_state().cards.get().readdress(was, name);
  continuity::renamed(host, was, name);
  host.push_state();
  // The answer tells of the rename: the record is on disk under the new name before it goes out.
  continuity::wait_written(host);

  bool told = false;
  if (std::shared_ptr<env::RunningAgent> instance = serving_instance(host, agent->package_id, agent->window_id)) {
    told = instance->notify("renameAgent", Value(Object{{"windowId", Value(agent->window_id)},
                                                        {"agent", Value(name)},
                                                        {"was", Value(was)}}));
  }
  return Value(Object{{"address", Value(name)},
                      {"was", Value(was)},
                      {"windowId", Value(agent->window_id)},
                      {"moved", Value(*moved)},
                      {"told", Value(told)}});
}

std::expected<Value, ApiError> set_role(env::AgentsHost& host, const orvex_wm_types::args::agents::RoleArgs& args) {
  const std::optional<Instance> agent = resolve(host, args.address);
  if (!agent) return std::unexpected(no_agent(args.address));
  const std::string& package = agent->package_id;
  const std::shared_ptr<env::RunningAgent> instance = serving_instance(host, package, agent->window_id);

  const std::optional<AgentDeclaration> declared = declaration(host, instance.get(), package);
  if (!declared) return std::unexpected(ApiError(code::invalid_args, package + " does not accept messages"));
  if (!declared->accepts_role) {
    return std::unexpected(
        ApiError(code::invalid_args, package + " does not take a role \u2014 it runs the same whoever opens it"));
  }
  if (!declared->reassignable) {
    return std::unexpected(ApiError(
        code::invalid_args, package +
                                "'s role is set when it is created and cannot be changed \u2014 it did not declare "
                                "itself reassignable. Open a new one with the role you want."));
  }

  std::optional<std::string> role;
  if (args.role) {
    std::string trimmed = names::trimmed(*args.role);
    if (!trimmed.empty()) role = std::move(trimmed);
  }
  change_window(host, agent->window_id, [&](orvex_desktop_model::WindowInfo& window) { window.role = role; });
  host.push_state();
  continuity::role_changed(host, agent->name, role);
  continuity::wait_written(host);

  const Value role_value = role ? Value(*role) : Value();
  bool applied = false;
  if (instance != nullptr) {
    applied = instance->notify("reassignRole", Value(Object{{"windowId", Value(agent->window_id)},
                                                            {"role", role_value},
                                                            {"roster", Value(roster::roster_for(host, agent->name))},
                                                            {"mcp", host.mcp_for_agent(package, agent->name)}}));
  }
  return Value(Object{{"address", Value(agent->name)},
                      {"role", role_value},
                      {"windowId", Value(agent->window_id)},
                      {"applied", Value(applied)}});
}

}  // namespace orvex_agents
