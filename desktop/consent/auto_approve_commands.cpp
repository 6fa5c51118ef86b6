#include "desktop/consent/auto_approve_commands.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "desktop/consent/consent.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_policy::permissions::auto_approve::commands {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::auto_approve::RevokedAuto;
using orvex_settings::settings::Settings;

constexpr std::string_view kRefused = orvex_wm_types::error::code::refused;
constexpr std::string_view kInvalid = orvex_wm_types::error::code::invalid;

static_assert(orvex_text::strictly_sorted(kCommands, &Command::name), "kCommands stay in byte order, each name once");

std::unexpected<ApiError> fail(std::string_view code, std::string message) {
  return std::unexpected(ApiError(code, std::move(message)));
}

// The refusal for every caller but the console.
Result<void> console_only(const Caller& caller) {
  if (!caller.holds<Caller::Console>()) return fail(kRefused, std::string(kRefusal));
  return {};
}

// The console's arguments as `T`: a refused caller gets the refusal before anything is read.
// Arguments are an object (null counts as an empty one): the reader would also take a record's
// fields by position from an array, which no caller of these commands means.
template <class T>
Result<T> console_args(const Caller& caller, Value args) {
  if (auto allowed = console_only(caller); !allowed) return std::unexpected(std::move(allowed.error()));
  args = orvex_wm_types::error::optional(std::move(args));
  if (!args.is_object()) {
    orvex_json::Failure failure;
    orvex_json::fail_type(failure, args, orvex_json::Codec<T>::expecting());
    return fail(kInvalid, "bad arguments: " + failure.message);
  }
  auto read = orvex_wm_types::error::parse<T>(std::move(args));
  if (!read) return fail(kInvalid, "bad arguments: " + read.error().message);
  return std::move(*read);
}

// The active workspace's entry, when `activeWorkspace` names one.
Value workspace_of(const Settings& settings) {
  if (!settings.active_workspace) return Value(nullptr);
  const auto& workspaces = settings.workspaces;
  auto active = std::ranges::find(workspaces, *settings.active_workspace, &orvex_desktop_model::Workspace::id);
  if (active == workspaces.end()) return Value(nullptr);
  const std::vector<std::string>& on_for = settings.auto_approve.workspaces;
  const bool on = std::ranges::find(on_for, active->id) != on_for.end();
  return Value(Object{{"id", Value(active->id)}, {"name", Value(active->display_name())}, {"on", Value(on)}});
}

Value rules_of(const AutoApproveSettings& section) {
  Array rules;
  for (const RuleText& text : kRuleTexts) {
    const Rule rule(text.rule);
    rules.emplace_back(Object{{"key", Value(rule.key())},
                              {"title", Value(text.title)},
                              {"limits", Value(text.limits)},
                              {"on", Value(section.rule_on(rule))}});
  }
  return Value(std::move(rules));
}

Value always_asks() {
  Array hazards;
  for (const HazardEntry& entry : kHazards) {
    hazards.emplace_back(Object{{"key", Value(entry.key)}, {"label", Value(entry.label)}});
  }
  return Value(std::move(hazards));
}

Value recent_of(const AutoApproveSettings& section, std::span<const DecisionRecord> newest_first) {
  Array recent;
  for (const DecisionRecord& record : newest_first) {
    if (recent.size() == kRecentLimit) break;
    if (record.via != Via::Auto) continue;
    Value entry = orvex_json::to_value(record);
    entry.as_object().push_back("revoked", Value(section.is_revoked(record.capability, record.subject)));
    recent.push_back(std::move(entry));
  }
  return Value(std::move(recent));
}

// Runs one of the changing operations inside the settings store's `update`; its error or the
// save's is the answer, else the report of the document as it now stands.
template <class Change>
Result<Value> change_and_report(orvex_consent::workbench::Workbench& wb, Change change) {
  auto changed = wb.settings().update(std::move(change));
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (!*changed) return std::unexpected(std::move(changed->error()));
  const std::vector<DecisionRecord> records = wb.security()->decisions().recent(DecisionLog::kCapacity);
  return report(*wb.settings().get(), records);
}

}  // namespace

Value report(const Settings& settings, std::span<const DecisionRecord> newest_first) {
  const AutoApproveSettings& section = settings.auto_approve;
  return Value(Object{{"enabled", Value(section.enabled)},
                      {"workspace", workspace_of(settings)},
                      {"rules", rules_of(section)},
                      {"alwaysAsks", always_asks()},
                      {"recent", recent_of(section, newest_first)},
                      {"revoked", orvex_json::to_value(section.revoked)}});
}

Result<Value> status(const Settings& settings, std::span<const DecisionRecord> newest_first, const Caller& caller) {
  if (auto allowed = console_only(caller); !allowed) return std::unexpected(std::move(allowed.error()));
  return report(settings, newest_first);
}

Result<void> set(Settings& settings, const Caller& caller, Value args) {
  auto read = console_args<SetArgs>(caller, std::move(args));
  if (!read) return std::unexpected(std::move(read.error()));
  const SetArgs& set_args = *read;
  static const std::map<std::string, bool> kNoRules;
  const std::map<std::string, bool>& rules = set_args.rules ? *set_args.rules : kNoRules;

  for (const auto& [key, on] : rules) {
    if (!Rule::from_key(key)) return fail(kInvalid, "no auto-approval rule is called " + orvex_json::quoted(key));
  }

  AutoApproveSettings next = settings.auto_approve;
  if (set_args.this_workspace) {
    if (!settings.active_workspace) {
      return fail(kInvalid, "no project is active, so there is no project to switch it on for");
    }
    const std::string& id = *settings.active_workspace;
    std::erase(next.workspaces, id);
    if (*set_args.this_workspace) next.workspaces.push_back(id);
  }
  if (set_args.enabled) next.enabled = *set_args.enabled;
  for (const auto& [key, on] : rules) {
    std::erase(next.rules_off, key);
    if (!on) next.rules_off.push_back(key);
  }

  settings.auto_approve = std::move(next);
  ORVEX_LOG_INFO("orvex_policy::permissions::auto_approve::commands", "auto-approval changed: {}",
                 orvex_json::to_json(settings.auto_approve));
  return {};
}

Result<void> revoke(Settings& settings, const Caller& caller, Value args) {
  auto pair = console_args<PairArgs>(caller, std::move(args));
  if (!pair) return std::unexpected(std::move(pair.error()));
  AutoApproveSettings& section = settings.auto_approve;
  if (!section.is_revoked(pair->capability, pair->subject)) {
    section.revoked.push_back(RevokedAuto{std::move(pair->capability), std::move(pair->subject)});
  }
  return {};
}

Result<void> restore(Settings& settings, const Caller& caller, Value args) {
  auto pair = console_args<PairArgs>(caller, std::move(args));
  if (!pair) return std::unexpected(std::move(pair.error()));
  std::erase_if(settings.auto_approve.revoked, [&](const RevokedAuto& r) {
    return r.capability == pair->capability && r.subject == pair->subject;
  });
  return {};
}

Result<Value> status_command(orvex_consent::workbench::Workbench& wb, const Caller& caller, Value /*args*/) {
  const std::vector<DecisionRecord> records = wb.security()->decisions().recent(DecisionLog::kCapacity);
  return status(*wb.settings().get(), records, caller);
}

// Once the change is saved, the command's own line records the section as the settings now hold it.
Result<Value> set_command(orvex_consent::workbench::Workbench& wb, const Caller& caller, Value args) {
  auto reply = change_and_report(wb, [&](Settings& s) { return set(s, caller, std::move(args)); });
  if (reply) {
    ORVEX_LOG_INFO("orvex_desktop::api", "auto-approval changed: {}",
                   orvex_json::to_json(wb.settings().get()->auto_approve));
  }
  return reply;
}

Result<Value> revoke_command(orvex_consent::workbench::Workbench& wb, const Caller& caller, Value args) {
  return change_and_report(wb, [&](Settings& s) { return revoke(s, caller, std::move(args)); });
}

Result<Value> restore_command(orvex_consent::workbench::Workbench& wb, const Caller& caller, Value args) {
  return change_and_report(wb, [&](Settings& s) { return restore(s, caller, std::move(args)); });
}

const Command* command(std::string_view name) {
  return orvex_text::find_sorted(kCommands, name, &Command::name);
}

}  // namespace orvex_policy::permissions::auto_approve::commands
