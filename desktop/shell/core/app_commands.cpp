#include "desktop/shell/core/app_commands.h"

#include <array>
#include <utility>

#include "desktop/agents/steering.h"
#include "desktop/app-host/dev_approval.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/package_consent.h"
#include "desktop/app-host/tabs.h"
#include "desktop/apps/commands.h"
#include "desktop/apps/config.h"
#include "desktop/apps/inputs.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/store.h"
#include "desktop/apps/store/update.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/dev_reference.h"
#include "desktop/shell/core/package_host.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::app_commands {
namespace {

namespace error = orvex_wm_types::error;
namespace args = orvex_wm_types::args::app;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;

// The package commands answered here; the developer verbs this build serves are dev_reference's.
constexpr auto kInline = std::to_array<std::string_view>({
    "app.catalogue", "app.config",  "app.configure", "app.help",       "app.inputs",     "app.install",
    "app.installFromGit", "app.list", "app.open",    "app.requestApproval", "app.send",   "app.setPermissions",
    "app.setSecret", "app.shortcut", "app.shortcuts", "app.start",      "app.stop",       "app.uninstall",
    "app.update",
});
static_assert(orvex_text::strictly_sorted(kInline), "the package commands stay in byte order");

// The package id and command of an "apps.<package>.<command>" name, or of the same name under
// "app." (what a script's `wm.apps.<package>.<command>` sends); none for any other name. A
// package id holds no point, so the first point after it splits, and the command name may hold
// points of its own.
std::optional<std::pair<std::string, std::string>> package_command(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("apps.")) {
    rest = name.substr(5);
  } else if (name.starts_with("app.")) {
    rest = name.substr(4);
  } else {
    return std::nullopt;
  }
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

// A typed record from the argument value; a missing value counts as an empty object.
template <class T>
error::Result<T> decode(const Value& raw) {
  return error::parse<T>(error::optional(Value(raw)));
}

DispatchResult answered(orvex_apps::Answer answer) { return answer; }

// An optional text member: used only when it is text.
std::optional<std::string> text_at(const Value& raw, std::string_view key) {
  if (const std::string* text = raw.string_at(key)) return *text;
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out(kInline.begin(), kInline.end());
  for (std::string_view name : orvex_desktop::dev_reference::names()) out.push_back(name);
  return out;
}


// Whether the name is one of these commands or a call of a package's own command.
static bool serves(std::string_view name) {
  return orvex_text::find_sorted(kInline, name) != nullptr || orvex_desktop::dev_reference::served(name) ||
         package_command(name).has_value();
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                         orvex_wm_types::caller::Caller caller, std::string name,
                                                         Value raw) {
  if (!serves(name)) co_return std::nullopt;
  if (name == "app.setPermissions" || name == "app.setSecret" || name == "app.requestApproval") {
    // The person's decisions about a package, served by the package host.
    auto held = package_host(*core, name);
    if (!held) co_return DispatchResult(std::unexpected(std::move(held.error())));
    std::shared_ptr<orvex_app_host::env::AppHostEnv> host_env = std::move(*held);
    if (name == "app.setSecret") {
      // The vault is a file under a lock that spans processes: written off the engine's workers.
      co_return co_await orvex_engine::blocking([host_env, caller, args = std::move(raw)]() mutable {
        return DispatchResult(orvex_app_host::package_consent::set_secret(*host_env, caller, std::move(args)));
      });
    }
    if (name == "app.setPermissions") {
      co_return co_await orvex_app_host::package_consent::set_permissions(std::move(host_env), std::move(caller),
                                                                          std::move(raw));
    }
    co_return co_await orvex_app_host::dev_approval::command(std::move(host_env), std::move(raw));
  }
  if (orvex_desktop::dev_reference::served(name)) {
    co_return co_await orvex_desktop::dev_reference::dev_command(core, std::move(name), std::move(raw),
                                                                 std::move(caller));
  }
  if (name == "app.install" || name == "app.installFromGit") {
    // An install from a folder or a repository; a package it replaced while running or shown is
    // reloaded.
    std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
    error::Result<Value> installed;
    if (name == "app.install") {
      auto decoded = decode<args::AppInstallArgs>(raw);
      if (!decoded) co_return std::unexpected(std::move(decoded.error()));
      installed = co_await orvex_apps::install(env, std::move(decoded->path));
    } else {
      // "url" stands for "source" when only it is given.
      if (raw.is_object() && raw.find("source") == nullptr) {
        if (const Value* url = raw.find("url")) raw.as_object().set("source", *url);
      }
      auto decoded = decode<orvex_wm_types::args::store::SourceArgs>(raw);
      if (!decoded) co_return std::unexpected(std::move(decoded.error()));
      installed = co_await orvex_apps::store::install_from_git(env, std::move(decoded->source),
                                                               std::move(decoded->git_ref), std::move(decoded->path));
    }
    if (!installed) co_return std::unexpected(std::move(installed).error());
    co_return DispatchResult(co_await orvex_apps::store::reload_if_replaced(env, std::move(*installed)));
  }
  orvex_apps::env::AppsEnv& env = core->apps_env();
  if (auto called = package_command(name)) {
    if (auto refused = orvex_apps::check_tab(env, raw); !refused) co_return std::unexpected(std::move(refused.error()));
    orvex_apps::Target target = orvex_apps::Target::of(raw);
    // The package's command context names who asked.
    auto calling = orvex_apps::call_command_at(env, std::move(called->first), std::move(called->second),
                                               std::move(raw), std::move(target), false);
    co_return co_await orvex_app_host::tabs::as_caller(caller.address(), std::move(calling));
  }
  if (name == "app.list") co_return DispatchResult(orvex_apps::list(env));
  if (name == "app.catalogue") {
    co_return co_await orvex_engine::blocking([&env] { return DispatchResult(orvex_apps::store::catalogue(env)); });
  }
  if (name == "app.shortcuts") {
    orvex_json::Array table;
    for (Value& entry : orvex_apps::shortcut_table()) table.push_back(std::move(entry));
    co_return DispatchResult(Value(Object{{"shortcuts", Value(std::move(table))}}));
  }
  if (name == "app.shortcut") {
    auto decoded = decode<args::ShortcutArgs>(raw);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    co_return co_await orvex_apps::fire_shortcut(env, std::move(decoded->keys));
  }
  if (name == "app.open") {
    auto decoded = decode<args::AppOpenArgs>(raw);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    co_return co_await orvex_apps::open::open_named(std::nullopt, std::move(decoded->role), env,
                                                    std::move(decoded->app_id));
  }
  if (name == "app.send") {
    auto decoded = decode<args::AppSendArgs>(raw);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    auto sent = co_await orvex_apps::send_input(env, decoded->app_id, std::move(decoded->input), decoded->text,
                                                decoded->window_id);
    // Input that reached an agent's package is kept in the agent's mailbox, settled at once.
    if (sent) {
      co_await orvex_engine::blocking([core, caller, sent_to = std::move(*decoded)] {
        (void)orvex_agents::steering::record_app_send(*core, caller, sent_to.app_id, sent_to.window_id, sent_to.text);
      });
    }
    co_return sent;
  }
  if (name == "app.configure") {
    auto decoded = decode<args::ConfigureArgs>(raw);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    co_return co_await orvex_apps::store::configure(env, std::move(decoded->app_id), std::move(decoded->values),
                                                    decoded->restart);
  }
  // The rest take the package id alone.
  auto decoded = decode<args::AppIdArgs>(raw);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  std::string id = std::move(decoded->app_id);
  if (name == "app.update") co_return co_await orvex_apps::store::update(core->apps_env().env_arc(), std::move(id));
  if (name == "app.uninstall") {
    co_return co_await orvex_apps::store::uninstall(core->apps_env().env_arc(), std::move(id));
  }
  if (name == "app.start") co_return co_await orvex_apps::start(env, std::move(id));
  if (name == "app.stop") co_return co_await orvex_apps::stop(env, std::move(id));
  if (name == "app.inputs") co_return answered(orvex_apps::describe_io(id));
  if (name == "app.config") co_return answered(orvex_apps::store::describe_config_live(env, id));
  if (name == "app.help") {
    auto lines = orvex_apps::help_lines(id);
    if (!lines) co_return std::unexpected(std::move(lines.error()));
    orvex_json::Array out;
    for (std::string& line : *lines) out.push_back(Value(std::move(line)));
    co_return DispatchResult(Value(Object{{"lines", Value(std::move(out))}}));
  }
  co_return std::nullopt;
}

bool is_internal(std::string_view name, const Value& args) {
  if (name == "app.openNamed") return args.string_at("appId") != nullptr;
  if (name == "app.stopForWorkspace") return args.string_at("workspaceId") != nullptr;
  return false;
}

orvex_engine::Task<DispatchResult> internal(std::shared_ptr<api::Core> core, std::string name, Value args) {
  orvex_apps::env::AppsEnv& env = core->apps_env();
  if (name == "app.openNamed") {
    co_return co_await orvex_apps::open::open_named(text_at(args, "agent"), text_at(args, "role"), env,
                                                    *args.string_at("appId"));
  }
  co_await orvex_apps::stop_for_workspace(env, *args.string_at("workspaceId"));
  co_return DispatchResult(Value());
}

}  // namespace orvex_desktop::app_commands
