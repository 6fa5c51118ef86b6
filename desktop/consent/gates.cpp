#include "desktop/consent/gates.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/host/audit.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"

namespace orvex_consent::gates {
namespace {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kLogTarget = "orvex_consent::gates";

// The settings flag of a gate.
template <class Gates>
auto& flag(Gates& gates, GateKind kind) {
  switch (kind) {
    case GateKind::ExternalSend: return gates.external_send;
    case GateKind::Destructive: return gates.destructive;
    case GateKind::PrivateData: break;
  }
  return gates.private_data;
}

void append_audit(workbench::Workbench& wb, orvex_host::audit::Record record) {
  auto appended = orvex_host::audit::append(wb.host(), std::move(record));
  if (!appended) ORVEX_LOG_WARN(kLogTarget, "gates: could not write the audit record: {}", appended.error().message);
}

}  // namespace

const orvex_engine::TaskLocal<Origin>& origin_slot() {
  static const orvex_engine::TaskLocal<Origin> slot;
  return slot;
}

std::optional<Origin> current() {
  const Origin* origin = origin_slot().get();
  if (origin == nullptr) return std::nullopt;
  return *origin;
}

bool current_mode() { return orvex_policy::diagnostics::current_mode() == orvex_policy::diagnostics::Mode::ReadOnly; }

std::uint8_t trust_of(const std::optional<Origin>& origin) {
  return origin ? static_cast<std::uint8_t>(origin->trust()) : std::uint8_t{0};
}

std::string source_line(const std::optional<Origin>& origin) {
  if (!origin) return "no origin";
  if (origin->lineage.empty()) return origin->badge();
  return origin->badge() + " \u2192 " + origin->lineage_line();
}

std::string asked_by(const std::optional<Origin>& origin) {
  if (!origin) return "A request with no known origin";
  if (origin->is_host()) return "You";
  return origin->badge();
}

std::string session_covers(const Match& match) {
  if (match.exact && match.target) {
    return "This session covers " + match.label +
           " until Orvex quits or you revoke it in Settings \u25b8 Permissions, whatever the text. Anything else "
           "asks again.";
  }
  if (match.exact) {
    return "This session covers this exact request until Orvex quits or you revoke it in Settings \u25b8 "
           "Permissions. A different thread, recipient, path or text asks again.";
  }
  return "Only this request. It does not name what it acts on (a Linear issue created without a team goes to "
         "whichever team is current), so where it lands can change between requests. Name the team or issue to "
         "approve it for the session.";
}

void audit(workbench::Workbench& wb, const Match& match, const std::optional<Origin>& origin,
           const std::string& scope_hash, std::string_view approver, std::string_view outcome) {
  orvex_host::audit::Record record;
  record.kind = "gate";
  record.action = std::string(table::info(match.gate).id);
  record.recorder = "core";
  record.subject = match.scope;
  record.source = source_line(origin);
  record.approver = std::string(approver);
  record.outcome = std::string(outcome);
  record.note = "scope " + scope_hash;
  if (origin) record.origin = orvex_json::to_value(*origin);
  record.trust = origin ? orvex_json::to_value(origin->trust()).as_string() : std::string("outside");
  append_audit(wb, std::move(record));
}

void notice(workbench::Workbench& wb, const Match& match, const std::optional<Origin>& origin,
            const std::string& requester) {
  PermissionRequest request;
  request.requester = requester;
  request.capability = "notice." + std::string(table::info(match.gate).id);
  request.subject = match.scope;
  request.title = "Refused: " + asked_by(origin) + " asked to " + match.subject;
  request.excludes = "Nothing ran. Requests from outside are never allowed this.";
  request.origin = origin ? origin->summary() : Origin::inbox().summary();
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) engine = orvex_engine::Engine::global();
  if (engine == nullptr) return;
  // Nothing the person answers runs anything: the outcome is dropped with the task.
  orvex_engine::spawn(*engine, wb.security()->request_from_caller(std::move(request)));
}

orvex_engine::Task<Verdict> check(workbench::Workbench& wb, orvex_policy::TaskPolicy policy, std::string requester,
                                  std::string command, Value args, std::optional<std::string> job_id) {
  if (policy.lane != orvex_policy::PolicyLane::Chat) co_return Verdict{};
  const std::optional<Origin>& origin = policy.origin;
  const std::filesystem::path root = wb.workspace_root().value_or(std::string());
  std::optional<Match> match = table::classify(command, args, origin, root);
  if (!match) co_return Verdict{};
  if (!flag(wb.settings().get()->review_gates, match->gate)) co_return Verdict{};

  const std::string hash = grants::scope_hash(command, args, origin);
  grants::Binding binding = grants::Binding::of(command, args, *match, origin);
  const std::uint8_t trust = trust_of(origin);
  const table::GateInfo& gate = table::info(match->gate);

  if (trust == 0) {
    ORVEX_LOG_WARN(kLogTarget, "gates: refused {} ({}) from {}", command, gate.id, asked_by(origin));
    audit(wb, *match, origin, hash, "core", "denied");
    notice(wb, *match, origin, requester);
    co_return std::unexpected("review gate \u2014 " + asked_by(origin) + " may not " + match->subject + " (" +
                              orvex_text::ascii_lower(gate.title) +
                              "). Requests from outside are never allowed this; the host has been shown what was "
                              "asked. Say it was refused; do not try another way");
  }
  // The gate does not ask about a call the policy stops anyway.
  if (!policy.allows_call(command, args)) co_return Verdict{};
  if (wb.gate_grants().allows(binding)) {
    audit(wb, *match, origin, hash, "session", "approved");
    co_return Verdict{};
  }

  PermissionRequest request;
  request.requester = requester;
  request.capability = "gate." + std::string(gate.id);
  request.subject = match->scope;
  if (trust == 1) {
    request.title = asked_by(origin) + " asks to " + match->subject;
    request.excludes = "It came from your workbench (" + source_line(origin) +
                       "). Approve only if you expect this. " + session_covers(*match);
  } else {
    request.title = table::capitalise(match->subject);
    request.excludes = session_covers(*match);
  }
  request.suggested_scopes = match->exact ? std::vector{PermissionScope::Once, PermissionScope::Session}
                                          : std::vector{PermissionScope::Once};
  request.job_id = job_id;
  if (origin) request.origin = origin->summary();

  if (job_id) wb.job_parked(*job_id, request.capability, request.subject);
  const security::Outcome outcome = co_await wb.security()->request_inner(std::move(request), kCardLimit, false);
  if (job_id) wb.job_resumed(*job_id);

  if (outcome.granted) {
    if (match->exact && outcome.scope == PermissionScope::Session) {
      std::string label = trust == 1 ? match->label + " (from your workbench)" : match->label;
      wb.gate_grants().keep_for_session(wb.grants().next_id(), std::move(binding), std::move(label), requester);
    }
    audit(wb, *match, origin, hash, "person", "approved");
    co_return Verdict{};
  }
  audit(wb, *match, origin, hash, "person", outcome.expired ? "expired" : "denied");
  co_return std::unexpected(std::string("review gate \u2014 ") +
                            (outcome.expired
                                 ? "nobody answered in time, so it was refused \u2014 ask again if it is still wanted"
                                 : "the person declined") +
                            " (" + match->subject + ")");
}

bool revoke(workbench::Workbench& wb, std::uint64_t id) {
  std::optional<std::pair<std::string, GateKind>> removed = wb.gate_grants().revoke(id);
  if (!removed) return false;
  orvex_host::audit::Record record;
  record.kind = "gate";
  record.action = std::string(table::info(removed->second).id);
  record.recorder = "core";
  record.subject = removed->first;
  record.approver = "person";
  record.outcome = "revoked";
  append_audit(wb, std::move(record));
  ORVEX_LOG_INFO(kLogTarget, "gates: revoked the session approval \"{}\"", removed->first);
  return true;
}

Value report(workbench::Workbench& wb) {
  const orvex_settings::gates::ReviewGates gates = wb.settings().get()->review_gates;
  orvex_json::Array categories;
  for (const table::GateInfo& gate : table::gate_kinds()) {
    categories.push_back(Value(orvex_json::Object{{"key", Value(gate.id)},
                                                  {"title", Value(gate.title)},
                                                  {"covers", Value(gate.covers)},
                                                  {"on", Value(flag(gates, gate.kind))}}));
  }
  return Value(orvex_json::Object{{"categories", Value(std::move(categories))}});
}

orvex_wm_types::error::Result<Value> set(workbench::Workbench& wb, const orvex_wm_types::caller::Caller& caller,
                                         const Value& args) {
  using orvex_wm_types::error::code::invalid_args;
  if (!caller.holds<orvex_wm_types::caller::Caller::Console>()) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::refused, "switching a review gate is the person's, from Settings \u25b8 Review gates"));
  }
  if (!args.is_object()) return std::unexpected(ApiError(invalid_args, "expected { privateData?, externalSend?, destructive? }"));
  std::vector<std::pair<GateKind, bool>> changes;
  for (const auto& [key, value] : args.as_object()) {
    std::optional<GateKind> gate = table::gate_of_id(key);
    if (!gate) return std::unexpected(ApiError(invalid_args, "no review gate called " + key));
    if (!value.is_bool()) return std::unexpected(ApiError(invalid_args, key + " must be true or false"));
    changes.emplace_back(*gate, value.as_bool());
  }
  auto saved = wb.settings().update([&](orvex_settings::settings::Settings& s) {
    for (const auto& [gate, on] : changes) flag(s.review_gates, gate) = on;
  });
  if (!saved) return std::unexpected(saved.error());
  std::vector<std::string> applied;
  for (const auto& [gate, on] : changes) applied.push_back(fmt::format("({}, {})", table::info(gate).variant, on));
  ORVEX_LOG_INFO(kLogTarget, "review gates changed: [{}]", fmt::join(applied, ", "));
  return report(wb);
}

}  // namespace orvex_consent::gates
