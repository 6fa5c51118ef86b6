#include "desktop/apps/commands.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include "desktop/apps/activity.h"
#include "desktop/apps/dev.h"
#include "desktop/wm-types/package_args.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::CommandSpec;

// The command names of a manifest's table, in ascending byte order, joined by ", ".
std::string names_of(const std::map<std::string, CommandSpec>& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& [name, spec] : table) names.push_back(name);
  return orvex_text::join(names, ", ");
}

// One command in flight for as long as it lives: the mark is given back however the call ends.
class InFlight {
 public:
  InFlight(env::AppsEnv& env, std::string package_id, std::string_view command)
      : env_(env), package_id_(std::move(package_id)) {
    set_in_flight(env_, package_id_, 1, command);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { set_in_flight(env_, package_id_, -1, std::nullopt); }

 private:
  env::AppsEnv& env_;
  std::string package_id_;
};

Value null_ctx() { return Value(Object{{"windowId", Value()}, {"hostId", Value()}, {"caller", Value("core")}}); }

// The signature a command line shows: the declared arguments, empty when none are declared.
std::string args_signature(const CommandSpec& spec) {
  if (!spec.args) return "";
  std::string text = orvex_wm_types::manifest::args::signature(spec.args);
  return text == "{}" ? "" : text;
}

bool identifier_like(std::string_view id) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (id.empty() || !letter(id.front())) return false;
  for (char c : id) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// {"name", "help"} of each entry of the table, in name order.
Value io_list(const std::map<std::string, CommandSpec>& table) {
  orvex_json::Array out;
  for (const auto& [name, spec] : table) {
    out.push_back(Value(Object{{"name", Value(name)}, {"help", spec.help ? Value(*spec.help) : Value()}}));
  }
  return Value(std::move(out));
}

}  // namespace

std::expected<void, ApiError> check_tab(env::AppsEnv& env, const Value& args) {
  const Value* tab = args.find("tabId");
  if (!tab) return {};
  if (const std::string* text = tab->if_string()) {
    const std::string_view id = orvex_text::trim(*text);
    if (!id.empty() && env.window(id)) return {};
  }
  return std::unexpected(ApiError(code::invalid_args, "tabId must name an existing tab or window"));
}

std::string describe(const Target& target) {
  if (const auto* workspace = std::get_if<Target::Workspace>(&target.value)) return "workspace " + workspace->id;
  if (const auto* window = std::get_if<Target::Window>(&target.value)) return "window " + window->id;
  return "the active workspace";
}

orvex_engine::Task<Answer> call_command(env::AppsEnv& env, std::string package_id, std::string command, Value args) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  if (auto checked = check_tab(*held, args); !checked) co_return std::unexpected(std::move(checked.error()));
  Target target = Target::of(args);
  co_return co_await call_command_at(*held, std::move(package_id), std::move(command), std::move(args),
                                     std::move(target), false);
}

orvex_engine::Task<Answer> call_command_at(env::AppsEnv& env, std::string package_id, std::string command, Value args,
                                           Target target, bool no_start) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  Instance instance = instance_at(*held, package_id, target);
  if (!instance) {
    if (no_start) {
      co_return std::unexpected(ApiError(code::not_running, "app " + package_id + " has no isolate serving " +
                                                                describe(target) +
                                                                ", so there is nothing to read — its sessions "
                                                                "went with it"));
    }
    std::optional<std::string> workspace = workspace_of_target(*held, package_id, target);
    Answer started = co_await start_in(*held, package_id, std::move(workspace));
    if (!started) co_return std::unexpected(std::move(started.error()));
    instance = instance_at(*held, package_id, target);
    if (!instance) co_return std::unexpected(ApiError(code::not_found, "no app " + package_id));
  }
  if (auto fits = declared(instance->manifest(), command, args); !fits) {
    co_return std::unexpected(std::move(fits.error()));
  }

  Answer result;
  {
    InFlight mark(*held, package_id, command);
    std::optional<Value> ctx = held->command_ctx(package_id, args, std::nullopt);
    result = co_await instance->send("command", command, std::move(args), ctx ? std::move(*ctx) : null_ctx());
    if (!result) dev::report(*held, package_id, "command", result.error().code + ": " + result.error().message);
  }
  co_return result;
}

std::expected<void, ApiError> declared(const AppManifest& manifest, std::string_view command, const Value& args) {
  if (!manifest.commands.contains(std::string(command))) {
    return std::unexpected(ApiError(code::not_found, "app " + manifest.id + " declares no command " +
                                                         orvex_json::quoted(command) + "; it has " +
                                                         names_of(manifest.commands)));
  }
  return orvex_wm_types::manifest::args::check(manifest, command, args);
}

Answer describe_io(std::string_view package_id) {
  auto manifest = load_installed(package_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return Value(Object{{"inputs", io_list(manifest->inputs)}, {"outputs", io_list(manifest->outputs)}});
}

std::expected<std::vector<std::string>, ApiError> help_lines(std::string_view package_id) {
  auto manifest = load_installed(package_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return command_lines(*manifest);
}

std::vector<std::string> command_lines(const AppManifest& manifest) {
  using orvex_wm_types::manifest::with_tab_arg;
  const std::string target = call_target(manifest.id);
  std::vector<std::string> lines;
  for (const auto& [name, spec] : manifest.commands) {
    std::string line = target + "." + name + "(" + with_tab_arg(manifest, args_signature(spec)) + ")";
    if (spec.returns) line += " \u2192 " + orvex_wm_types::manifest::args::signature(spec.returns);
    if (spec.help) line += "   " + *spec.help;
    lines.push_back(std::move(line));
  }
  if (manifest.tabs) lines.push_back(orvex_wm_types::manifest::tab_arg_line());
  if (manifest.strict_args) {
    lines.emplace_back("Arguments are checked: a wrong shape is refused with invalid_args, saying what was expected.");
  }
  return lines;
}

std::string call_target(std::string_view package_id) {
  if (identifier_like(package_id)) return "wm.apps." + std::string(package_id);
  return "wm.apps[" + orvex_json::quoted(package_id) + "]";
}

std::optional<std::filesystem::path> resolve_asset(std::string_view package_id, std::string_view relative) {
  // The id may come from a page address: it names no folder unless it is a package id.
  if (!orvex_wm_types::manifest::valid_id(package_id)) return std::nullopt;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  auto inside = orvex_fs::resolve_inside(app_dir(package_id), std::filesystem::path(relative));
  if (!inside) return std::nullopt;
  return std::move(*inside);
}

}  // namespace orvex_apps
