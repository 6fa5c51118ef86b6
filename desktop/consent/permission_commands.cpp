#include "desktop/consent/permission_commands.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/consent/consent.h"
#include "desktop/consent/decision_log.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_consent::permissions {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::permissions::Via;

static_assert(orvex_text::strictly_sorted(kCommands, &Command::name), "kCommands stay in byte order, each name once");

constexpr std::string_view kApprovedNote = "approved at the console";
constexpr std::string_view kResumedNote = "the parked job has been resumed with the same identity";
constexpr std::string_view kNotResumedNote =
    "the request is settled, but the call that raised it had already stopped waiting — nothing was resumed";
constexpr std::string_view kDeniedNote = "the request is settled and the job it parked has been refused";

std::unexpected<ApiError> fail(std::string_view code, std::string message) {
  return std::unexpected(ApiError(code, std::move(message)));
}

// The refusal unless the command's row admits the caller.
Result<void> admit(std::string_view name, const Caller& caller) {
  const Command* row = command(name);
  if (row == nullptr || !admitted(row->admits, caller)) return fail(code::refused, std::string(kRefusal));
  return {};
}

// The argument record, or "invalid" with the reader's message.
template <class T>
Result<T> read_args(Value args) {
  auto read = orvex_wm_types::error::parse<T>(orvex_wm_types::error::optional(std::move(args)));
  if (!read) return fail(code::invalid, "bad arguments: " + read.error().message);
  return std::move(*read);
}

// The active workspace as the settings hold it now.
std::optional<std::string> active_workspace(workbench::Workbench& wb) { return wb.settings().get()->active_workspace; }

// The broker of the workbench's consent state.
security::PermissionBroker& broker_of(workbench::Workbench& wb) { return *wb.security(); }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The command's arguments once its row admits the caller: a refused caller gets the refusal before
// anything of its arguments is read.
template <class T>
Result<T> admit_and_read(std::string_view name, const Caller& caller, Value args) {
  if (auto allowed = admit(name, caller); !allowed) return std::unexpected(std::move(allowed.error()));
  return read_args<T>(std::move(args));
}

// The waiting request the target names, in a fresh copy of the broker's list.
Result<PendingDetail> find_waiting(workbench::Workbench& wb, const Target& target) {
  return find(broker_of(wb).pending_details(), target);
}

// Settles the found request at the console and answers the start of the reply ("resolved", "id",
// "jobId"). The entry may have gone since the list was copied: an answer, an expiry or a
// withdrawal landed first, and that is reported as lost.
Result<Object> settle(workbench::Workbench& wb, const PendingDetail& found, bool granted,
                      std::optional<PermissionScope> scope, std::optional<std::string> note) {
  const PermissionRequest& request = found.request;
  if (!broker_of(wb).resolve_as(request.id, granted, scope, Via::Console, std::move(note))) {
    return fail(code::not_found, request.id + " was answered by something else before this landed");
  }
  wb.push_state();
  return Object{{"resolved", Value(true)}, {"id", Value(request.id)}, {"jobId", text_or_null(request.job_id)}};
}

// The view of a waiting request, keys in the order the reply shows them.
struct View {
  std::string id;
  std::optional<std::string> job_id;
  std::string capability;
  std::string subject;
  std::string requester;
  std::string title;
  std::string reason;
  std::optional<std::string> excludes;
  std::optional<std::string> window_id;
  std::optional<std::string> workspace_id;
  std::vector<PermissionScope> scopes;
  std::optional<PermissionScope> max_scope;
  std::uint64_t raised_at = 0;
  std::uint64_t age_ms = 0;
  bool resumable = false;

  static auto json_record() {
    using orvex_json::field;
    using S = View;
    return orvex_json::record<S>(
        "PermissionView", field("id", &S::id), field("jobId", &S::job_id).null_if_absent(),
        field("capability", &S::capability), field("subject", &S::subject), field("requester", &S::requester),
        field("title", &S::title), field("reason", &S::reason), field("excludes", &S::excludes).null_if_absent(),
        field("windowId", &S::window_id).null_if_absent(),
        field("workspaceId", &S::workspace_id).null_if_absent(), field("scopes", &S::scopes),
        field("maxScope", &S::max_scope).null_if_absent(), field("raisedAt", &S::raised_at),
        field("ageMs", &S::age_ms), field("resumable", &S::resumable));
  }
};

}  // namespace

bool admitted(Admits admits, const Caller& caller) {
  using K = Caller;
  switch (admits) {
    case Admits::Console: return caller.holds<K::Console>();
    case Admits::ConsoleSystemOrTask:
      return caller.holds<K::Console>() || caller.holds<K::System>() || caller.holds<K::Task>();
  }
  return false;
}

const Command* command(std::string_view name) {
  return orvex_text::find_sorted(kCommands, name, &Command::name);
}

std::string describe(const Target& target) {
  if (target.id && target.job_id) return "id " + *target.id + " and job " + *target.job_id;
  if (target.id) return "id " + *target.id;
  if (target.job_id) return "job " + *target.job_id;
  return "no request";
}

Result<PendingDetail> find(std::span<const PendingDetail> pending, const Target& target) {
  if (!target.id && !target.job_id) {
    return fail(code::invalid, "name the request: { id } from wm.permissions.pending(), or { jobId } of the job that is parked");
  }
  const auto matches = [&](const PendingDetail& detail) {
    const PermissionRequest& request = detail.request;
    if (target.id && request.id != *target.id) return false;
    if (target.job_id && (!request.job_id || *request.job_id != *target.job_id)) return false;
    return true;
  };
  const PendingDetail* one = nullptr;
  std::size_t count = 0;
  for (const PendingDetail& detail : pending) {
    if (!matches(detail)) continue;
    if (count++ == 0) one = &detail;
  }
  if (count == 0) {
    return fail(code::not_found, "no permission request is waiting for " + describe(target) +
                                     ". It may have been answered already, or expired — wm.permissions.audit() says which.");
  }
  if (count > 1) {
    return fail(code::ambiguous, fmt::format("{} requests match {}; name one by its id from wm.permissions.pending()",
                                             count, describe(target)));
  }
  return *one;
}

Result<PermissionScope> scope_for(const PermissionRequest& request, std::optional<PermissionScope> asked) {
  const PermissionScope scope = asked.value_or(PermissionScope::Once);
  const std::vector<PermissionScope>& offered = request.suggested_scopes;
  if (offered.empty()) {
    if (scope == PermissionScope::Once) return scope;
    return fail(code::refused, "this request offers no scope wider than \"once\"");
  }
  if (std::ranges::find(offered, scope) != offered.end()) return scope;
  std::string names;
  for (PermissionScope each : offered) {
    if (!names.empty()) names += ", ";
    names += orvex_desktop_permissions::display_name(each);
  }
  return fail(code::refused, fmt::format("{} is wider than this request allows. It offers: {}",
                                         orvex_desktop_permissions::display_name(scope), names));
}

Value view(const PendingDetail& detail, std::uint64_t now_ms, const std::optional<std::string>& active_workspace) {
  const PermissionRequest& request = detail.request;
  View shown{
      .id = request.id,
      .job_id = request.job_id,
      .capability = request.capability,
      .subject = request.subject,
      .requester = request.requester,
      .title = request.title,
      .reason = request.reason,
      .excludes = request.excludes,
      .window_id = request.window_id,
      .workspace_id = active_workspace,
      .scopes = request.suggested_scopes,
      .max_scope = std::nullopt,
      .raised_at = detail.raised_at,
      .age_ms = now_ms > detail.raised_at ? now_ms - detail.raised_at : 0,
      .resumable = detail.resumable,
  };
  if (!request.suggested_scopes.empty()) shown.max_scope = request.suggested_scopes.back();
  return orvex_json::to_value(shown);
}

Result<Value> pending(workbench::Workbench& wb, const Caller& caller, Value /*args*/) {
  if (auto allowed = admit("permissions.pending", caller); !allowed) return std::unexpected(allowed.error());
  security::PermissionBroker& broker = broker_of(wb);
  const std::uint64_t now = orvex_policy::permissions::now_ms(broker.clock());
  const std::optional<std::string> workspace = active_workspace(wb);
  orvex_json::Array views;
  for (const PendingDetail& detail : broker.pending_details()) views.push_back(view(detail, now, workspace));
  return Value(Object{{"pending", Value(std::move(views))}});
}

Result<Value> get(workbench::Workbench& wb, const Caller& caller, Value args) {
  auto target = admit_and_read<Target>("permissions.get", caller, std::move(args));
  if (!target) return std::unexpected(std::move(target.error()));
  const std::uint64_t now = orvex_policy::permissions::now_ms(broker_of(wb).clock());
  auto found = find_waiting(wb, *target);
  if (!found) return std::unexpected(std::move(found.error()));
  return view(*found, now, active_workspace(wb));
}

Result<Value> approve(workbench::Workbench& wb, const Caller& caller, Value args) {
  auto read = admit_and_read<ApproveArgs>("permissions.approve", caller, std::move(args));
  if (!read) return std::unexpected(std::move(read.error()));
  auto found = find_waiting(wb, read->target);
  if (!found) return std::unexpected(std::move(found.error()));
  auto scope = scope_for(found->request, read->scope);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto reply = settle(wb, *found, true, *scope, std::string(kApprovedNote));
  if (!reply) return std::unexpected(std::move(reply.error()));
  reply->push_back("scope", orvex_json::to_value(*scope));
  reply->push_back("resumed", Value(found->resumable));
  reply->push_back("note", Value(found->resumable ? kResumedNote : kNotResumedNote));
  return Value(std::move(*reply));
}

Result<Value> deny(workbench::Workbench& wb, const Caller& caller, Value args) {
  auto read = admit_and_read<DenyArgs>("permissions.deny", caller, std::move(args));
  if (!read) return std::unexpected(std::move(read.error()));
  auto found = find_waiting(wb, read->target);
  if (!found) return std::unexpected(std::move(found.error()));
  auto reply = settle(wb, *found, false, std::nullopt, read->reason);
  if (!reply) return std::unexpected(std::move(reply.error()));
  reply->push_back("granted", Value(false));
  reply->push_back("reason", text_or_null(read->reason));
  reply->push_back("note", Value(kDeniedNote));
  return Value(std::move(*reply));
}

Result<Value> focus(workbench::Workbench& wb, const Caller& caller, Value args) {
  if (auto allowed = admit("permissions.focus", caller); !allowed) return std::unexpected(allowed.error());
  // Unreadable arguments name no request.
  const Target target = read_args<Target>(std::move(args)).value_or(Target{});
  const std::vector<PendingDetail> waiting = broker_of(wb).pending_details();
  if (waiting.empty()) return Value(Object{{"focused", Value(false)}, {"note", Value("nothing is waiting")}});
  std::optional<std::string> kept;
  if (target.id || target.job_id) {
    auto found = find(waiting, target);
    if (!found) return std::unexpected(std::move(found.error()));
    kept = found->request.id;
  }
  // The layer shows the card queue as it stands; focusing does not reorder it.
  wb.focus_permission_layer();
  return Value(Object{{"focused", Value(true)}, {"id", text_or_null(kept)}});
}

namespace audit {

std::size_t limit_of(const orvex_json::Value& args) {
  auto read = orvex_wm_types::error::parse<Args>(orvex_wm_types::error::optional(args));
  if (!read || !read->limit) return kDefaultLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*read->limit, 1, kMaxLimit));
}

Result<Value> run(workbench::Workbench& wb, const Caller& caller, Value args) {
  if (auto allowed = admit("permissions.audit", caller); !allowed) return std::unexpected(allowed.error());
  orvex_json::Array decisions;
  for (const auto& record : broker_of(wb).decisions().recent(limit_of(args))) {
    decisions.push_back(orvex_json::to_value(record));
  }
  return Value(Object{{"decisions", Value(std::move(decisions))}});
}

}  // namespace audit

}  // namespace orvex_consent::permissions
