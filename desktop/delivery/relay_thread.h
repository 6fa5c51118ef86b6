// The thread budget: every thread (a root inbox event and every event whose thread root it is) may
// carry 64 messages, 16 more per release an operator grants. The counts and extensions live in the
// task store; the refusals of this run live here, one record per thread root, and the first refusal
// of a record parks one alert in the console's mailbox.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/delivery/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::relay::thread {

// Posts a console alert of the budgets: kind "alert" from "system" to "console", no wake, 8 hops,
// the dedupe key naming its cause, in the workspace of `event` (else the active one, else
// "global"). The posted event's id, or none when it could not be composed or posted.
std::optional<std::string> post_alert(env::DeliveryHost& host, std::string subject, std::string body,
                                      orvex_json::Value payload, std::string dedupe_key, std::string_view event);


using ThreadBudget = rurodi_inbox::inbox::ThreadBudget;

// Messages one release adds to a thread's allowance.
inline constexpr std::int64_t kExtensionStep = 16;
// Senders shown in the evidence at most.
inline constexpr std::uint32_t kEvidenceSenders = 12;

// The refusals of one thread since its record was created.
struct ThreadRefusal {
  std::string root;
  std::string since;  // the first refusal of the record
  std::string last;   // the latest refusal
  ThreadBudget budget;
  std::optional<std::string> parked;  // the alert in the console's mailbox, once posted
  std::uint64_t refusals = 0;
  std::set<std::string> refused_senders;
  friend bool operator==(const ThreadRefusal&, const ThreadRefusal&) = default;
};

// The thread refusals of this run, by root.
class ThreadRefusals {
 public:
  // Removes the record of the thread, if any.
  void clear(std::string_view root);
  // Copies of every record, in root order.
  std::vector<ThreadRefusal> all() const;

  // Counts one refusal of `from` at `now` under `budget` (creating the record when there is
  // none): the record after it, and whether it was the record's first.
  std::pair<ThreadRefusal, bool> count(const ThreadBudget& budget, std::string_view from, std::string_view now);
  // Sets the record's alert when the record still exists.
  void park(std::string_view root, const std::optional<std::string>& alert);

 private:
  mutable std::mutex mu_;
  std::map<std::string, ThreadRefusal, std::less<>> records_;
};

// One send under check.
struct Send {
  std::optional<std::int64_t> hops;  // the send's remaining hops, when known
  std::string from;
  std::string to;
  std::string thread;  // the event the send joins the thread through
  const orvex_wm_types::args::agents::SendArgs& args;
};

// Allows the send, or refuses it with "thread_budget_exhausted" once the thread has carried its
// allowance. The post's own check in the store stays the last word for sends racing this one.
std::expected<void, orvex_wm_types::error::ApiError> check(env::DeliveryHost& host, const Send& send);
// Records the refusal, parks (first refusal) or updates (later ones) the thread's alert, and
// builds the error.
orvex_wm_types::error::ApiError refuse(env::DeliveryHost& host, const Send& send, const ThreadBudget& budget);
// The counts shown to an operator: {"root", "sent", "cap", "extended", "grants", "allowance",
// "refusals", "refusedSenders", "senders", "since", "last"}.
orvex_json::Value evidence(const ThreadRefusal& refusal,
                           const std::vector<std::pair<std::string, std::uint64_t>>& senders);
// The root a parked thread alert names ("/threadBudget/root"), if the payload is one's.
std::optional<std::string> parked_root(const orvex_json::Value& payload);
// Grants the thread 16 more messages and forgets its refusal record: the new budget.
std::expected<ThreadBudget, orvex_wm_types::error::ApiError> extend(env::DeliveryHost& host, std::string_view root);
// {"root", "sent", "cap", "extended", "grants", "allowance", "exhausted"} of the thread that holds
// the message; none without a store or such a message.
std::optional<orvex_json::Value> usage(env::DeliveryHost& host, std::string_view message_id);
// The row of one thread refusal, as `agents.muted` and `inbox.breaches` list it.
orvex_json::Value row(env::DeliveryHost& host, const ThreadRefusal& refusal);

}  // namespace orvex_delivery::relay::thread
