// The sentence that tells the person which key chords open the command palette, the launcher and
// the settings, taken from the key bindings in force.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/settings/bindings.h"

namespace orvex_workspaces::help {

// The keys of the first binding, in list order, that runs exactly this command; none when no
// binding runs it.
std::optional<std::string> keys_for(std::span<const orvex_settings::settings::Binding> bindings,
                                    std::string_view command);

// "<keys> for every command, <keys> for your apps, <keys> for settings." naming those of
// "palette.open", "system.launcher" and "system.settings" that have a binding, in that order; with
// none of them bound, "The command palette lists everything this workbench can do."
std::string chord_line(std::span<const orvex_settings::settings::Binding> bindings);

}  // namespace orvex_workspaces::help
