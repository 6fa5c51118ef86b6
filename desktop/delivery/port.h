// The delivery questions of the agents' hand-off, answered by the ledger: conversions between the
// JSON values the agents side passes and the ledger's own types. The core's `delivery_decide`,
// `delivery_suppressed` and `delivery_claim` forward here with itself as the delivery host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/env.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::port {

// The disposition's name, as the ledger words it ("firstDelivery" … "recorded").
std::string disposition_name(Disposition disposition);

// Whether the event may be handed to `asking_run` (the disposition to record it under, by name),
// or the JSON of the hold that already keeps it.
orvex_agents::Decision decide(env::DeliveryHost& host, const orvex_json::Value& event,
                                   std::string_view asking_run);

// Records the refused hand-over; `held` is the hold's JSON as `decide` gave it.
void suppressed(env::DeliveryHost& host, const orvex_json::Value& event, std::string_view handler,
                std::string_view run, const std::optional<std::string>& window, const orvex_json::Value& held);

// The ledger entry of the hand-over under the named disposition; a name the ledger does not know
// counts as "firstDelivery". None for an event without an id.
std::optional<NewDelivery> claim_entry(env::DeliveryHost& host, const orvex_json::Value& event,
                                       std::string_view handler, std::string_view run,
                                       const std::optional<std::string>& window, std::string_view disposition);

}  // namespace orvex_delivery::port
