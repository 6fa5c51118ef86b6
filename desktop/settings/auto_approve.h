// Auto-approval as the person set it (settings member `autoApprove`): the master switch, the
// projects it is on for, the rules switched off and the approvals taken back. Consent consults
// them in that order; every comparison here is exact, case included.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::auto_approve {

// One auto-approval rule, known by a fixed key.
class Rule {
 public:
  enum Value : std::uint8_t { WorkspaceRead, WorkspaceFolder, ProjectWorktree, AgentRead, TrustedMcp };

  constexpr Rule(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // Every rule, in the order of their keys.
  static constexpr std::array<Value, 5> all = {WorkspaceRead, WorkspaceFolder, ProjectWorktree, AgentRead,
                                               TrustedMcp};

  // "workspace-read", "workspace-folder", "project-worktree", "agent-read" or "trusted-mcp".
  std::string_view key() const;
  // The rule whose key is exactly the text (no trimming, case kept), or none.
  static std::optional<Rule> from_key(std::string_view key);

 private:
  Value value_;
};

// An auto-approval taken back for one capability on one subject.
struct RevokedAuto {
  std::string capability;
  std::string subject;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<RevokedAuto>("RevokedAuto", field("capability", &RevokedAuto::capability),
                                           field("subject", &RevokedAuto::subject));
  }
  friend bool operator==(const RevokedAuto&, const RevokedAuto&) = default;
};

struct AutoApproveSettings {
  bool enabled = false;
  std::vector<std::string> workspaces;  // ids of the projects it is on for
  std::vector<std::string> rules_off;   // rule keys; a word that names no rule switches nothing off
  std::vector<RevokedAuto> revoked;

  // Switched on and the workspace listed.
  bool on_for(std::string_view workspace_id) const;
  // Every rule is on until its key is listed in `rules_off`.
  bool rule_on(Rule rule) const;
  bool is_revoked(std::string_view capability, std::string_view subject) const;

  static auto json_record() {
    using orvex_json::field;
    using orvex_json::if_empty;
    using S = AutoApproveSettings;
    return orvex_json::record<S>("AutoApproveSettings", field("enabled", &S::enabled, false),
                                 field("workspaces", &S::workspaces, orvex_json::defaulted).skip_if(if_empty),
                                 field("rulesOff", &S::rules_off, orvex_json::defaulted).skip_if(if_empty),
                                 field("revoked", &S::revoked, orvex_json::defaulted).skip_if(if_empty));
  }
  friend bool operator==(const AutoApproveSettings&, const AutoApproveSettings&) = default;
};

}  // namespace orvex_settings::auto_approve
