#include "desktop/settings/auto_approve.h"

#include <algorithm>
#include <array>

namespace orvex_settings::auto_approve {
namespace {

constexpr std::array<std::string_view, Rule::all.size()> kKeys = {"workspace-read", "workspace-folder",
                                                                  "project-worktree", "agent-read", "trusted-mcp"};

}  // namespace

std::string_view Rule::key() const { return kKeys[value_]; }

std::optional<Rule> Rule::from_key(std::string_view key) {
  for (Value v : all) {
    if (kKeys[v] == key) return Rule(v);
  }
  return std::nullopt;
}

bool AutoApproveSettings::on_for(std::string_view workspace_id) const {
  return enabled && std::ranges::find(workspaces, workspace_id) != workspaces.end();
}

bool AutoApproveSettings::rule_on(Rule rule) const {
  return std::ranges::find(rules_off, rule.key()) == rules_off.end();
}

bool AutoApproveSettings::is_revoked(std::string_view capability, std::string_view subject) const {
  return std::ranges::any_of(revoked,
                             [&](const RevokedAuto& r) { return r.capability == capability && r.subject == subject; });
}

}  // namespace orvex_settings::auto_approve
