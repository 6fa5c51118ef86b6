#include "desktop/delivery/port.h"

#include <utility>
#include <variant>

namespace orvex_delivery::port {

std::string disposition_name(Disposition disposition) { return std::string(disposition.word()); }

orvex_agents::Decision decide(env::DeliveryHost& host, const orvex_json::Value& event,
                                   std::string_view asking_run) {
  const delivery::Decision decided = delivery::decide(host, event, asking_run);
  if (const Disposition* disposition = std::get_if<Disposition>(&decided)) {
    return orvex_agents::Decision{.answer = orvex_agents::Decision::Disposition{disposition_name(*disposition)}};
  }
  return orvex_agents::Decision{.answer = orvex_agents::Decision::Hold{std::get<delivery::Held>(decided).to_value()}};
}

void suppressed(env::DeliveryHost& host, const orvex_json::Value& event, std::string_view handler,
                std::string_view run, const std::optional<std::string>& window, const orvex_json::Value& held) {
  delivery::suppressed(host, event, handler, run, window, delivery::Held::from_value(held));
}

std::optional<NewDelivery> claim_entry(env::DeliveryHost& host, const orvex_json::Value& event,
                                       std::string_view handler, std::string_view run,
                                       const std::optional<std::string>& window, std::string_view disposition) {
  const Disposition parsed = Disposition::parse(disposition).value_or(Disposition(Disposition::FirstDelivery));
  return delivery::handoff_entry(host, event, handler, run, window, parsed);
}

}  // namespace orvex_delivery::port
