// The hop budget: every inbox event carries the relays it may still pass on, an answer gets one
// less than the message it answers, and an answer whose budget would reach zero is refused. The
// refused text is parked in full as a console alert, the sender is listed as muted for this run,
// and an operator may put the parked message through once with a small fresh budget.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/delivery/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery {

namespace env {
// The budget an answer to `parent_id` would get: its hops minus 1; none when no event has the id.
std::expected<std::optional<std::int64_t>, orvex_wm_types::error::ApiError> remaining_hops(DeliveryHost& host,
                                                                                          std::string_view parent_id);
}  // namespace env

namespace relay {

inline constexpr std::string_view kHopBudgetExhausted = "hop_budget_exhausted";
// The hops every fresh chain and every alert starts with.
inline constexpr std::int64_t kFreshHops = 8;
// The hops a released hop refusal is re-posted with.
inline constexpr std::int64_t kReleasedHops = 2;
// Events the chain walk reads at most.
inline constexpr std::size_t kChainLimit = 9;

// What the registry keeps of one muted sender; each refusal replaces the whole record.
struct Refusal {
  std::string recipient;
  std::string parent;
  std::string thread_root;
  std::string parked;  // empty when the alert could not be posted
  std::string time;
  std::uint64_t count = 0;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The senders muted by the hop budget in this run, by address.
class Refusals {
 public:
  void clear(std::string_view sender);
  // Counts a refusal of the sender and replaces its record: the count now.
  std::uint64_t record(std::string_view sender, Refusal refusal);
  std::vector<std::pair<std::string, Refusal>> all() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Refusal, std::less<>> records_;
};

// The text hash of an alert's dedupe key: SipHash-1-3 under a zero key over the text and a 0xFF
// byte, in lower-case hex without leading zeros.
std::string text_hash(std::string_view text);

// The one check of the send path before posting: the hop budget, then the thread budget.
std::expected<orvex_agents::Budget, orvex_wm_types::error::ApiError> budget(
    env::DeliveryHost& host, std::string_view sender, std::string_view recipient,
    const orvex_wm_types::args::agents::SendArgs& args, bool package_instance);
// Parks the refused text as a console alert, records the sender as muted and answers the error.
orvex_wm_types::error::ApiError refuse(env::DeliveryHost& host, std::string_view sender, std::string_view recipient,
                                       std::string_view parent, const orvex_wm_types::args::agents::SendArgs& args);
// `agents.muted`: {"muted", "threads", "note"}.
orvex_json::Value muted(env::DeliveryHost& host);
// `inbox.release`: puts a parked message through once.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> release(env::DeliveryHost& host,
                                                                        const orvex_wm_types::caller::Caller& caller,
                                                                        std::string_view id);

}  // namespace relay
}  // namespace orvex_delivery
