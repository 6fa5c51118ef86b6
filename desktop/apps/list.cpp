// The `app.list` answer: one entry per installed package.
#include <filesystem>
#include <system_error>

#include "desktop/apps/commands.h"
#include "desktop/apps/lookup.h"

namespace orvex_apps {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value texts(const std::vector<std::string>& lines) {
  Array out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(Value(line));
  return Value(std::move(out));
}

Value agent_of(const AppManifest& manifest) {
  if (!manifest.agent) return Value();
  const auto& agent = *manifest.agent;
  return Value(Object{{"help", text_or_null(agent.help)},
                      {"acceptsRole", Value(agent.accepts_role)},
                      {"reassignable", Value(agent.reassignable)},
                      {"defaultRole", text_or_null(agent.default_role)}});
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
      {"version", text_or_null(manifest.version)},
      {"running", Value(running_anywhere(env, manifest.id))},
      {"hasUi", Value(manifest.ui.has_value())},
      {"icon", manifest.icon ? Value("wmapp://" + manifest.id + "/" + *manifest.icon) : Value()},
      {"description", text_or_null(manifest.description)},
      {"linked", Value(linked)},
      {"source", std::move(source)},
      {"commands", texts(commands)},
      {"usage", texts(command_lines(manifest))},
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
