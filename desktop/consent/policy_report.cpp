#include "desktop/consent/policy_report.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/consent/auto_approve_commands.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/decision_log.h"
#include "desktop/consent/gate_grants.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/grants.h"
#include "desktop/consent/package_actor.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_consent::policy_report {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::diagnostics::Mode;
using orvex_policy::registry::AskableCapability;
using orvex_policy::registry::Verdict;
using orvex_settings::settings::Settings;

// What a refusal's verdict is called in the answer's `outcome`, by verdict value.
struct VerdictOutcome {
  Verdict verdict;
  std::string_view outcome;
};
constexpr std::array<VerdictOutcome, 3> kOutcomes{{
    {Verdict::Impossible, "refused"},
    {Verdict::NeedsApproval, "wouldAsk"},
    {Verdict::UseAppCommand, "useAppCommand"},
}};
static_assert([] {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (static_cast<std::size_t>(kOutcomes[i].verdict) != i) return false;
  }
  return true;
}(), "kOutcomes must list every verdict in value order");

Value word(std::string_view text) { return Value(text); }

template <class E>
Value word_value(E e) {
  return Value(orvex_json::word_of(e));
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// "allowed" when the policy lets the probe through, "canAsk" when its lane may ask for it, else
// "no". Arguments are not considered.
std::string_view row_state(const TaskPolicy& policy, std::string_view probe) {
  if (policy.allows_command(probe)) return "allowed";
  const std::optional<AskableCapability> capability = orvex_policy::registry::askable(probe);
  if (capability && capability->askable_by_lane(policy.lane)) return "canAsk";
  return "no";
}

// The eight capability rows of a lane, with the help text when `with_help`.
Value capability_rows(const TaskPolicy& policy, bool with_help) {
  Array rows;
  rows.reserve(kCapabilityRows.size());
  for (const CapabilityRow& row : kCapabilityRows) {
    Object entry{{"label", word(row.label)}, {"command", word(row.command)}};
    if (with_help) entry.push_back("help", word(row.help));
    entry.push_back("state", word(row_state(policy, row.command)));
    rows.emplace_back(std::move(entry));
  }
  return Value(std::move(rows));
}

// A policy that lets nothing through, for the lanes with no policy of their own here.
TaskPolicy allows_nothing(PolicyLane lane) {
  using Names = TaskPolicy::Names;
  TaskPolicy policy;
  policy.commands = orvex_policy::sets::CommandSet::only({});
  policy.names_2 = Names::only({});
  policy.names_3 = Names::only({});
  policy.count = 0;
  policy.fs = orvex_policy::sets::FsPolicy{Names::any(), Names::any()};  // never reached: no command passes
  policy.net = orvex_policy::sets::NetPolicy(Names::only({}));
  policy.web_search = false;
  policy.origin.reset();
  policy.flag_1 = false;
  policy.flag_2 = false;
  policy.mode = Mode::Normal;
  policy.lane = lane;
  return policy;
}

Value allowed(PolicyLane lane, std::string_view command, std::string explain) {
  return Value(Object{{"lane", word(orvex_policy::lane_id(lane))},
                      {"command", word(command)},
                      {"outcome", word("allowed")},
                      {"explain", Value(std::move(explain))}});
}

// The text of an argument, empty when it is missing or not text.
std::string text_argument(const Value& args, std::string_view key) {
  const Value* value = args.find(key);
  const std::string* text = value != nullptr ? value->if_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Whether something the person already granted to `requester` covers this call.
bool already_granted(Workbench& wb, std::string_view requester, std::string_view command, const Value& args) {
  const std::optional<std::string> workspace = wb.settings().get()->active_workspace;
  grants::GrantStore& store = wb.grants();
  if (command == "terminal.exec") {
    const std::optional<std::string> identity = wb.terminal_identity(text_argument(args, "windowId"));
    return identity && store.terminal_grants().allows(requester, *identity, text_argument(args, "command"));
  }
  if (const std::optional<AskableCapability> capability = orvex_policy::registry::askable(command)) {
    const std::optional<std::string> subject = orvex_policy::registry::subject_of(*capability, args);
    if (subject && store.allows_command(capability->capability(), *subject, requester, workspace)) return true;
  }
  if (const auto ask = grants::fs_path_ask(command, args)) {
    if (store.allows(ask->first, ask->second, workspace)) return true;
  }
  if (const std::optional<std::string> host = grants::web_fetch_host(command, args)) {
    if (store.allows_host(*host, workspace)) return true;
  }
  return false;
}

// The word a lane's grants are recorded for; none for lanes that never consult stored grants.
std::optional<std::string_view> grant_requester(PolicyLane lane) {
  switch (lane) {
    case PolicyLane::Console: return "console";
    case PolicyLane::Chat: return "system";
    default: return std::nullopt;
  }
}

}  // namespace

PolicyLane parse_lane(std::optional<std::string_view> text) {
  if (!text) return PolicyLane::Chat;
  for (PolicyLane lane : {PolicyLane::Console, PolicyLane::Task, PolicyLane::App, PolicyLane::Agent}) {
    if (*text == orvex_policy::lane_id(lane)) return lane;
  }
  return PolicyLane::Chat;
}

TaskPolicy lane_policy(Workbench& wb, PolicyLane lane) {
  switch (lane) {
    case PolicyLane::Console: return TaskPolicy::root();
    case PolicyLane::Chat:
    case PolicyLane::Task: return TaskPolicy::chat(wb.workspace_root(), wb.granted_paths());
    case PolicyLane::None:
    case PolicyLane::App:
    case PolicyLane::Agent: break;
  }
  return allows_nothing(lane);
}

Value catalogue() {
  Array rows;
  for (const AskableCapability& capability : orvex_policy::registry::capabilities()) {
    Array scopes;
    for (auto scope : capability.scopes()) scopes.push_back(word_value(scope));
    Array lanes;
    for (PolicyLane lane : capability.lanes) lanes.push_back(word(orvex_policy::lane_id(lane)));
    rows.emplace_back(Object{{"command", word(capability.command)},
                             {"capability", Value(capability.capability())},
                             {"title", word(capability.title)},
                             {"body", word(capability.body)},
                             {"excludes", capability.excludes.empty() ? Value() : word(capability.excludes)},
                             {"risk", word_value(capability.risk)},
                             {"maxScope", word_value(capability.max_scope)},
                             {"scopes", Value(std::move(scopes))},
                             {"requiresReason", Value(capability.requires_reason)},
                             {"cardOnly", Value(capability.card_only)},
                             {"askableBy", Value(std::move(lanes))}});
  }
  return Value(Object{{"capabilities", Value(std::move(rows))}});
}

Value effective(Workbench& wb, PolicyLane lane) {
  const TaskPolicy policy = lane_policy(wb, lane);
  Array granted;
  for (const grants::GrantView& grant : wb.grants().snapshot().grants) {
    if (!grant.enabled) continue;
    granted.emplace_back(Object{{"capability", Value(grant.capability)},
                                {"subject", Value(grant.subject)},
                                {"scope", word_value(grant.scope)},
                                {"kind", Value(grant.kind)}});
  }
  return Value(Object{{"lane", word(orvex_policy::lane_id(lane))},
                      {"name", word(orvex_policy::lane_name(lane))},
                      {"summary", word(orvex_policy::lane_summary(lane))},
                      {"capabilities", capability_rows(policy, false)},
                      {"workspaceRoot", optional_text(wb.workspace_root())},
                      {"grants", Value(std::move(granted))},
                      {"workspace", optional_text(wb.settings().get()->active_workspace)}});
}

Value lane_card(Workbench& wb, PolicyLane lane) {
  const TaskPolicy policy = lane_policy(wb, lane);
  return Value(Object{{"kind", word("lane")},
                      {"id", word(orvex_policy::lane_id(lane))},
                      {"name", word(orvex_policy::lane_name(lane))},
                      {"summary", word(orvex_policy::lane_summary(lane))},
                      {"capabilities", capability_rows(policy, true)},
                      {"editable", Value(false)}});
}

Value check_as(Workbench& wb, PolicyLane lane, bool read_only, std::string_view command, const Value& call_args) {
  const bool in_read_only = read_only || orvex_policy::diagnostics::current_mode() == Mode::ReadOnly;
  return check_in(wb, lane, in_read_only, command, call_args);
}

Value check_in(Workbench& wb, PolicyLane lane, bool read_only, std::string_view command, const Value& call_args) {
  // Read-only narrows only the assistant's lanes; the console keeps `root` and the lanes that may
  // do nothing stay that way.
  const bool diagnostic = read_only && (lane == PolicyLane::Chat || lane == PolicyLane::Task);
  const TaskPolicy policy =
      diagnostic ? TaskPolicy::diagnostics(wb.workspace_root(), wb.granted_paths()) : lane_policy(wb, lane);
  const std::string name(orvex_policy::lane_name(lane));

  if (policy.mode == Mode::ReadOnly) {
    if (const auto split = orvex_policy::package_reads::package_command(command)) {
      const std::optional<workbench::PackageRead> package = wb.package_for_read(std::string(split->package), call_args);
      const auto judged =
          policy.package_read(command, package ? &package->manifest : nullptr, package && package->running);
      if (judged && *judged) {
        Value answer = allowed(lane, command, name + " may run this now: " + **judged + ".");
        answer.as_object().push_back("claim", Value(**judged));
        return answer;
      }
      if (judged) return refused(lane, command, judged->error());
    }
  }

  auto judged = policy.allows_call(command, call_args);
  if (judged) return allowed(lane, command, name + " may run this now.");
  const Denial& denial = judged.error();
  const std::optional<std::string_view> requester = grant_requester(lane);
  if (denial.verdict == Verdict::NeedsApproval && requester && already_granted(wb, *requester, command, call_args)) {
    return allowed(lane, command, std::string(kAlreadyAllowed));
  }
  return refused(lane, command, denial);
}

Value refused(PolicyLane lane, std::string_view command, const Denial& denial) {
  const std::string_view outcome = kOutcomes[static_cast<std::size_t>(denial.verdict)].outcome;
  return Value(Object{{"lane", word(orvex_policy::lane_id(lane))},
                      {"command", word(command)},
                      {"outcome", word(outcome)},
                      {"tier", word_value(denial.tier)},
                      {"verdict", word_value(denial.verdict)},
                      {"explain", Value(denial.reason)}});
}

Value report(Workbench& wb) {
  Array actors;
  for (PolicyLane lane : {PolicyLane::Console, PolicyLane::Chat, PolicyLane::Task}) {
    actors.push_back(lane_card(wb, lane));
  }
  for (workbench::AppPermissions& app : wb.installed_apps()) {
    actors.push_back(package_report::actor(wb, std::move(app), orvex_policy::lane_summary(PolicyLane::App)));
  }

  grants::Snapshot snapshot = wb.grants().snapshot();
  std::vector<grants::GrantView> rows = std::move(snapshot.grants);
  std::ranges::move(wb.gate_grants().views(), std::back_inserter(rows));
  Array granted;
  Array legacy_full_access;
  for (const grants::GrantView& row : rows) {
    if (row.capability == "fs" && row.kind == "path") legacy_full_access.emplace_back(row.id);
    granted.push_back(orvex_json::to_value(row));
  }

  Array terminal_grants;
  for (Value& row : wb.grants().terminal_grants().rows(wb)) terminal_grants.push_back(std::move(row));

  Value capabilities;
  if (Value listed = catalogue(); const Value* found = listed.find("capabilities")) capabilities = *found;

  const std::shared_ptr<const Settings> settings = wb.settings().get();
  const std::vector<orvex_policy::permissions::DecisionRecord> decisions =
      wb.security()->decisions().recent(std::numeric_limits<std::size_t>::max());

  return Value(Object{
      {"actors", Value(std::move(actors))},
      {"grants", Value(std::move(granted))},
      {"terminalGrants", Value(std::move(terminal_grants))},
      {"audit", orvex_json::to_value(snapshot.audit)},
      {"legacyFullAccess", Value(std::move(legacy_full_access))},
      {"catalogue", std::move(capabilities)},
      {"workspaceRoot", optional_text(wb.workspace_root())},
      {"grantedPaths", orvex_json::to_value(settings->granted_paths)},
      {"autoApprove", orvex_policy::permissions::auto_approve::commands::report(*settings, decisions)},
      {"reviewGates", gates::report(wb)},
  });
}

Result<Value> catalogue_command(Workbench& /*wb*/, Value /*args*/) { return catalogue(); }

Result<Value> effective_command(Workbench& wb, Value args) {
  auto read = orvex_wm_types::error::parse<orvex_wm_types::args::policy::EffectiveArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!read) return std::unexpected(std::move(read.error()));
  return effective(wb, parse_lane(read->lane));
}

Result<Value> check_command(Workbench& wb, Value args) {
  auto read = orvex_wm_types::error::parse<orvex_wm_types::args::policy::CheckArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!read) return std::unexpected(std::move(read.error()));
  // A call without arguments is judged with null arguments, as a call that names none.
  const Value call_args = read->call_args.value_or(Value());
  return check_as(wb, parse_lane(read->lane), read->read_only.value_or(false), read->command, call_args);
}

Result<Value> report_command(Workbench& wb, Value /*args*/) { return report(wb); }

const Command* command(std::string_view name) {
  return orvex_text::find_sorted(kCommands, name, &Command::name);
}

}  // namespace orvex_consent::policy_report
