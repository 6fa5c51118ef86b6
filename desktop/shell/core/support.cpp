#include "desktop/shell/core/support.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/diagnostics/help.h"
#include "desktop/diagnostics/palette.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/settings.h"
#include "desktop/speech/voice_status.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "desktop/workspaces/onboarding.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/records.h"

namespace orvex_desktop::support {

orvex_json::Value crashable_surfaces(api::Core& core) {
  std::vector<orvex_desktop_model::WindowInfo> windows;
  core.with_windows([&windows](const orvex_agents::env::Windows& registered) { windows = registered; });
  return orvex_diagnostics::crash::crashable_surfaces(windows);
}

orvex_json::Value palette_list(api::Core& core) {
  orvex_diagnostics::palette::Context context;
  core.with_windows([&context](const orvex_agents::env::Windows& registered) {
    for (const orvex_desktop_model::WindowInfo& window : registered) context.windows.push_back(window.id);
  });
  context.apps = orvex_apps::running_or_installed_manifests(core.apps_env());
  if (auto active = orvex_workspaces::workspaces::active_or_default(core)) context.active = std::move(*active);
  for (const orvex_desktop_model::Workspace& workspace : orvex_workspaces::workspaces::list(core)) {
    context.workspaces.push_back(workspace.id);
  }
  return orvex_diagnostics::palette::list(context);
}

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr std::uint64_t kPaletteRunMs = 60'000;

// The palette runs still going, across every core of the process.
std::atomic<std::size_t> palette_runs{0};

// One palette run to its end; its outcome stays in the code-mode job records.
orvex_engine::Task<void> run_detached(std::shared_ptr<api::Core> core, orvex_codemode_host::codemode::RunRequest request) {
  (void)co_await core->code_mode()->run(std::move(request));
  palette_runs.fetch_sub(1);
}

}  // namespace

orvex_wm_types::error::Result<orvex_json::Value> palette_run(std::shared_ptr<api::Core> core,
                                                             orvex_wm_types::caller::Caller caller,
                                                             const orvex_json::Value& args) {
  const orvex_json::Value* snippet = args.is_object() ? args.find("snippet") : nullptr;
  if (snippet == nullptr || !snippet->is_string()) {
    return std::unexpected(ApiError(code::invalid_args, "palette.run needs snippet"));
  }
  orvex_diagnostics::palette::Pairs pairs;
  if (const orvex_json::Value* given = args.find("args"); given != nullptr && !given->is_null()) {
    if (!given->is_object()) return std::unexpected(ApiError(code::invalid_args, "palette.run args must be an object"));
    for (const auto& [name, value] : given->as_object()) pairs.emplace_back(name, value);
  }
  auto start = [&](std::string script, std::string run_id) -> orvex_wm_types::error::Result<void> {
    orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
    if (engine == nullptr) {
      return std::unexpected(ApiError(code::internal, "could not start the palette run: no engine runs"));
    }
    std::size_t running = palette_runs.load();
    do {
      if (running >= kPaletteRuns) {
        return std::unexpected(ApiError(code::busy, "8 palette entries are still running; wait for one to end"));
      }
    } while (!palette_runs.compare_exchange_weak(running, running + 1));
    auto request = api::code_commands::run_request(*core, std::move(caller), std::move(script), std::move(run_id),
                                                   kPaletteRunMs);
    (void)orvex_engine::spawn(*engine, run_detached(core, std::move(request)));
    return {};
  };
  return orvex_diagnostics::palette::run(snippet->as_string(), pairs, start);
}

namespace {

// The status's "message" and "ready", which the help report reads of the speech status.
void speech_facts(const orvex_json::Value& status, orvex_diagnostics::help::Facts& facts) {
  if (const orvex_json::Value* message = status.find("message"); message != nullptr && message->is_string()) {
    facts.speech_message = message->as_string();
  }
  const orvex_json::Value* ready = status.find("ready");
  facts.speech_ready = ready != nullptr && ready->is_bool() && ready->as_bool();
}

}  // namespace

orvex_json::Value help_report(api::Core& core) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = core.settings().get();
  orvex_diagnostics::help::Facts facts;

  const orvex_provider::Status model = orvex_provider::status(settings->provider);
  facts.model_message = model.message;
  facts.model_ready = model.ready;
  facts.demo = model.demo;
  speech_facts(orvex_speech::voice_status::status(settings->voice), facts);

  facts.chords = orvex_diagnostics::help::chords(settings->keymap());
  if (const std::optional<std::string> active = orvex_workspaces::workspaces::active_id(core)) {
    for (const orvex_desktop_model::Workspace& workspace : settings->workspaces) {
      if (workspace.id == *active) {
        facts.workspace = workspace.name;
        break;
      }
    }
  }
  facts.workspace_count = settings->workspaces.size();

  facts.search_ready = settings->search.ready(core.secrets());
  facts.search_provider = std::string(settings->search.provider.info().name);

  for (const auto& manifest : orvex_apps::installed()) facts.apps.push_back(manifest.name.value_or(manifest.id));
  facts.unfinished = orvex_workspaces::onboarding::unfinished(core);
  facts.assistant = std::string(settings->prompt.behavior.name());
  return orvex_diagnostics::help::report(facts);
}

}  // namespace orvex_desktop::support
