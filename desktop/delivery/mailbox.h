// The mailbox listing: every address that has mail, how much of it is unsettled and whether
// something runs for it, and the messages of one address with the stage each is at, in words,
// times and flags an operator can read at a glance.
//
//   auto listed = lifecycle::mailbox(host, std::nullopt, std::nullopt);   // inbox.mailbox
//
// Each message row comes from the task store's message listing (one query for the whole list)
// plus one read of the full event for its freshness.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/delivery/breach.h"
#include "desktop/delivery/env.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/platform/json/value.h"

namespace rurodi::store {
struct MailboxAddress;
}

namespace orvex_delivery {

// One address of the mailbox list.
struct MailboxRef {
  std::string address;
  std::uint64_t messages = 0;
  std::uint64_t outstanding = 0;  // pending, claimed or deferred
  bool live = false;              // something runs for the address

  static MailboxRef of(env::DeliveryHost& host, const rurodi::store::MailboxAddress& address);
  // {"address", "messages", "outstanding", "live"}.
  orvex_json::Value to_json() const;
};

// One message of a mailbox, read at the listing's time.
struct MailboxMessage {
  rurodi_inbox::inbox::MessageRecord record;
  lifecycle::MessageReading reading;
  std::string freshness;  // the inbox's word for the full event; "unknown" when it cannot be read
  std::optional<std::int64_t> age_ms{};  // to now, or for a settled message to its answer or acceptance
  bool stuck = false;                    // not accepted past the busy ceiling, by a party with a window
  std::vector<breach::Found> breaches{};

  // `now` is the listing's time (RFC 3339), taken once for the whole list.
  static MailboxMessage of(env::DeliveryHost& host, const rurodi::store::Store& store,
                           rurodi_inbox::inbox::MessageRecord record, std::string_view now);
  orvex_json::Value to_json() const;
};

namespace lifecycle {

// The mailboxes of a workspace (every one when none is given) and the messages of `address`, or
// of the mailbox with the most unsettled mail when no address is given: the newest 100, each with
// the first 280 characters of its body. An empty text filters nothing, as in the store.
std::expected<orvex_json::Value, ApiError> mailbox(DeliveryHost& host, const std::optional<std::string>& address,
                                                   const std::optional<std::string>& workspace_id);

}  // namespace lifecycle
}  // namespace orvex_delivery
