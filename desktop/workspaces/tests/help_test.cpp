// The key chord help line: which of the palette, the launcher and the settings have keys, in
// which order they are named, which binding counts when a command has several, and the sentence
// when none is bound.
#include "desktop/workspaces/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/settings/bindings.h"

namespace {

using orvex_settings::settings::Action;
using orvex_settings::settings::Binding;
namespace help = orvex_workspaces::help;

Binding bind(const char* keys, const char* command) { return Binding::command(keys, "", command); }

TEST(ChordLine, NamesTheBoundCommandsInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Binding> bindings;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"all three, listed settings first",
       {bind("Ctrl+,", "system.settings"), bind("Ctrl+Shift+L", "system.launcher"), bind("Ctrl+K", "palette.open")},
       "Ctrl+K for every command, Ctrl+Shift+L for your apps, Ctrl+, for settings."},
      {"only the settings", {bind("Ctrl+J", "system.brief"), bind("Ctrl+,", "system.settings")},
       "Ctrl+, for settings."},
      {"the palette twice: the first in list order",
       {bind("Ctrl+P", "palette.open"), bind("Ctrl+K", "palette.open")}, "Ctrl+P for every command."},
      {"the palette and the settings, the launcher left out",
       {bind("Ctrl+K", "palette.open"), bind("Ctrl+,", "system.settings")},
       "Ctrl+K for every command, Ctrl+, for settings."},
      {"a name that only begins like one, and a script, count for nothing",
       {bind("Ctrl+K", "palette.openRecent"),
        Binding{"Ctrl+L", std::nullopt, Action{Action::Script{"palette.open"}}}},
       "The command palette lists everything this workbench can do."},
      {"no bindings at all", {}, "The command palette lists everything this workbench can do."},
      {"the built-in Linux bindings", orvex_settings::settings::effective_bindings({}),
       "Ctrl+K for every command, Ctrl+Shift+L for your apps, Ctrl+, for settings."},
  };
  for (const Case& c : cases) EXPECT_EQ(help::chord_line(c.bindings), c.want) << c.name;
}

}  // namespace
