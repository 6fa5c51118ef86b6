#include "desktop/delivery/relay_thread.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/delivery/delivery.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"

namespace orvex_delivery::relay::thread {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

ApiError store_error(const rurodi_db::Error& error) { return ApiError(code::internal, "inbox: " + error.message); }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

std::string now_text(env::DeliveryHost& host) { return orvex_clock::utc_fraction_text(host.clock().now(), "+00:00"); }

// The thread's senders with their counts; empty when the store cannot say.
std::vector<std::pair<std::string, std::uint64_t>> senders_of(env::DeliveryHost& host, std::string_view root) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  auto store = host.task_db();
  if (!store) return out;
  auto read = (*store)->inbox_thread_senders(root, kEvidenceSenders);
  if (!read) return out;
  for (rurodi::store::ThreadSender& sender : *read) out.emplace_back(std::move(sender.sender), sender.sent);
  return out;
}

// The workspace of the alert: that of the event the send joins through, else the active one, else
// "global".
std::string workspace_of(env::DeliveryHost& host, std::string_view thread) {
  if (auto store = host.task_db()) {
    auto event = (*store)->inbox_event(thread);
    if (event && event->has_value() && !(*event)->workspace_id.empty()) return (*event)->workspace_id;
  }
  if (std::optional<std::string> active = host.active_workspace()) return *active;
  return "global";
}

// Posts the thread's one alert: its id, or none when it could not be composed or posted.
std::optional<std::string> park(env::DeliveryHost& host, const Send& send, const ThreadBudget& budget,
                                const Value& evidence) {
  const orvex_wm_types::args::agents::SendArgs& args = send.args;
  Object refused;
  refused.push_back("from", Value(send.from));
  refused.push_back("to", Value(send.to));
  refused.push_back("subject", text_or_null(args.subject));
  refused.push_back("text", Value(args.text));
  refused.push_back("replyTo", text_or_null(args.reply_to));
  refused.push_back("inThread", args.reply_to ? Value(nullptr) : Value(send.thread));
  refused.push_back("hops", send.hops ? Value(*send.hops) : Value(nullptr));
  Object payload;
  payload.push_back("refused", Value(std::move(refused)));
  payload.push_back("threadBudget", evidence);
  payload.push_back("threadRoot", Value(budget.root));

  std::string body = fmt::format(
      "The thread rooted at {0} has carried every message it may ({1} of {2}), so {3}'s message to {4}"
      " was refused, and so will every further send in it be. This is usually agents forwarding each message to "
      "several others; the payload names who has sent how much.\n\n"
      "This is the one alert for this thread: later refusals update its counts rather than adding messages. The "
      "first refused message is below in full.\n\n"
      "--- {5} ---\n{6}\n---\n\n"
      "If the thread is real work, `wm.inbox.release({{ id: this message's id }})` grants it {7} more messages and "
      "puts this one through. If it is a storm, leave it: the cap is what stopped it.",
      budget.root, budget.sent, budget.allowance, send.from, send.to, args.subject.value_or("(no subject)"),
      args.text, kExtensionStep);

  return post_alert(host,
                    fmt::format("thread budget exhausted — {} of {} messages in thread {}", budget.sent,
                                budget.allowance, budget.root),
                    std::move(body), Value(std::move(payload)),
                    fmt::format("thread-budget:{}:{}", budget.root, budget.grants), send.thread);
}

}  // namespace

std::optional<std::string> post_alert(env::DeliveryHost& host, std::string subject, std::string body, Value payload,
                                      std::string dedupe_key, std::string_view event) {
  Object alert;
  alert.push_back("kind", Value("alert"));
  alert.push_back("to", Value("console"));
  alert.push_back("subject", Value(std::move(subject)));
  alert.push_back("body", Value(std::move(body)));
  alert.push_back("payload", std::move(payload));
  alert.push_back("wake", Value(false));
  alert.push_back("hops", Value(std::int64_t{8}));
  alert.push_back("dedupeKey", Value(std::move(dedupe_key)));
  alert.push_back("workspaceId", Value(workspace_of(host, event)));
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(Value(std::move(alert)));
  if (!decoded) return std::nullopt;
  auto posted = host.inbox_post("system", *decoded, std::nullopt);
  if (!posted) return std::nullopt;
  if (const Value* id = posted->find("id"); id != nullptr && id->is_string()) return id->as_string();
  return std::nullopt;
}

void ThreadRefusals::clear(std::string_view root) {
  std::lock_guard lock(mu_);
  if (auto found = records_.find(root); found != records_.end()) records_.erase(found);
}

std::vector<ThreadRefusal> ThreadRefusals::all() const {
  std::lock_guard lock(mu_);
  std::vector<ThreadRefusal> out;
  out.reserve(records_.size());
  for (const auto& [root, record] : records_) out.push_back(record);
  return out;
}

std::pair<ThreadRefusal, bool> ThreadRefusals::count(const ThreadBudget& budget, std::string_view from,
                                                     std::string_view now) {
  std::lock_guard lock(mu_);
  auto found = records_.find(budget.root);
  const bool first = found == records_.end();
  if (first) {
    found = records_
                .emplace(budget.root, ThreadRefusal{.root = budget.root,
                                                    .since = std::string(now),
                                                    .last = std::string(now),
                                                    .budget = budget,
                                                    .parked = std::nullopt,
                                                    .refusals = 0,
                                                    .refused_senders = {}})
                .first;
  }
  ThreadRefusal& record = found->second;
  record.refusals += 1;
  record.refused_senders.emplace(from);
  record.last = std::string(now);
  record.budget = budget;
  return {record, first};
}

void ThreadRefusals::park(std::string_view root, const std::optional<std::string>& alert) {
  std::lock_guard lock(mu_);
  if (auto found = records_.find(root); found != records_.end()) found->second.parked = alert;
}

std::expected<void, ApiError> check(env::DeliveryHost& host, const Send& send) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto budget = (*store)->inbox_thread_budget(send.thread);
  if (!budget) return std::unexpected(store_error(budget.error()));
  if (!budget->has_value()) return {};
  if ((*budget)->sent < (*budget)->allowance) return {};
  return std::unexpected(refuse(host, send, **budget));
}

ApiError refuse(env::DeliveryHost& host, const Send& send, const ThreadBudget& budget) {
  ThreadRefusals& registry = host.delivery_state().thread_refusals.get();
  auto [snapshot, first] = registry.count(budget, send.from, now_text(host));
  const Value shown = evidence(snapshot, senders_of(host, budget.root));

  std::optional<std::string> parked;
  if (first) {
    parked = park(host, send, budget, shown);
    registry.park(budget.root, parked);
  } else if (snapshot.parked) {
    parked = snapshot.parked;
    if (auto store = host.task_db()) (void)(*store)->set_inbox_payload_field(*parked, "threadBudget", shown);
  }

  const std::string note =
      parked ? fmt::format("The thread's refusals are parked as {0} in the console's mailbox. An operator can grant "
                           "it {1} more with `wm.inbox.release({{ id: \"{0}\" }})`, which also puts the first refused "
                           "message through.",
                           *parked, kExtensionStep)
             : std::string("The refusal could not be parked; it is on the workbench's log and in "
                           "`wm.inbox.breaches()`.");
  return ApiError(
      code::thread_budget_exhausted,
      fmt::format("inbox: thread budget exhausted, so this message to {} was not sent. The thread rooted at {} has "
                  "carried {} of the {} messages it may (cap {}, extended by {} over {} release(s)). This is a fan-out "
                  "guard and it is working as intended — every message in a thread counts toward it, whoever sends "
                  "it, so agents that forward each message to several others reach it quickly. Retrying will be "
                  "refused again.\n\n{}\n\nA send without `replyTo` while you owe an answer to a question in this "
                  "thread still counts toward it. This is refusal {} in this thread in this run of the workbench.",
                  orvex_json::to_string(Value(send.to)), budget.root, budget.sent, budget.allowance, budget.cap,
                  budget.extended, budget.grants, note, snapshot.refusals));
}

Value evidence(const ThreadRefusal& refusal, const std::vector<std::pair<std::string, std::uint64_t>>& senders) {
  Object out;
  out.push_back("root", Value(refusal.root));
  out.push_back("sent", Value(refusal.budget.sent));
  out.push_back("cap", Value(refusal.budget.cap));
  out.push_back("extended", Value(refusal.budget.extended));
  out.push_back("grants", Value(refusal.budget.grants));
  out.push_back("allowance", Value(refusal.budget.allowance));
  out.push_back("refusals", Value(refusal.refusals));
  Array refused;
  for (const std::string& sender : refusal.refused_senders) refused.push_back(Value(sender));
  out.push_back("refusedSenders", Value(std::move(refused)));
  Array listed;
  for (const auto& [address, sent] : senders) {
    Object one;
    one.push_back("address", Value(address));
    one.push_back("sent", Value(sent));
    listed.push_back(Value(std::move(one)));
  }
  out.push_back("senders", Value(std::move(listed)));
  out.push_back("since", Value(refusal.since));
  out.push_back("last", Value(refusal.last));
  return Value(std::move(out));
}

std::optional<std::string> parked_root(const Value& payload) {
  const Value* budget = payload.find("threadBudget");
  if (budget == nullptr) return std::nullopt;
  const Value* root = budget->find("root");
  if (root == nullptr || !root->is_string()) return std::nullopt;
  return root->as_string();
}

std::expected<ThreadBudget, ApiError> extend(env::DeliveryHost& host, std::string_view root) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto extended = (*store)->extend_inbox_thread_budget(root, kExtensionStep);
  if (!extended) return std::unexpected(store_error(extended.error()));
  host.delivery_state().thread_refusals.get().clear(root);
  return *std::move(extended);
}

std::optional<Value> usage(env::DeliveryHost& host, std::string_view message_id) {
  auto store = host.task_db();
  if (!store) return std::nullopt;
  auto budget = (*store)->inbox_thread_budget(message_id);
  if (!budget || !budget->has_value()) return std::nullopt;
  const ThreadBudget& b = **budget;
  Object out;
  out.push_back("root", Value(b.root));
  out.push_back("sent", Value(b.sent));
  out.push_back("cap", Value(b.cap));
  out.push_back("extended", Value(b.extended));
  out.push_back("grants", Value(b.grants));
  out.push_back("allowance", Value(b.allowance));
  out.push_back("exhausted", Value(b.exhausted()));
  return Value(std::move(out));
}

Value row(env::DeliveryHost& host, const ThreadRefusal& refusal) {
  Object out;
  out.push_back("kind", Value("threadBudget"));
  out.push_back("threadRoot", Value(refusal.root));
  out.push_back("parked", text_or_null(refusal.parked));
  out.push_back("recoverable", Value(true));
  out.push_back("means",
                Value("a thread carried every message it may, so further sends in it are refused. Usually agents "
                      "forwarding each message to several others; the counts say who. One alert per thread is in the "
                      "console's mailbox, and releasing it extends the thread"));
  out.push_back("threadBudget", evidence(refusal, senders_of(host, refusal.root)));
  return Value(std::move(out));
}

}  // namespace orvex_delivery::relay::thread
