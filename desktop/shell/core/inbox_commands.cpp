#include "desktop/shell/core/inbox_commands.h"

#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "desktop/agents/card.h"
#include "desktop/agents/list.h"
#include "desktop/agents/owed.h"
#include "desktop/agents/routing.h"
#include "desktop/agents/rename.h"
#include "desktop/agents/resend.h"
#include "desktop/agents/send.h"
#include "desktop/agents/names_commands.h"
#include "desktop/consent/gate.h"
#include "desktop/delivery/breach.h"
#include "desktop/chat-lanes/live_log.h"
#include "desktop/delivery/global.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/mailbox.h"
#include "desktop/delivery/relay.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/list.h"
#include "desktop/shell/core/core.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::inbox_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace error = orvex_wm_types::error;
namespace inbox_args = orvex_wm_types::args::inbox;
namespace global = orvex_delivery::global;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using rurodi_inbox::inbox::InboxState;

// ---- the commands that run to completion: each blocks on the task database ----

// A typed record from the argument value; a missing value counts as an empty object.
template <class T>
error::Result<T> decode(Value raw) {
  return error::parse<T>(error::optional(std::move(raw)));
}

DispatchResult post(api::Core& core, const Caller& caller, Value raw) {
  // The sender is whoever calls: the record has no sender, and no argument names one.
  const std::string sender = caller.address();
  auto decoded = decode<inbox_args::PostArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_inbox::inbox::post(core, sender, *decoded);
}

// The performance sample a listing is timed under, by who listed.
std::string_view list_sample(const Caller& caller) {
  if (caller.holds<Caller::Console>()) return "inbox.list.by.console";
  if (caller.holds<Caller::System>()) return "inbox.list.by.system";
  if (caller.holds<Caller::Package>()) return "inbox.list.by.app";
  if (caller.holds<Caller::Agent>()) return "inbox.list.by.agent";
  if (caller.holds<Caller::Task>()) return "inbox.list.by.task";
  return "inbox.list.by.external";
}

// The ids of a page's events.
std::vector<std::string> listed_ids(const Value& page) {
  std::vector<std::string> ids;
  const Value* events = page.find("events");
  if (events == nullptr || !events->is_array()) return ids;
  for (const Value& event : events->as_array()) {
    if (const std::string* id = event.string_at("id")) ids.push_back(*id);
  }
  return ids;
}

DispatchResult list(api::Core& core, const Caller& caller, Value raw) {
  const auto started = std::chrono::steady_clock::now();
  auto decoded = decode<inbox_args::ListArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto page = orvex_inbox::inbox::list(core, *decoded);
  if (!page) return page;
  orvex_telemetry::perf::record(list_sample(caller), std::chrono::steady_clock::now() - started);
  // What the assistant lists it has in front of it: the live lane counts those as noticed.
  if (caller.holds<Caller::System>()) {
    const std::vector<std::string> ids = listed_ids(*page);
    if (!ids.empty()) orvex_chat_lanes::live::log().noticed(ids, true);
  }
  return page;
}

DispatchResult get(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_inbox::inbox::get(core, decoded->id);
}

DispatchResult claim(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Without an owner the claim is made in the caller's own name; the inbox keeps each caller to
  // the names it may claim under.
  return orvex_inbox::inbox::claim_as(core, caller, std::move(decoded->owner), decoded->id);
}

DispatchResult defer(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!decoded->until) return std::unexpected(ApiError(code::invalid_args, "defer needs an RFC3339 `until`"));
  return orvex_inbox::inbox::defer_as(core, caller, decoded->id, *decoded->until);
}

// Settles in the state named, with `outcome` (done) or `reason` (dropped, failed) as the note.
DispatchResult settle(api::Core& core, const Caller& caller, Value raw, std::string_view state_word,
                      bool note_is_outcome) {
  const std::optional<InboxState> state = InboxState::parse(state_word);
  if (!state) {
    return std::unexpected(ApiError(code::invalid_args, std::string(state_word) + " is not an inbox state"));
  }
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<std::string> note = note_is_outcome ? std::move(decoded->outcome) : std::move(decoded->reason);
  // A package or its agent settles only what its own lease name holds: the inbox applies it.
  return orvex_inbox::inbox::settle_as(core, caller, decoded->id, *state, std::move(note));
}

DispatchResult done(api::Core& core, const Caller& caller, Value raw) {
  return settle(core, caller, std::move(raw), "done", true);
}
DispatchResult drop(api::Core& core, const Caller& caller, Value raw) {
  return settle(core, caller, std::move(raw), "dropped", false);
}
DispatchResult failed(api::Core& core, const Caller& caller, Value raw) {
  return settle(core, caller, std::move(raw), "failed", false);
}

DispatchResult summary(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<inbox_args::SummaryArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_inbox::inbox::summary(core, *decoded);
}

DispatchResult mailbox(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<inbox_args::MailboxArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_delivery::lifecycle::mailbox(core, decoded->address, decoded->workspace_id);
}

DispatchResult lifecycle(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_delivery::delivery::lifecycle(core, decoded->id);
}

DispatchResult duplicates(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<inbox_args::DuplicatesArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::string workspace =
      decoded->workspace_id ? std::move(*decoded->workspace_id) : orvex_inbox::inbox::default_workspace(core);
  auto store = core.task_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto ids = (*store)->events_delivered_more_than_once(workspace);
  if (!ids) return std::unexpected(orvex_inbox::inbox::failed(ids.error()));
  orvex_json::Array events;
  events.reserve(ids->size());
  for (std::string& id : *ids) events.push_back(Value(std::move(id)));
  return Value(Object{{"events", std::move(events)}});
}

DispatchResult message_status(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = decode<orvex_wm_types::args::agents::MessageStatusArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_delivery::lifecycle::status(core, caller, decoded->id);
}

DispatchResult delivery_metrics(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<orvex_wm_types::args::agents::DeliveryMetricsArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // No workspace: every one; no limit: the callee's own.
  return orvex_delivery::lifecycle::metrics(core, decoded->workspace_id, decoded->limit);
}

DispatchResult agents_owed(api::Core& core, const Caller& caller, Value raw) {
  return orvex_agents::owed::command(core, caller, std::move(raw));
}

DispatchResult agents_muted(api::Core& core, const Caller&, Value) { return orvex_delivery::relay::muted(core); }

DispatchResult release(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = decode<inbox_args::IdArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_delivery::relay::release(core, caller, decoded->id);
}

DispatchResult breaches(api::Core& core, const Caller&, Value raw) {
  return orvex_delivery::breach::command(core, std::move(raw));
}

// Closing a window may wait for the main thread: off the engine's workers too.
DispatchResult agent_close(api::Core& core, const Caller&, Value raw) {
  return global::close(core, std::move(raw));
}

DispatchResult agent_rename(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<orvex_wm_types::args::agents::RenameArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_agents::rename(core, *decoded);
}

DispatchResult agent_set_role(api::Core& core, const Caller&, Value raw) {
  auto decoded = decode<orvex_wm_types::args::agents::RoleArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_agents::set_role(core, *decoded);
}

// The person's button: every other caller is refused before the arguments are read.
DispatchResult agent_resend(api::Core& core, const Caller& caller, Value raw) {
  return orvex_agents::continuity::resend_command(core, caller, std::move(raw));
}

DispatchResult agents_set_status(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = decode<orvex_wm_types::args::agents::StatusArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_agents::card::set_status(core, caller, *decoded);
}

DispatchResult agents_routing(api::Core& core, const Caller&, Value raw) {
  return orvex_agents::routing::table(core, raw);
}

// ---- the agent operations, awaited on the engine: they decode their raw arguments themselves ----

using Awaited = orvex_engine::Task<DispatchResult> (*)(std::shared_ptr<api::Core>, Caller, Value);

orvex_engine::Task<DispatchResult> agent_read(std::shared_ptr<api::Core> core, Caller, Value args) {
  co_return co_await global::read(*core, std::move(args));
}
orvex_engine::Task<DispatchResult> agent_prompt(std::shared_ptr<api::Core> core, Caller caller, Value args) {
  co_return co_await global::prompt(*core, std::move(caller), std::move(args));
}
orvex_engine::Task<DispatchResult> agent_interrupt(std::shared_ptr<api::Core> core, Caller, Value args) {
  co_return co_await global::interrupt(*core, std::move(args));
}
orvex_engine::Task<DispatchResult> agent_restart(std::shared_ptr<api::Core> core, Caller, Value args) {
  co_return co_await global::restart(*core, std::move(args));
}
orvex_engine::Task<DispatchResult> agent_inventory(std::shared_ptr<api::Core> core, Caller, Value args) {
  Value inventory = co_await global::inventory(*core, std::move(args));
  co_return DispatchResult(std::move(inventory));
}

orvex_engine::Task<DispatchResult> agents_send(std::shared_ptr<api::Core> core, Caller caller, Value args) {
  co_return co_await orvex_agents::send_checks::send(std::move(args), core->agents_arc(), std::move(caller));
}

orvex_engine::Task<DispatchResult> agents_list(std::shared_ptr<api::Core> core, Caller, Value) {
  co_return DispatchResult(orvex_agents::list(*core));
}

// The name pools and the names in use; choosing the pool is the person's.
DispatchResult agent_names(api::Core& core, const Caller&, Value) {
  return DispatchResult(orvex_agents::names::commands::names(core));
}

DispatchResult set_agent_names(api::Core& core, const Caller& caller, Value raw) {
  if (!orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) {
    return std::unexpected(ApiError(code::forbidden, "agents.setNames is the person's, from Settings"));
  }
  auto decoded = decode<orvex_wm_types::args::agents::SetNamesArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_agents::names::commands::set_names(core, *decoded);
}

// ---- the table ----

using Blocking = DispatchResult (*)(api::Core&, const Caller&, Value);

struct Row {
  std::string_view name;
  Blocking blocking = nullptr;  // run on the blocking pool
  Awaited awaited = nullptr;    // awaited on the engine
};

constexpr auto kRows = std::to_array<Row>({
    {"agents.close", agent_close, nullptr},
    {"agents.deliveryMetrics", delivery_metrics, nullptr},
    {"agents.interrupt", nullptr, agent_interrupt},
    {"agents.inventory", nullptr, agent_inventory},
    {"agents.list", nullptr, agents_list},
    {"agents.muted", agents_muted, nullptr},
    {"agents.names", agent_names, nullptr},
    {"agents.owed", agents_owed, nullptr},
    {"agents.prompt", nullptr, agent_prompt},
    {"agents.read", nullptr, agent_read},
    {"agents.rename", agent_rename, nullptr},
    {"agents.resend", agent_resend, nullptr},
    {"agents.restart", nullptr, agent_restart},
    {"agents.routing", agents_routing, nullptr},
    {"agents.sendMessage", nullptr, agents_send},
    {"agents.setNames", set_agent_names, nullptr},
    {"agents.setRole", agent_set_role, nullptr},
    {"agents.setStatus", agents_set_status, nullptr},
    {"agents.status", message_status, nullptr},
    {"inbox.breaches", breaches, nullptr},
    {"inbox.claim", claim, nullptr},
    {"inbox.defer", defer, nullptr},
    {"inbox.done", done, nullptr},
    {"inbox.drop", drop, nullptr},
    {"inbox.duplicates", duplicates, nullptr},
    {"inbox.failed", failed, nullptr},
    {"inbox.get", get, nullptr},
    {"inbox.lifecycle", lifecycle, nullptr},
    {"inbox.list", list, nullptr},
    {"inbox.mailbox", mailbox, nullptr},
    {"inbox.post", post, nullptr},
    {"inbox.release", release, nullptr},
    {"inbox.summary", summary, nullptr},
});
static_assert(orvex_text::strictly_sorted(kRows, &Row::name), "the inbox commands stay in byte order, each once");

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (const Row& row : kRows) out.push_back(row.name);
  return out;
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  const Row* row = orvex_text::find_sorted(kRows, name, &Row::name);
  if (row == nullptr) co_return std::nullopt;
  if (row->awaited != nullptr) {
    DispatchResult answered = co_await row->awaited(std::move(core), std::move(caller), std::move(args));
    co_return std::optional<DispatchResult>(std::move(answered));
  }
  // The inbox and the delivery ledger block on SQLite: off the engine's workers.
  auto work = [run = row->blocking, core = std::move(core), caller = std::move(caller),
               args = std::move(args)]() mutable { return run(*core, caller, std::move(args)); };
  DispatchResult answered = co_await orvex_engine::blocking(std::move(work));
  co_return std::optional<DispatchResult>(std::move(answered));
}

}  // namespace orvex_desktop::inbox_commands
