#include "desktop/delivery/relay.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/handoff.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/relay_thread.h"
#include "desktop/inbox/inbox.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/hash/siphash.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_delivery {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::args::agents::SendArgs;
using orvex_wm_types::error::ApiError;

ApiError store_error(const rurodi_db::Error& error) { return ApiError(code::internal, "inbox: " + error.message); }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The text member, or "" when it is missing or no text.
std::string text_of(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) { return orvex_json::to_string(Value(text)); }

Value chain_entry(const rurodi_inbox::inbox::InboxEvent& event) {
  Object entry;
  entry.push_back("id", Value(event.id));
  entry.push_back("from", Value(event.sender));
  entry.push_back("to", Value(event.recipient));
  entry.push_back("hops", Value(event.hops));
  entry.push_back("at", Value(event.created_at));
  return Value(std::move(entry));
}

// The events the refused answer descends from, newest first, at most nine.
Array chain_from(env::DeliveryHost& host, std::string_view parent) {
  Array chain;
  auto store = host.task_db();
  if (!store) return chain;
  std::string current(parent);
  while (chain.size() < relay::kChainLimit) {
    auto event = (*store)->inbox_event(current);
    if (!event || !event->has_value()) break;
    chain.push_back(chain_entry(**event));
    if (!(*event)->reply_to) break;
    current = *(*event)->reply_to;
  }
  return chain;
}

std::string chain_text(const Array& chain) {
  if (chain.empty()) return "not readable — the cause is not a row we hold";
  std::string out;
  for (const Value& entry : chain) {
    auto word = [&](std::string_view key) {
      const Value* found = entry.find(key);
      return found != nullptr && found->is_string() ? found->as_string() : std::string("?");
    };
    const Value* hops = entry.find("hops");
    const std::int64_t count = hops != nullptr ? hops->to_i64().value_or(0) : 0;
    if (!out.empty()) out += " ← ";
    out += fmt::format("{} ({} → {}, {} hop(s))", word("id"), word("from"), word("to"), count);
  }
  return out;
}

// Posts the parked hop alert: its id, or none.
std::optional<std::string> park(env::DeliveryHost& host, std::string_view sender, std::string_view recipient,
                                std::string_view parent, const SendArgs& args, const std::string& root,
                                const Array& chain) {
  std::string body = fmt::format(
      "{0} tried to send to {1} while answering {2}, and the relay budget for the thread rooted at {3} was spent, "
      "so nothing was delivered.\n\n"
      "{0} cannot report this itself: the channel it would report on is the one that refused it. Its message is "
      "below in full so the evidence is not lost.\n\n"
      "--- {4} ---\n{5}\n---\n\n"
      "Put it through with `wm.inbox.release({{ id: this message's id }})`, which re-posts it from {0} to {1} with "
      "{6} hops — enough for the message and an answer, and not enough for the exchange to start spinning again.",
      sender, recipient, parent, root, args.subject.value_or("(no subject)"), args.text, relay::kReleasedHops);

  Object refused;
  refused.push_back("from", Value(sender));
  refused.push_back("to", Value(recipient));
  refused.push_back("subject", text_or_null(args.subject));
  refused.push_back("text", Value(args.text));
  refused.push_back("replyTo", Value(parent));
  Object payload;
  payload.push_back("refused", Value(std::move(refused)));
  payload.push_back("threadRoot", Value(root));
  payload.push_back("chain", Value(chain));
  payload.push_back("remainingHops", Value(std::int64_t{0}));

  return relay::thread::post_alert(
      host, fmt::format("hop budget exhausted — {} cannot reach {}", sender, recipient), std::move(body),
      Value(std::move(payload)),
      fmt::format("relay-refused:{}:{}:{}:{}", sender, recipient, parent, relay::text_hash(args.text)), parent);
}

}  // namespace

namespace env {

std::expected<std::optional<std::int64_t>, ApiError> remaining_hops(DeliveryHost& host, std::string_view parent_id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto event = (*store)->inbox_event(parent_id);
  if (!event) return std::unexpected(store_error(event.error()));
  if (!event->has_value()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*event)->hops - 1);
}

}  // namespace env

namespace relay {

void Refusals::clear(std::string_view sender) {
  std::lock_guard lock(mu_);
  if (auto found = records_.find(sender); found != records_.end()) records_.erase(found);
}

std::uint64_t Refusals::record(std::string_view sender, Refusal refusal) {
  std::lock_guard lock(mu_);
  auto found = records_.find(sender);
  refusal.count = found == records_.end() ? 1 : found->second.count + 1;
  const std::uint64_t count = refusal.count;
  if (found == records_.end()) {
    records_.emplace(std::string(sender), std::move(refusal));
  } else {
    found->second = std::move(refusal);
  }
  return count;
}

std::vector<std::pair<std::string, Refusal>> Refusals::all() const {
  std::lock_guard lock(mu_);
  return {records_.begin(), records_.end()};
}

std::string text_hash(std::string_view text) {
  orvex_hash::SipHasher13 hasher(0, 0);
  hasher.write(text);
  constexpr unsigned char kEnd = 0xFF;
  hasher.write(&kEnd, 1);
  return fmt::format("{:x}", hasher.finish());
}

std::expected<orvex_agents::Budget, ApiError> budget(env::DeliveryHost& host, std::string_view sender,
                                                     std::string_view recipient, const SendArgs& args,
                                                     bool package_instance) {
  if (args.reply_to) {
    const std::string& parent = *args.reply_to;
    auto remaining = env::remaining_hops(host, parent);
    if (!remaining) return std::unexpected(std::move(remaining.error()));
    if (*remaining && **remaining <= 0) return std::unexpected(refuse(host, sender, recipient, parent, args));
    auto checked = thread::check(host, thread::Send{.hops = *remaining,
                                                    .from = std::string(sender),
                                                    .to = std::string(recipient),
                                                    .thread = parent,
                                                    .args = args});
    if (!checked) return std::unexpected(std::move(checked.error()));
    return orvex_agents::Budget{.hops = *remaining, .thread = std::nullopt};
  }
  if (package_instance) {
    std::optional<std::string> owed = host.agent_state().awaiting.get().get(sender);
    if (!owed) return orvex_agents::Budget{};
    auto checked = thread::check(host, thread::Send{.hops = std::nullopt,
                                                    .from = std::string(sender),
                                                    .to = std::string(recipient),
                                                    .thread = *owed,
                                                    .args = args});
    if (!checked) return std::unexpected(std::move(checked.error()));
    return orvex_agents::Budget{.hops = std::nullopt, .thread = *owed};
  }
  return orvex_agents::Budget{};
}

ApiError refuse(env::DeliveryHost& host, std::string_view sender, std::string_view recipient, std::string_view parent,
                const SendArgs& args) {
  const Array chain = chain_from(host, parent);
  const std::string root = chain.empty() ? std::string(parent) : text_of(chain.back(), "id");
  const std::optional<std::string> parked = park(host, sender, recipient, parent, args, root, chain);
  if (!parked) {
    ORVEX_LOG_WARN("orvex_delivery::relay", "hop refusal of {} to {} (answering {}) could not be parked", sender,
                    recipient, parent);
  }
  const std::uint64_t count = host.delivery_state().refusals.get().record(
      sender, Refusal{.recipient = std::string(recipient),
                      .parent = std::string(parent),
                      .thread_root = root,
                      .parked = parked.value_or(""),
                      .time = orvex_clock::utc_fraction_text(host.clock().now(), "+00:00"),
                      .count = 0});

  const std::string where =
      parked ? fmt::format("Your message was not lost. Its full text is parked as {} in the console's mailbox, "
                           "together with this thread's chain, so the evidence has reached somebody even though the "
                           "send did not.",
                           *parked)
             : std::string("The message could not be parked either; this refusal is on the workbench's log and "
                           "nowhere else.");
  return ApiError(
      kHopBudgetExhausted,
      fmt::format("inbox: hop budget exhausted, so this message to {0} was not relayed. The thread rooted at {1} has "
                  "spent all {2} of its relays; the message you were answering ({3}) had none left to pass on. This "
                  "is a loop guard and it is working as intended — it is not a fault in {0} and retrying the same "
                  "send will be refused again.\n\n{4}\n\n"
                  "You are not silent: `wm.agents.muted()` and the console's mailbox both name you as muted by the "
                  "hop budget rather than idle, and an operator can put your message through with "
                  "`wm.inbox.release({{ id: \"{5}\" }})`. A message that is not an answer — one you send without "
                  "`replyTo` — starts a new hop chain with its own budget, though while you owe an answer to a "
                  "question it still counts toward that question's thread and its message cap.\n\n"
                  "The chain that spent it, newest first: {6}. This is refusal {7} for you in this run of the "
                  "workbench.",
                  quoted(recipient), root, kFreshHops, parent, where, parked.value_or("<unparked>"),
                  chain_text(chain), count));
}

Value muted(env::DeliveryHost& host) {
  Array rows;
  for (const auto& [sender, refusal] : host.delivery_state().refusals.get().all()) {
    Object row;
    row.push_back("address", Value(sender));
    row.push_back("state", Value("mutedByHopBudget"));
    row.push_back("to", Value(refusal.recipient));
    row.push_back("cause", Value(refusal.parent));
    row.push_back("threadRoot", Value(refusal.thread_root));
    row.push_back("parked", Value(refusal.parked));
    row.push_back("since", Value(refusal.time));
    row.push_back("refusals", Value(refusal.count));
    row.push_back("remainingHops", Value(std::int64_t{0}));
    row.push_back("owes", host.agent_state().awaiting.get().describe(sender));
    row.push_back("means",
                  Value("muted by the hop budget: it can receive and is still running, and every message it sends "
                        "in this thread is refused. Not idle, not stopped, not failed. Its message is parked — "
                        "release it to put it through."));
    rows.push_back(Value(std::move(row)));
  }
  Array threads;
  for (const thread::ThreadRefusal& refusal : host.delivery_state().thread_refusals.get().all()) {
    threads.push_back(thread::row(host, refusal));
  }
  Object out;
  out.push_back("muted", Value(std::move(rows)));
  out.push_back("threads", Value(std::move(threads)));
  out.push_back("note", Value("Empty means nothing has been refused for want of relay budget in this run of the "
                              "workbench. A muted sender's own report cannot reach you — that is what being muted "
                              "is — so this and the console's mailbox are where it shows."));
  return Value(std::move(out));
}

std::expected<Value, ApiError> release(env::DeliveryHost& host, const orvex_wm_types::caller::Caller& caller,
                                       std::string_view id) {
  using orvex_wm_types::caller::Caller;
  if (!caller.holds<Caller::Console>() && !caller.holds<Caller::System>() && !caller.holds<Caller::External>()) {
    return std::unexpected(ApiError(code::forbidden,
                                    "only the person or the assistant may release a parked message: a sender that "
                                    "could release its own would make the hop budget advisory"));
  }
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto read = (*store)->inbox_event(id);
  if (!read) return std::unexpected(store_error(read.error()));
  if (!read->has_value()) return std::unexpected(ApiError(code::not_found, fmt::format("no inbox event {}", id)));
  const rurodi_inbox::inbox::InboxEvent& event = **read;
  const Value* refused = event.payload.find("refused");
  if (refused == nullptr) {
    return std::unexpected(ApiError(
        code::invalid_args, fmt::format("{} is not a parked message: it holds no refused send to release", id)));
  }
  if (event.state.is_terminal()) {
    return std::unexpected(ApiError(code::invalid_args,
                                    fmt::format("{} has already been settled ({}); releasing it again would send "
                                                "the message twice",
                                                id, event.state.word())));
  }
  const std::string from = text_of(*refused, "from");
  const std::string to = text_of(*refused, "to");

  const std::optional<std::string> root = thread::parked_root(event.payload);
  std::optional<thread::ThreadBudget> extended;
  std::optional<std::int64_t> hops;
  if (root) {
    auto grown = thread::extend(host, *root);
    if (!grown) return std::unexpected(std::move(grown.error()));
    extended = *std::move(grown);
    if (const Value* refused_hops = refused->find("hops")) hops = refused_hops->to_i64();
  } else {
    hops = kReleasedHops;
  }

  auto copy = [&](std::string_view key) {
    const Value* found = refused->find(key);
    return found != nullptr ? *found : Value(nullptr);
  };
  Object repost;
  repost.push_back("kind", Value("message"));
  repost.push_back("to", Value(to));
  repost.push_back("subject", copy("subject"));
  repost.push_back("body", Value(text_of(*refused, "text")));
  repost.push_back("hops", hops ? Value(*hops) : Value(nullptr));
  repost.push_back("replyTo", copy("replyTo"));
  auto args = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(Value(std::move(repost)));
  if (!args) return std::unexpected(std::move(args.error()));
  // A send that joined its thread through an owed question (no `replyTo`) rejoins it.
  std::optional<std::string> in_thread;
  if (const Value* joined = refused->find("inThread"); joined != nullptr && joined->is_string()) {
    in_thread = joined->as_string();
  }
  auto posted = host.inbox_post(from, *args, in_thread);
  if (!posted) return std::unexpected(std::move(posted.error()));
  const std::string new_id = text_of(*posted, "id");

  const std::string note =
      extended ? fmt::format("released by the operator: thread {} extended by {} to {} messages (grant {}), and "
                             "re-posted as {} from {} to {}",
                             *root, thread::kExtensionStep, extended->allowance, extended->grants, new_id, from, to)
               : fmt::format("released by the operator: re-posted as {} from {} to {} with {} hops", new_id, from, to,
                             kReleasedHops);
  auto settled = host.inbox_settle(id, "done", note, std::nullopt);
  if (!settled) return std::unexpected(std::move(settled.error()));
  host.delivery_state().refusals.get().clear(from);
  // The released message is handed over now, not at the next backlog sweep.
  (void)orvex_agents::deliver_pending_to(host, to);

  Object out;
  out.push_back("released", Value(new_id));
  out.push_back("parked", Value(id));
  out.push_back("from", Value(from));
  out.push_back("to", Value(to));
  out.push_back("hops", hops ? Value(*hops) : Value(nullptr));
  out.push_back("threadBudget", extended ? orvex_json::to_value(*extended) : Value(nullptr));
  out.push_back("note",
                Value(extended ? fmt::format("The thread rooted at {} may now carry {} messages ({} sent): {} more is "
                                             "room to finish, not to resume a storm. A further exhaustion parks a "
                                             "new alert.",
                                             *root, extended->allowance, extended->sent, thread::kExtensionStep)
                               : fmt::format("Re-posted with {} hops — the message and one answer. {} is no longer "
                                             "listed as muted; a further refusal in this thread parks a new message "
                                             "and lists it again.",
                                             kReleasedHops, from)));
  return Value(std::move(out));
}

}  // namespace relay
}  // namespace orvex_delivery
