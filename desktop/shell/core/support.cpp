#include "desktop/shell/core/support.h"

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
#include "desktop/shell/core/core.h"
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
