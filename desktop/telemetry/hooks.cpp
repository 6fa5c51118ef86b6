#include "desktop/telemetry/hooks.h"

namespace orvex_telemetry::hooks {

constinit Hook<Report> APP_DELIVERY_REPORT;
constinit Hook<Report> APP_NAP_REPORT;
constinit Hook<CommandNames> COMMAND_NAMES;
constinit Hook<MailDelivered> MAIL_DELIVERED;
constinit Hook<perf::frames::StallSink> STALL_SINK;

namespace {

orvex_json::Value report_of(const Hook<Report>& slot, std::string_view key) {
  auto report = slot.get();
  if (!report || !*report) return nullptr;
  return (*report)(key);
}

}  // namespace

orvex_json::Value app_delivery_report(std::string_view key) { return report_of(APP_DELIVERY_REPORT, key); }

orvex_json::Value app_nap_report(std::string_view key) { return report_of(APP_NAP_REPORT, key); }

std::vector<std::string> command_names() {
  auto names = COMMAND_NAMES.get();
  if (!names || !*names) return {};
  return (*names)();
}

void mail_delivered(const Delivery& delivery) {
  auto callback = MAIL_DELIVERED.get();
  if (callback && *callback) (*callback)(delivery);
}

}  // namespace orvex_telemetry::hooks
