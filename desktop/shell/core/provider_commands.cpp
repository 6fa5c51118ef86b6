#include "desktop/shell/core/provider_commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "desktop/ai/provider_keys.h"
#include "desktop/ai/settings_api.h"
#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/connection_test.h"
#include "desktop/provider/grok_signin.h"
#include "desktop/provider/lanes.h"
#include "desktop/provider/profiles.h"
#include "desktop/shared/model/event.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/workspaces/onboarding.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::provider_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace connection = orvex_provider::connection_test;
using orvex_host::host::DispatchResult;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_provider::SubscriptionSignin;
using orvex_settings::settings::Settings;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kLogTarget = "orvex_desktop::provider_commands";

constexpr auto kNames = std::to_array<std::string_view>({
    "providers.cancelTest", "providers.clearKey",   "providers.discoverModels", "providers.lanes",
    "providers.list",       "providers.saveKey",    "providers.select",         "providers.setLane",
    "providers.signIn",     "providers.signInStatus", "providers.signOut",      "providers.status",
    "providers.test",
});

std::string_view signin_name(SubscriptionSignin which) { return which == SubscriptionSignin::ChatGpt ? "codex" : "grok"; }

// A profile as callers see it; the credentials entry stays inside.
Value public_profile(const orvex_provider::ProviderProfile& p) {
  Array models;
  for (const std::string& model : p.models) models.push_back(Value(model));
  Array presets;
  for (const auto& preset : p.presets) presets.push_back(orvex_json::to_value(preset));
  return Value(Object{{"id", p.id},
                      {"displayName", p.display_name},
                      {"endpoint", p.endpoint},
                      {"api", p.api},
                      {"keyEnv", p.key_env},
                      {"models", std::move(models)},
                      {"hint", p.hint},
                      {"presets", std::move(presets)},
                      {"needsKey", p.needs_key},
                      {"configurableEndpoint", p.configurable_endpoint},
                      {"customModels", p.custom_models}});
}

DispatchResult list() {
  Array providers;
  for (const auto& profile : orvex_provider::profiles()) providers.push_back(public_profile(profile));
  return Value(Object{{"providers", std::move(providers)}});
}

orvex_engine::Task<DispatchResult> status(std::shared_ptr<api::Core> core) {
  (void)co_await orvex_provider::codex_auth::state().status();
  (void)co_await orvex_provider::grok_auth::state().status();
  co_return orvex_json::to_value(orvex_provider::status(core->settings_store().get()->provider));
}

orvex_engine::Task<DispatchResult> changed(std::shared_ptr<api::Core> core) {
  orvex_settings::provider::ProviderSettings provider = core->settings_store().get()->provider;
  co_return co_await api::Core::provider_changed(std::move(core), std::move(provider));
}

orvex_engine::Task<DispatchResult> select(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::providers::ProviderSelectArgs>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  if (!orvex_provider::profile(decoded->provider_id)) {
    co_return std::unexpected(ApiError(code::invalid_args, "no such provider: " + decoded->provider_id));
  }
  const orvex_provider::SettingsProfiles profiles;
  auto stored = core->settings_store().update([&](Settings& s) {
    s.provider.select_provider(decoded->provider_id, profiles);
    if (decoded->model_id) s.provider.model_id = decoded->model_id;
    if (decoded->base_url) {
      std::string trimmed(orvex_text::trim(*decoded->base_url));
      s.provider.base_url = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
    }
    if (decoded->demo) s.provider.demo = *decoded->demo;
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return co_await changed(std::move(core));
}

orvex_engine::Task<DispatchResult> keys(std::shared_ptr<api::Core> core, std::string name, Value raw) {
  // The credentials file is read and written under its lock: off the engine's threads.
  auto work = [core, name = std::move(name), raw = std::move(raw)]() mutable {
    return orvex_ai::settings_api::key_command(*core, name, std::move(raw));
  };
  auto answered = co_await orvex_engine::blocking(std::move(work));
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  if (*answered) co_return std::move(**answered);
  co_return co_await changed(std::move(core));
}

orvex_engine::Task<DispatchResult> test(std::shared_ptr<api::Core> core, Value args) {
  // A row of the AI settings page other than the assistant's provider is tested by the page's own
  // row test; it never reaches the assistant's connection.
  connection::World row_world;
  std::optional<orvex_wm_types::error::Result<Value>> row =
      co_await orvex_ai::settings_api::row_test(*core, std::move(args), std::move(row_world));
  if (row) co_return std::move(*row);
  // A test that answered is the onboarding's model check until the provider changes.
  connection::World world;
  DispatchResult tested = co_await connection::test_connection(*core, std::move(world));
  if (tested) orvex_workspaces::onboarding::note_model_check(*tested);
  co_return tested;
}

orvex_engine::Task<DispatchResult> discover(std::shared_ptr<api::Core> core) {
  connection::World world;
  co_return co_await connection::discover_models(*core, std::move(world));
}

orvex_engine::Task<DispatchResult> lanes(std::shared_ptr<api::Core> core, std::string name, Value args) {
  connection::World world;
  co_return co_await orvex_provider::lanes::command(*core, std::move(name), std::move(args), std::move(world));
}

std::optional<SubscriptionSignin> selected_signin(api::Core& core) {
  return orvex_provider::subscription_signin(core.settings_store().get()->provider.provider_id);
}

orvex_engine::Task<DispatchResult> sign_in(std::shared_ptr<api::Core> core) {
  const std::string provider_id = core->settings_store().get()->provider.provider_id;
  const std::optional<SubscriptionSignin> which = orvex_provider::subscription_signin(provider_id);
  if (!which) {
    co_return std::unexpected(
        ApiError(code::invalid_args, provider_id + " does not sign in with a subscription button"));
  }
  std::expected<std::string, std::string> started;
  if (*which == SubscriptionSignin::ChatGpt) {
    started = co_await orvex_provider::codex_auth::state().start_login();
  } else {
    started = co_await orvex_provider::grok_auth::state().start_login();
  }
  if (!started) co_return std::unexpected(ApiError::from(std::move(started.error())));
  // The Grok program opens its own page; only the ChatGPT sign-in's page is opened here.
  if (*which == SubscriptionSignin::ChatGpt) core->open_link(*started);
  core->bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  co_return Value(Object{{"url", std::move(*started)}, {"provider", std::string(signin_name(*which))}});
}

orvex_engine::Task<DispatchResult> sign_in_status(std::shared_ptr<api::Core> core) {
  const std::optional<SubscriptionSignin> which = selected_signin(*core);
  if (!which) {
    co_return Value(Object{{"poll", Value(Object{{"state", "idle"}})},
                           {"account", Value(Object{{"signedIn", false}})},
                           {"provider", Value()}});
  }
  orvex_provider::sign_in::Poll poll;
  Value account;
  if (*which == SubscriptionSignin::ChatGpt) {
    auto& state = orvex_provider::codex_auth::state();
    auto polled = co_await state.poll_login();
    if (!polled) co_return std::unexpected(ApiError::from(std::move(polled.error())));
    poll = std::move(*polled);
    const orvex_provider::codex_auth::Status now = co_await state.status();
    account = now.to_json();
  } else {
    auto& state = orvex_provider::grok_auth::state();
    poll = co_await state.poll_login();
    const orvex_provider::grok_auth::Status now = co_await state.status();
    account = now.to_json();
  }
  if (poll.state == orvex_provider::sign_in::Poll::State::signed_in) {
    core->bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  }
  co_return Value(
      Object{{"poll", poll.to_json()}, {"account", std::move(account)}, {"provider", std::string(signin_name(*which))}});
}

orvex_engine::Task<DispatchResult> sign_out(std::shared_ptr<api::Core> core) {
  const std::optional<SubscriptionSignin> which = selected_signin(*core);
  std::expected<bool, std::string> out = false;
  if (which == SubscriptionSignin::ChatGpt) {
    out = co_await orvex_provider::codex_auth::state().sign_out();
  } else if (which == SubscriptionSignin::Grok) {
    out = co_await orvex_provider::grok_auth::state().sign_out();
  }
  core->bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  if (!out) co_return std::unexpected(ApiError::from(std::move(out.error())));
  co_return Value(Object{{"signedOut", *out}});
}

orvex_engine::Task<DispatchResult> run(std::shared_ptr<api::Core> core, std::string name, Value args) {
  if (name == "providers.list") co_return list();
  if (name == "providers.status") co_return co_await status(std::move(core));
  if (name == "providers.select") co_return co_await select(std::move(core), std::move(args));
  if (name == "providers.saveKey" || name == "providers.clearKey") {
    co_return co_await keys(std::move(core), std::move(name), std::move(args));
  }
  if (name == "providers.test") co_return co_await test(std::move(core), std::move(args));
  if (name == "providers.cancelTest") co_return Value(Object{{"cancelled", connection::cancel_test(*core)}});
  if (name == "providers.discoverModels") co_return co_await discover(std::move(core));
  if (name == "providers.signIn") co_return co_await sign_in(std::move(core));
  if (name == "providers.signInStatus") co_return co_await sign_in_status(std::move(core));
  if (name == "providers.signOut") co_return co_await sign_out(std::move(core));
  // "providers.lanes" and "providers.setLane".
  co_return co_await lanes(std::move(core), std::move(name), std::move(args));
}

bool has_display() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Waits for the opener to end, on the blocking pool.
orvex_engine::Task<void> reap(pid_t pid) {
  auto wait = [pid] { return orvex_process::wait_for(pid).has_value(); };
  (void)co_await orvex_engine::blocking(std::move(wait));
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return std::ranges::find(kNames, name) != kNames.end(); }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller, std::string name,
                                                         Value args) {
  if (!serves(name)) co_return std::nullopt;
  DispatchResult answered = co_await run(std::move(core), std::move(name), std::move(args));
  co_return std::optional<DispatchResult>(std::move(answered));
}

void open_with_system(const std::string& url) {
  if (!has_display()) {
    ORVEX_LOG_INFO(kLogTarget, "no display to open the sign-in page on; the person opens it from the answer");
    return;
  }
  orvex_process::Spawn how{.program = "xdg-open", .search_path = true, .args = {url}, .own_process_group = true};
  const std::expected<pid_t, std::error_code> started = orvex_process::spawn(how);
  if (!started) {
    ORVEX_LOG_WARN(kLogTarget, "xdg-open could not be started ({}); the person opens the page from the answer",
                   started.error().message());
    return;
  }
  // The opener hands the page to the browser and ends; it is reaped off the engine's threads.
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  const pid_t pid = *started;
  if (engine == nullptr) {
    (void)orvex_process::wait_for(pid);
    return;
  }
  (void)orvex_engine::spawn(*engine, reap(pid));
}

}  // namespace orvex_desktop::provider_commands
