// Every command an installed package declares, offered to the agents as an MCP tool
// "<package>-<command>", rebuilt from the installed manifests each time it is asked for.
#include <map>
#include <utility>

#include "desktop/consent/task_policy.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;
using orvex_wm_types::manifest::CommandSpec;

constexpr std::size_t kDescriptionBudget = 600;
constexpr std::string_view kDash = " \u2014 ";

std::string description_of(const AppManifest& manifest, const std::string& command, const CommandSpec& spec) {
  std::string text = spec.help ? *spec.help : "The " + command + " command of the " + manifest.id + " app.";
  if (spec.args && spec.args->is_object() && !spec.args->as_object().members().empty()) {
    text += " Arguments: ";
    bool first = true;
    for (const auto& [key, value] : spec.args->as_object().members()) {
      text += (first ? "" : ", ") + key;
      first = false;
    }
    text += ".";
  }
  if (manifest.tabs) text += " Takes tabId? (omit for the active tab).";
  if (spec.returns && spec.returns->is_object() && !spec.returns->as_object().members().empty()) {
    const std::string full = returns_line(spec.returns->as_object(), true);
    text += orvex_json::utf8_length(text) + orvex_json::utf8_length(full) > kDescriptionBudget ? returns_line(spec.returns->as_object(), false)
                                                                          : full;
  }
  return text;
}

std::optional<Value> annotations_of(const AppManifest& manifest, const CommandSpec& spec) {
  const auto effect = spec.declared_effect();
  if (!effect) return std::nullopt;
  const bool reaches = !orvex_policy::package_reads::reach(manifest.permissions).empty();
  orvex_wm_types::effect::ToolAnnotations annotations;
  switch (*effect) {
    case orvex_wm_types::effect::PackageEffect::Read:
      annotations = {.read_only_hint = true, .destructive_hint = false, .open_world_hint = reaches};
      break;
    case orvex_wm_types::effect::PackageEffect::Write:
      annotations = {.read_only_hint = false, .destructive_hint = true, .open_world_hint = reaches};
      break;
    case orvex_wm_types::effect::PackageEffect::External:
      annotations = {.read_only_hint = false, .destructive_hint = true, .open_world_hint = true};
      break;
  }
  return annotations.to_json();
}

}  // namespace

std::string returns_line(const Object& returns, bool full) {
  std::string line = " Returns: { ";
  bool first = true;
  for (const auto& [key, value] : returns.members()) {
    line += first ? "" : ", ";
    first = false;
    if (!value.is_string()) {
      line += key;
      continue;
    }
    std::string_view said = value.as_string();
    if (!full) {
      const std::size_t dash = said.find(kDash);
      if (dash != std::string_view::npos) said = said.substr(0, dash);
      said = orvex_text::trim(said);
    }
    line += key + ": " + std::string(said);
  }
  return line + " }.";
}

AppCommandTools app_command_tools(env::McpHost& host) {
  AppCommandTools found;
  std::map<std::string, std::vector<std::string>> makers;  // tool name -> "package.command" of each pair
  for (Value& json : host.installed_apps()) {
    auto manifest = orvex_json::from_value<AppManifest>(std::move(json));
    if (!manifest) continue;
    for (const auto& [command, spec] : manifest->commands) {  // the map keeps name order
      AppCommandTool tool;
      tool.name = manifest->id + "-" + command;
      tool.package = manifest->id;
      tool.command = command;
      Object definition{{"name", Value(tool.name)},
                        {"description", Value(description_of(*manifest, command, spec))},
                        {"inputSchema", Value(Object{{"type", Value("object")}})}};
      if (std::optional<Value> annotations = annotations_of(*manifest, spec)) {
        definition.push_back("annotations", std::move(*annotations));
      }
      tool.definition = Value(std::move(definition));
      makers[tool.name].push_back(tool.package + "." + tool.command);
      found.tools.push_back(std::move(tool));
    }
  }
  // A name two pairs make would run whichever comes first: neither is offered under it.
  for (auto& [name, pairs] : makers) {
    if (pairs.size() > 1) found.ambiguous.emplace(name, std::move(pairs));
  }
  std::erase_if(found.tools, [&](const AppCommandTool& tool) { return found.ambiguous.contains(tool.name); });
  return found;
}

}  // namespace orvex_mcp_server
