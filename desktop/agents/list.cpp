#include "desktop/agents/list.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/agents/health.h"
#include "desktop/agents/lib.h"

namespace orvex_agents {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value core_row(std::string_view address, std::string_view help) {
  return Value(Object{{"address", Value(address)}, {"kind", Value("core")}, {"help", Value(help)},
                      {"running", Value(true)}});
}

Value text_or_null(const std::string* text) { return text != nullptr ? Value(*text) : Value(nullptr); }
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The agent declaration of a manifest, or null when it declares none.
const Value* agent_of(const Value& manifest) {
  const Value* agent = manifest.find("agent");
  return agent != nullptr && !agent->is_null() ? agent : nullptr;
}

}  // namespace

Value list(env::AgentsHost& host) {
  Array rows;
  rows.push_back(core_row("system", "the workbench assistant"));
  rows.push_back(core_row("console", "the person at the console"));

  const std::vector<Value> manifests = host.installed_apps();
  std::optional<std::vector<Instance>> instances;  // read once, at the first agent package
  for (const Value& manifest : manifests) {
    const Value* agent = agent_of(manifest);
    const std::string* id = manifest.string_at("id");
    if (agent == nullptr || id == nullptr) continue;
    if (!instances) instances = all_instances(host);

    const std::string* name = manifest.string_at("name");
    const Value help = text_or_null(agent->string_at("help"));

    Array names;
    Array instance_rows;
    for (const Instance& instance : *instances) {
      if (instance.package_id != *id) continue;
      names.push_back(Value(instance.name));
      Object row{{"address", Value(instance.name)},
                 {"kind", Value("instance")},
                 {"name", Value(instance.agent)},
                 {"of", Value(*id)},
                 {"windowId", Value(instance.window_id)},
                 {"workspaceId", text_or_null(host.workspace_of_window(instance.window_id))},
                 {"help", help},
                 {"role", text_or_null(instance.role)},
                 {"running", Value(static_cast<bool>(host.instance_for_window(*id, instance.window_id)))},
                 {"health", health::of(host, instance.window_id)}};
      if (instance.tab_id && instance.host_id) {
        row.push_back("tabId", Value(*instance.tab_id));
        row.push_back("hostId", Value(*instance.host_id));
      }
      instance_rows.push_back(Value(std::move(row)));
    }

    rows.push_back(Value(Object{{"address", Value(*id)},
                                {"kind", Value("package")},
                                {"name", Value(name != nullptr ? *name : *id)},
                                {"help", help},
                                {"running", Value(host.running_anywhere(*id))},
                                {"instances", Value(std::move(names))}}));
    for (Value& row : instance_rows) rows.push_back(std::move(row));
  }
  return Value(Object{{"agents", Value(std::move(rows))}});
}

}  // namespace orvex_agents
