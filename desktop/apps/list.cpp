// The `app.list` answer: one entry per installed package.
#include <filesystem>
#include <system_error>

#include "desktop/apps/commands.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/json/codec.h"

namespace orvex_apps {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value agent_of(const AppManifest& manifest) {
  if (!manifest.agent) return Value();
  const auto& agent = *manifest.agent;
  return Value(Object{{"help", orvex_json::to_value(agent.help)},
                      {"acceptsRole", Value(agent.accepts_role)},
                      {"reassignable", Value(agent.reassignable)},
                      {"defaultRole", orvex_json::to_value(agent.default_role)}});
}

Value entry_of(env::AppsEnv& env, const AppManifest& manifest) {
  // A package linked for development is a link in the apps folder to its source folder.
  const std::filesystem::path folder = app_dir(manifest.id);
  std::error_code ec;
  const bool linked = std::filesystem::is_symlink(folder, ec);
  Value source;
  if (linked) {
    const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (!ec) source = Value(resolved.string());
  }
  std::vector<std::string> commands;
  commands.reserve(manifest.commands.size());
  for (const auto& [name, spec] : manifest.commands) commands.push_back(name);  // the map keeps name order
  return Value(Object{
      {"id", Value(manifest.id)},
      {"name", Value(manifest.name.value_or(manifest.id))},
      {"version", orvex_json::to_value(manifest.version)},
      {"running", Value(running_anywhere(env, manifest.id))},
      {"hasUi", Value(manifest.ui.has_value())},
      {"icon", manifest.icon ? Value("wmapp://" + manifest.id + "/" + *manifest.icon) : Value()},
      {"description", orvex_json::to_value(manifest.description)},
      {"linked", Value(linked)},
      {"source", std::move(source)},
      {"commands", orvex_json::to_value(commands)},
      {"usage", orvex_json::to_value(command_lines(manifest))},
      {"strictArgs", Value(manifest.strict_args)},
      {"annotations", Value(manifest.annotations)},
      {"permissions", orvex_json::to_value(manifest.permissions)},
      {"agent", agent_of(manifest)},
  });
}

}  // namespace

Value list(env::AppsEnv& env) {
  Array apps;
  for (const AppManifest& manifest : installed()) apps.push_back(entry_of(env, manifest));
  return Value(Object{{"apps", Value(std::move(apps))}});
}

}  // namespace orvex_apps
