#include "desktop/workspaces/help.h"

#include <array>

namespace orvex_workspaces::help {
namespace {

struct Named {
  std::string_view command;
  std::string_view label;
};

constexpr std::array<Named, 3> kNamed{{
    {"palette.open", "every command"},
    {"system.launcher", "your apps"},
    {"system.settings", "settings"},
}};

}  // namespace

std::optional<std::string> keys_for(std::span<const orvex_settings::settings::Binding> bindings,
                                    std::string_view command) {
  for (const orvex_settings::settings::Binding& binding : bindings) {
    const auto* runs = binding.action.command();
    if (runs != nullptr && runs->command == command) return binding.keys;
  }
  return std::nullopt;
}

std::string chord_line(std::span<const orvex_settings::settings::Binding> bindings) {
  std::string line;
  for (const Named& named : kNamed) {
    const std::optional<std::string> keys = keys_for(bindings, named.command);
    if (!keys) continue;
    if (!line.empty()) line.append(", ");
    line.append(*keys).append(" for ").append(named.label);
  }
  if (line.empty()) return "The command palette lists everything this workbench can do.";
  line.push_back('.');
  return line;
}

}  // namespace orvex_workspaces::help
