#include "desktop/shell/core/ui_messages.h"

#include <array>
#include <utility>

#include "desktop/app-host/dev_approval.h"
#include "desktop/apps/commands.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_inspect.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/inputs.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/apps/store/update.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/package_host.h"
#include "desktop/shell/ipc/arguments.h"
#include "desktop/windows/caller_identity.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_apps::running {

orvex_engine::Task<Answer> ui_command(std::shared_ptr<RunningApp> instance, env::AppsEnv& env, std::string command,
                                      orvex_json::Value args, std::string window_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const orvex_json::Value hint(orvex_json::Object{{"tabId", orvex_json::Value(std::move(window_id))}});
  std::optional<orvex_json::Value> ctx = held->command_ctx(instance->manifest().id, hint, std::string("ui"));
  std::string kind = "command";
  std::optional<std::string> name = std::move(command);
  Answer answer = co_await instance->send(std::move(kind), std::move(name), std::move(args), std::move(ctx));
  co_return answer;
}

}  // namespace orvex_apps::running

namespace orvex_apps {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The page bridge's "loaded" message: an object whose "type" is exactly this text.
constexpr std::string_view kUiReady = "__ui_ready";

bool is_ui_ready(const Value& payload) {
  const Object* object = payload.if_object();
  const Value* type = object != nullptr ? object->find("type") : nullptr;
  return type != nullptr && type->is_string() && type->as_string() == kUiReady;
}

}  // namespace

orvex_engine::Task<Answer> ui_message(env::AppsEnv& env, std::string package_id, std::string window_id,
                                      std::string kind, std::optional<std::string> name, Value payload) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  // Which instance comes first: a stopped package is told so whatever the page asked of it.
  Instance instance = instance_for_window(*held, package_id, window_id);
  if (!instance) co_return std::unexpected(ApiError(code::not_found, "app " + package_id + " is not running"));

  if (kind == "reveal") co_return held->revealed(package_id);

  if (kind == "call") {
    if (!name) co_return std::unexpected(ApiError(code::invalid_args, "missing command"));
    if (auto fits = declared(instance->manifest(), *name, payload); !fits) {
      co_return std::unexpected(std::move(fits.error()));
    }
    Answer called = co_await running::ui_command(std::move(instance), *held, std::move(*name), std::move(payload),
                                                 std::move(window_id));
    co_return called;
  }

  if (kind == "post") {
    // A page that (re)loaded learns the public-mode state before anything else reaches it.
    if (is_ui_ready(payload)) held->deliver_privacy_to_window(window_id);
    (void)instance->notify("message", Value(Object{{"payload", std::move(payload)}, {"windowId", Value(window_id)}}));
    co_return Value(Object{{"ok", Value(true)}});
  }

  if (kind == "send") {
    if (!name) co_return std::unexpected(ApiError(code::invalid_args, "missing input"));
    std::string text = payload.is_string() ? std::move(payload.as_string()) : std::string();
    std::optional<std::string> from = std::move(window_id);
    Answer sent = co_await send_input(*held, std::move(package_id), std::move(*name), std::move(text), std::move(from));
    co_return sent;
  }

  co_return std::unexpected(ApiError(code::invalid_args, "unknown ui message kind " + orvex_json::quoted(kind)));
}

}  // namespace orvex_apps

namespace orvex_desktop {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kUiMessage = "app_ui_message";
constexpr std::string_view kAppAction = "app_action";

std::string error_text(const ApiError& error) { return error.code + ": " + error.message; }

IpcAnswer spoken(orvex_apps::Answer answer) {
  if (!answer) return std::unexpected(error_text(answer.error()));
  return std::move(*answer);
}

// The actions of the workbench's pages, in byte order of their names.
enum class Action : std::uint8_t { open, reload, uninstall, update };
struct ActionRow {
  std::string_view name;
  Action action;
};
constexpr std::array<ActionRow, 4> kActions = {{
    {"open", Action::open},
    {"reload", Action::reload},
    {"uninstall", Action::uninstall},
    {"update", Action::update},
}};
static_assert(orvex_text::strictly_sorted(kActions, &ActionRow::name));

}  // namespace

orvex_engine::Task<IpcAnswer> app_ui_message(std::shared_ptr<api::Core> core, std::string label, Value args) {
  if (!core) co_return std::unexpected(std::string("unavailable: the program is shutting down"));
  auto app_id = ipc_guard::optional_text_argument(kUiMessage, args, "appId");
  if (!app_id) co_return std::unexpected(std::move(app_id).error());
  auto window_id = ipc_guard::optional_text_argument(kUiMessage, args, "windowId");
  if (!window_id) co_return std::unexpected(std::move(window_id).error());

  // Who calls is the web view's to say; what the page claims is only held against it.
  auto caller = orvex_windows::caller_identity::caller_window(
      label, *window_id ? std::optional<std::string_view>(**window_id) : std::nullopt,
      *app_id ? std::optional<std::string_view>(**app_id) : std::nullopt, *core);
  if (!caller) {
    const std::string why = caller.error().text();
    ORVEX_LOG_WARN(kUiMessageLogTarget, "app_ui_message refused: {}", why);
    co_return std::unexpected("forbidden: " + why);
  }

  auto kind = ipc_guard::text_argument(kUiMessage, args, "kind");
  if (!kind) co_return std::unexpected(std::move(kind).error());
  auto name = ipc_guard::optional_text_argument(kUiMessage, args, "name");
  if (!name) co_return std::unexpected(std::move(name).error());
  Value payload;
  if (const Value* given = args.find("payload"); given != nullptr) payload = *given;

  // The call may wait 30 s for the package: it holds the package environment, not the core.
  const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
  core.reset();
  orvex_apps::Answer answer = co_await orvex_apps::ui_message(*env, std::move(caller->app_id),
                                                             std::move(caller->window_id), std::move(*kind),
                                                             std::move(*name), std::move(payload));
  co_return spoken(std::move(answer));
}

orvex_engine::Task<IpcAnswer> app_action(std::shared_ptr<orvex_apps::env::AppsEnv> env, std::string command,
                                         std::string app_id) {
  const ActionRow* row = orvex_text::find_sorted(kActions, command, &ActionRow::name);
  if (row == nullptr) co_return std::unexpected("invalid_args: unknown app action " + orvex_json::quoted(command));
  switch (row->action) {
    case Action::open: {
      orvex_apps::Answer opened = co_await orvex_apps::open::open(*env, std::move(app_id));
      co_return spoken(std::move(opened));
    }
    case Action::reload: {
      auto reloaded = co_await orvex_apps::dev::reload(*env, std::move(app_id), "requested");
      if (!reloaded) co_return std::unexpected(error_text(reloaded.error()));
      co_return std::move(*reloaded);
    }
    case Action::update:
      co_return spoken(co_await orvex_apps::store::update(std::move(env), std::move(app_id)));
    case Action::uninstall:
      co_return spoken(co_await orvex_apps::store::uninstall(std::move(env), std::move(app_id)));
  }
  co_return std::unexpected("invalid_args: unknown app action " + orvex_json::quoted(command));
}

orvex_engine::Task<IpcAnswer> app_dev(std::shared_ptr<api::Core> core, std::string command, std::string app_id,
                                      std::optional<std::string> path) {
  if (command == "reload") {
    const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
    core.reset();
    co_return co_await orvex_apps::dev::reload_report(*env, std::move(app_id), "requested");
  }
  if (command == "approve") {
    auto held = package_host(*core, "app_dev");
    core.reset();
    if (!held) co_return std::unexpected(error_text(held.error()));
    co_return spoken(co_await orvex_app_host::dev_approval::request(std::move(*held), std::move(app_id),
                                                                    orvex_app_host::dev_approval::kApprovalLimit));
  }
  if (command == "link" && path) {
    const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
    core.reset();
    co_return spoken(co_await orvex_engine::blocking([&env, &path] { return orvex_apps::dev::link(*env, *path); }));
  }
  if (command == "openRepo" || command == "openSource") {
    const std::shared_ptr<orvex_apps::env::AppsEnv> env = core->apps_env().env_arc();
    core.reset();
    co_return spoken(co_await orvex_apps::dev_fork::open_source(env, std::move(app_id), command == "openRepo"));
  }
  co_return std::unexpected("invalid_args: unknown developer action " + orvex_json::quoted(command));
}

namespace ui_messages {

namespace {

std::string shutting_down() { return "unavailable: the program is shutting down"; }

// Awaits the body's work and answers the page with its JSON text or its error line.
orvex_engine::Task<void> answer_when_done(orvex_engine::Task<IpcAnswer> work, ipc_guard::Answer answer) {
  IpcAnswer done = co_await std::move(work);
  if (!answer) co_return;
  if (!done) {
    answer(std::unexpected(std::move(done).error()));
  } else {
    answer(orvex_json::to_string(*done));
  }
}

void start(orvex_engine::Task<IpcAnswer> work, ipc_guard::Answer& answer, std::string_view command) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kUiMessageLogTarget, "{} was not run: no engine runs", command);
    if (answer) answer(std::unexpected(shutting_down()));
    return;
  }
  orvex_engine::Task<void> answering = answer_when_done(std::move(work), std::move(answer));
  (void)orvex_engine::spawn(*engine, std::move(answering));
}

}  // namespace

void app_ui_message_body(api::Core& core, const std::string& label, const Value& args, ipc_guard::Answer& answer) {
  std::shared_ptr<api::Core> held = api::Core::arc(core);
  if (!held) {
    if (answer) answer(std::unexpected(shutting_down()));
    return;
  }
  start(app_ui_message(std::move(held), label, args), answer, kUiMessage);
}

void app_dev_body(api::Core& core, const std::string&, const Value& args, ipc_guard::Answer& answer) {
  constexpr std::string_view kCommand = "app_dev";
  const auto refuse = [&answer](std::string why) {
    if (answer) answer(std::unexpected(std::move(why)));
  };
  auto command = ipc_guard::text_argument(kCommand, args, "command");
  if (!command) return refuse(std::move(command).error());
  auto app_id = ipc_guard::text_argument(kCommand, args, "appId");
  if (!app_id) return refuse(std::move(app_id).error());
  auto path = ipc_guard::optional_text_argument(kCommand, args, "path");
  if (!path) return refuse(std::move(path).error());
  if (*command == "link") {
    if (!*path || orvex_text::trim(**path).empty()) return refuse("invalid_args: link needs a path");
  } else if (*command != "reload" && *command != "approve" && *command != "openRepo" && *command != "openSource") {
    return refuse("invalid_args: unknown developer action " + orvex_json::quoted(*command));
  }
  std::shared_ptr<api::Core> held = api::Core::arc(core);
  if (!held) return refuse(shutting_down());
  start(app_dev(std::move(held), std::move(*command), std::move(*app_id), std::move(*path)), answer, kCommand);
}

void app_inspect_body(api::Core& core, const std::string&, const Value& args, ipc_guard::Answer& answer) {
  constexpr std::string_view kCommand = "app_inspect";
  const auto refuse = [&answer](std::string why) {
    if (answer) answer(std::unexpected(std::move(why)));
  };
  auto app_id = ipc_guard::text_argument(kCommand, args, "appId");
  if (!app_id) return refuse(std::move(app_id).error());
  auto deep = ipc_guard::optional_bool_argument(kCommand, args, "deep");
  if (!deep) return refuse(std::move(deep).error());
  start(
      [](std::shared_ptr<orvex_apps::env::AppsEnv> env, std::string id, bool deep) -> orvex_engine::Task<IpcAnswer> {
        co_return spoken(co_await orvex_apps::dev::inspect(*env, std::move(id), deep));
      }(core.apps_env().env_arc(), std::move(*app_id), deep->value_or(false)),
      answer, kCommand);
}

void app_action_body(api::Core& core, const std::string&, const Value& args, ipc_guard::Answer& answer) {
  auto command = ipc_guard::text_argument(kAppAction, args, "command");
  if (!command) {
    if (answer) answer(std::unexpected(std::move(command).error()));
    return;
  }
  auto app_id = ipc_guard::text_argument(kAppAction, args, "appId");
  if (!app_id) {
    if (answer) answer(std::unexpected(std::move(app_id).error()));
    return;
  }
  start(app_action(core.apps_env().env_arc(), std::move(*command), std::move(*app_id)), answer, kAppAction);
}

}  // namespace ui_messages

}  // namespace orvex_desktop
