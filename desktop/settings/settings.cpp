#include "desktop/settings/settings.h"

#include <algorithm>

namespace orvex_settings::settings {

std::uint64_t CodeSettings::effective_inline_wait() const {
  if (watchdog_ms == 0) return 0;
  return std::min(inline_wait_ms, watchdog_ms - 1);
}

std::string default_input_mode() { return "light"; }

std::vector<Binding> Settings::keymap() const { return effective_bindings(bindings); }

void migrate_attention_field(std::vector<Binding>& bindings) {
  std::erase_if(bindings, [](Binding& binding) {
    const auto* action = std::get_if<Action::Command>(&binding.action.value);
    if (action == nullptr) return false;
    const std::string& name = action->command;
    if (name == "field.set" || name == "field.tune" || name == "field.expose" || name == "field.flatten") return true;
    auto& command = std::get<Action::Command>(binding.action.value);
    if (name == "field.cycle") command.command = "window.cycle";
    if (name == "field.maximize") command.command = "window.maximize";
    return false;
  });
}

void offer_default_registry(Settings& settings) {
  (void)registry::offer_default_registry(settings.setup.offered_registries, settings.registries);
}

namespace folder_workspaces {

void migrate(Settings& settings) {
  for (auto& workspace : settings.workspaces) {
    for (auto& source : workspace.sources) source.git.reset();
  }
  for (auto& closed : settings.closed_workspaces) {
    for (auto& source : closed.workspace.sources) source.git.reset();
  }
}

}  // namespace folder_workspaces

}  // namespace orvex_settings::settings
