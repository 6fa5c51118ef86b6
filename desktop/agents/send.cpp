#include "desktop/agents/send.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "desktop/agents/command_api_reply.h"
#include "desktop/agents/continuity.h"
#include "desktop/agents/handoff.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/list.h"
#include "desktop/agents/routing.h"
#include "desktop/agents/send_checks.h"
#include "desktop/telemetry/timed.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents {
namespace {

namespace code = orvex_wm_types::error::code;
namespace messages = orvex_telemetry::perf::messages;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::args::agents::Delivery;
using orvex_wm_types::args::agents::SendArgs;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// What the blocking part of a send came to, for the wake and the answer.
struct Posted {
  std::optional<Value> marker;
  std::string sender;
  std::string label;
  std::string id;
  std::optional<Value> routing;
  Value body;
  std::string deliver;
  Value event;
  bool windowless = false;
  bool duplicate = false;
  bool differs = false;
  bool handed = false;
  bool wake = false;
};

// "wm.agents.status("<id>")".
std::string check_with(std::string_view id) { return "wm.agents.status(" + orvex_json::quoted(id) + ")"; }

// The addresses a message can go to now: every row of the agents list but the packages'.
std::string reachable(env::AgentsHost& host) {
  std::string out;
  const Value listed = list(host);
  if (const Value* rows = listed.find("agents"); rows != nullptr && rows->is_array()) {
    for (const Value& row : rows->as_array()) {
      const std::string* kind = row.string_at("kind");
      const std::string* address = row.string_at("address");
      if (address == nullptr || (kind != nullptr && *kind == "package")) continue;
      if (!out.empty()) out += ", ";
      out += *address;
    }
  }
  return out.empty() ? std::string("nobody") : out;
}

ApiError nobody_answers(env::AgentsHost& host, std::string_view recipient) {
  return ApiError(code::not_found,
                  "nothing answers to " + orvex_json::quoted(recipient) + ". Reachable right now: " + reachable(host) +
                      ". An address is an agent's name in any case (`milo`), a name it had before a rename, or a "
                      "package id — a package accepts messages only when its manifest declares an \"agent\" block.");
}

// Steps up to the hand-over: everything that blocks on the task database.
Result<Posted> post_and_hand(env::AgentsHost& host, SendArgs& args, const Caller& caller) {
  const orvex_clock::SteadyTime start = host.clock().steady_now();
  if (auto blank = send_checks::before_send(args); !blank) return std::unexpected(std::move(blank.error()));
  Posted out;
  out.marker = command_api_reply::route(host, args);

  const bool package_instance = caller.holds<Caller::Agent>();
  auto effective = messages::timed("msg.send.as", [&] { return send_as::effective(host, caller, args.from); });
  if (!effective) return std::unexpected(std::move(effective.error()));

  auto routed = messages::timed("msg.send.route", [&] { return routing::recipient(host, args.to, args.expect); });
  if (!routed) return std::unexpected(std::move(routed.error()));
  const std::string recipient = std::move(routed->name);
  out.routing = std::move(routed->routing);

  out.sender = effective->address();
  if (out.sender == recipient) return std::unexpected(ApiError(code::invalid_args, out.sender + " cannot address itself"));

  out.windowless = internal_address(recipient);
  const std::optional<Instance> agent = messages::timed("msg.send.resolve", [&] { return host.resolve(recipient); });
  const std::string target = agent ? agent->package_id : recipient;
  if (!out.windowless && !agent && !package_accepting(host, target)) {
    return std::unexpected(nobody_answers(host, recipient));
  }
  out.label = agent ? agent->name : recipient;

  auto body = messages::timed("msg.send.body", [&] { return orvex_wm_types::body::check(args.text); });
  if (!body) return std::unexpected(std::move(body.error()));
  out.body = std::move(*body);

  auto budget = messages::timed("msg.send.budget",
                                [&] { return host.relay_budget(out.sender, recipient, args, package_instance); });
  if (!budget) return std::unexpected(std::move(budget.error()));

  out.deliver = args.deliver == Delivery::WhenIdle ? "whenIdle" : "immediate";
  Object payload;
  if (args.on_behalf_of) payload.push_back("onBehalfOf", Value(*args.on_behalf_of));
  payload.push_back("deliver", Value(out.deliver));
  if (out.routing) payload.push_back("routing", *out.routing);
  if (out.marker) payload.push_back(std::string(command_api_reply::kMarkerKey), *out.marker);

  auto expectation = orvex_wm_types::reply_expected::column(args.expect_reply, args.no_reply);
  if (!expectation) return std::unexpected(std::move(expectation.error()));

  out.wake = args.wake.value_or(false);
  const orvex_wm_types::post::PostArgs post{
      .kind = "message",
      .to = recipient,
      .subject = args.subject,
      .body = args.text,
      .payload = Value(std::move(payload)),
      .wake = out.wake,
      .hops = budget->hops,
      .dedupe_key = args.dedupe_key,
      .reply_to = args.reply_to,
      .workspace_id = std::nullopt,
      .expect_reply = *expectation,
  };
  // Timed only when it succeeds.
  const auto posting = std::chrono::steady_clock::now();
  auto posted = host.inbox_post(out.sender, post, budget->thread);
  if (!posted) return std::unexpected(std::move(posted.error()));
  messages::stage("msg.send.post", std::chrono::steady_clock::now() - posting);
  out.event = std::move(*posted);

  messages::timed("msg.send.continuity", [&] {
    if (const std::optional<Instance> sending = host.resolve(out.sender)) continuity::sent(host, sending->name, out.event);
  });

  if (const std::string* id = out.event.string_at("id")) out.id = *id;
  messages::recorded(out.id, start, out.sender, recipient);

  const Value* deduplicated = out.event.find("deduplicated");
  out.duplicate = deduplicated != nullptr && deduplicated->is_bool() && deduplicated->as_bool();
  if (out.duplicate) {
    const std::string* stored = out.event.string_at("body");
    out.differs = stored == nullptr || *stored != args.text;
    out.body = orvex_wm_types::body::held(out.event, out.differs);
  }

  if (!out.windowless && !out.duplicate) {
    const std::optional<std::string> window = agent ? std::optional<std::string>(agent->window_id) : std::nullopt;
    out.handed = messages::timed("msg.send.deliver", [&] { return hand_to_package(host, target, window, out.event); });
  }
  return out;
}

struct Said {
  std::string_view status;
  std::string note;
  bool delivered = false;
  std::optional<std::string> reason{};
};

Said said(const Posted& p, const std::optional<WakeOutcome>& woke) {
  const std::string& label = p.label;
  const std::string quoted_id = orvex_json::quoted(p.id);
  if (p.duplicate) {
    std::string note =
        "Already sent. A message with this dedupeKey is on record, and this call added nothing — the id above is the "
        "one that carries the work. This is success: a retry is not a second message.";
    if (p.differs) {
      note += " The text you passed is NOT the text on record: it was discarded, and " + label + " acts on " + p.id +
              " as it already stands. If this is a correction rather than a retry, send it under a new dedupeKey; "
              "wm.agents.status(" +
              quoted_id + ") says what the first one did.";
    }
    return Said{.status = "duplicate", .note = std::move(note), .delivered = true};
  }
  if (p.handed || (woke && woke->kind == WakeOutcome::Kind::Has)) {
    return Said{.status = "handedOver",
                .note = "Handed to " + label + "'s window — an isolate has it. That is NOT acceptance: if " + label +
                        " is mid-turn the prompt is typed in when the turn ends, which can be minutes. "
                        "wm.agents.status(" +
                        quoted_id + ") says which stage it is at and how long each took; wm.agents.owed(" + label +
                        ") still names it until it is answered.",
                .delivered = true};
  }
  if (p.windowless) {
    return Said{.status = "inInbox",
                .note = "Recorded in " + label + "'s inbox. That is how " + label +
                        " receives messages — there is no window to push to — and it is read on its next turn. This "
                        "is success, not a failure to deliver.",
                .delivered = true};
  }
  if (woke && woke->kind == WakeOutcome::Kind::Starting) {
    return Said{.status = "wakeRequested",
                .note = "Recorded, and " + label +
                        " is being started for it. It is handed over as soon as there is something to hand it to. "
                        "wm.agents.status(" +
                        quoted_id + ") says how far that has got."};
  }
  if (woke) {
    return Said{.status = "wakeFailed",
                .note = "Recorded and queued, and " + label + " could not be started: " + woke->reason +
                        ". The message is not lost — it is handed over the moment something starts for that address — "
                        "but nobody is reading it until then, so do not treat this as work in progress.",
                .reason = woke->reason};
  }
  return Said{.status = "queued",
              .note = "Recorded and queued: nothing is running for " + label +
                      ", so nobody has been told. It is durable and is handed over when " + label +
                      " next starts. Pass `wake: true` to have " + label + " started for it. wm.agents.status(" +
                      quoted_id + ") tracks it from here."};
}

Value answer_of(const Posted& p, const Said& s) {
  return Value(Object{
      {"id", Value(p.id)},
      {"to", Value(p.label)},
      {"from", Value(p.sender)},
      {"delivered", Value(s.delivered)},
      {"accepted", Value(false)},
      {"deduplicated", Value(p.duplicate)},
      {"body", p.body},
      {"status", Value(s.status)},
      {"deliver", Value(p.deliver)},
      {"reason", s.reason ? Value(*s.reason) : Value(nullptr)},
      {"checkWith", Value(check_with(p.id))},
      {"routing", p.routing ? *p.routing : Value(nullptr)},
      {"note", Value(s.note)},
  });
}

}  // namespace

namespace send_as {

Result<Caller> effective(env::AgentsHost& host, const Caller& caller, const std::optional<std::string>& from) {
  if (!from) return caller;
  const std::string_view named = orvex_text::trim(*from);
  if (named.empty()) return caller;
  const std::string address = caller.address();
  if (named == address) return caller;
  const std::string quoted = orvex_json::quoted(named);
  const auto* package = caller.get_if<Caller::Package>();
  if (package == nullptr) {
    return std::unexpected(ApiError(
        code::forbidden, address + " cannot send as " + quoted +
                             ". The sender is stamped from who is calling; `from` may only name one of a package's "
                             "own open agent windows, and only that package may name it. Leave `from` out."));
  }
  const std::string& id = package->id;
  const std::optional<Instance> agent = host.resolve(named);
  if (!agent) {
    return std::unexpected(ApiError(
        code::forbidden, id + " cannot send as " + quoted + ": no open " + id +
                             " window answers to that name. `from` must be the agent name of one of your own windows "
                             "that is open now (the `agent` your `onOpen` was given); leave it out to send as " +
                             id + "."));
  }
  if (agent->package_id != id) {
    return std::unexpected(ApiError(code::forbidden, id + " cannot send as " + quoted + ": that window belongs to " +
                                                         agent->package_id +
                                                         ". A package may send only as its own agent windows."));
  }
  return Caller(Caller::Agent{.owner = id, .name = agent->name});
}

}  // namespace send_as

orvex_engine::Task<Result<Value>> send_message(SendArgs args, std::shared_ptr<env::AgentsHost> host, Caller caller) {
  if (host == nullptr) co_return std::unexpected(ApiError(code::internal, "the workbench is shutting down"));
  auto steps = [&] { return post_and_hand(*host, args, caller); };
  Result<Posted> posted = co_await orvex_engine::blocking(std::move(steps));
  if (!posted) co_return std::unexpected(std::move(posted.error()));

  std::optional<WakeOutcome> woke;
  if (!posted->windowless && !posted->duplicate && !posted->handed && posted->wake) {
    const auto waking = std::chrono::steady_clock::now();
    woke = co_await host->wake_for(posted->event);
    messages::stage("msg.send.wake", std::chrono::steady_clock::now() - waking);
  }
  const Said outcome = said(*posted, woke);
  co_return command_api_reply::answered(posted->marker, answer_of(*posted, outcome));
}

namespace send_checks {

orvex_engine::Task<Result<Value>> send(Value args, std::shared_ptr<env::AgentsHost> host, Caller caller) {
  auto parsed = parse(args);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return co_await send_message(std::move(*parsed), std::move(host), std::move(caller));
}

}  // namespace send_checks

}  // namespace orvex_agents
